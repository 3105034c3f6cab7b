// The POSIX chores: owning descriptor, EINTR-safe reads and writes, whole
// files, waits with a deadline.
#include "support/Posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zarn {

int TFd::Release() {
  int fd = Fd;
  Fd = -1;
  return fd;
}

void TFd::Reset(int fd) {
  if (Fd >= 0 && Fd != fd) {
    int saved = errno;  // callers report the errno of the failure that got them here
    ::close(Fd);
    errno = saved;
  }
  Fd = fd;
}

bool TFd::Close() {
  if (Fd < 0) return true;
  // Linux releases the descriptor even when close(2) fails (EINTR included),
  // so it is never closed twice.
  bool ok = ::close(Fd) == 0;
  Fd = -1;
  return ok;
}

int MillisecondsLeft(TDeadline deadline, int slice) {
  // Rounded up: a wait of poll(2) for the time left must not end before the
  // deadline, or the waiter would call it again with 0 and spin through the
  // last fraction of a millisecond.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteadyClock::now()).count();
  if (left <= 0) return 0;
  return left < slice ? static_cast<int>(left) : std::max(slice, 0);
}

TWaitResult WaitReady(int fd, short events, TDeadline deadline, short* revents) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) {
      if (revents != nullptr) *revents = entry.revents;
      return TWaitResult::Ready;
    }
    if (ready == 0) {
      // A wait that ended early (the clocks differ by a little): wait on.
      if (TSteadyClock::now() < deadline) continue;
      return TWaitResult::Timeout;
    }
    if (errno != EINTR) return TWaitResult::Failed;
  }
}

TWaitResult WaitReadable(int fd, TDeadline deadline) { return WaitReady(fd, POLLIN, deadline); }

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t SendSome(int fd, const void* data, std::size_t size, int flags) {
  for (;;) {
    ssize_t sent = ::send(fd, data, size, flags);
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

ssize_t ReceiveSome(int fd, void* buffer, std::size_t size, int flags) {
  for (;;) {
    ssize_t got = ::recv(fd, buffer, size, flags);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {  // a device that takes nothing: never loop on it
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool ReadAll(int fd, std::string& text, std::size_t maxBytes) {
  char chunk[65536];
  std::size_t taken = 0;
  for (;;) {
    ssize_t got = ReadSome(fd, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) return true;
    std::size_t size = static_cast<std::size_t>(got);
    if (size > maxBytes - taken) {
      text.append(chunk, maxBytes - taken);
      errno = EFBIG;
      return false;
    }
    text.append(chunk, size);
    taken += size;
  }
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    errno = EISDIR;
    return std::nullopt;
  }
  std::string text;
  if (!ReadAll(file.Get(), text, maxBytes)) return std::nullopt;
  return text;
}

}  // namespace zarn
