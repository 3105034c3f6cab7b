// THttpServer: the gateway's HTTP front end. It owns the HTTP facility on
// GateSettings.HttpPort, counts the open connections in ActiveConnections,
// and routes every request: JSON queries, WMI requests, the configuration
// transfer, switching forms, and the static files of the web client and of
// the administration page. Access is limited to the users of auth.txt when
// that file lists at least one valid user.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/FileCache.h"
#include "http/HttpFacility.h"
#include "http/GuessLimiter.h"
#include "http/UAuth.h"

namespace zarn {

struct THttpServerOptions {
  THttpLimits Limits;  // MaxConnections <= 0: HardConnectionCap(MaxThreads)
  std::string AuthFileName = kAuthFileName;
  // Static files changed less than this long ago are read from the disk for
  // every request, not kept in memory.
  int FileSettleSeconds = TFileCache::kDefaultSettleSeconds;

  THttpServerOptions() { Limits.MaxConnections = 0; }
};

// The cap on connection threads alive at once: max(64, 4 * maxThreads), so
// that everything the router's own MaxThreads rule admits passes it, and a
// flood of connections cannot take every thread and descriptor.
int HardConnectionCap(int32_t maxThreads);

// The open connections of the front end (16-bit semantics, never below 0).
extern std::atomic<int> ActiveConnections;

// ActiveConnections: +1, and -1 unless it is already 0; both return the new
// count.
int CountConnectionOpened();
int CountConnectionClosed();

class THttpServer {
 public:
  // Loads the users, then starts listening on GateSettings.HttpPort; raises
  // EGateError when auth.txt cannot be read or the port cannot be opened.
  THttpServer();
  explicit THttpServer(const THttpServerOptions& options);
  // Stops listening, closes the connections and waits for their threads.
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  bool AuthEnabled() const { return Users.Enabled(); }
  int Port() const { return Facility.BoundPort(); }
  const THttpFacility& HttpFacility() const { return Facility; }

  void OnClientConnect(THttpConnection& connection);
  void OnClientDisconnect(THttpConnection& connection);
  void HandleRequest(THttpConnection& connection, THttpRequest& request, THttpReply& reply);

 private:
  THttpFacility Facility;
  TUserTable Users;
  TGuessLimiter Guesses;
  TFileCache StaticFiles;

  // What authorization decided for one request.
  struct TAccess {
    enum TKind { Granted, Unknown, WithoutRights, Locked } Kind = Granted;
    uint16_t Rights = kAllRights;  // authorization off: every right
    std::string UserName;
    int RetryAfterSeconds = 0;
  };
  TAccess Authorize(const THttpConnection& connection, const THttpRequest& request);
  int CountedConnections() const;

  void Create(const THttpServerOptions& options);
  void Route(THttpConnection& connection, THttpRequest& request, THttpReply& reply, uint16_t rights,
             const std::string& userName);
  void ServeQuery(std::string& firstParam, THttpReply& reply, uint16_t rights, const std::string& userName);
  void ServeWmi(const std::string& firstParam, THttpReply& reply, uint16_t rights);
  void ServeConfiguration(const std::string& firstParam, THttpReply& reply, uint16_t rights);
  bool ServeSwitchForms(THttpConnection& connection, const THttpRequest& request, THttpReply& reply,
                        uint16_t rights);
  void ServeStaticFile(const THttpRequest& request, THttpReply& reply, uint16_t rights,
                       const std::string& schemeName, const std::string& viewTemplateName,
                       const std::string& switchTemplateName);
};

// The JSON object {"error": message} as compact escaped text.
std::string ErrorReplyText(const std::string& ansiMessage);

}  // namespace zarn
