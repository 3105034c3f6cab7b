// Small shared helpers: integer range checks of texts, date-time to Unix
// seconds, the present moment, transliteration both ways, unique appends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/DateTime.h"
#include "support/UJson.h"

namespace zarn {

// Text as a 32-bit integer (decimal, or hexadecimal after $, x, X, 0x, 0X)
// within [minimum, maximum]; false for anything that does not convert.
bool IsIntInRange(std::string_view text, int64_t minimum, int64_t maximum);
// The conversion IsIntInRange makes: false when the text is no such integer.
bool TryStrToInt32(std::string_view text, int32_t& value);
// (dateTime - 25569) * 86400, rounded halves to even.
int64_t DateTimeToUnix(TDateTime dateTime);
// The present moment as Unix seconds (UTC).
int64_t NowUnix();
// Windows-1251 text -> Latin identifier (lower-cased first).
std::string Transliterate(std::string_view ansi);
// Latin identifier -> Windows-1251 text.
std::string Untransliterate(std::string_view identifier);
// Appends the text (widened) unless an element's JsonAsText equals it.
bool JsonAppendUnique(std::string_view ansi, const JsonValue& array);

}  // namespace zarn
