// The counters of failed logins: when a pair or an address is locked, for
// how long, what a success forgets, and that the tables stay bounded.
#include <gtest/gtest.h>

#include <string>

#include "http/GuessLimiter.h"

namespace zarn {
namespace {

constexpr int64_t kSecond = 1000;

// Records `count` failures one millisecond apart; returns the last outcome.
std::optional<TLockout> Fail(TGuessLimiter& limiter, const std::string& address, const std::string& user,
                             int count, int64_t& now) {
  std::optional<TLockout> last;
  for (int i = 0; i < count; ++i) last = limiter.RecordFailure(address, user, now++);
  return last;
}

TEST(GuessLimiter, TenFailuresWithinAMinuteLockThePairForAMinute) {
  TGuessLimiter limiter;
  int64_t now = 1'000'000;
  EXPECT_FALSE(Fail(limiter, "10.0.0.1", "admin", 9, now));
  EXPECT_EQ(limiter.LockedFor("10.0.0.1", "admin", now), 0);
  std::optional<TLockout> lockout = Fail(limiter, "10.0.0.1", "Admin", 1, now);  // names without case
  ASSERT_TRUE(lockout);
  EXPECT_EQ(lockout->Address, "10.0.0.1");
  EXPECT_EQ(lockout->UserName, "Admin");
  EXPECT_EQ(lockout->DurationMs, 60 * kSecond);

  EXPECT_EQ(limiter.LockedFor("10.0.0.1", "admin", now), 60 * kSecond - 1);
  EXPECT_EQ(limiter.LockedFor("10.0.0.1", "other", now), 0);  // another name from there may try
  EXPECT_EQ(limiter.LockedFor("10.0.0.2", "admin", now), 0);  // and the name from elsewhere
  EXPECT_EQ(limiter.LockedFor("10.0.0.1", "admin", now + 60 * kSecond), 0);
}

TEST(GuessLimiter, SlowFailuresNeverLock) {
  TGuessLimiter limiter;
  int64_t now = 0;
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(limiter.RecordFailure("10.0.0.1", "admin", now)) << i;
    now += 6 * kSecond + 700;  // ten of them span more than a minute
  }
}

TEST(GuessLimiter, RepeatedLockoutsDoubleUpToFifteenMinutes) {
  TGuessLimiter limiter;
  int64_t now = 0;
  const int64_t expected[] = {60, 120, 240, 480, 900, 900};
  for (int64_t seconds : expected) {
    std::optional<TLockout> lockout = Fail(limiter, "10.0.0.1", "admin", 10, now);
    ASSERT_TRUE(lockout);
    EXPECT_EQ(lockout->DurationMs, seconds * kSecond);
    // Failures while locked are not counted (the router does not even check them).
    EXPECT_FALSE(Fail(limiter, "10.0.0.1", "admin", 20, now));
    now += lockout->DurationMs;
  }
}

TEST(GuessLimiter, ASuccessForgetsThePair) {
  TGuessLimiter limiter;
  int64_t now = 0;
  Fail(limiter, "10.0.0.1", "admin", 9, now);
  limiter.RecordSuccess("10.0.0.1", "ADMIN");
  EXPECT_FALSE(Fail(limiter, "10.0.0.1", "admin", 9, now));
}

TEST(GuessLimiter, HundredFailuresFromOneAddressLockTheAddress) {
  TGuessLimiter limiter;
  int64_t now = 0;
  std::optional<TLockout> lockout;
  for (int i = 0; i < 100; ++i) lockout = limiter.RecordFailure("10.0.0.9", "user" + std::to_string(i), now++);
  ASSERT_TRUE(lockout);
  EXPECT_EQ(lockout->UserName, "");
  EXPECT_GT(limiter.LockedFor("10.0.0.9", "anyone", now), 59 * kSecond);
  EXPECT_EQ(limiter.LockedFor("10.0.0.8", "anyone", now), 0);
}

TEST(GuessLimiter, TablesStayBoundedAndKeepLockedEntriesLongest) {
  TGuessRules rules;
  rules.MaxPairs = 50;
  rules.MaxAddresses = 20;
  TGuessLimiter limiter(rules);
  int64_t now = 0;
  Fail(limiter, "10.0.0.1", "admin", 10, now);  // locked
  for (int i = 0; i < 5000; ++i)
    limiter.RecordFailure("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                          std::string(1000, 'n') + std::to_string(i), now++);
  EXPECT_LE(limiter.PairCount(), 50u);
  EXPECT_LE(limiter.AddressCount(), 20u);
  EXPECT_GT(limiter.LockedFor("10.0.0.1", "admin", now), 0);
}

}  // namespace
}  // namespace zarn
