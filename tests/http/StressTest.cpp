// The concurrent paths of the front end under load, for the ThreadSanitizer
// build (tools/run-tsan.sh) and as an ordinary test elsewhere: many clients
// at once sending queries (ServerLock around every call of the client
// library), commands racing with one password each, form log lines, and
// connections opened and dropped; afterwards every connection is uncounted,
// every password was accepted exactly once and no log line is torn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/UHttp.h"
#include "link/ServerLink.h"
#include "link/Settings.h"
#include "link/StopFlag.h"
#include "platform/dxlink_double.h"
#include "query/CommandPassword.h"
#include "support/UCommon.h"
#include "tests/http/HttpTestKit.h"

namespace zarn {
namespace {

using test::THttpAnswer;
using test::TTempDir;

constexpr int32_t kKey = 4242;

std::string Escaped(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (c == '"') out += "%22";
    else if (c == '{') out += "%7B";
    else if (c == '}') out += "%7D";
    else if (c == ':') out += "%3A";
    else if (c == ',') out += "%2C";
    else if (c == '[') out += "%5B";
    else if (c == ']') out += "%5D";
    else out += c;
  }
  return out;
}

TEST(FrontEndStress, ManyClientsAtOnceLeaveCountsPasswordsAndLogsConsistent) {
  TTempDir dir;
  DxlDouble().Reset();
  GateSettings = TGateSettings{};
  GateSettings.ServerName = ".";
  GateSettings.PipeName = "TMS";
  GateSettings.HttpPort = 0;
  GateSettings.MaxThreads = 1000;
  GateSettings.CommandKey = kKey;
  GateSettings.WebClientDir = dir.MakeDir("client") + "/";
  dir.Write("client/a.css", "body{}");
  dir.MakeDir("client/templates");
  ASSERT_TRUE(Connect());
  StopRequested = false;
  ActiveConnections = 0;
  ResetUsedDigests();
  THttpServerOptions options;
  options.AuthFileName = dir.Path() + "/auth.txt";
  auto server = std::make_unique<THttpServer>(options);
  const int port = server->Port();

  constexpr int kClients = 8, kRounds = 30;
  const int64_t stamp = NowUnix() * 1000;
  std::atomic<int> commandsAccepted{0}, failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        // Every round all clients send the same command password: exactly
        // one of them may succeed.
        const int64_t timestamp = stamp + r;
        std::string command = "{\"query\":\"ack-ts\",\"ts\":\"1:1:" + std::to_string(r + 1) + "\",\"hash\":\"" +
                              CommandPasswordDigest(kKey, timestamp) + "\",\"timestamp\":" +
                              std::to_string(timestamp) + "}";
        THttpAnswer answer = test::Request(port, "GET", "/?query=" + Escaped(command));
        if (answer.Body.find("\"ok\"") != std::string::npos) ++commandsAccepted;
        if (test::Request(port, "GET", "/?query=" + Escaped("{\"query\":\"instant\",\"ts\":[\"1:1:1\"]}")).Status !=
            200)
          ++failures;
        if (test::Request(port, "GET", "/?tempslog=stress&l=client" + std::to_string(c) + "-" + std::to_string(r))
                .Status != 200)
          ++failures;
        // A connection that goes away without a request.
        int dropped = test::ConnectTo(port);
        if (dropped >= 0) close(dropped);
      }
    });
  }
  for (std::thread& client : clients) client.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(commandsAccepted.load(), kRounds);
  EXPECT_TRUE(test::WaitUntil([] { return ActiveConnections.load() == 0; }));
  std::ifstream log(dir.Path() + "/client/templates/switch-log/stress_127-0-0-1.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kClients * kRounds));
  server.reset();
  DxlDouble().Reset();
}

}  // namespace
}  // namespace zarn
