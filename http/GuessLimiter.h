// Limits password guessing: failed authorizations are counted per client
// address and user name, and per address alone. Too many failures within a
// minute lock the pair (or the whole address) for a while, doubling on each
// repeat up to a ceiling; a locked client is turned away before its
// credentials are even looked at. The tables are bounded: when one is full,
// the entry idle longest makes room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarn {

struct TGuessRules {
  int PairFailures = 10;      // failures of one address and name within the window
  int AddressFailures = 100;  // failures of one address within the window
  int64_t WindowMs = 60'000;
  int64_t FirstLockMs = 60'000;     // doubled on each repeated lockout ...
  int64_t LongestLockMs = 900'000;  // ... up to this
  std::size_t MaxPairs = 4096;      // entries kept per table
  std::size_t MaxAddresses = 1024;
  std::size_t MaxNameBytes = 64;  // longer names are counted by their start
};

// A lockout that has just begun, for the log.
struct TLockout {
  std::string Address;
  std::string UserName;  // empty: the whole address is locked
  int64_t DurationMs = 0;
};

class TGuessLimiter {
 public:
  explicit TGuessLimiter(const TGuessRules& rules = TGuessRules()) : Rules(rules) {}

  // Milliseconds until the pair (or its address) may try again; 0 when it
  // may try now.
  int64_t LockedFor(std::string_view address, std::string_view userName, int64_t nowMs) const;
  // Counts a failed authorization; returns the lockout it starts, if any.
  std::optional<TLockout> RecordFailure(std::string_view address, std::string_view userName, int64_t nowMs);
  // A successful login forgets the pair's failures and lockouts.
  void RecordSuccess(std::string_view address, std::string_view userName);

  std::size_t PairCount() const;
  std::size_t AddressCount() const;

 private:
  // The recent failures of one key (a ring of the last `limit` times), and
  // its lockout.
  struct TEntry {
    std::vector<int64_t> Failures;  // ring, at most `limit` entries
    std::size_t Next = 0;           // where the next failure goes once full
    int64_t LockedUntil = 0;
    int Lockouts = 0;  // lockouts so far: each doubles the next one
    int64_t LastSeen = 0;
  };
  using TTable = std::unordered_map<std::string, TEntry>;

  TGuessRules Rules;
  mutable std::mutex Lock;
  TTable Pairs;
  TTable Addresses;

  std::string PairKey(std::string_view address, std::string_view userName) const;
  // Adds a failure; true when it completes `limit` failures within the window.
  bool AddFailure(TEntry& entry, int limit, int64_t nowMs) const;
  int64_t StartLockout(TEntry& entry, int64_t nowMs) const;
  static TEntry& Find(TTable& table, const std::string& key, std::size_t maxEntries, int64_t nowMs);
};

}  // namespace zarn
