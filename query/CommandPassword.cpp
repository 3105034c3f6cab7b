// The command password check and the ring of recently used passwords.
#include "query/CommandPassword.h"

#include <array>
#include <mutex>

#include "support/UCommon.h"

namespace zarn {

namespace {

std::mutex UsedDigestsLock;
std::array<std::string, kUsedDigestsCount> UsedDigests;
uint16_t UsedDigestsIndex = 0;  // entries are numbered 1..32; 0 before the first

bool IsFresh(int64_t timestampMs) {
  int32_t seconds = static_cast<int32_t>(timestampMs / 1000);  // truncated toward zero
  int64_t difference = NowUnix() - seconds;
  if (difference < 0) difference = -difference;
  return difference <= kCommandPasswordWindowSeconds;
}

}  // namespace

bool CheckCommandPassword(const std::string& hash, int64_t timestampMs, int32_t commandKey) {
  if (!IsFresh(timestampMs)) return false;
  std::lock_guard<std::mutex> guard(UsedDigestsLock);
  for (const std::string& used : UsedDigests)
    if (!used.empty() && used == hash) return false;
  if (hash != CommandPasswordDigest(commandKey, timestampMs)) return false;
  if (++UsedDigestsIndex > kUsedDigestsCount) UsedDigestsIndex = 1;
  UsedDigests[UsedDigestsIndex - 1] = hash.substr(0, 64);
  return true;
}

void ResetUsedDigests() {
  std::lock_guard<std::mutex> guard(UsedDigestsLock);
  UsedDigests.fill(std::string());
  UsedDigestsIndex = 0;
}

}  // namespace zarn
