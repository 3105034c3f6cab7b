// The client connection: greeting, request/answer exchange, loss detection
// and background reconnection.
#include "platform/dxlink/Connection.h"

#include <poll.h>
#include <unistd.h>

namespace zarn::dxlwire {

TDxlConnection::TDxlConnection(TEndpoint endpoint, std::string clientName)
    : Endpoint(std::move(endpoint)), ClientName(std::move(clientName)) {}

TDxlConnection::~TDxlConnection() { Close(); }

bool TDxlConnection::Open() {
  const int fd = OpenAndGreet();
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(CallMutex);
    Fd = fd;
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

// Opens the socket and exchanges the greeting; the new descriptor or -1.
int TDxlConnection::OpenAndGreet() {
  const TDeadline deadline = TClock::now() + kConnectTimeout;
  const int fd = OpenEndpoint(Endpoint, deadline, &Stopping);
  if (fd < 0) return -1;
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
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TDxlConnection::CloseSocketLocked() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  Up = false;
}

// Between exchanges a server sends nothing, so anything readable on an idle
// socket is its end (or garbage): either way the link is gone.
bool TDxlConnection::PeerGoneLocked() {
  if (Fd < 0) return true;
  pollfd p{Fd, POLLIN, 0};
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
  if (Fd < 0 || Stopping) return false;
  if (PeerGoneLocked()) {
    CloseSocketLocked();
    return false;
  }
  const uint32_t requestId = NextRequestId++;
  if (NextRequestId == 0) NextRequestId = 1;
  const TDeadline deadline = TClock::now() + kCallTimeout;
  const uint16_t callId = static_cast<uint16_t>(call);
  if (SendFrame(Fd, callId, 0, requestId, request, deadline) != TIoResult::Ok) {
    CloseSocketLocked();
    return false;
  }
  TFrameHeader header;
  if (ReceiveFrame(Fd, header, answer, deadline, deadline) != TIoResult::Ok ||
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
    const int fd = OpenAndGreet();
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(CallMutex);
    if (Stopping) {
      ::close(fd);
      return;
    }
    CloseSocketLocked();
    Fd = fd;
    Up = true;
  }
}

}  // namespace zarn::dxlwire
