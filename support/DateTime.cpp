// The run-time's date-time value (days since 1899-12-30, time of day as the
// fraction): encoding, decoding, the present local time, and conversions
// between local date-times and Unix seconds through the host's time zone.
//
// As in the run-time, a date-time before 1899-12-30 is negative and its
// fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
//
// Local time and daylight saving: conversions use localtime_r and mktime
// with the host's TZ rules. A local time that occurs twice (the hour repeated
// when clocks go back) or never (the hour skipped when they go forward) is
// resolved by mktime with tm_isdst = -1, i.e. by the C library; glibc takes a
// repeated time as its later, standard-time occurrence and a skipped time as
// standard time (02:30 becomes 03:30 summer time). Every other local time
// converts exactly.
#include "support/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace zarn {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Date-times of 0001-01-01 and of 10000-01-01.
constexpr double kFirstDay = -693593.0;
constexpr double kPastLastDay = 2958466.0;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

TDateTime FromDaysAndMs(int64_t dayNumber, int64_t msOfDay) {
  const double time = static_cast<double>(msOfDay) / kMsPerDay;
  const double date = static_cast<double>(dayNumber);
  return date < 0 ? date - time : date + time;
}

TDateParts PartsFromTm(const std::tm& t, int millisecond) {
  TDateParts p;
  p.Year = t.tm_year + 1900;
  p.Month = t.tm_mon + 1;
  p.Day = t.tm_mday;
  p.Hour = t.tm_hour;
  p.Minute = t.tm_min;
  p.Second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second stays in its minute
  p.Millisecond = millisecond;
  return p;
}

TDateTime LocalFromUnix(int64_t unixSeconds, int millisecond) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  TDateTime out = 0;
  if (localtime_r(&t, &local) == nullptr || !TryEncodeDateTime(PartsFromTm(local, millisecond), out))
    return kUnixEpochDays + (static_cast<double>(unixSeconds) * 1000 + millisecond) / kMsPerDay;
  return out;
}

}  // namespace

bool TryEncodeDateTime(const TDateParts& p, TDateTime& out) {
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12) return false;
  if (p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month)) return false;
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59) return false;
  if (p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999) return false;
  const int64_t dayNumber = DaysFromCivil(p.Year, p.Month, p.Day) + static_cast<int64_t>(kUnixEpochDays);
  const int64_t ms = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
  out = FromDaysAndMs(dayNumber, ms);
  return true;
}

// The time of day is rounded to whole milliseconds first, so a value a hair
// below midnight gives 00:00:00.000 of the next day, never a second 60.
TDateParts DecodeDateTime(TDateTime value) {
  if (!(value >= kFirstDay && value < kPastLastDay)) return TDateParts{};
  const double whole = std::trunc(value);
  auto dayNumber = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++dayNumber;
  }
  TDateParts p;
  CivilFromDays(dayNumber - static_cast<int64_t>(kUnixEpochDays), p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime NowLocalDateTime() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  return LocalFromUnix(seconds, static_cast<int>(ms - seconds * 1000));
}

TDateTime UnixToLocalDateTime(int64_t unixSeconds) { return LocalFromUnix(unixSeconds, 0); }

int64_t LocalDateTimeToUnixUtc(TDateTime local) {
  const TDateParts p = DecodeDateTime(local);
  std::tm t{};
  t.tm_year = p.Year - 1900;
  t.tm_mon = p.Month - 1;
  t.tm_mday = p.Day;
  t.tm_hour = p.Hour;
  t.tm_min = p.Minute;
  t.tm_sec = p.Second + (p.Millisecond >= 500 ? 1 : 0);  // mktime carries a 60
  t.tm_isdst = -1;
  t.tm_wday = -1;  // mktime sets it on success (its -1 result is also a valid time)
  const std::time_t utc = std::mktime(&t);
  if (t.tm_wday == -1) {
    // No zone information could be applied: take the wall clock as UTC.
    const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day);
    return days * 86400 + ((p.Hour * 60LL + p.Minute) * 60 + t.tm_sec);
  }
  return static_cast<int64_t>(utc);
}

}  // namespace zarn
