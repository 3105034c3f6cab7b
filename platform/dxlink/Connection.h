// One client connection to a telemetry server: the socket, the exchange of
// one request and its answer under bounded time-outs, the detection of a lost
// peer, and the background thread that reconnects the same connection.
//
// Time limits:
//   kConnectTimeout   2 s   opening the socket and the greeting exchange
//   kCallTimeout      5 s   one request and its answer
//   kReconnectPeriod  500 ms between reconnection attempts while down
// While the link is down every call fails at once; the reconnecting thread
// restores it without the caller doing anything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wire/Endpoint.h"
#include "platform/wire/Protocol.h"
#include "support/Posix.h"

namespace zarn::dxlwire {

inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kCallTimeout{5000};
inline constexpr std::chrono::milliseconds kReconnectPeriod{500};

class TDxlConnection {
 public:
  TDxlConnection(TEndpoint endpoint, std::string clientName);
  ~TDxlConnection();
  TDxlConnection(const TDxlConnection&) = delete;
  TDxlConnection& operator=(const TDxlConnection&) = delete;

  // First connection, made by dxlConnect itself; true when the server
  // answered the greeting. Starts the reconnecting thread on success.
  bool Open();
  // Ends the reconnecting thread and closes the socket; the object is dead.
  void Close();
  // True while the link is up; notices a peer that went away.
  bool IsUp();
  // Sends one request and receives its answer. False when the link is down,
  // the exchange fails or times out (the link is then dropped), or the server
  // does not know the call.
  bool Exchange(TCall call, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer);
  // The answer of the last exchange was malformed: nothing from this peer can
  // be trusted any more, so the link is dropped and made again.
  void DropLink();

 private:
  TFd OpenAndGreet();
  void ReconnectLoop();
  void CloseSocketLocked();  // CallMutex held
  bool PeerGoneLocked();     // CallMutex held

  const TEndpoint Endpoint;
  const std::string ClientName;

  std::mutex CallMutex;  // one exchange at a time; guards Socket and NextRequestId
  TFd Socket;
  uint32_t NextRequestId = 1;

  std::atomic<bool> Up{false};
  std::atomic<bool> Stopping{false};
  std::mutex WakeMutex;
  std::condition_variable Wake;
  std::thread Reconnector;
};

}  // namespace zarn::dxlwire
