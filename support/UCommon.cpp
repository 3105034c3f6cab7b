// Small shared helpers: integer range checks of texts, date-time to Unix
// seconds, the present moment, transliteration of Cyrillic names to Latin
// identifiers and back, and appending a text to a JSON array only once.
#include "support/UCommon.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "support/CodePage.h"
#include "support/TextParts.h"

namespace zarn {

namespace {

struct TTranslitRow {
  char Letter;        // lower-case Cyrillic letter, Windows-1251
  const char* Latin;  // one to three characters
};

// The order matters both ways: longer Latin texts are matched before the
// single letters they contain, and shh (ш) before sh (щ).
const std::array<TTranslitRow, 33>& TranslitTable() {
  static const std::array<TTranslitRow, 33> table = {{
      {"ъ"_w[0], "''"}, {"ь"_w[0], "'"},  {"ш"_w[0], "shh"}, {"ё"_w[0], "jo"}, {"ж"_w[0], "zh"},
      {"й"_w[0], "jj"}, {"х"_w[0], "kh"}, {"ч"_w[0], "ch"},  {"щ"_w[0], "sh"}, {"э"_w[0], "eh"},
      {"ю"_w[0], "ju"}, {"я"_w[0], "ja"}, {"а"_w[0], "a"},   {"б"_w[0], "b"},  {"в"_w[0], "v"},
      {"г"_w[0], "g"},  {"д"_w[0], "d"},  {"е"_w[0], "e"},   {"з"_w[0], "z"},  {"и"_w[0], "i"},
      {"к"_w[0], "k"},  {"л"_w[0], "l"},  {"м"_w[0], "m"},   {"н"_w[0], "n"},  {"о"_w[0], "o"},
      {"п"_w[0], "p"},  {"р"_w[0], "r"},  {"с"_w[0], "s"},   {"т"_w[0], "t"},  {"у"_w[0], "u"},
      {"ф"_w[0], "f"},  {"ц"_w[0], "c"},  {"ы"_w[0], "y"},
  }};
  return table;
}

// Replaces every occurrence of `latin` (ASCII letters compared without case)
// in `text` by the single byte `letter`.
std::string ReplaceIgnoringCase(const std::string& text, std::string_view latin, char letter) {
  const std::string folded = AsciiLowerText(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (folded.compare(i, latin.size(), latin) == 0) {
      out.push_back(letter);
      i += latin.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

// Reads a 32-bit integer the way the run-time's StrToInt does: leading
// blanks, an optional sign, decimal digits or hexadecimal ones after $, x, X,
// 0x or 0X, and nothing after the digits. Decimal values must fit the signed
// 32-bit range; hexadecimal ones may use all 32 bits ($FFFFFFFF is -1).
bool TryStrToInt32(std::string_view text, int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = HexDigitValue(static_cast<unsigned char>(c));
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

bool IsIntInRange(std::string_view text, int64_t minimum, int64_t maximum) {
  int32_t value = 0;
  if (text.empty() || !TryStrToInt32(text, value)) return false;
  const int64_t wide = value;
  return minimum <= wide && wide <= maximum;
}

int64_t DateTimeToUnix(TDateTime dateTime) {
  // nearbyint rounds halves to even in the default rounding mode.
  const double seconds = std::nearbyint((dateTime - kUnixEpochDays) * 86400.0);
  // Keep the conversion defined for absurd inputs.
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) return seconds > 0 ? INT64_MAX : INT64_MIN;
  return static_cast<int64_t>(seconds);
}

int64_t NowUnix() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return DateTimeToUnix(kUnixEpochDays + static_cast<double>(ms) / 86400000.0);
}

std::string Transliterate(std::string_view ansi) {
  const std::string lower = AnsiLowerText(ansi);
  std::string out;
  out.reserve(lower.size() * 2);
  for (char c : lower) {
    const char* latin = nullptr;
    for (const TTranslitRow& row : TranslitTable()) {
      if (row.Letter == c) {
        latin = row.Latin;
        break;
      }
    }
    if (latin)
      out += latin;
    else
      out.push_back(c);
  }
  return out;
}

std::string Untransliterate(std::string_view identifier) {
  std::string text(identifier);
  for (const TTranslitRow& row : TranslitTable()) text = ReplaceIgnoringCase(text, row.Latin, row.Letter);
  return text;
}

bool JsonAppendUnique(std::string_view ansi, const JsonValue& array) {
  if (JsonKind(array) != TJsonKind::Array) return false;
  const std::u16string wide = AnsiToWide(ansi);
  const std::size_t count = JsonLength(array);
  for (std::size_t i = 0; i < count; ++i)
    if (JsonAsText(JsonAt(array, i)) == wide) return false;
  JsonAppend(array, JsonString(wide));
  return true;
}

}  // namespace zarn
