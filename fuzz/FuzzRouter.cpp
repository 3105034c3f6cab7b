// The router behind the real request reader: a gateway front end in this
// process (client library double behind it, a small web client directory
// and users), and each input sent as the raw bytes of one connection. The
// reply is read to the end; the server must answer or close, never hang or
// crash.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz/FuzzTarget.h"
#include "http/UHttp.h"
#include "link/ServerLink.h"
#include "link/Settings.h"
#include "link/StopFlag.h"
#include "platform/dxlink_double.h"

using namespace zarn;

namespace {

std::unique_ptr<THttpServer> Server;
std::string Root;

void Write(const std::string& relative, const std::string& text) {
  std::filesystem::path path = std::filesystem::path(Root) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

int ConnectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  timeval timeout{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietConsole();
  char pattern[] = "/tmp/zarn-fuzz-router-XXXXXX";
  Root = mkdtemp(pattern);
  Write("web/index.html", "<html>index</html>");
  Write("web/a.css", "body{}");
  Write("web/schemes/scheme_aliases.txt", "");
  Write("web/templates/view/v.json", "{}");
  Write("web/templates/switch/f.txt", "MESSAGE m\r\n");
  Write("admin/index.html", "<html>admin</html>");
  // One user with every right; the inputs carry credentials or not.
  Write("auth.txt", "fuzz|19|salt|" + UserDigest("pw", "salt") + "\n");
  GateSettings.ServerName = ".";
  GateSettings.PipeName = "TMS";
  GateSettings.HttpPort = 0;
  GateSettings.MaxThreads = 1000;
  GateSettings.CommandKey = 12345;
  GateSettings.WebClientDir = Root + "/web/";
  GateSettings.WebAdminDir = Root + "/admin/";
  Connect();
  THttpServerOptions options;
  options.AuthFileName = Root + "/auth.txt";
  options.Limits.ReadTimeoutMs = 2000;
  Server = std::make_unique<THttpServer>(options);
  std::atexit([] {
    Server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  int s = ConnectTo(Server->Port());
  if (s < 0) return 0;
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(s, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(s, SHUT_WR);
  char buffer[65536];
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  close(s);
  DxlDouble().ClearLog();
  return 0;
}
