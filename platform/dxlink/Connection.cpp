// The client connection: greeting, request/answer exchange, loss detection
// and background reconnection.
#include "platform/dxlink/Connection.h"

#include <poll.h>

namespace zarn::dxlwire {

TDxlConnection::TDxlConnection(TEndpoint endpoint, std::string clientName)
    : Endpoint(std::move(endpoint)), ClientName(std::move(clientName)) {}

TDxlConnection::~TDxlConnection() { Close(); }

bool TDxlConnection::Open() {
  TFd socket = OpenAndGreet();
  if (!socket.Valid()) return false;
  {
    std::lock_guard<std::mutex> lock(CallMutex);
    Socket = std::move(socket);
    Up = true;
  }
  Reconnector = std::thread([this] { ReconnectLoop(); });
  return true;
}

void TDxlConnection::Close() {
  {
    std::lock_guard<std::mutex> lock(WakeMutex);
    Stopping = true;
  }
  Wake.notify_all();
  if (Reconnector.joinable()) Reconnector.join();
  std::lock_guard<std::mutex> lock(CallMutex);
  CloseSocketLocked();
}

// Opens the socket and exchanges the greeting; the new socket or none.
TFd TDxlConnection::OpenAndGreet() {
  const TDeadline deadline = TClock::now() + kConnectTimeout;
  TFd socket(OpenEndpoint(Endpoint, deadline, &Stopping));
  if (!socket.Valid()) return socket;
  const int fd = socket.Get();
  TWireWriter hello;
  hello.U16(kProtocolVersion);
  hello.Text(ClientName.substr(0, 256));
  TFrameHeader header;
  std::vector<uint8_t> answer;
  bool ok = SendFrame(fd, static_cast<uint16_t>(TCall::Hello), 0, 0, hello.Bytes, deadline, &Stopping) ==
                TIoResult::Ok &&
            ReceiveFrame(fd, header, answer, deadline, deadline, &Stopping) == TIoResult::Ok;
  if (ok) {
    TWireReader r(answer);
    const uint16_t version = r.U16();
    r.U32();  // server id
    ok = header.Call == static_cast<uint16_t>(TCall::Hello) && (header.Flags & kFlagResponse) &&
         !(header.Flags & kFlagUnknownCall) && header.RequestId == 0 && r.Done() &&
         version == kProtocolVersion;
  }
  if (!ok) socket.Reset();
  return socket;
}

void TDxlConnection::CloseSocketLocked() {
  Socket.Reset();
  Up = false;
}

// Between exchanges a server sends nothing, so anything readable on an idle
// socket is its end (or garbage): either way the link is gone.
bool TDxlConnection::PeerGoneLocked() {
  if (!Socket.Valid()) return true;
  pollfd p{Socket.Get(), POLLIN, 0};
  const int r = ::poll(&p, 1, 0);
  return r != 0;
}

bool TDxlConnection::IsUp() {
  if (!Up) return false;
  std::unique_lock<std::mutex> lock(CallMutex, std::try_to_lock);
  if (lock.owns_lock() && PeerGoneLocked()) CloseSocketLocked();
  return Up;
}

void TDxlConnection::DropLink() {
  std::lock_guard<std::mutex> lock(CallMutex);
  CloseSocketLocked();
}

bool TDxlConnection::Exchange(TCall call, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
  std::lock_guard<std::mutex> lock(CallMutex);
  if (!Socket.Valid() || Stopping) return false;
  // A server that has gone, or has sent something unasked, shows in the
  // exchange itself (the send fails, or the answer does not match), so the
  // socket is not looked at first; IsUp looks at it between requests.
  const uint32_t requestId = NextRequestId++;
  if (NextRequestId == 0) NextRequestId = 1;
  const TDeadline deadline = TClock::now() + kCallTimeout;
  const uint16_t callId = static_cast<uint16_t>(call);
  if (SendFrame(Socket.Get(), callId, 0, requestId, request, deadline) != TIoResult::Ok) {
    CloseSocketLocked();
    return false;
  }
  // The answer is never there at once: wait for it before reading.
  TFrameHeader header;
  if (WaitReady(Socket.Get(), POLLIN, deadline, nullptr) != TIoResult::Ok ||
      ReceiveFrame(Socket.Get(), header, answer, deadline, deadline) != TIoResult::Ok ||
      !(header.Flags & kFlagResponse) || header.Call != callId || header.RequestId != requestId) {
    CloseSocketLocked();
    return false;
  }
  return !(header.Flags & kFlagUnknownCall);
}

void TDxlConnection::ReconnectLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(WakeMutex);
      Wake.wait_for(lock, kReconnectPeriod, [this] { return Stopping.load(); });
    }
    if (Stopping) return;
    if (Up) {
      // Notice a server that went away even when nobody calls.
      std::unique_lock<std::mutex> lock(CallMutex, std::try_to_lock);
      if (lock.owns_lock() && PeerGoneLocked()) CloseSocketLocked();
      if (Up) continue;
    }
    TFd socket = OpenAndGreet();
    if (!socket.Valid()) continue;
    std::lock_guard<std::mutex> lock(CallMutex);
    if (Stopping) return;
    CloseSocketLocked();
    Socket = std::move(socket);
    Up = true;
  }
}

}  // namespace zarn::dxlwire
