// The run-time's date-time value: days since 1899-12-30 00:00 as a double,
// the time of day as the fraction. Local wall-clock time unless named UTC.
#pragma once

#include <cstdint>

namespace zarn {

using TDateTime = double;

inline constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// False when a field is out of its range (month 1..12, day of that month,
// hour 0..23, minute 0..59, second 0..59, millisecond 0..999, year 1..9999).
bool TryEncodeDateTime(const TDateParts& parts, TDateTime& out);
TDateParts DecodeDateTime(TDateTime value);
// Local wall-clock time of the host.
TDateTime NowLocalDateTime();
// Unix seconds (UTC) -> local wall-clock date-time, and back.
TDateTime UnixToLocalDateTime(int64_t unixSeconds);
int64_t LocalDateTimeToUnixUtc(TDateTime local);

}  // namespace zarn
