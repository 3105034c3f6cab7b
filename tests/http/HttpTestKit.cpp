// Test helpers of the HTTP front end.
#include "tests/http/HttpTestKit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/hostkit.h"

namespace zarn::test {

namespace {

// Only ASCII letters fold. Every other byte, UTF-8 bytes included, is compared as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

// The first header whose name matches without case wins. A missing header and an empty value both
// give "", and HasHeader tells them apart.
std::string THttpAnswer::Header(const std::string& name) const {
  for (const auto& [key, value] : Headers)
    if (SameNoCase(key, name)) return value;
  return "";
}

bool THttpAnswer::HasHeader(const std::string& name) const {
  for (const auto& [key, value] : Headers)
    if (SameNoCase(key, name)) return true;
  return false;
}

// Connects to IPv4 loopback only. It returns -1 if the socket cannot be made or connect fails,
// closing the socket in the second case; the caller closes a returned descriptor.
int ConnectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer give an error instead of a SIGPIPE
// that would end the test process, and a send interrupted by a signal is tried again.
bool SendText(int socket, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t sent = send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// The deadline is fixed once, so all waits together stay within timeoutMs. `closed` becomes true
// only when recv reports end of stream or an error other than EINTR; a timeout returns what came
// so far with `closed` still false.
std::string ReadToEnd(int socket, int timeoutMs, bool* closed) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (closed) *closed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return data;
    pollfd entry{socket, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return data;
    char chunk[65536];
    ssize_t got = recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      data.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (closed) *closed = true;  // end of stream or reset
    return data;
  }
}

// Answered is true once any byte arrived, even without a full head. The status is read from
// character 9 of the status line: "HTTP/1.1 200 OK" gives atoi("200 OK") = 200. Header values lose
// leading blanks only, lines without a colon are skipped, and the body is the raw rest, not
// decoded.
THttpAnswer ParseAnswer(const std::string& raw) {
  THttpAnswer answer;
  answer.Raw = raw;
  answer.Answered = !raw.empty();
  std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return answer;
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.size() >= 12 && line.compare(0, 5, "HTTP/") == 0) answer.Status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
    answer.Headers.emplace_back(line.substr(0, colon),
                                valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  answer.Body = raw.substr(headEnd + 4);
  return answer;
}

// A failed connect gives an empty answer. Shutting down the write side lets the server see the end
// of input; a failed send still reads whatever came back.
THttpAnswer Exchange(int port, const std::string& request, bool shutdownWrite, int timeoutMs) {
  int s = ConnectTo(port);
  if (s < 0) return {};
  SendText(s, request);
  if (shutdownWrite) shutdown(s, SHUT_WR);
  std::string raw = ReadToEnd(s, timeoutMs);
  close(s);
  return ParseAnswer(raw);
}

// "Connection: close" makes the server end the stream, so reading stops at the close and not at
// the timeout. Each extra header must bring its own CR LF, and the last CR LF ends the head.
THttpAnswer Request(int port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders) {
  return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                            extraHeaders + "\r\n");
}

// The condition is checked before each deadline test and then every 5 ms, so a condition that
// already holds returns true at once.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Log output goes to a fresh temporary file with the log level set to debug.
TLogCapture::TLogCapture() {
  setenv("ZARN_LOG_LEVEL", "debug", 1);
  char name[] = "/tmp/zarn-http-log-XXXXXX";
  Fd = mkstemp(name);
  Path = name;
  HkSetLogTarget(Fd);
}

// The log target moves back to descriptor 1 before the file is closed and removed.
TLogCapture::~TLogCapture() {
  HkSetLogTarget(1);
  close(Fd);
  unlink(Path.c_str());
}

// Reads the whole file again on each call, so it holds everything logged so far.
std::string TLogCapture::Text() const {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int TLogCapture::Count(const std::string& utf8) const {
  std::string text = Text();
  int count = 0;
  // Each search starts one byte after the last hit, so overlapping hits all count: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at + 1)) ++count;
  return count;
}

bool TLogCapture::WaitFor(const std::string& utf8, int timeoutMs) const {
  return WaitUntil([&] { return Contains(utf8); }, timeoutMs);
}

TTempDir::TTempDir() {
  char name[] = "/tmp/zarn-http-test-XXXXXX";
  Root = mkdtemp(name);
}

// The error_code overload keeps the destructor from throwing if removal fails.
TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(Root, ignored);
}

// Parent folders are made as needed. Writing to an existing name truncates and rewrites that same
// file rather than making a new one.
std::string TTempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path path = std::filesystem::path(Root) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path.string();
}

std::string TTempDir::MakeDir(const std::string& relative) const {
  std::filesystem::path path = std::filesystem::path(Root) / relative;
  std::filesystem::create_directories(path);
  return path.string();
}

// Counts entries in /proc/self/fd, a Linux interface. The descriptor used to read that folder may
// be among them, so comparing two counts taken this way is what tells.
int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::string ErrorMemberUtf8(const std::string& json) {
  const std::string key = "\"error\":\"";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return "";
  std::string out;
  for (std::size_t i = at + key.size(); i < json.size() && json[i] != '"'; ++i) {
    if (json[i] != '\\') {
      out.push_back(json[i]);
      continue;
    }
    ++i;
    if (i >= json.size()) break;
    if (json[i] == 'u' && i + 4 < json.size()) {
      AppendUtf8(out, static_cast<char32_t>(std::stoul(json.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

}  // namespace zarn::test
