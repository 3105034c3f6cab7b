// The counters of failed authorizations and the lockouts they start.
#include "http/GuessLimiter.h"

#include <algorithm>

#include "support/CodePage.h"

namespace zarn {

// The key is the address, a line end and the user name cut to MaxNameBytes and set in ASCII lower
// case. So "Admin" and "ADMIN" from one address share a counter, and so do names that differ only
// after the cut.
std::string TGuessLimiter::PairKey(std::string_view address, std::string_view userName) const {
  std::string key(address);
  key += '\n';  // no address contains a line end
  key += AsciiLowerText(userName.substr(0, Rules.MaxNameBytes));
  return key;
}

// The result is the longer of the two remaining lockouts, the address's and the pair's. For
// example, with the address locked until 10000, the pair until 12000 and now at 11000, the result
// is 1000; it is 0 when neither is locked.
int64_t TGuessLimiter::LockedFor(std::string_view address, std::string_view userName, int64_t nowMs) const {
  std::lock_guard<std::mutex> guard(Lock);
  int64_t until = 0;
  if (auto found = Addresses.find(std::string(address)); found != Addresses.end())
    until = found->second.LockedUntil;
  if (auto found = Pairs.find(PairKey(address, userName)); found != Pairs.end())
    until = std::max(until, found->second.LockedUntil);
  return until > nowMs ? until - nowMs : 0;
}

// A failure counts only against an entry that is not locked at the moment. When both entries start
// a lockout on the same failure, the address lockout overwrites the pair lockout and is the one
// returned.
std::optional<TLockout> TGuessLimiter::RecordFailure(std::string_view address, std::string_view userName,
                                                     int64_t nowMs) {
  std::lock_guard<std::mutex> guard(Lock);
  std::optional<TLockout> started;
  TEntry& pair = Find(Pairs, PairKey(address, userName), Rules.MaxPairs, nowMs);
  if (pair.LockedUntil <= nowMs && AddFailure(pair, Rules.PairFailures, nowMs))
    started = TLockout{std::string(address), std::string(userName.substr(0, Rules.MaxNameBytes)),
                       StartLockout(pair, nowMs)};
  TEntry& whole = Find(Addresses, std::string(address), Rules.MaxAddresses, nowMs);
  if (whole.LockedUntil <= nowMs && AddFailure(whole, Rules.AddressFailures, nowMs))
    started = TLockout{std::string(address), std::string(), StartLockout(whole, nowMs)};
  return started;
}

void TGuessLimiter::RecordSuccess(std::string_view address, std::string_view userName) {
  std::lock_guard<std::mutex> guard(Lock);
  // Only the pair is cleared, so the address's counter keeps counting failures spread over many
  // user names.
  Pairs.erase(PairKey(address, userName));
}

std::size_t TGuessLimiter::PairCount() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Pairs.size();
}

std::size_t TGuessLimiter::AddressCount() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Addresses.size();
}

// The entry holds up to limit failure times, and a limit below 1 counts as 1. The result is true
// when the last limit failures fall within WindowMs. For example, with limit 3 and a window of
// 60000, failures at 0, 10000 and 50000 give 50000 - 0 < 60000, which is true.
bool TGuessLimiter::AddFailure(TEntry& entry, int limit, int64_t nowMs) const {
  const std::size_t size = static_cast<std::size_t>(std::max(limit, 1));
  if (entry.Failures.size() < size) {
    entry.Failures.push_back(nowMs);
    return entry.Failures.size() == size && nowMs - entry.Failures.front() < Rules.WindowMs;
  }
  // Full ring: the slot about to be overwritten holds the oldest of the
  // last `limit` failures.
  int64_t oldest = entry.Failures[entry.Next];
  entry.Failures[entry.Next] = nowMs;
  entry.Next = (entry.Next + 1) % size;
  return nowMs - oldest < Rules.WindowMs;
}

int64_t TGuessLimiter::StartLockout(TEntry& entry, int64_t nowMs) const {
  int64_t duration = Rules.FirstLockMs;
  // The duration doubles once for each earlier lockout and stops at LongestLockMs, which also
  // keeps it from overflowing. For example, with 1000 and 8000 and five earlier lockouts, the
  // steps are 1000, 2000, 4000 and 8000.
  for (int i = 0; i < entry.Lockouts && duration < Rules.LongestLockMs; ++i) duration *= 2;
  duration = std::min(duration, Rules.LongestLockMs);
  ++entry.Lockouts;
  entry.LockedUntil = nowMs + duration;
  // The failures that led here are spent; after the lockout the count
  // starts again.
  entry.Failures.clear();
  entry.Next = 0;
  return duration;
}

TGuessLimiter::TEntry& TGuessLimiter::Find(TTable& table, const std::string& key, std::size_t maxEntries,
                                           int64_t nowMs) {
  auto found = table.find(key);
  if (found == table.end()) {
    // Eviction also drops the entry's Lockouts, so an evicted address or pair starts again from
    // FirstLockMs.
    if (table.size() >= std::max<std::size_t>(maxEntries, 1)) {
      // Full: the entry idle longest goes, one that is not locked first.
      auto idlest = std::min_element(table.begin(), table.end(), [nowMs](const auto& a, const auto& b) {
        bool aLocked = a.second.LockedUntil > nowMs, bLocked = b.second.LockedUntil > nowMs;
        if (aLocked != bLocked) return bLocked;
        return a.second.LastSeen < b.second.LastSeen;
      });
      table.erase(idlest);
    }
    found = table.emplace(key, TEntry{}).first;
  }
  // LastSeen is refreshed on every failure, so the eviction above removes the entry that has gone
  // longest without one.
  found->second.LastSeen = nowMs;
  return found->second;
}

}  // namespace zarn
