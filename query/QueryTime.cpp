// The reader of query time texts: the absolute forms first, then the
// relative grammar of five fields (day.month.year hour:minute) whose values
// default to the present moment and may step back from it.
#include "query/QueryTime.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "link/ServerLink.h"
#include "link/StopFlag.h"
#include "platform/UtimeConv.h"
#include "support/UCommon.h"

namespace zarn {

namespace {

// --- Absolute forms ----------------------------------------------------------------

class TTextReader {
 public:
  explicit TTextReader(std::string_view text) : Text(text) {}

  bool AtEnd() const { return Pos == Text.size(); }

  bool Take(char c) {
    if (AtEnd() || Text[Pos] != c) return false;
    ++Pos;
    return true;
  }

  // Reads minDigits..maxDigits decimal digits.
  bool Number(int minDigits, int maxDigits, int& out) {
    out = 0;
    int digits = 0;
    while (digits < maxDigits && !AtEnd() && Text[Pos] >= '0' && Text[Pos] <= '9') {
      out = out * 10 + (Text[Pos] - '0');
      ++Pos;
      ++digits;
    }
    return digits >= minDigits;
  }

 private:
  std::string_view Text;
  std::size_t Pos = 0;
};

// "[ hh:mm[:ss]]" after a date, up to the end of the text.
bool ReadTimeOfDay(TTextReader& reader, TDateParts& parts) {
  if (reader.AtEnd()) return true;
  if (!reader.Take(' ')) return false;
  if (!reader.Number(1, 2, parts.Hour) || !reader.Take(':') || !reader.Number(2, 2, parts.Minute))
    return false;
  if (reader.Take(':') && !reader.Number(2, 2, parts.Second)) return false;
  return reader.AtEnd();
}

bool ReadRegionalForm(std::string_view text, TDateParts& parts) {
  TTextReader reader(text);
  return reader.Number(1, 2, parts.Day) && reader.Take('.') && reader.Number(1, 2, parts.Month) &&
         reader.Take('.') && reader.Number(4, 4, parts.Year) && ReadTimeOfDay(reader, parts);
}

bool ReadIsoForm(std::string_view text, TDateParts& parts) {
  TTextReader reader(text);
  return reader.Number(4, 4, parts.Year) && reader.Take('-') && reader.Number(2, 2, parts.Month) &&
         reader.Take('-') && reader.Number(2, 2, parts.Day) && ReadTimeOfDay(reader, parts);
}

// --- Relative grammar ----------------------------------------------------------------

enum TField { kDay, kMonth, kYear, kHour, kMinute, kFieldCount };

struct TFieldRule {
  char Separator;  // ends the field; '\0': the field runs to the end of the text
  int64_t Min, Max;          // a number in the field
  int64_t OffsetMax;         // n of "T-n" (from 1)
};

constexpr TFieldRule kFieldRules[kFieldCount] = {
    {'.', 1, 31, 30},       // day
    {'.', 1, 12, 11},       // month
    {' ', 1970, 2100, 100},  // year
    {':', 0, 24, 23},       // hour (24 is refused when the time is composed)
    {'\0', 0, 59, 59},      // minute
};

// A field's text as an integer within [minimum, maximum], read the way
// IsIntInRange reads it.
bool FieldNumber(std::string_view text, int64_t minimum, int64_t maximum, int& out) {
  int32_t value = 0;
  if (!IsIntInRange(text, minimum, maximum) || !TryStrToInt32(text, value)) return false;
  out = value;
  return true;
}

// Judges one collected field: a number replaces `value`; "T" or "T" and
// one more character keeps it; "T-n" keeps it and sets the step back n.
bool JudgeField(std::string_view field, const TFieldRule& rule, int& value, int& stepBack) {
  if (FieldNumber(field, rule.Min, rule.Max, value)) return true;
  if (field.empty() || field[0] != 'T') return false;
  if (field.size() <= 2) return true;
  if (field[1] != '-') return false;
  return FieldNumber(field.substr(2), 1, rule.OffsetMax, stepBack);
}

// Collects the five fields. Each field takes its first character whatever
// it is, then runs up to its separator; the separator must be there, except
// for the minute field, which runs to the end of the text.
bool SplitFields(std::string_view text, std::string_view (&fields)[kFieldCount]) {
  std::size_t pos = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    const char separator = kFieldRules[f].Separator;
    const std::size_t start = pos;
    if (separator == '\0') {
      fields[f] = text.substr(std::min(start, text.size()));
      return true;
    }
    if (pos >= text.size()) return false;
    ++pos;  // the first character, unconditionally
    while (pos < text.size() && text[pos] != separator) ++pos;
    if (pos >= text.size()) return false;
    fields[f] = text.substr(start, pos - start);
    ++pos;  // past the separator
  }
  return true;
}

// Civil date and minute of the day, moved by whole days or minutes.
struct TMoment {
  int64_t Year;
  unsigned Month, Day;
  int64_t MinuteOfDay;
};

void MoveByMinutes(TMoment& m, int64_t minutes) {
  int64_t total = DaysFromCivil(m.Year, m.Month, m.Day) * 1440 + m.MinuteOfDay + minutes;
  int64_t days = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
  m.MinuteOfDay = total - days * 1440;
  const TCivilDate date = CivilFromDays(days);
  m.Year = date.Year;
  m.Month = date.Month;
  m.Day = date.Day;
}

// Months back keep the day and the time of day; a day beyond the end of the
// target month becomes its last day.
void MoveByMonths(TMoment& m, int64_t months) {
  const int64_t index = m.Year * 12 + (m.Month - 1) + months;
  m.Year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  m.Month = static_cast<unsigned>(index - m.Year * 12) + 1;
  m.Day = std::min(m.Day, DaysInMonth(m.Year, m.Month));
}

}  // namespace

bool ReadAbsoluteTime(std::string_view text, TDateTime& result) {
  TDateParts parts;  // time of day 00:00:00 unless the text gives one
  if (!ReadRegionalForm(text, parts)) {
    parts = TDateParts{};
    if (!ReadIsoForm(text, parts)) return false;
  }
  return TryEncodeDateTime(parts, result);
}

bool ReadQueryTimeAt(std::string_view text, TDateTime now, TDateTime& result) {
  if (text.empty()) return false;
  if (ReadAbsoluteTime(text, result)) return true;

  std::string_view fields[kFieldCount];
  if (!SplitFields(text, fields)) return false;

  const TDateParts present = DecodeDateTime(now);
  int values[kFieldCount] = {present.Day, present.Month, present.Year, present.Hour, present.Minute};
  int stepsBack[kFieldCount] = {};
  for (int f = 0; f < kFieldCount; ++f)
    if (!JudgeField(fields[f], kFieldRules[f], values[f], stepsBack[f])) return false;

  TDateParts parts;
  parts.Day = values[kDay];
  parts.Month = values[kMonth];
  parts.Year = values[kYear];
  parts.Hour = values[kHour];
  parts.Minute = values[kMinute];
  parts.Second = parts.Millisecond = 0;
  TDateTime composed = 0;
  if (!TryEncodeDateTime(parts, composed)) return false;

  TMoment moment{parts.Year, static_cast<unsigned>(parts.Month), static_cast<unsigned>(parts.Day),
                 parts.Hour * 60 + parts.Minute};
  if (stepsBack[kDay] != 0) MoveByMinutes(moment, -int64_t{stepsBack[kDay]} * 1440);
  if (stepsBack[kMonth] != 0) MoveByMonths(moment, -stepsBack[kMonth]);
  if (stepsBack[kYear] != 0) MoveByMonths(moment, -int64_t{stepsBack[kYear]} * 12);
  if (stepsBack[kHour] != 0) MoveByMinutes(moment, -int64_t{stepsBack[kHour]} * 60);
  if (stepsBack[kMinute] != 0) MoveByMinutes(moment, -stepsBack[kMinute]);

  if (moment.Year < 1 || moment.Year > 9999) return false;
  TDateParts moved;
  moved.Year = static_cast<int>(moment.Year);
  moved.Month = static_cast<int>(moment.Month);
  moved.Day = static_cast<int>(moment.Day);
  moved.Hour = static_cast<int>(moment.MinuteOfDay / 60);
  moved.Minute = static_cast<int>(moment.MinuteOfDay % 60);
  moved.Second = moved.Millisecond = 0;
  return TryEncodeDateTime(moved, result);
}

bool ReadQueryTime(std::string_view text, TDateTime& result) {
  if (StopRequested.load()) return false;
  return ReadQueryTimeAt(text, NowLocalDateTime(), result);
}

}  // namespace zarn
