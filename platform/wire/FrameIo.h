// Sending and receiving whole frames of the wire protocol on a stream socket
// with deadlines, so that a silent or slow peer can never hold a thread for
// longer than the caller allows. Header-only: shared by the client library
// and the simulator.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/wire/Protocol.h"
#include "support/Posix.h"

namespace zarn::dxlwire {

using TClock = TSteadyClock;

enum class TIoResult { Ok, Closed, Timeout, Failed, Stopped };

// Waits until `fd` is ready for `events`. Stop flag: checked every 200 ms.
inline TIoResult WaitReady(int fd, short events, TDeadline deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && stop->load()) return TIoResult::Stopped;
    const TDeadline slice = std::min(deadline, TClock::now() + std::chrono::milliseconds(200));
    short revents = 0;
    const TWaitResult waited = zarn::WaitReady(fd, events, slice, &revents);
    if (waited == TWaitResult::Failed) return TIoResult::Failed;
    if (waited == TWaitResult::Ready) {
      if (revents & events) return TIoResult::Ok;
      if (revents & POLLHUP) return TIoResult::Closed;
      return TIoResult::Failed;
    }
    if (TClock::now() >= deadline) return TIoResult::Timeout;
  }
}

inline TIoResult SendAll(int fd, const uint8_t* data, std::size_t size, TDeadline deadline,
                         const std::atomic<bool>* stop = nullptr) {
  while (size > 0) {
    const ssize_t n = SendSome(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const TIoResult w = WaitReady(fd, POLLOUT, deadline, stop);
      if (w != TIoResult::Ok) return w;
      continue;
    }
    return (n < 0 && (errno == EPIPE || errno == ECONNRESET)) ? TIoResult::Closed : TIoResult::Failed;
  }
  return TIoResult::Ok;
}

inline TIoResult ReceiveAll(int fd, uint8_t* data, std::size_t size, TDeadline deadline,
                            const std::atomic<bool>* stop = nullptr) {
  while (size > 0) {
    const ssize_t n = ReceiveSome(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return TIoResult::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const TIoResult w = WaitReady(fd, POLLIN, deadline, stop);
      if (w != TIoResult::Ok) return w;
      continue;
    }
    return errno == ECONNRESET ? TIoResult::Closed : TIoResult::Failed;
  }
  return TIoResult::Ok;
}

// Sends the header and the payload as they lie (one gathered send for
// both, no copy of the payload into a frame buffer: answers of thousands of
// records are tens of kilobytes).
inline TIoResult SendFrame(int fd, uint16_t call, uint16_t flags, uint32_t requestId,
                           const std::vector<uint8_t>& payload, TDeadline deadline,
                           const std::atomic<bool>* stop = nullptr) {
  if (payload.size() > kMaxPayload) return TIoResult::Failed;
  uint8_t head[kHeaderSize];
  TFrameHeader h;
  h.Length = static_cast<uint32_t>(payload.size());
  h.Call = call;
  h.Flags = flags;
  h.RequestId = requestId;
  EncodeHeader(h, head);
  iovec parts[2] = {{head, kHeaderSize}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
  int first = 0;
  const int count = payload.empty() ? 1 : 2;
  while (first < count) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<std::size_t>(count - first);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const TIoResult w = WaitReady(fd, POLLOUT, deadline, stop);
      if (w != TIoResult::Ok) return w;
      continue;
    }
    if (n < 0) return (errno == EPIPE || errno == ECONNRESET) ? TIoResult::Closed : TIoResult::Failed;
    // Steps over what went out, part by part.
    auto sent = static_cast<std::size_t>(n);
    while (first < count && sent >= parts[first].iov_len) sent -= parts[first++].iov_len;
    if (first < count) {
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + sent;
      parts[first].iov_len -= sent;
    }
  }
  return TIoResult::Ok;
}

// Reads one frame. The header must arrive by `headerDeadline`, the payload by
// `bodyDeadline`. A header that does not decode gives Failed (the caller drops
// the connection: nothing after it can be trusted).
inline TIoResult ReceiveFrame(int fd, TFrameHeader& header, std::vector<uint8_t>& payload,
                              TDeadline headerDeadline, TDeadline bodyDeadline,
                              const std::atomic<bool>* stop = nullptr) {
  uint8_t raw[kHeaderSize];
  TIoResult r = ReceiveAll(fd, raw, kHeaderSize, headerDeadline, stop);
  if (r != TIoResult::Ok) return r;
  if (!DecodeHeader(raw, header)) return TIoResult::Failed;
  payload.resize(header.Length);
  if (header.Length == 0) return TIoResult::Ok;
  return ReceiveAll(fd, payload.data(), payload.size(), bodyDeadline, stop);
}

}  // namespace zarn::dxlwire
