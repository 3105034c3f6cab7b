// Resolving a server name and pipe name into a socket address, and opening a
// connection to it without blocking past a deadline.
#include "platform/wire/Endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::dxlwire {

// A local endpoint shows its socket path; a TCP one shows host and port, e.g. "db1:5000".
std::string TEndpoint::Describe() const {
  if (Local) return Path;
  return Host + ":" + std::to_string(Port);
}

namespace {

// Kept per thread, so each thread reads back its own last failure through LastOpenError;
// OpenEndpoint resets it to 0.
thread_local int tLastOpenError = 0;

// Remembers why the open failed and gives -1.
int FailOpen(int error) {
  tLastOpenError = error;
  return -1;
}

// Accepts one to five decimal digits in 1..65535, so "0", "65536", "+80" and "" are refused; the
// five-digit limit keeps `value` below 100000.
bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// "host", "host:port", "[v6]", "[v6]:port".
bool SplitHostPort(std::string_view text, std::string& host, uint16_t& port) {
  // Set first, so the forms without a port keep the default.
  port = kDefaultTcpPort;
  if (text.empty()) return false;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    // "[]" would give an empty host. After ']' there must be nothing or ':' with a valid port, so
    // "[::1]:80" gives host "::1" and port 80.
    if (close == std::string_view::npos || close == 1) return false;
    host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && ParsePort(rest.substr(1), port);
  }
  const std::size_t colon = text.rfind(':');
  // Two or more colons without brackets are taken as an IPv6 address with the default port, so the
  // last group of "fe80::1" is not read as a port.
  if (colon != std::string_view::npos && text.find(':') != colon) {
    host = std::string(text);  // a bare IPv6 address
    return true;
  }
  if (colon == std::string_view::npos) {
    host = std::string(text);
    return true;
  }
  // ":80" has no host. "db1:80" splits into "db1" and 80, while "db1:" fails in ParsePort.
  if (colon == 0) return false;
  host = std::string(text.substr(0, colon));
  return ParsePort(text.substr(colon + 1), port);
}

bool SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Non-blocking connect finished by a bounded wait.
int ConnectAddress(int family, const sockaddr* address, socklen_t length, TDeadline deadline,
                   const std::atomic<bool>* stop) {
  // TFd closes the socket on every failing return; Release hands it to the caller only after a
  // successful connect.
  TFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid() || !SetNonBlocking(socket.Get(), true)) return FailOpen(errno);
  const int fd = socket.Get();
  int r = ::connect(fd, address, length);
  if (r < 0 && errno != EINPROGRESS) return FailOpen(errno);
  // The connect is still in progress: wait until writable, then SO_ERROR gives its real outcome. A
  // timeout becomes ETIMEDOUT, and any other unfinished wait becomes ECONNABORTED.
  if (r < 0) {
    const TIoResult waited = WaitReady(fd, POLLOUT, deadline, stop);
    if (waited != TIoResult::Ok) return FailOpen(waited == TIoResult::Timeout ? ETIMEDOUT : ECONNABORTED);
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return FailOpen(errno);
    if (error != 0) return FailOpen(error);
  }
  // Frame I/O uses MSG_DONTWAIT itself; the descriptor goes back to blocking.
  if (!SetNonBlocking(fd, false)) return FailOpen(errno);
  // Nagle is turned off only for TCP; a failing setsockopt does not fail the open.
  if (family != AF_UNIX) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return socket.Release();
}

int OpenLocal(const std::string& path, TDeadline deadline, const std::atomic<bool>* stop) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating zero of the zeroed address; an empty path is
  // refused with the same error.
  if (path.empty() || path.size() >= sizeof address.sun_path) return FailOpen(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.data(), path.size());
  return ConnectAddress(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline,
                        stop);
}

int OpenTcp(const std::string& host, uint16_t port, TDeadline deadline, const std::atomic<bool>* stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  // A failed lookup is reported with kUnresolvedHost instead of an errno value.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return FailOpen(kUnresolvedHost);
  int fd = -1;
  // Each resolved address is tried in turn under the one shared deadline. Every failed try
  // overwrites the error, so the caller sees the reason of the last attempt.
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    if (TClock::now() >= deadline) {
      FailOpen(ETIMEDOUT);
      break;
    }
    fd = ConnectAddress(a->ai_family, a->ai_addr, a->ai_addrlen, deadline, stop);
  }
  ::freeaddrinfo(list);
  return fd;
}

}  // namespace

bool ResolveEndpoint(const char* serverName, const char* pipeName, TEndpoint& out) {
  if (serverName == nullptr) return false;
  const std::string_view server(serverName);
  // "." or an empty name means the local pipe, whose path comes from PipePath; anything else is
  // parsed as a host with an optional port.
  if (server == "." || server.empty()) {
    if (pipeName == nullptr) return false;
    out = TEndpoint{};
    out.Local = true;
    out.Path = PipePath(pipeName);
    return !out.Path.empty();
  }
  out = TEndpoint{};
  out.Local = false;
  return SplitHostPort(server, out.Host, out.Port);
}

int LastOpenError() { return tLastOpenError; }

// Gives a connected blocking descriptor, or -1 with the reason in LastOpenError.
int OpenEndpoint(const TEndpoint& endpoint, TDeadline deadline, const std::atomic<bool>* stop) {
  tLastOpenError = 0;
  return endpoint.Local ? OpenLocal(endpoint.Path, deadline, stop)
                        : OpenTcp(endpoint.Host, endpoint.Port, deadline, stop);
}

}  // namespace zarn::dxlwire
