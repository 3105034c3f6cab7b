// The one-time command password: a digest over a fixed salt, the gateway's
// command key and the client's millisecond time stamp, fresh within two
// minutes of the gateway's clock and never accepted twice: an accepted
// password stays refused until its time stamp has left that window, so no
// amount of other commands lets it through again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "support/PasswordDigests.h"  // CommandPasswordDigest

namespace zarn {

inline constexpr int64_t kCommandPasswordWindowSeconds = 120;

// The passwords accepted while their time stamps are fresh. For one command
// key a password is a function of its time stamp, so the time stamps stand
// for the passwords. The set holds at most one entry per millisecond of the
// window on each side of the clock (about 240 000, a few MB), and entries
// are dropped as soon as they leave the window.
class TUsedCommandPasswords {
 public:
  // True when the hash is the right, fresh, unused password for the key; an
  // accepted one is remembered. Check and store run under one lock.
  bool Check(const std::string& hash, int64_t timestampMs, int32_t commandKey, int64_t nowUnix);
  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex Lock;
  std::set<int64_t> Accepted;  // time stamps in milliseconds

  void ForgetStale(int64_t nowUnix);
};

// The process-wide check against the gateway's clock.
bool CheckCommandPassword(const std::string& hash, int64_t timestampMs, int32_t commandKey);

// Forgets every used password (tests).
void ResetUsedDigests();

}  // namespace zarn
