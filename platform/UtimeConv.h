// Server time value <-> text "DD.MM.YYYY hh:mm:ss". Header-only so that the
// socket client and the test double export Utime2Str and String2Utime with
// the same behaviour. The value counts seconds since 1970-01-01 00:00:00 of
// the local wall clock with plain calendar arithmetic (no time zone), so the
// conversion is the same on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zarn {

inline constexpr uint32_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct TCivilDate {
  int64_t Year;
  unsigned Month;
  unsigned Day;
};

constexpr TCivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr unsigned DaysInMonth(int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Writes the 19-character text and its NUL into `buffer` (20 bytes at
// least; nothing is written when `size` is smaller). Returns `buffer`.
inline char* FormatUtime(uint32_t time, char* buffer, std::size_t size) {
  if (buffer == nullptr || size < 20) return buffer;
  const TCivilDate date = CivilFromDays(time / kSecondsPerDay);
  const uint32_t second = time % kSecondsPerDay;
  std::snprintf(buffer, size, "%02u.%02u.%04u %02u:%02u:%02u", date.Day, date.Month,
                static_cast<unsigned>(date.Year), second / 3600, second / 60 % 60, second % 60);
  return buffer;
}

inline std::string FormatUtime(uint32_t time) {
  char buffer[32];
  return FormatUtime(time, buffer, sizeof buffer);
}

namespace utime_detail {

// Reads 1..maxDigits decimal digits; false when there is none.
inline bool ReadNumber(const char*& p, int maxDigits, unsigned& out) {
  out = 0;
  int digits = 0;
  while (digits < maxDigits && *p >= '0' && *p <= '9') {
    out = out * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    ++digits;
  }
  return digits > 0;
}

inline bool Expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace utime_detail

// Reads "D.M.YYYY h:m:s" (one or two digits for day, month and the time
// fields, four for the year, one blank between date and time), optionally
// followed by "." and one to three digits of fraction (ignored). Nothing may
// follow. Returns false for anything else, for fields out of range, and for
// times outside 01.01.1970 00:00:00 .. 07.02.2106 06:28:15.
inline bool TryParseUtime(const char* text, uint32_t& out) {
  using namespace utime_detail;
  if (text == nullptr) return false;
  const char* p = text;
  unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  if (!ReadNumber(p, 2, day) || !Expect(p, '.') || !ReadNumber(p, 2, month) || !Expect(p, '.')) return false;
  const char* yearStart = p;
  if (!ReadNumber(p, 4, year) || p - yearStart != 4 || !Expect(p, ' ')) return false;
  if (!ReadNumber(p, 2, hour) || !Expect(p, ':') || !ReadNumber(p, 2, minute) || !Expect(p, ':') ||
      !ReadNumber(p, 2, second))
    return false;
  if (*p == '.') {
    ++p;
    if (!ReadNumber(p, 3, fraction)) return false;
  }
  if (*p != '\0') return false;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return false;
  const int64_t total = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (total < 0 || total > static_cast<int64_t>(UINT32_MAX)) return false;
  out = static_cast<uint32_t>(total);
  return true;
}

// 0 when the text is not a time.
inline uint32_t ParseUtime(const char* text) {
  uint32_t value = 0;
  return TryParseUtime(text, value) ? value : 0;
}

}  // namespace zarn
