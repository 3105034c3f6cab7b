// POSIX chores in one place: a descriptor that closes itself, reads and
// writes that retry after a signal and after short transfers, a whole file
// read in one call, and the wait for a descriptor to become ready before a
// deadline. Reads, writes and waits on one descriptor retry after a signal
// here and nowhere else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Owns one file descriptor (or none, -1) and closes it when it goes.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& other) noexcept : Fd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return Fd; }
  bool Valid() const { return Fd >= 0; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the descriptor held (if any) and takes `fd`.
  void Reset(int fd = -1);
  // Closes now and tells whether close(2) succeeded: for a file just
  // written, a failed close is a failed write.
  bool Close();

 private:
  int Fd = -1;
};

using TSteadyClock = std::chrono::steady_clock;
using TDeadline = TSteadyClock::time_point;

// Milliseconds left until `deadline`, rounded up: 0 when it has passed, at
// most `slice`.
int MillisecondsLeft(TDeadline deadline, int slice = INT32_MAX);

enum class TWaitResult {
  Ready,    // poll(2) reported the descriptor: the events asked for, or a
            // hang-up or error that the next read or write will tell
  Timeout,  // the deadline passed first
  Failed    // poll(2) itself failed
};

// Waits until `fd` reports one of `events` (POLLIN, POLLOUT) or the deadline
// passes. `revents`, when given, receives what poll(2) reported.
TWaitResult WaitReady(int fd, short events, TDeadline deadline, short* revents = nullptr);
TWaitResult WaitReadable(int fd, TDeadline deadline);

// One read(2), send(2) or recv(2), repeated while a signal interrupts it:
// what the call returns.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);
ssize_t SendSome(int fd, const void* data, std::size_t size, int flags);
ssize_t ReceiveSome(int fd, void* buffer, std::size_t size, int flags);
// Writes every byte (short writes continue); false on an error, errno tells.
bool WriteAll(int fd, std::string_view bytes);
// Reads to the end of the input, appending to `text`; false on an error
// (errno tells) or when more than `maxBytes` would be read (errno EFBIG;
// `text` then holds the first maxBytes bytes).
bool ReadAll(int fd, std::string& text, std::size_t maxBytes = SIZE_MAX);
// The whole content of a regular file; nullopt when it cannot be opened, is
// not a regular file (errno EISDIR), cannot be read or is larger than
// `maxBytes` (errno EFBIG).
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes = SIZE_MAX);

}  // namespace zarn
