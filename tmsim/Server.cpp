// Listening, accepting and serving clients of the simulator.
#include "tmsim/Server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/wire/FrameIo.h"
#include "support/CodePage.h"
#include "tmsim/Dispatch.h"

namespace zarn::tmsim {

using namespace zarn::dxlwire;

namespace {

// Time a client has to finish a frame it has begun, and to take an answer.
constexpr std::chrono::seconds kFrameTimeout{10};

// Each line is flushed at once, so notes from several client threads appear as they happen.
void Note(const std::string& line) {
  std::fprintf(stderr, "zarn-tmsim: %s\n", line.c_str());
  std::fflush(stderr);
}

// `errno` is read here, so this must be called straight after the failing system call.
std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The directory of the socket file, created when missing (one level).
bool EnsureDirectory(const std::string& path, std::string& error) {
  // Only the last directory level is created. For example, "/tmp/zarn-pipes/TMS" needs
  // "/tmp/zarn-pipes". A bare name, or a file directly under "/", needs nothing.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = dir + " is not a directory";
    return false;
  }
  // EEXIST is tolerated because another process may create the directory between the stat and the
  // mkdir.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    error = SystemError(("cannot create the pipe directory " + dir).c_str());
    return false;
  }
  return true;
}

// A socket file left behind by a server that is gone is removed; one that a
// running server still answers on is not taken over.
bool ClearStaleSocket(const std::string& path, std::string& error) {
  struct stat st {};
  // `lstat` does not follow a symlink. When it fails there is nothing to clear, and binding goes
  // ahead.
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    error = path + " exists and is not a socket";
    return false;
  }
  // A successful connect means a server is accepting on the file. A refused connect, or a probe
  // socket that cannot be made, counts as stale, and the file is unlinked.
  TFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The only caller has already checked that the path is shorter than sun_path. The zeroed address
  // therefore keeps a terminating NUL.
  std::memcpy(address.sun_path, path.data(), path.size());
  const bool live =
      probe.Valid() && ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  probe.Reset();
  if (live) {
    error = "another server already listens on " + path;
    return false;
  }
  ::unlink(path.c_str());
  return true;
}

TFd ListenLocal(const std::string& path, std::string& error) {
  sockaddr_un address{};
  // The path must leave room for the NUL that terminates sun_path.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "the pipe path is too long or empty";
    return TFd();
  }
  if (!EnsureDirectory(path, error) || !ClearStaleSocket(path, error)) return TFd();
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  TFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket.Get();
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    error = SystemError(("cannot listen on " + path).c_str());
    return TFd();
  }
  return socket;
}

// All interfaces, IPv6 and IPv4 where the host has both.
TFd ListenTcp(uint16_t port, uint16_t& bound, std::string& error) {
  // The code first tries one IPv6 socket with V6ONLY off, so IPv4 clients arrive as mapped
  // addresses. If that socket cannot be created or bound, it falls back to a plain IPv4 socket on
  // the same port.
  TFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1, zero = 0;
  if (socket.Valid()) {
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    // Resetting closes the IPv6 socket, which makes the IPv4 fallback below run.
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) socket.Reset();
  }
  if (!socket.Valid()) {
    socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
      error = SystemError("cannot create a TCP socket");
      return TFd();
    }
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      error = SystemError(("cannot listen on TCP port " + std::to_string(port)).c_str());
      return TFd();
    }
  }
  const int fd = socket.Get();
  if (::listen(fd, 128) != 0) {
    error = SystemError("cannot listen on TCP");
    return TFd();
  }
  // The kernel's choice is read back, so with port 0 `bound` receives the actual free port it
  // picked.
  sockaddr_storage got{};
  socklen_t size = sizeof got;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &size);
  bound = got.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return socket;
}

// Every call starts a fresh ten-second window from now.
TDeadline FrameDeadline() { return TClock::now() + kFrameTimeout; }

}  // namespace

TServer::TServer(TSimulator& sim) : Sim(sim) {}

TServer::~TServer() { Stop(); }

// A TCP failure calls Stop, which closes the pipe socket and unlinks the file that was just
// created.
bool TServer::Listen(const std::string& pipePath, bool tcp, uint16_t tcpPort, std::string& error) {
  PipeSocket = ListenLocal(pipePath, error);
  if (!PipeSocket.Valid()) return false;
  PipePath = pipePath;
  if (tcp) {
    TcpSocket = ListenTcp(tcpPort, BoundTcpPort, error);
    if (!TcpSocket.Valid()) {
      Stop();
      return false;
    }
  }
  return true;
}

// One accept thread per listening socket. Listen must have succeeded first.
void TServer::Start() {
  if (PipeSocket.Valid()) Acceptors.emplace_back([this] { AcceptLoop(PipeSocket.Get()); });
  if (TcpSocket.Valid()) Acceptors.emplace_back([this] { AcceptLoop(TcpSocket.Get()); });
}

// Order matters. Setting Stopping first makes every wait return Stopped. Joining the acceptors
// before reaping ensures no client is added while the clients are being joined. Only then are the
// sockets closed and the file removed.
void TServer::Stop() {
  Stopping = true;
  for (std::thread& t : Acceptors)
    if (t.joinable()) t.join();
  Acceptors.clear();
  ReapClients(true);
  if (PipeSocket.Valid()) {
    PipeSocket.Reset();
    ::unlink(PipePath.c_str());
  }
  TcpSocket.Reset();
}

// Joins happen under ClientsMutex. A client marked Done has only its thread exit left, so that
// join returns promptly. With `all`, running clients are joined too, which relies on Stopping to
// end their waits.
void TServer::ReapClients(bool all) {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  for (auto it = Clients.begin(); it != Clients.end();) {
    if (all || (*it)->Done) {
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = Clients.erase(it);
    } else {
      ++it;
    }
  }
}

void TServer::AcceptLoop(int listenFd) {
  while (!Stopping) {
    // The one-hour deadline only bounds a single wait. A timeout or error simply loops, and
    // Stopping ends the wait early.
    const TIoResult ready = WaitReady(listenFd, POLLIN, TClock::now() + std::chrono::hours(1), &Stopping);
    if (ready == TIoResult::Stopped) return;
    if (ready != TIoResult::Ok) continue;
    TFd socket(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.Valid()) continue;
    // Finished clients are reaped first, so they do not count against kMaxClients.
    ReapClients(false);
    std::lock_guard<std::mutex> lock(ClientsMutex);
    if (Clients.size() >= kMaxClients) {
      Note("too many clients, connection refused");
      // On continue, the accepted TFd goes out of scope and closes the connection.
      continue;
    }
    int one = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on Unix sockets
    const uint64_t number = ++ClientCount;
    auto client = std::make_unique<TClient>();
    TClient* self = client.get();
    // The thread owns the socket by move. `self` stays valid because the TClient remains in
    // Clients until it is reaped, and Done is set only after the socket is closed.
    client->Thread = std::thread([this, socket = std::move(socket), number, self]() mutable {
      Serve(socket.Get(), number);
      socket.Reset();
      self->Done = true;
    });
    Clients.push_back(std::move(client));
  }
}

// The greeting first, then requests until the client leaves or misbehaves.
void TServer::Serve(int fd, uint64_t number) {
  const std::string who = "client #" + std::to_string(number);
  TFrameHeader header;
  std::vector<uint8_t> request, answer;
  // The first frame must be a Hello with flags 0, and both deadlines are ten seconds.
  TIoResult got = ReceiveFrame(fd, header, request, FrameDeadline(), FrameDeadline(), &Stopping);
  if (got != TIoResult::Ok || header.Call != static_cast<uint16_t>(TCall::Hello) || header.Flags != 0) {
    if (got != TIoResult::Stopped) Note(who + " dropped: no greeting");
    return;
  }
  for (;;) {
    // Any frame with flags set, such as a response frame, ends the connection.
    if (header.Flags != 0) {
      Note(who + " dropped: not a request frame");
      return;
    }
    uint16_t flags = kFlagResponse;
    // A repeated Hello is checked and answered like the first one.
    if (header.Call == static_cast<uint16_t>(TCall::Hello)) {
      TWireReader r(request);
      const uint16_t version = r.U16();
      const std::string name = r.Text(256);
      if (!r.Done()) {
        Note(who + " dropped: malformed greeting");
        return;
      }
      // A client of another version would misread the answers.
      if (version != kProtocolVersion) {
        Note(who + " dropped: protocol version " + std::to_string(version) + ", this server speaks version " +
             std::to_string(kProtocolVersion));
        return;
      }
      Note(who + " connected: " + AnsiToUtf8(name));
      TWireWriter w;
      w.U16(kProtocolVersion);
      // The answer to a greeting is the protocol version followed by the server id.
      w.U32(Sim.ServerId());
      answer = std::move(w.Bytes);
    } else {
      // An unknown call is answered with an empty payload and kFlagUnknownCall, and the client
      // stays connected. A malformed request drops the client.
      switch (Dispatch(Sim, header.Call, request, answer)) {
        case TDispatchResult::Answered: break;
        case TDispatchResult::UnknownCall:
          flags |= kFlagUnknownCall;
          answer.clear();
          break;
        case TDispatchResult::Malformed:
          Note(who + " dropped: malformed request (call " + std::to_string(header.Call) + ")");
          return;
      }
    }
    // The answer echoes the call and RequestId, so the client can pair it with its request.
    if (SendFrame(fd, header.Call, flags, header.RequestId, answer, FrameDeadline(), &Stopping) != TIoResult::Ok)
      return;
    // Idle until the next request begins, then the whole frame in time.
    const TIoResult ready = WaitReady(fd, POLLIN, TClock::now() + std::chrono::hours(24 * 365), &Stopping);
    if (ready != TIoResult::Ok) return;
    got = ReceiveFrame(fd, header, request, FrameDeadline(), FrameDeadline(), &Stopping);
    // Closed is noted and Stopped is not; both end the thread.
    if (got == TIoResult::Closed || got == TIoResult::Stopped) {
      if (got == TIoResult::Closed) Note(who + " disconnected");
      return;
    }
    if (got != TIoResult::Ok) {
      Note(who + " dropped: bad frame");
      return;
    }
  }
}

}  // namespace zarn::tmsim
