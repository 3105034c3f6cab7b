// The reader of the time texts of queries ("start" and "end" of archive and
// event queries). A text is either an absolute date and time or a relative
// expression whose fields default to the present moment and may step back:
//
//   absolute   dd.mm.yyyy[ hh:mm[:ss]]      (regional form; d, m, h may be 1 digit)
//              yyyy-mm-dd[ hh:mm[:ss]]      (ISO form)
//   relative   DAY.MONTH.YEAR HOUR:MINUTE   each field a number, or
//              T (this field of the present moment), or T-n (n back from it)
//
//   field   number      T-n      e.g. "T-1.T.T T:T"   yesterday at this minute
//   day     1..31       1..30         "01.T-1.T 00:00" the 1st of last month
//   month   1..12       1..11         "T.T.T T-2:00"   two hours ago, on the hour
//   year    1970..2100  1..100
//   hour    0..24       1..23    (hour 24 is then refused as no valid time)
//   minute  0..59       1..59
//
// The steps back are applied days, months, years, hours, minutes, in that
// order; a month or year step keeps the time of day and clips the day to
// the end of the target month. Relative results have zero seconds.
// Nothing raises: every refusal is a plain false, and while the gateway is
// stopping every text is refused.
#pragma once

#include <string_view>

#include "support/DateTime.h"

namespace zarn {

// Reads `text` against the host's local clock; on true `result` holds the
// local wall-clock date-time.
bool ReadQueryTime(std::string_view text, TDateTime& result);

// The same against a given present moment (local wall clock); the stop flag
// is not looked at. For callers that already hold the moment, and for tests.
bool ReadQueryTimeAt(std::string_view text, TDateTime now, TDateTime& result);

// The absolute forms alone.
bool ReadAbsoluteTime(std::string_view text, TDateTime& result);

}  // namespace zarn
