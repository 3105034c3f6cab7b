// The HTTP/1.1 server facility: a listening socket, a thread for each
// accepted connection, one request per connection (then the connection is
// closed), and the connect, request and disconnect callbacks.
//
// Listening: TCP on all addresses, or on one address. On all addresses the
// socket is IPv6 dual-stack (IPv4 peers arrive as mapped addresses and are
// shown as plain IPv4 text); where the host has no IPv6, a plain IPv4 socket
// is used.
//
// What reaches the request callback: methods GET, POST, HEAD and OPTIONS in
// any letter case (stored upper-cased); any other method is closed without a
// callback and without a reply. A request whose Authorization header is not
// of the Basic scheme is closed the same way.
//
// Body: with Content-Length exactly that many bytes are read; a POST without
// it is read until the client closes its side; other requests have no body.
// Every Content-Length must be a plain decimal number and all must agree
// (else 400); Transfer-Encoding is not implemented (501).
//
// Limits (THttpLimits, defaults below): the request line, the headers and
// the body must all arrive within ReadTimeoutMs of the accept (else the
// connection is closed without a reply); a head beyond MaxHeaderBytes gets
// 414 (the request line alone) or 431, a body beyond MaxBodyBytes 413, and
// then the close. A send that makes no progress for WriteTimeoutMs drops the
// connection. At most MaxConnections connections are served at once; a
// connection accepted beyond that is closed at once, without any callback.
// But a connection that has not delivered its head within HeadGraceMs of its
// accept cannot keep others out: a new connection that finds the cap reached
// and has its whole head there at once (a prompt client) gets the slot of
// the oldest such connection, which is shut down; an owner with a limit of
// its own leaves them out of its count (SilentConnections).
//
// The parameters are not split by the facility: the owner calls
// THttpRequest::DecodeParameters once it has decided to serve the request.
//
// Threads: every connection is served from its accept to its close on a
// thread of its own, the very thread that accepted it: idle connection
// threads wait in accept() on the listening socket (the system wakes one of
// them per connection), so a connection is never handed from thread to
// thread. While a thread serves, another one accepts; one is started when
// none is left. A thread that has waited kIdleThreadMs without a connection
// ends, unless it is the last one accepting. Threads alive never number more
// than MaxConnections serving plus one accepting (which closes what it
// accepts beyond the cap).
//
// Reply: the callback fills the reply and may write it itself (WriteHeader,
// WriteContent); whatever it has not written is written after it returns.
// A reply the callback did not touch at all is answered with 503. An
// exception that escapes the callback is answered with 500 and its message
// as the content, when the header has not been written yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/Posix.h"

namespace zarn {

struct THttpLimits {
  static constexpr int kDefaultReadTimeoutMs = 10000;
  static constexpr int kDefaultWriteTimeoutMs = 10000;
  // The head holds a GET "instant" query of 3000 addresses in each list,
  // every character escaped; the body holds the same query with room to
  // spare.
  static constexpr std::size_t kDefaultMaxHeaderBytes = 512 * 1024;
  static constexpr std::size_t kDefaultMaxBodyBytes = 1024 * 1024;
  static constexpr int kDefaultMaxConnections = 64;

  int ReadTimeoutMs = kDefaultReadTimeoutMs;    // request line + headers + body
  int WriteTimeoutMs = kDefaultWriteTimeoutMs;  // a send that makes no progress
  std::size_t MaxHeaderBytes = kDefaultMaxHeaderBytes;
  std::size_t MaxBodyBytes = kDefaultMaxBodyBytes;
  int MaxConnections = kDefaultMaxConnections;  // connections (and threads) at once
  int HeadGraceMs = 1000;  // a silent connection older than this may be closed to make room
};

// A request of at least this many bytes (target and body) has the free
// memory of the allocator given back once the server is idle.
inline constexpr std::size_t kLargeRequestBytes = 64 * 1024;

// How long a new connection waits for a connection shut down to make room
// for it to be closed and uncounted.
inline constexpr int kEvictionWaitMs = 500;
// At the cap, a new connection's head must be there within this time (and
// is looked for in its first kCapPeekBytes) for it to earn a slot.
inline constexpr int kCapPeekMs = 20;
inline constexpr std::size_t kCapPeekBytes = 16 * 1024;

// How long a connection thread waits for the next connection before it ends.
inline constexpr int kIdleThreadMs = 2000;

// Errors of the facility itself (a reply written twice, a listening port
// that cannot be opened).
class EHttpError : public std::runtime_error {
 public:
  explicit EHttpError(const std::string& message) : std::runtime_error(message) {}
};

class THttpConnection {
 public:
  THttpConnection(int socket, std::string peerIp) : SocketHandle(socket), PeerIpText(std::move(peerIp)) {}
  int Socket() const { return SocketHandle; }
  const std::string& PeerIp() const { return PeerIpText; }
  // SO_KEEPALIVE = 1 at level SOL_SOCKET; false when the system refuses.
  // Nothing to do when the socket has it from the listening socket.
  bool SetKeepAlive();
  // The accepted socket has SO_KEEPALIVE from the listening socket already.
  bool KeepAliveInherited = false;

  // Output is gathered and sent in large pieces, so that a header and a small
  // content leave in one segment. Queue adds (and sends once much is
  // gathered); Flush sends everything gathered. Sends use MSG_NOSIGNAL;
  // after the first failure (peer gone, no progress within the write time
  // limit) the connection is marked broken and further output is dropped.
  // All return false once broken. FlushWith sends what is gathered and then
  // `tail` in one gathered send, without copying `tail`.
  bool Queue(std::string_view data);
  bool Flush();
  bool FlushWith(std::string_view tail);
  bool Broken() const { return IsBroken; }

  int WriteTimeoutMs = THttpLimits::kDefaultWriteTimeoutMs;

 private:
  int SocketHandle;
  std::string PeerIpText;
  std::string Pending;
  bool IsBroken = false;

  bool SendAll(std::string_view first, std::string_view second);
};

class THttpRequest {
 public:
  // At most this many parameters are split out of one request.
  static constexpr std::size_t kMaxParameters = 1000;

  std::string Method;     // upper-cased: GET, POST or HEAD
  std::string Target;     // the request target as sent
  std::string Version;    // HTTP/1.0 or HTTP/1.1
  std::string Document;   // the path: the target up to its first '?', not decoded
  std::string QueryPart;  // the target after its first '?'
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // The parameters are split only on demand (DecodeParameters), once the
  // request is known to come from someone allowed to send it.
  std::string ParamText;            // see ParameterText (HttpCodec.h)
  std::vector<std::string> Params;  // decoded pieces, in order

  // Builds ParamText from the query part and the body and splits it into
  // Params. False (and nothing split) when it holds more than `maxCount`
  // pieces.
  bool DecodeParameters(std::size_t maxCount = kMaxParameters);
  // Frees the body and the parameter text once the parameters are split and
  // nothing else reads them: a large request then holds its text once.
  void DropRawText();
  bool HasAuthorization = false;
  std::string AuthUserName;  // Basic credentials; empty without the header
  std::string AuthPassword;

  // The value of the first parameter named `name`; nullopt when absent.
  std::optional<std::string> Param(std::string_view name) const;
  const std::string* Header(std::string_view name) const;
};

class THttpReply {
 public:
  // The reply writes to `connection`; HEAD replies carry no content.
  THttpReply(THttpConnection& connection, bool headOnly, std::string serverSoftware);
  ~THttpReply();
  THttpReply(const THttpReply&) = delete;
  THttpReply& operator=(const THttpReply&) = delete;

  int StatusCode() const { return Status; }
  const std::string& ContentText() const { return Content; }
  const std::string& ContentType() const { return Type; }
  const std::string& AuthRealm() const { return Realm; }
  const std::string& ContentFile() const { return FileName; }
  const std::shared_ptr<const std::string>& ContentBytes() const { return Bytes; }
  const std::vector<std::pair<std::string, std::string>>& ExtraHeaders() const { return Extra; }

  void SetStatusCode(int code);
  void SetContentText(std::string text);
  void SetContentType(std::string type);
  // Sets a header by name (letter case ignored), replacing an earlier value.
  // Names or values with CR or LF are refused (EHttpError).
  void SetHeader(std::string_view name, std::string_view value);
  // Makes the reply carry the Basic challenge: WWW-Authenticate: Basic realm="...".
  void SetAuthRealm(std::string realm);
  // Sends the file as the body instead of the content text; its length is
  // taken when the header is written. An empty name sends the text again.
  void SetContentFile(std::string fileName);
  // Sends these bytes (shared, for example with a cache of files) as the
  // body instead of the content text, without copying them. Setting a
  // content text or a file afterwards replaces them.
  void SetContentBytes(std::shared_ptr<const std::string> bytes);

  // Writes the status line and the headers; a second call raises
  // EHttpError("Header has already been written.").
  void WriteHeader();
  // Writes the content (once; HEAD: nothing). Writes the header first if it
  // is not written yet.
  void WriteContent();
  bool HeaderWritten() const { return HeaderDone; }
  bool ContentWritten() const { return ContentDone; }
  // True once anything was set or written.
  bool Touched() const { return WasTouched; }

 private:
  THttpConnection& Connection;
  bool HeadOnly;
  std::string ServerSoftware;
  int Status = 200;
  std::string Content;
  std::string Type;
  std::string Realm;
  std::string FileName;
  std::shared_ptr<const std::string> Bytes;
  std::vector<std::pair<std::string, std::string>> Extra;
  bool HeaderDone = false;
  bool ContentDone = false;
  // 204 and 304 replies carry neither a length nor content.
  bool HasNoBody() const { return Status == 204 || Status == 304; }
  bool WasTouched = false;
  TFd File;  // opened by WriteHeader for a content file
  std::uint64_t FileLength = 0;
};

class THttpFacility {
 public:
  using TConnectionHandler = std::function<void(THttpConnection&)>;
  using TRequestHandler = std::function<void(THttpConnection&, THttpRequest&, THttpReply&)>;

  THttpFacility() = default;
  THttpFacility(const THttpFacility&) = delete;
  THttpFacility& operator=(const THttpFacility&) = delete;
  ~THttpFacility();  // Stop()

  // Set before Start; read by the connection threads afterwards.
  std::string ServerSoftware;
  TConnectionHandler OnConnect;
  TConnectionHandler OnDisconnect;

  TRequestHandler OnRequest;

  // Opens the port (0: any free port, see BoundPort) on all addresses, or on
  // `bindAddress` (an IPv4 or IPv6 literal), and starts accepting. Raises
  // EHttpError when the port cannot be opened; its message (Windows-1251)
  // names the address and the system's reason.
  void Start(int port, const THttpLimits& limits = THttpLimits(), const std::string& bindAddress = "");
  // Stops accepting, closes the listening socket, shuts every open
  // connection down and waits until every connection thread has ended.
  void Stop();

  int BoundPort() const { return Port; }
  // Connections being served now.
  int LiveConnections() const;
  // Connection threads alive now, serving or waiting for a connection.
  int LiveThreads() const;
  // Connections closed at once because MaxConnections were being served.
  std::uint64_t RejectedConnections() const;
  // Connections shut down because they had not sent their head in time and
  // room was needed.
  std::uint64_t EvictedConnections() const;
  // Open connections that have not delivered their head within HeadGraceMs
  // of their accept: an owner with a connection limit of its own does not
  // let them keep a prompt client out.
  int SilentConnections() const;

  struct TShared;  // state shared with the connection threads

 private:
  std::shared_ptr<TShared> Shared;
  TFd ListenSocket;  // blocking, with kIdleThreadMs as its receive time-out
  int Port = 0;

  struct TAccepted;

  // Starts a connection thread; false when the system refuses one.
  bool StartThread(const std::shared_ptr<TShared>& shared);
  void ConnectionThread(std::shared_ptr<TShared> shared);
  // Waits in accept() for the next connection this thread may serve; false
  // when the thread is to end (stopping, or idle while another accepts).
  bool AcceptNext(const std::shared_ptr<TShared>& owner, TAccepted& accepted);
  // Counts an accepted connection in, or closes it at the cap.
  bool Admit(TShared& shared, int socket, std::string peerIp, TAccepted& accepted);
  static bool AtCap(TShared& shared);
  static bool HeadArrivesPromptly(int socket);
  // Serves one connection (its reads may wait in the socket: see
  // TSocketReader); true when its request was large (see kLargeRequestBytes).
  bool Serve(TShared& shared, const TAccepted& accepted, bool readsMayBlock);
  void MakeRoom(TShared& shared, std::chrono::steady_clock::time_point now);
};

}  // namespace zarn
