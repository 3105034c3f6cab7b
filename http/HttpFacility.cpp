// The HTTP/1.1 server facility over POSIX sockets: accept loop, connection
// threads, reading one request under the limits, and writing the reply.
#include "http/HttpFacility.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "http/HttpCodec.h"
#include "support/CodePage.h"
#include "support/Memory.h"
#include "support/SystemError.h"

namespace zarn {

namespace {

using TClock = TSteadyClock;

constexpr std::size_t kFlushThreshold = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// Unread input when the reply is done is drained for at most this long (and
// this much) before closing, so that the peer gets the reply rather than a
// reset.
constexpr int kLingerMs = 1000;
constexpr std::size_t kLingerBytes = 256 * 1024;

// Waits for `events` on `socket` until the deadline; false on time-out.
bool WaitFor(int socket, short events, TClock::time_point deadline) {
  return WaitReady(socket, events, deadline) == TWaitResult::Ready;
}

// Dotted decimal of four address bytes in network order (inet_ntop formats
// them through sprintf, a tenth of the whole cost of a small request).
std::string Ipv4Text(const unsigned char* bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    const unsigned value = bytes[i];
    if (value >= 100) text += static_cast<char>('0' + value / 100);
    if (value >= 10) text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
  }
  return text;
}

std::string PeerIpText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return Ipv4Text(reinterpret_cast<const unsigned char*>(&v4.sin_addr));
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      return Ipv4Text(v6.sin6_addr.s6_addr + 12);
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

enum class TReadStatus { Ok, Closed, TimedOut, Failed };

// Reads from a connection socket until a deadline. Accepted sockets are
// blocking and have the listening socket's receive time-out (kIdleThreadMs).
// While the deadline is further away than that, a read waits for the bytes
// itself: the request usually arrives a moment after the accept, and one
// blocking read costs a third of a read that finds nothing, a poll and a
// second read. Nearer the deadline, reads do not wait and poll keeps the
// deadline exactly. With `mayBlock` false (the listening socket has no
// time-out) no read waits.
class TSocketReader {
 public:
  TSocketReader(int socket, TClock::time_point deadline, bool mayBlock)
      : Socket(socket), Deadline(deadline), MayBlock(mayBlock) {}

  // Appends what arrives next (at most `limit` bytes) to `buffer`.
  TReadStatus ReadSome(std::string& buffer, std::size_t limit) {
    char chunk[kReadChunk];
    std::size_t want = std::min(limit, sizeof chunk);
    for (;;) {
      const bool block = MayBlock && TClock::now() + std::chrono::milliseconds(kIdleThreadMs) <= Deadline;
      ssize_t got = ReceiveSome(Socket, chunk, want, block ? 0 : MSG_DONTWAIT);
      if (got > 0) {
        buffer.append(chunk, static_cast<std::size_t>(got));
        return TReadStatus::Ok;
      }
      if (got == 0) return TReadStatus::Closed;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return TReadStatus::Failed;
      if (block) continue;  // the socket's time-out passed: the deadline decides again
      if (!WaitFor(Socket, POLLIN, Deadline)) return TReadStatus::TimedOut;
    }
  }

 private:
  int Socket;
  TClock::time_point Deadline;
  bool MayBlock;
};

// The Date header, formatted once a second per thread.
const std::string& CurrentHttpDate() {
  thread_local std::time_t formattedAt = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != formattedAt) {
    text = HttpDate(now);
    formattedAt = now;
  }
  return text;
}

// Whether `socket` has kIdleThreadMs as its receive time-out.
bool HasIdleReceiveTimeout(int socket) {
  timeval timeout{};
  socklen_t length = sizeof timeout;
  return getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length) == 0 &&
         timeout.tv_sec * 1000 + timeout.tv_usec / 1000 == kIdleThreadMs;
}

// Whether any character of `set` is in `text`, in one pass over the text
// (find_first_of searches the set once for every character).
bool HasAnyOf(std::string_view text, std::string_view set) {
  for (char c : text)
    for (char unwanted : set)
      if (c == unwanted) return true;
  return false;
}

bool IsServedMethod(const std::string& method) {
  return method == "GET" || method == "POST" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

// --- THttpConnection -----------------------------------------------------------

bool THttpConnection::SetKeepAlive() {
  if (KeepAliveInherited) return true;
  int on = 1;
  return setsockopt(SocketHandle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

// Both pieces leave in gathered sends (one, unless the socket's buffer
// fills), so that a head and its content share their first segment.
bool THttpConnection::SendAll(std::string_view first, std::string_view second) {
  while ((!first.empty() || !second.empty()) && !IsBroken) {
    iovec parts[2];
    std::size_t count = 0;
    for (std::string_view piece : {first, second})
      if (!piece.empty()) parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t sent = sendmsg(SocketHandle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      const std::size_t fromFirst = std::min(static_cast<std::size_t>(sent), first.size());
      first.remove_prefix(fromFirst);
      second.remove_prefix(static_cast<std::size_t>(sent) - fromFirst);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        WaitFor(SocketHandle, POLLOUT, TClock::now() + std::chrono::milliseconds(WriteTimeoutMs)))
      continue;
    IsBroken = true;
  }
  return !IsBroken;
}

bool THttpConnection::Queue(std::string_view data) {
  if (IsBroken) return false;
  Pending.append(data);
  if (Pending.size() >= kFlushThreshold) return Flush();
  return true;
}

bool THttpConnection::Flush() { return FlushWith({}); }

bool THttpConnection::FlushWith(std::string_view tail) {
  if (IsBroken) return false;
  bool ok = SendAll(Pending, tail);
  Pending.clear();
  return ok;
}

// --- THttpRequest --------------------------------------------------------------

std::optional<std::string> THttpRequest::Param(std::string_view name) const { return FindParameter(Params, name); }

const std::string* THttpRequest::Header(std::string_view name) const { return FindHeader(Headers, name); }

void THttpRequest::DropRawText() {
  std::string().swap(Body);
  std::string().swap(ParamText);
}

bool THttpRequest::DecodeParameters(std::size_t maxCount) {
  ParamText = ParameterText(QueryPart, Body);
  if (CountParameters(ParamText) > maxCount) {
    Params.clear();
    return false;
  }
  Params = SplitParameters(ParamText);
  return true;
}

// --- THttpReply ----------------------------------------------------------------

THttpReply::THttpReply(THttpConnection& connection, bool headOnly, std::string serverSoftware)
    : Connection(connection), HeadOnly(headOnly), ServerSoftware(std::move(serverSoftware)) {}

THttpReply::~THttpReply() = default;

void THttpReply::SetStatusCode(int code) {
  WasTouched = true;
  Status = code;
}

void THttpReply::SetContentText(std::string text) {
  WasTouched = true;
  Content = std::move(text);
  Bytes.reset();
}

void THttpReply::SetContentType(std::string type) {
  if (HasAnyOf(type, "\r\n")) throw EHttpError("Invalid header value.");
  WasTouched = true;
  Type = std::move(type);
}

void THttpReply::SetHeader(std::string_view name, std::string_view value) {
  if (name.empty() || HasAnyOf(name, "\r\n:") || HasAnyOf(value, "\r\n"))
    throw EHttpError("Invalid header value.");
  WasTouched = true;
  for (auto& [key, old] : Extra) {
    if (EqualsNoCase(key, name)) {
      old = std::string(value);
      return;
    }
  }
  Extra.emplace_back(std::string(name), std::string(value));
}

void THttpReply::SetAuthRealm(std::string realm) {
  if (HasAnyOf(realm, "\r\n\"")) throw EHttpError("Invalid header value.");
  WasTouched = true;
  Realm = std::move(realm);
}

void THttpReply::SetContentFile(std::string fileName) {
  WasTouched = true;
  FileName = std::move(fileName);
  Bytes.reset();
}

void THttpReply::SetContentBytes(std::shared_ptr<const std::string> bytes) {
  WasTouched = true;
  Bytes = std::move(bytes);
  FileName.clear();
}

void THttpReply::WriteHeader() {
  if (HeaderDone) throw EHttpError("Header has already been written.");
  HeaderDone = true;
  WasTouched = true;

  std::uint64_t length = Bytes ? Bytes->size() : Content.size();
  if (!FileName.empty()) {
    File.Reset(open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (File.Valid() && fstat(File.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
      length = static_cast<std::uint64_t>(info.st_size);
    } else {
      // The file went away between the router's check and now.
      File.Reset();
      FileName.clear();
      Status = 404;
      Content = "404 Not Found";
      length = Content.size();
    }
  }
  FileLength = length;

  std::string head;
  head.reserve(512);
  head.append("HTTP/1.1 ").append(std::to_string(Status)).append(" ").append(StatusText(Status)).append("\r\n");
  head.append("Connection: close\r\n");
  std::string type = Type;
  if (type.empty() && length > 0) type = "text/html; charset=windows-1251";
  if (!type.empty()) head.append("Content-Type: ").append(type).append("\r\n");
  if (HasNoBody()) {
    length = 0;
    FileLength = 0;
  } else {
    head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  }
  head.append("Date: ").append(CurrentHttpDate()).append("\r\n");
  if (!ServerSoftware.empty()) head.append("Server: ").append(ServerSoftware).append("\r\n");
  if (!Realm.empty()) head.append("WWW-Authenticate: Basic realm=\"").append(Realm).append("\"\r\n");
  for (const auto& [name, value] : Extra) head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  Connection.Queue(head);
}

void THttpReply::WriteContent() {
  if (!HeaderDone) WriteHeader();
  if (ContentDone) return;
  ContentDone = true;
  if (!HeadOnly && !HasNoBody()) {
    if (File.Valid()) {
      const std::size_t chunkSize = static_cast<std::size_t>(std::min<std::uint64_t>(FileLength, kFlushThreshold));
      std::unique_ptr<char[]> chunk(new char[chunkSize > 0 ? chunkSize : 1]);
      std::uint64_t left = FileLength;
      while (left > 0 && !Connection.Broken()) {
        ssize_t got = ReadSome(File.Get(), chunk.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunkSize)));
        if (got <= 0) break;  // shorter than announced: the peer sees the connection end early
        Connection.Queue(std::string_view(chunk.get(), static_cast<std::size_t>(got)));
        left -= static_cast<std::uint64_t>(got);
      }
    } else {
      File.Reset();
      Connection.FlushWith(Bytes ? std::string_view(*Bytes) : std::string_view(Content));
      return;
    }
  }
  File.Reset();
  Connection.Flush();
}

// --- THttpFacility --------------------------------------------------------------

struct THttpFacility::TAccepted {
  int Socket = -1;
  std::string PeerIp;
  TClock::time_point Deadline;  // for reading the whole request
};

struct THttpFacility::TShared {
  // An open connection, as far as making room for a prompt client goes.
  struct TSlot {
    TClock::time_point AcceptedAt;
    bool HeadDelivered = false;
    bool Evicted = false;  // shut down to make room; its thread is ending
  };

  std::mutex Lock;
  std::condition_variable AllEnded;       // Threads reached 0
  std::condition_variable SlotClosed;     // an entry left Slots
  int Busy = 0;      // connections accepted and not yet closed
  int Evicting = 0;  // of the open ones, shut down to make room and about to close
  int Threads = 0;   // connection threads alive
  int Accepting = 0; // of them, waiting in accept()
  bool Stopping = false;
  std::unordered_map<int, TSlot> Slots;  // open connection sockets
  std::uint64_t Rejected = 0;
  std::uint64_t Evicted = 0;
  bool TrimWanted = false;  // a large request was served since the last trim
  bool KeepAliveInherited = false;  // the listening socket has SO_KEEPALIVE
  bool ReadsMayBlock = false;       // the listening socket has its receive time-out
  THttpLimits Limits;

  // Uncounts the connection and removes its socket from the table, then
  // closes it. Uncounted first: the client's next connection, which may
  // arrive the moment the close ends this one, never finds it still counted
  // (and never makes room at another's cost); and Stop never shuts down a
  // number that another connection may have been given since.
  void EndConnection(int socket) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      auto slot = Slots.find(socket);
      if (slot != Slots.end()) {
        if (slot->second.Evicted) --Evicting;
        Slots.erase(slot);
      }
      --Busy;
      SlotClosed.notify_all();
    }
    close(socket);
  }

  void MarkHeadDelivered(int socket) {
    std::lock_guard<std::mutex> guard(Lock);
    if (auto slot = Slots.find(socket); slot != Slots.end()) slot->second.HeadDelivered = true;
  }

  // Caller holds Lock. Shuts down the oldest connection that has not
  // delivered its head within the grace time of its accept; returns its
  // socket, or -1 when there is none.
  int EvictOldestSilent(TClock::time_point now) {
    auto oldest = Slots.end();
    for (auto slot = Slots.begin(); slot != Slots.end(); ++slot) {
      const TSlot& candidate = slot->second;
      if (candidate.HeadDelivered || candidate.Evicted) continue;
      if (now - candidate.AcceptedAt < std::chrono::milliseconds(Limits.HeadGraceMs)) continue;
      if (oldest == Slots.end() || candidate.AcceptedAt < oldest->second.AcceptedAt) oldest = slot;
    }
    if (oldest == Slots.end()) return -1;
    oldest->second.Evicted = true;
    ++Evicting;
    ++Evicted;
    shutdown(oldest->first, SHUT_RDWR);
    return oldest->first;
  }

  // Caller holds Lock.
  void ThreadEnds() {
    if (--Threads == 0) AllEnded.notify_all();
  }
};

namespace {

// What reading a request came to: a request for the callback, a connection
// to close without a reply (time-out, peer gone, a method that is not
// served), or a request refused with a status (head or body too large, a
// malformed head or length).
struct TReadResult {
  enum TKind { Ready, Dropped, Refused } Kind = Ready;
  int Status = 0;

  static TReadResult Drop() { return {Dropped, 0}; }
  static TReadResult Refuse(int status) { return {Refused, status}; }
};

// Reads until the empty line that ends the head. A head that outgrows the
// limit is refused: 414 while the request line itself is not complete, 431
// once it is.
TReadResult ReadHead(TSocketReader& reader, const THttpLimits& limits, std::string& buffer, std::size_t& headEnd) {
  headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    std::size_t before = buffer.size();
    if (before >= limits.MaxHeaderBytes) {
      bool requestLineDone = buffer.find('\n', buffer.find_first_not_of("\r\n")) != std::string::npos;
      return TReadResult::Refuse(requestLineDone ? 431 : 414);
    }
    if (reader.ReadSome(buffer, limits.MaxHeaderBytes - before) != TReadStatus::Ok) return TReadResult::Drop();
    headEnd = FindHeadEnd(buffer, before >= 3 ? before - 3 : 0);
  }
  return {};
}

// Fills the request from its head: method, target, headers, credentials.
TReadResult TakeHead(std::string_view headText, THttpRequest& request) {
  std::optional<TRequestHead> head = ParseRequestHead(headText);
  if (!head) return TReadResult::Refuse(400);
  request.Method = AsciiUpperText(head->Method);
  if (!IsServedMethod(request.Method)) return TReadResult::Drop();
  request.Target = std::move(head->Target);
  request.Version = std::move(head->Version);
  request.Headers = std::move(head->Headers);
  SplitTarget(request.Target, request.Document, request.QueryPart);

  if (const std::string* authorization = request.Header("Authorization")) {
    std::optional<TBasicCredentials> credentials = ParseBasicAuthorization(*authorization);
    if (!credentials) return TReadResult::Drop();
    request.HasAuthorization = true;
    request.AuthUserName = std::move(credentials->UserName);
    request.AuthPassword = std::move(credentials->Password);
  }
  return {};
}

// The announced body length. Every Content-Length header must be a plain
// decimal number and all must agree (400 otherwise: two lengths are the
// ground of request smuggling); one above the body limit gets 413. Chunked
// or any other transfer coding is not implemented (501).
TReadResult TakeBodyLength(const THttpRequest& request, const THttpLimits& limits,
                           std::optional<std::size_t>& length) {
  length.reset();
  if (request.Header("Transfer-Encoding")) return TReadResult::Refuse(501);
  for (const auto& [name, value] : request.Headers) {
    if (!EqualsNoCase(name, "Content-Length")) continue;
    std::optional<std::size_t> parsed = ParseContentLength(value);
    if (!parsed || (length && *length != *parsed)) return TReadResult::Refuse(400);
    length = parsed;
  }
  if (length && *length > limits.MaxBodyBytes) return TReadResult::Refuse(413);
  return {};
}

// A POST without Content-Length has a body that lasts until the client
// closes its side; the other methods have none without it.
bool BodyReadToEnd(const THttpRequest& request, std::optional<std::size_t> length) {
  return !length && request.Method == "POST";
}

// "Expect: 100-continue" with a body still to come: the client waits for the
// interim answer before it sends the body.
TReadResult AnswerContinue(THttpConnection& connection, const THttpRequest& request,
                           std::optional<std::size_t> length, std::size_t bodyBytesHeld) {
  bool bodyToCome = BodyReadToEnd(request, length) || (length && bodyBytesHeld < *length);
  const std::string* expect = request.Header("Expect");
  if (!bodyToCome || !expect || !EqualsNoCase(*expect, "100-continue")) return {};
  if (!connection.Queue("HTTP/1.1 100 Continue\r\n\r\n") || !connection.Flush()) return TReadResult::Drop();
  return {};
}

// The body: exactly Content-Length bytes; a POST without it until the client
// closes its side (413 beyond the limit); nothing for the other methods.
TReadResult ReadBody(TSocketReader& reader, const THttpLimits& limits, THttpRequest& request,
                     std::optional<std::size_t> length, std::string body) {
  if (!length && !BodyReadToEnd(request, length)) return {};
  if (length) {
    while (body.size() < *length)
      if (reader.ReadSome(body, *length - body.size()) != TReadStatus::Ok) return TReadResult::Drop();
    body.resize(*length);  // bytes beyond the body are not part of this request
  } else {
    for (;;) {
      if (body.size() > limits.MaxBodyBytes) return TReadResult::Refuse(413);
      TReadStatus status = reader.ReadSome(body, limits.MaxBodyBytes + 1 - body.size());
      if (status == TReadStatus::Closed) break;
      if (status != TReadStatus::Ok) return TReadResult::Drop();
    }
  }
  request.Body = std::move(body);
  return {};
}

// Reads one request under the limits, in the request's own order: the head,
// the request line and headers with the credentials, the body length, the
// interim 100 Continue, the body. `headDelivered` is called once the whole
// head has arrived. The parameters are not split here: the router does that
// once the request is authorized.
TReadResult ReadRequest(int socket, const THttpLimits& limits, TClock::time_point deadline, bool mayBlock,
                        THttpConnection& connection, THttpRequest& request,
                        const std::function<void()>& headDelivered) {
  TSocketReader reader(socket, deadline, mayBlock);
  std::string buffer;
  std::size_t headEnd = 0;
  TReadResult result = ReadHead(reader, limits, buffer, headEnd);
  if (result.Kind != TReadResult::Ready) return result;
  if (headDelivered) headDelivered();
  result = TakeHead(std::string_view(buffer).substr(0, headEnd), request);
  if (result.Kind != TReadResult::Ready) return result;
  std::optional<std::size_t> length;
  result = TakeBodyLength(request, limits, length);
  if (result.Kind != TReadResult::Ready) return result;
  std::string body = buffer.substr(headEnd);
  result = AnswerContinue(connection, request, length, body.size());
  if (result.Kind != TReadResult::Ready) return result;
  return ReadBody(reader, limits, request, length, std::move(body));
}

// An exception escaped the request callback: 500 with its message, unless
// the header is already out (then the connection is simply closed).
void AnswerFailure(THttpReply& reply, const char* message) {
  if (reply.HeaderWritten()) return;
  reply.SetStatusCode(500);
  reply.SetContentFile(std::string());
  reply.SetContentText(message && *message ? message : "500 Internal Server Error");
}

// Drains what the peer still sends for a short while before the socket is
// closed; closing with unread input would reset the connection and could
// destroy the reply on its way.
void DrainBeforeClose(int socket) {
  int pending = 0;
  if (ioctl(socket, FIONREAD, &pending) != 0 || pending <= 0) return;
  shutdown(socket, SHUT_WR);
  auto deadline = TClock::now() + std::chrono::milliseconds(kLingerMs);
  std::size_t drained = 0;
  char chunk[kReadChunk];
  while (drained < kLingerBytes) {
    ssize_t got = ReceiveSome(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      drained += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (!WaitFor(socket, POLLIN, deadline)) return;
  }
}

// A request refused while it was read: the status with its text as the
// content, then the close.
void AnswerRefusal(THttpConnection& connection, int status, const std::string& serverSoftware) {
  THttpReply reply(connection, false, serverSoftware);
  reply.SetStatusCode(status);
  reply.SetContentText(std::to_string(status) + " " + StatusText(status));
  reply.WriteContent();
  connection.Flush();
  if (!connection.Broken()) DrainBeforeClose(connection.Socket());
}

}  // namespace

THttpFacility::~THttpFacility() { Stop(); }

int THttpFacility::LiveConnections() const {
  if (!Shared) return 0;
  std::lock_guard<std::mutex> guard(Shared->Lock);
  return Shared->Busy;
}

int THttpFacility::LiveThreads() const {
  if (!Shared) return 0;
  std::lock_guard<std::mutex> guard(Shared->Lock);
  return Shared->Threads;
}

std::uint64_t THttpFacility::EvictedConnections() const {
  if (!Shared) return 0;
  std::lock_guard<std::mutex> guard(Shared->Lock);
  return Shared->Evicted;
}

std::uint64_t THttpFacility::RejectedConnections() const {
  if (!Shared) return 0;
  std::lock_guard<std::mutex> guard(Shared->Lock);
  return Shared->Rejected;
}

namespace {

// Where the server listens: all addresses (an IPv6 dual-stack socket, or
// IPv4 where the host has no IPv6), or the one literal address given.
struct TListenAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
  bool AllAddresses = true;
  std::string Shown;  // for messages: "*:88", "127.0.0.1:88", "[::1]:88"
};

TListenAddress AllAddresses(int family, int port) {
  TListenAddress out;
  out.Shown = "*:" + std::to_string(port);
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(out.Address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    out.Length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(out.Address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    out.Length = sizeof a;
  }
  return out;
}

// An IPv4 or IPv6 literal ("[::1]" with or without brackets).
TListenAddress OneAddress(const std::string& text, int port) {
  TListenAddress out;
  out.AllAddresses = false;
  std::string literal = text;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  auto& v4 = reinterpret_cast<sockaddr_in&>(out.Address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out.Address);
  if (inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    out.Length = sizeof v4;
    out.Shown = literal + ":" + std::to_string(port);
  } else if (inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    out.Length = sizeof v6;
    out.Shown = "[" + literal + "]:" + std::to_string(port);
  } else {
    throw EHttpError("адрес \""_w + text + "\" не является IP-адресом"_w);
  }
  return out;
}

// The address and the system's reason, in the words an operator reads.
[[noreturn]] void RaiseListenError(int error, const TListenAddress& where, int port) {
  std::string message = "адрес "_w + where.Shown + ": " + SystemErrorText(error);
  if (error == EACCES && port < 1024) message += "; порты ниже 1024 требуют прав root или CAP_NET_BIND_SERVICE"_w;
  throw EHttpError(message);
}

// A listening socket on the port. It blocks: connection threads wait in
// accept(), which gives up after kIdleThreadMs (the receive time-out). Its
// accepted sockets inherit TCP_NODELAY and the receive time-out.
TFd OpenListener(int port, const std::string& bindAddress) {
  TListenAddress where = bindAddress.empty() ? AllAddresses(AF_INET6, port) : OneAddress(bindAddress, port);
  TFd listening(socket(where.Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening.Valid() && where.AllAddresses && errno == EAFNOSUPPORT) {
    where = AllAddresses(AF_INET, port);
    listening.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  if (!listening.Valid()) RaiseListenError(errno, where, port);
  const int fd = listening.Get();
  int on = 1, off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval idle{kIdleThreadMs / 1000, (kIdleThreadMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  if (where.AllAddresses && where.Address.ss_family == AF_INET6)
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (bind(fd, reinterpret_cast<sockaddr*>(&where.Address), where.Length) != 0 || listen(fd, SOMAXCONN) != 0)
    RaiseListenError(errno, where, port);
  return listening;
}

}  // namespace

void THttpFacility::Start(int port, const THttpLimits& limits, const std::string& bindAddress) {
  if (ListenSocket.Valid()) throw EHttpError("The server is already listening.");
  if (port < 0 || port > 65535) throw EHttpError("недопустимый номер порта "_w + std::to_string(port));

  TFd listening = OpenListener(port, bindAddress);
  const int listenSocket = listening.Get();
  sockaddr_storage actual{};
  socklen_t actualLength = sizeof actual;
  getsockname(listenSocket, reinterpret_cast<sockaddr*>(&actual), &actualLength);
  Port = actual.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(actual).sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in&>(actual).sin_port);

  TuneAllocatorForServing();
  Shared = std::make_shared<TShared>();
  Shared->Limits = limits;
  if (Shared->Limits.MaxConnections < 1) Shared->Limits.MaxConnections = 1;
  // Accepted sockets inherit the option: the connect callback's keep-alive
  // then costs no system call per connection.
  int on = 1;
  Shared->KeepAliveInherited = setsockopt(listenSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  Shared->ReadsMayBlock = HasIdleReceiveTimeout(listenSocket);
  ListenSocket = std::move(listening);
  {
    std::lock_guard<std::mutex> guard(Shared->Lock);
    ++Shared->Threads;
  }
  if (!StartThread(Shared)) {
    ListenSocket.Reset();
    Shared.reset();
    throw EHttpError("не удалось создать поток соединений"_w);
  }
}

void THttpFacility::Stop() {
  if (!ListenSocket.Valid()) return;
  std::unique_lock<std::mutex> guard(Shared->Lock);
  Shared->Stopping = true;
  // Wakes every thread waiting in accept(); accept() fails from now on.
  shutdown(ListenSocket.Get(), SHUT_RDWR);
  for (const auto& [socket, slot] : Shared->Slots) shutdown(socket, SHUT_RDWR);
  Shared->AllEnded.wait(guard, [this] { return Shared->Threads == 0; });
  guard.unlock();
  ListenSocket.Reset();
}

// The caller has counted the thread in Threads already.
bool THttpFacility::StartThread(const std::shared_ptr<TShared>& shared) {
  try {
    std::thread([this, shared]() mutable { ConnectionThread(std::move(shared)); }).detach();
    return true;
  } catch (...) {
    std::lock_guard<std::mutex> guard(shared->Lock);
    shared->ThreadEnds();
    return false;
  }
}

// Accepts a connection and serves it, again and again, until the server
// stops or the thread is not needed any more. The thread holds its own
// reference to the shared state; the service itself is used only while the
// thread is counted in Threads, which Stop waits for.
void THttpFacility::ConnectionThread(std::shared_ptr<TShared> shared) {
  const int idleLimit = std::min(shared->Limits.MaxConnections, 64);
  TAccepted accepted;
  // Reads wait in the socket only where accepted sockets really carry the
  // listening socket's time-out (else a silent client would hold its read
  // past every deadline): each thread looks once, at its first connection.
  bool readsMayBlock = shared->ReadsMayBlock;
  bool looked = false;
  while (AcceptNext(shared, accepted)) {
    if (readsMayBlock && !looked) {
      readsMayBlock = HasIdleReceiveTimeout(accepted.Socket);
      looked = true;
    }
    const bool large = Serve(*shared, accepted, readsMayBlock);
    std::unique_lock<std::mutex> guard(shared->Lock);
    // Large requests leave free memory behind in the allocator: it goes back
    // to the system once no connection is being served.
    shared->TrimWanted = shared->TrimWanted || large;
    if (shared->TrimWanted && shared->Busy == 0) {
      shared->TrimWanted = false;
      guard.unlock();
      GiveMemoryBack();
      guard.lock();
    }
    if (shared->Stopping || shared->Accepting >= idleLimit) {
      shared->ThreadEnds();
      return;
    }
  }
}

bool THttpFacility::AcceptNext(const std::shared_ptr<TShared>& owner, TAccepted& accepted) {
  TShared& shared = *owner;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(shared.Lock);
      if (shared.Stopping) {
        shared.ThreadEnds();
        return false;
      }
      ++shared.Accepting;
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int socket =
        accept4(ListenSocket.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    const int error = errno;
    {
      std::lock_guard<std::mutex> guard(shared.Lock);
      --shared.Accepting;
      const bool idleAndNotLast = socket < 0 && (error == EAGAIN || error == EWOULDBLOCK) && shared.Accepting > 0;
      if (shared.Stopping || idleAndNotLast) {
        if (socket >= 0) close(socket);
        shared.ThreadEnds();
        return false;
      }
    }
    if (socket >= 0) {
      if (!Admit(shared, socket, PeerIpText(peer), accepted)) continue;
      // While this thread serves, another one must be accepting.
      std::unique_lock<std::mutex> guard(shared.Lock);
      if (shared.Accepting > 0 || shared.Stopping) return true;
      ++shared.Threads;
      guard.unlock();
      StartThread(owner);
      return true;
    }
    // Out of descriptors or memory: let the connections in hand finish
    // instead of spinning on the waiting one.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool THttpFacility::Admit(TShared& shared, int socket, std::string peerIp, TAccepted& accepted) {
  const TClock::time_point now = TClock::now();
  accepted = TAccepted{socket, std::move(peerIp), now + std::chrono::milliseconds(shared.Limits.ReadTimeoutMs)};
  if (AtCap(shared) && HeadArrivesPromptly(socket)) MakeRoom(shared, now);
  std::lock_guard<std::mutex> guard(shared.Lock);
  if (shared.Stopping || shared.Busy - shared.Evicting >= shared.Limits.MaxConnections) {
    ++shared.Rejected;
    close(socket);
    return false;
  }
  ++shared.Busy;
  shared.Slots.emplace(socket, TShared::TSlot{now});
  return true;
}

bool THttpFacility::AtCap(TShared& shared) {
  std::lock_guard<std::mutex> guard(shared.Lock);
  return shared.Busy - shared.Evicting >= shared.Limits.MaxConnections;
}

// A connection that arrives while every slot is taken earns one only when
// its whole head is there at once (or within kCapPeekMs): a prompt client.
// The bytes are only looked at, not taken; the serving thread reads them.
// So clients that dribble their heads or send nothing, however many, never
// make room for each other and cannot keep a prompt client out.
bool THttpFacility::HeadArrivesPromptly(int socket) {
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(kCapPeekMs);
  std::string bytes(kCapPeekBytes, '\0');
  for (;;) {
    ssize_t got = ReceiveSome(socket, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
      std::string_view seen(bytes.data(), static_cast<std::size_t>(got));
      if (FindHeadEnd(seen) != std::string_view::npos || seen.size() >= kCapPeekBytes) return true;
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
    // More may be on its way: wait for it, but briefly. (A socket with
    // unread bytes stays readable, so the deadline is looked at here.)
    if (TClock::now() >= deadline) return false;
    if (got > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else if (!WaitFor(socket, POLLIN, deadline))
      return false;
  }
}

// Every slot is taken and a prompt client waits: the oldest connection that
// has not delivered its head within the grace time of its accept is shut
// down. Its thread then ends it as usual (disconnect callback, close); this
// waits, briefly, until that is done, so that the new connection never
// finds the old one still counted.
void THttpFacility::MakeRoom(TShared& shared, TClock::time_point now) {
  std::unique_lock<std::mutex> guard(shared.Lock);
  if (shared.Busy - shared.Evicting < shared.Limits.MaxConnections) return;
  const int busyBefore = shared.Busy;
  int victim = shared.EvictOldestSilent(now);
  if (victim < 0) return;
  // Its thread uncounts it and closes it (EndConnection).
  shared.SlotClosed.wait_for(guard, std::chrono::milliseconds(kEvictionWaitMs),
                             [&] { return shared.Slots.count(victim) == 0 && shared.Busy < busyBefore; });
}

int THttpFacility::SilentConnections() const {
  if (!Shared) return 0;
  const TClock::time_point now = TClock::now();
  const auto grace = std::chrono::milliseconds(Shared->Limits.HeadGraceMs);
  std::lock_guard<std::mutex> guard(Shared->Lock);
  int silent = 0;
  for (const auto& [socket, slot] : Shared->Slots)
    if (!slot.HeadDelivered && !slot.Evicted && now - slot.AcceptedAt >= grace) ++silent;
  return silent;
}

bool THttpFacility::Serve(TShared& shared, const TAccepted& accepted, bool readsMayBlock) {
  bool large = false;
  const THttpLimits& limits = shared.Limits;
  const int socket = accepted.Socket;
  THttpConnection connection(socket, accepted.PeerIp);
  connection.WriteTimeoutMs = limits.WriteTimeoutMs;
  connection.KeepAliveInherited = shared.KeepAliveInherited;
  try {
    if (OnConnect) OnConnect(connection);
  } catch (...) {
    // A failing connect callback does not stop the request.
  }
  try {
    THttpRequest request;
    TReadResult read = ReadRequest(socket, limits, accepted.Deadline, readsMayBlock, connection, request,
                                   [&shared, socket] { shared.MarkHeadDelivered(socket); });
    large = request.Target.size() + request.Body.size() >= kLargeRequestBytes;
    if (read.Kind == TReadResult::Refused) {
      AnswerRefusal(connection, read.Status, ServerSoftware);
    } else if (read.Kind == TReadResult::Ready) {
      THttpReply reply(connection, request.Method == "HEAD", ServerSoftware);
      try {
        if (OnRequest) OnRequest(connection, request, reply);
      } catch (const std::exception& error) {
        AnswerFailure(reply, error.what());
      } catch (...) {
        AnswerFailure(reply, nullptr);
      }
      // Nobody answered this request (the router turned it away).
      if (!reply.Touched()) reply.SetStatusCode(503);
      if (!reply.HeaderWritten()) reply.WriteHeader();
      reply.WriteContent();
      connection.Flush();
      if (!connection.Broken()) DrainBeforeClose(socket);
    }
  } catch (...) {
    // Out of memory or a failing reply: the connection is closed below.
  }
  // Uncounted before the close: a client's next connection, which may
  // arrive the moment this one is closed, never finds it still counted.
  try {
    if (OnDisconnect) OnDisconnect(connection);
  } catch (...) {
  }
  shared.EndConnection(socket);
  return large;
}

}  // namespace zarn
