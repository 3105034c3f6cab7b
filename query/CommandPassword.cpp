// The command password check and the set of passwords used within the window.
#include "query/CommandPassword.h"

#include "support/UCommon.h"

namespace zarn {

namespace {

int32_t TimestampSeconds(int64_t timestampMs) {
  return static_cast<int32_t>(timestampMs / 1000);  // truncated toward zero
}

bool IsFresh(int64_t timestampMs, int64_t nowUnix) {
  int64_t difference = nowUnix - TimestampSeconds(timestampMs);
  if (difference < 0) difference = -difference;
  return difference <= kCommandPasswordWindowSeconds;
}

TUsedCommandPasswords UsedPasswords;

}  // namespace

bool TUsedCommandPasswords::Check(const std::string& hash, int64_t timestampMs, int32_t commandKey,
                                  int64_t nowUnix) {
  std::lock_guard<std::mutex> guard(Lock);
  ForgetStale(nowUnix);
  if (!IsFresh(timestampMs, nowUnix)) return false;
  if (Accepted.count(timestampMs) != 0) return false;
  if (!DigestsEqual(hash, CommandPasswordDigest(commandKey, timestampMs))) return false;
  Accepted.insert(timestampMs);
  return true;
}

// Time stamps are ordered, so the stale ones (too far in the past) are at
// the front; one too far in the future never got in.
void TUsedCommandPasswords::ForgetStale(int64_t nowUnix) {
  while (!Accepted.empty() && !IsFresh(*Accepted.begin(), nowUnix)) Accepted.erase(Accepted.begin());
}

std::size_t TUsedCommandPasswords::Size() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Accepted.size();
}

void TUsedCommandPasswords::Clear() {
  std::lock_guard<std::mutex> guard(Lock);
  Accepted.clear();
}

bool CheckCommandPassword(const std::string& hash, int64_t timestampMs, int32_t commandKey) {
  return UsedPasswords.Check(hash, timestampMs, commandKey, NowUnix());
}

void ResetUsedDigests() { UsedPasswords.Clear(); }

}  // namespace zarn
