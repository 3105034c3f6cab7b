// The reader of query time texts: absolute forms, the relative grammar with
// T and T-n fields, the steps back and their order, and refused texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "link/ServerLink.h"
#include "link/StopFlag.h"
#include "query/QueryTime.h"
#include "support/DateTime.h"

namespace zarn::test {
namespace {

TDateTime Moment(int year, int month, int day, int hour, int minute, int second = 0) {
  TDateParts parts;
  parts.Year = year;
  parts.Month = month;
  parts.Day = day;
  parts.Hour = hour;
  parts.Minute = minute;
  parts.Second = second;
  parts.Millisecond = 0;
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime(parts, value));
  return value;
}

// "dd.mm.yyyy hh:mm:ss", or "no" when the reader refuses the text.
std::string Read(const std::string& text, TDateTime now) {
  TDateTime result = -1;
  if (!ReadQueryTimeAt(text, now, result)) return "no";
  const TDateParts p = DecodeDateTime(result);
  char out[40];
  std::snprintf(out, sizeof out, "%02d.%02d.%04d %02d:%02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute,
                p.Second);
  return out;
}

struct TCase {
  const char* Text;
  const char* Expected;
};

template <std::size_t N>
void Check(const TCase (&cases)[N], TDateTime now) {
  for (const TCase& c : cases) EXPECT_EQ(Read(c.Text, now), c.Expected) << "text \"" << c.Text << "\"";
}

TEST(QueryTime, AbsoluteForms) {
  const TDateTime now = Moment(2024, 3, 15, 10, 37, 25);
  const TCase cases[] = {
      {"15.03.2024", "15.03.2024 00:00:00"},
      {"15.03.2024 10:37", "15.03.2024 10:37:00"},
      {"15.03.2024 10:37:05", "15.03.2024 10:37:05"},
      {"5.3.2024 7:05", "05.03.2024 07:05:00"},
      {"01.01.1970 00:00", "01.01.1970 00:00:00"},
      {"31.12.2100 23:59:59", "31.12.2100 23:59:59"},
      {"29.02.2024 12:00", "29.02.2024 12:00:00"},
      {"2024-03-15", "15.03.2024 00:00:00"},
      {"2024-03-15 10:37", "15.03.2024 10:37:00"},
      {"2024-03-15 10:37:05", "15.03.2024 10:37:05"},
      {"1969-12-31 23:59:59", "31.12.1969 23:59:59"},  // the callers judge the range
      // Not dates, and not read by the relative grammar either.
      {"31.04.2024", "no"},
      {"31.04.2024 00:00", "no"},
      {"29.02.2023 00:00", "no"},
      {"15.03.2024 25:00", "no"},
      {"15.03.2024 10:37:60", "no"},
      {"15.03.2024 10:37 ", "no"},
      {"15.03.24", "no"},
      {"2024-3-15", "no"},
      {"2024-03-15T10:37", "no"},
      {"2024-13-01", "no"},
  };
  Check(cases, now);
}

TEST(QueryTime, RelativeExamples) {
  const TDateTime now = Moment(2024, 3, 15, 10, 37, 25);  // seconds are dropped
  const TCase cases[] = {
      {"T.T.T T:T", "15.03.2024 10:37:00"},
      {"T-1.T.T T:T", "14.03.2024 10:37:00"},
      {"01.T.T 00:00", "01.03.2024 00:00:00"},
      {"01.T-1.T 00:00", "01.02.2024 00:00:00"},
      {"T.T.T T-2:00", "15.03.2024 08:00:00"},
      {"T.T.T T:T-90", "no"},
      {"5.3.2024 7:5", "05.03.2024 07:05:00"},
      {"T.T.T T", "no"},
      {"t.T.T T:T", "no"},
      {"", "no"},
      // Fields of two characters beginning with T keep the present value.
      {"T5.Tx.T- T5:Tx", "15.03.2024 10:37:00"},
      {"T.T.T T:T-", "15.03.2024 10:37:00"},
      // Steps back at their limits.
      {"T-30.T.T T:T", "14.02.2024 10:37:00"},
      {"T-31.T.T T:T", "no"},
      {"T.T-11.T T:T", "15.04.2023 10:37:00"},
      {"T.T-12.T T:T", "no"},
      {"T.T.T-100 T:T", "15.03.1924 10:37:00"},
      {"T.T.T-101 T:T", "no"},
      {"T.T.T T-23:T", "14.03.2024 11:37:00"},
      {"T.T.T T-24:T", "no"},
      {"T.T.T T:T-59", "15.03.2024 09:38:00"},
      {"T-0.T.T T:T", "no"},
      {"T.T.T T:T-0", "no"},
      {"T-x.T.T T:T", "no"},
      {"T+1.T.T T:T", "no"},
      {"T--1.T.T T:T", "no"},
      // Numbers out of their field's range.
      {"0.T.T T:T", "no"},
      {"32.T.T T:T", "no"},
      {"T.13.T T:T", "no"},
      {"T.0.T T:T", "no"},
      {"T.T.1969 T:T", "no"},
      {"T.T.2101 T:T", "no"},
      {"T.T.2100 T:T", "15.03.2100 10:37:00"},
      {"T.T.T T:60", "no"},
      {"T.T.T -1:T", "no"},
      {"T.T.T 24:00", "no"},  // the hour field passes, the composition does not
      {"T.T.T 00:00", "15.03.2024 00:00:00"},
      // Separators.
      {"T..T T:T", "no"},
      {"T.T.T :T", "no"},
      {"15.3.2024  10:05", "15.03.2024 10:05:00"},  // a second blank leads the hour number
      {"T.T.T  T:T", "no"},
      {"T.T.T T:T:T", "no"},
      {"T.T.T T:", "no"},
      {"T.T.T T:T ", "15.03.2024 10:37:00"},  // "T " is a field of two characters
      {"T.T T:T", "no"},
  };
  Check(cases, now);
}

TEST(QueryTime, StepsBackInTheirOrderAndClipping) {
  struct TMomentCase {
    TDateTime Now;
    const char* Text;
    const char* Expected;
  } cases[] = {
      // Days first, then months: 31.03 -> 30.03 -> 29.02 (not 31.03 -> 29.02 -> 28.02).
      {Moment(2024, 3, 31, 10, 0), "T-1.T-1.T T:T", "29.02.2024 10:00:00"},
      {Moment(2024, 3, 31, 10, 0), "T.T-1.T T:T", "29.02.2024 10:00:00"},
      {Moment(2023, 3, 31, 10, 0), "T.T-1.T T:T", "28.02.2023 10:00:00"},
      {Moment(2024, 2, 29, 10, 0), "T.T.T-1 T:T", "28.02.2023 10:00:00"},
      {Moment(2024, 1, 15, 10, 0), "T.T-1.T T:T", "15.12.2023 10:00:00"},
      {Moment(2024, 5, 31, 10, 0), "T.T-3.T T:T", "29.02.2024 10:00:00"},
      // Months before years: 31.03.2025, a month back 28.02.2025, a year back 28.02.2024.
      {Moment(2025, 3, 31, 10, 0), "T.T-1.T-1 T:T", "28.02.2024 10:00:00"},
      // Hours and minutes cross midnight and the new year.
      {Moment(2024, 1, 1, 0, 30), "T.T.T T-1:T", "31.12.2023 23:30:00"},
      {Moment(2024, 1, 1, 0, 0), "T.T.T T:T-1", "31.12.2023 23:59:00"},
      {Moment(2024, 3, 1, 0, 10), "T.T.T T-1:T-15", "29.02.2024 22:55:00"},
      // A number replaces the present value before the steps are taken.
      {Moment(2024, 3, 15, 10, 37), "T-1.T.T 00:00", "14.03.2024 00:00:00"},
      {Moment(2024, 3, 15, 10, 37), "31.T-1.T 12:00", "29.02.2024 12:00:00"},  // 31.03 composed, then clipped
      // The composition is judged before any step: 31 in a month of 30 days.
      {Moment(2024, 4, 10, 10, 0), "31.T.T 00:00", "no"},
      {Moment(2023, 2, 10, 10, 0), "29.T.T 00:00", "no"},
      {Moment(2024, 2, 10, 10, 0), "29.T.T 00:00", "29.02.2024 00:00:00"},
  };
  for (const TMomentCase& c : cases) EXPECT_EQ(Read(c.Text, c.Now), c.Expected) << "text \"" << c.Text << "\"";
}

TEST(QueryTime, TheGatewayClockAndTheStopFlag) {
  StopRequested = false;
  TDateTime result = 0;
  ASSERT_TRUE(ReadQueryTime("15.03.2024 10:37", result));
  EXPECT_EQ(result, Moment(2024, 3, 15, 10, 37));
  ASSERT_TRUE(ReadQueryTime("T.T.T T:T", result));
  const TDateTime now = NowLocalDateTime();
  EXPECT_LE(result, now);
  EXPECT_GT(result, now - 2.0 / 1440);  // within two minutes of the clock

  StopRequested = true;
  EXPECT_FALSE(ReadQueryTime("15.03.2024 10:37", result));
  EXPECT_FALSE(ReadQueryTime("T.T.T T:T", result));
  StopRequested = false;
}

}  // namespace
}  // namespace zarn::test
