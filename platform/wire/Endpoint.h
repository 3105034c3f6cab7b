// Where a telemetry server listens, and how a client reaches it.
//
//   server name "."      -> Unix-domain socket $ZARN_PIPE_DIR/<pipe name>
//                           (directory /tmp/zarn-pipes when ZARN_PIPE_DIR is
//                           unset or empty)
//   any other name       -> TCP "host", "host:port", "[v6-address]:port";
//                           port 7780 when none is given
//
// The pipe-directory helpers are inline so that the simulator, which creates
// the sockets, uses exactly the same rules as the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/wire/FrameIo.h"

namespace zarn::dxlwire {

inline constexpr const char* kPipeDirVariable = "ZARN_PIPE_DIR";
inline constexpr const char* kDefaultPipeDir = "/tmp/zarn-pipes";
inline constexpr uint16_t kDefaultTcpPort = 7780;
// A pipe name is a plain file name of at most this many bytes.
inline constexpr std::size_t kMaxPipeName = 64;
// sun_path holds 108 bytes with its NUL.
inline constexpr std::size_t kMaxSocketPath = 107;

inline std::string PipeDirectory() {
  const char* dir = std::getenv(kPipeDirVariable);
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string(kDefaultPipeDir);
}

// A pipe name becomes a file name: no slash, no NUL, not "." or "..".
inline bool IsValidPipeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPipeName || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

// Empty when the name is not valid or the path would not fit a socket address.
inline std::string PipePath(std::string_view pipeName) {
  if (!IsValidPipeName(pipeName)) return {};
  std::string path = PipeDirectory();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  path += '/';
  path += pipeName;
  return path.size() <= kMaxSocketPath ? path : std::string();
}

struct TEndpoint {
  bool Local = true;
  std::string Path;  // Local
  std::string Host;  // TCP
  uint16_t Port = kDefaultTcpPort;
  std::string Describe() const;
};

// False when the names do not make an endpoint (bad pipe name, bad port).
bool ResolveEndpoint(const char* serverName, const char* pipeName, TEndpoint& out);

// LastOpenError() of a host name that does not resolve.
inline constexpr int kUnresolvedHost = -1;

// Opens a connected stream socket, or -1. Bounded by `deadline`; gives up
// early when `stop` becomes true.
int OpenEndpoint(const TEndpoint& endpoint, TDeadline deadline, const std::atomic<bool>* stop);
// Why the last OpenEndpoint of the calling thread failed: an errno value or
// kUnresolvedHost; 0 after a success.
int LastOpenError();

}  // namespace zarn::dxlwire
