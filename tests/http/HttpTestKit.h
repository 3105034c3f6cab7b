// Test helpers of the HTTP front end: a raw socket client that sends exactly
// the bytes given and reads the answer to the end, a capture of the console
// lines, temporary directories and waiting for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::test {

struct THttpAnswer {
  bool Answered = false;  // something came back before the connection ended
  std::string Raw;        // everything received
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // The value of a header (letter case of the name ignored); "" if absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// A connected TCP socket to 127.0.0.1:port (blocking), or -1.
int ConnectTo(int port);
// Sends all of `data`; false when the peer is gone.
bool SendText(int socket, const std::string& data);
// Reads until the peer closes (or resets) the connection or the time is up.
// `closed` tells which of the two happened.
std::string ReadToEnd(int socket, int timeoutMs, bool* closed = nullptr);
// Splits a raw reply into status, headers and body.
THttpAnswer ParseAnswer(const std::string& raw);

// Connects, sends the request, optionally shuts its own side down, reads the
// whole answer.
THttpAnswer Exchange(int port, const std::string& request, bool shutdownWrite = false, int timeoutMs = 5000);
// GET (or another method) of a target with extra header lines ("Name: value\r\n").
THttpAnswer Request(int port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders = "");

// Waits until `condition` holds; false after `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// The console lines written while it lives (UTF-8, as the console shows them).
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  std::string Text() const;
  bool Contains(const std::string& utf8) const { return Text().find(utf8) != std::string::npos; }
  int Count(const std::string& utf8) const;
  // Waits until the text appears.
  bool WaitFor(const std::string& utf8, int timeoutMs = 5000) const;

 private:
  std::string Path;
  int Fd = -1;
};

// A temporary directory removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return Root; }
  // Writes a file below the directory (creating sub-directories).
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string MakeDir(const std::string& relative) const;

 private:
  std::string Root;
};

// Open descriptors of this process.
int OpenDescriptorCount();

// Decodes the JSON string escapes of a reply text's "error" member into
// UTF-8; "" when the text holds no such member.
std::string ErrorMemberUtf8(const std::string& json);

}  // namespace zarn::test
