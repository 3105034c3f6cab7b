// Date-times: encoding, decoding without a second 60, and local time through
// the TZ rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/DateTime.h"

using namespace zarn;

namespace {

// Tests cover the real-number date-time, which counts days and holds the time of day as the
// fraction. TryEncodeDateTime builds a value from calendar fields and refuses out-of-range fields
// without writing its output. DecodeDateTime splits a value back into fields, rounded to the
// millisecond. UnixToLocalDateTime and LocalDateTimeToUnixUtc convert between Unix seconds and
// local time under the TZ variable. Parts and Show build and print field sets so that failures
// read as calendar text. The LocalTime fixture saves TZ in SetUp and restores it in TearDown, and
// each zone test must switch zones through SetZone.
TDateParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateParts p;
  p.Year = y;
  p.Month = mo;
  p.Day = d;
  p.Hour = h;
  p.Minute = mi;
  p.Second = s;
  p.Millisecond = ms;
  return p;
}

std::string Show(const TDateParts& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second, p.Millisecond);
  return buf;
}

// Eighteen hours is 0.75 of a day, so hour 18 on day 45351 encodes as 45351.75. For a negative day
// the time is added to the magnitude, so day -1 at 06:00 is -(1 + 0.25) = -1.25.
TEST(DateTime, EncodesKnownDays) {
  TDateTime v = -1;
  ASSERT_TRUE(TryEncodeDateTime(Parts(1899, 12, 30), v));
  EXPECT_EQ(v, 0.0);
  ASSERT_TRUE(TryEncodeDateTime(Parts(1970, 1, 1), v));
  EXPECT_EQ(v, 25569.0);
  ASSERT_TRUE(TryEncodeDateTime(Parts(2024, 2, 29, 18), v));
  EXPECT_EQ(v, 45351.75);
  ASSERT_TRUE(TryEncodeDateTime(Parts(1, 1, 1), v));
  EXPECT_EQ(v, -693593.0);
  ASSERT_TRUE(TryEncodeDateTime(Parts(1899, 12, 29, 6), v));
  EXPECT_EQ(v, -1.25);  // before the origin the fraction still counts forward
}

// Every bad field set must fail and leave v at 123, so callers can rely on the output being
// unchanged on failure. Century years are leap years only when divisible by 400, which is why 1900
// has no February 29.
TEST(DateTime, RefusesFieldsOutOfRange) {
  const TDateParts bad[] = {Parts(2023, 2, 29),       Parts(1900, 2, 29),          Parts(2023, 13, 1),
                            Parts(2023, 0, 1),        Parts(2023, 4, 31),          Parts(2023, 1, 0),
                            Parts(0, 1, 1),           Parts(10000, 1, 1),          Parts(2023, 1, 1, 24),
                            Parts(2023, 1, 1, 0, 60), Parts(2023, 1, 1, 0, 0, 60), Parts(2023, 1, 1, 0, 0, 0, 1000),
                            Parts(2023, 1, 1, -1)};
  for (const TDateParts& p : bad) {
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDateTime(p, v)) << Show(p);
    EXPECT_EQ(v, 123);
  }
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime(Parts(2000, 2, 29, 23, 59, 59, 999), v));
}

// The fraction is rounded to whole milliseconds before it is split, so a carry moves to the next
// day instead of giving second 60. 0.99999999 day is 86399999.1 ms, which rounds to 23:59:59.999.
// 0.9999999999 day is 86399999.99 ms, which rounds to 86400000 and carries into the next day. For
// -1.9999999999 the carry also runs forward, to day 0.
TEST(DateTime, DecodeRoundsToMillisecondsAndNeverGivesSecondSixty) {
  EXPECT_EQ(Show(DecodeDateTime(0.99999999)), "1899-12-30 23:59:59.999");
  EXPECT_EQ(Show(DecodeDateTime(0.9999999999)), "1899-12-31 00:00:00.000");
  EXPECT_EQ(Show(DecodeDateTime(45351.9999999999)), "2024-03-01 00:00:00.000");
  EXPECT_EQ(Show(DecodeDateTime(45350.0 - 1e-9)), "2024-02-28 00:00:00.000");
  EXPECT_EQ(Show(DecodeDateTime(-1.25)), "1899-12-29 06:00:00.000");
  EXPECT_EQ(Show(DecodeDateTime(-1.9999999999)), "1899-12-30 00:00:00.000");
  // no crash on values outside the calendar
  EXPECT_EQ(Show(DecodeDateTime(std::nan(""))), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Show(DecodeDateTime(1e300)), "1899-12-30 00:00:00.000");
}

// All 60000 millisecond values of the minute are checked, because that is where an off-by-one in
// millisecond rounding would show.
TEST(DateTime, EveryMillisecondOfTheLastMinuteRoundTrips) {
  for (int ms = 0; ms < 60000; ++ms) {
    const TDateParts p = Parts(2023, 12, 31, 23, 59, ms / 1000, ms % 1000);
    TDateTime v = 0;
    ASSERT_TRUE(TryEncodeDateTime(p, v));
    ASSERT_EQ(Show(DecodeDateTime(v)), Show(p));
  }
}

// The walk starts at -693593, the value for year 1, and stops below 2958466, so it spans the whole
// encodable range. Every whole day must encode back to exactly the same value.
TEST(DateTime, DaysRoundTripAcrossTheCalendar) {
  for (double day = -693593; day < 2958466; day += 997) {
    const TDateParts p = DecodeDateTime(day);
    TDateTime back = 0;
    ASSERT_TRUE(TryEncodeDateTime(p, back)) << Show(p);
    ASSERT_EQ(back, day) << Show(p);
  }
}

// Runs a test body under a given TZ and restores the previous one.
class LocalTime : public ::testing::Test {
 protected:
  // tzset makes the C library reread TZ; without it, local-time conversions would keep using the
  // previous zone.
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // The fixture records whether TZ was set at all, because TearDown must either restore the old
  // value or remove the variable.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    HadZone = old != nullptr;
    if (old) OldZone = old;
  }
  void TearDown() override {
    if (HadZone)
      setenv("TZ", OldZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool HadZone = false;
  std::string OldZone;
};

// Under UTC, local time equals Unix time: day 25569 is second 0, and each day is 86400 seconds.
TEST_F(LocalTime, UtcZoneIsTheIdentity) {
  SetZone("UTC");
  EXPECT_EQ(UnixToLocalDateTime(0), 25569.0);
  EXPECT_EQ(UnixToLocalDateTime(-86400), 25568.0);
  EXPECT_EQ(LocalDateTimeToUnixUtc(25569.5), 43200);
  EXPECT_EQ(LocalDateTimeToUnixUtc(25569.0 + 1.0 / 256), 338);  // 337.5 s: rounded to the second
}

// The value is converted both ways: 1700000000 is decoded as a local time, and that local time is
// encoded back to the same second.
TEST_F(LocalTime, FixedOffsetZone) {
  SetZone("Europe/Moscow");
  EXPECT_EQ(Show(DecodeDateTime(UnixToLocalDateTime(1700000000))), "2023-11-15 01:13:20.000");
  TDateTime v = 0;
  ASSERT_TRUE(TryEncodeDateTime(Parts(2023, 11, 15, 1, 13, 20), v));
  EXPECT_EQ(LocalDateTimeToUnixUtc(v), 1700000000);
}

// The sampling loop steps by 1807 seconds, so samples fall at changing minutes and seconds all
// through the year.
TEST_F(LocalTime, DaylightSavingTime) {
  SetZone("Europe/Berlin");
  TDateTime v = 0;
  ASSERT_TRUE(TryEncodeDateTime(Parts(2023, 7, 1, 12), v));
  EXPECT_EQ(LocalDateTimeToUnixUtc(v), 1688205600);  // summer: UTC+2
  ASSERT_TRUE(TryEncodeDateTime(Parts(2023, 1, 15, 12), v));
  EXPECT_EQ(LocalDateTimeToUnixUtc(v), 1673780400);  // winter: UTC+1
  // the skipped hour and the repeated hour still give one of their neighbours
  ASSERT_TRUE(TryEncodeDateTime(Parts(2023, 3, 26, 2, 30), v));
  const int64_t gap = LocalDateTimeToUnixUtc(v);
  EXPECT_TRUE(gap == 1679790600 || gap == 1679794200) << gap;
  ASSERT_TRUE(TryEncodeDateTime(Parts(2023, 10, 29, 2, 30), v));
  const int64_t overlap = LocalDateTimeToUnixUtc(v);
  EXPECT_TRUE(overlap == 1698539400 || overlap == 1698543000) << overlap;
  // every other moment of the year comes back exactly
  for (int64_t t = 1672531200; t < 1704067200; t += 1800 + 7) {
    if (t >= 1698537600 && t < 1698544800) continue;  // the repeated hour
    ASSERT_EQ(LocalDateTimeToUnixUtc(UnixToLocalDateTime(t)), t) << t;
  }
}

// Converting the local now back to Unix seconds must land between the two clock reads, with one
// second of slack for rounding.
TEST_F(LocalTime, NowLocalMatchesTheClock) {
  SetZone("Asia/Vladivostok");
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = LocalDateTimeToUnixUtc(NowLocalDateTime());
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after + 1);
}

}  // namespace
