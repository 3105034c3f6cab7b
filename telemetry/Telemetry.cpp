// Signal addresses, names, units, flag letters, server time texts and the
// fixed-notation number formatter shown in query replies.
#include "telemetry/Telemetry.h"

#include <langinfo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gate/core/ServerLink.h"
#include "support/CodePage.h"
#include "support/UScan.h"

namespace zarn {

// --- Addresses -------------------------------------------------------------------

bool ParseAddress(std::string_view text, SignalAddress& address) {
  const std::string input(text);  // the scanner reads a terminated text
  int32_t channel = 0, rtu = 0, point = 0;
  if (ScanText(input.c_str(), "%d:%d:%d", {&channel, &rtu, &point}) < 3 &&
      ScanText(input.c_str(), "%d.%d.%d", {&channel, &rtu, &point}) < 3)
    return false;
  if (channel < 0 || channel > 255) return false;
  if (rtu < 1 || rtu > 255) return false;
  if (point < 1 || point > 65535) return false;
  address.Channel = static_cast<uint16_t>(channel);
  address.Rtu = static_cast<uint16_t>(rtu);
  address.Point = static_cast<uint16_t>(point);
  return true;
}

std::string AddressText(const SignalAddress& address) {
  char text[24];
  std::snprintf(text, sizeof text, "%u:%u:%u", unsigned{address.Channel}, unsigned{address.Rtu},
                unsigned{address.Point});
  return text;
}

std::string StatusTagText(const SignalAddress& address) { return "#TC" + AddressText(address); }

std::string AnalogTagText(const SignalAddress& address) { return "#TT" + AddressText(address); }

// --- Names -----------------------------------------------------------------------

std::string LookupObjectName(uint16_t kind, const SignalAddress& address) {
  char name[261] = {};
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    dxlGetObjectName(ServerHandle, kind, address.Channel, address.Rtu, address.Point, name, 260);
  }
  return std::string(name, strnlen(name, 260));
}

// --- Units field -------------------------------------------------------------------

std::string UnitsText(const void* unitsField) {
  const char* field = static_cast<const char*>(unitsField);
  std::size_t length = 0;
  while (length < kUnitsFieldSize && field[length] != ' ' && field[length] != '\0') ++length;
  return std::string(field, length);
}

int UnitsDecimals(const void* unitsField) {
  const int eighth = static_cast<const unsigned char*>(unitsField)[kUnitsFieldSize - 1];
  return (eighth - 7) / 16;  // C++ division truncates toward zero: 0..22 give 0
}

// --- Flag letters --------------------------------------------------------------------

namespace {

enum TFlagFamily : uint8_t {
  kWithState = 1,  // StatusFlagsTextWithState
  kStatus = 2,     // StatusFlagsText
  kAnalog = 4,     // AnalogFlagsText
  kAccum = 8,      // AccumFlagsText
};

struct TFlagLetter {
  char Letter;
  bool OfStateWord;  // the row tests the state word instead of the flags word
  uint16_t Mask;
  uint8_t Families;
};

// The order of the rows is the order of the letters in the text.
constexpr TFlagLetter kFlagLetters[] = {
    {'E', false, 0x0001, kWithState | kStatus | kAnalog | kAccum},
    {'R', false, 0x0002, kWithState | kStatus | kAnalog | kAccum},
    {'M', false, 0x0008, kWithState | kStatus | kAnalog | kAccum},
    {'Z', false, 0x0200, kWithState | kStatus | kAnalog | kAccum},
    {'N', false, 0x2000, kWithState | kStatus},
    {'U', false, 0x4000, kWithState | kStatus},
    {'1', false, 0x0010, kWithState | kStatus | kAnalog},
    {'2', false, 0x0020, kWithState | kStatus | kAnalog},
    {'3', false, 0x0040, kWithState | kStatus | kAnalog},
    {'4', false, 0x0080, kWithState | kStatus | kAnalog},
    {'B', true, 0x0001, kWithState},
    {'F', true, 0x0002, kWithState},
    {'I', true, 0x4000, kWithState},
};

std::string FlagLetters(TFlagFamily family, uint16_t flags, uint16_t state) {
  std::string letters;
  for (const TFlagLetter& row : kFlagLetters) {
    if ((row.Families & family) == 0) continue;
    if (HasAllBits(row.OfStateWord ? state : flags, row.Mask)) letters += row.Letter;
  }
  return letters;
}

}  // namespace

std::string StatusFlagsTextWithState(uint16_t flags, uint16_t state) {
  return FlagLetters(kWithState, flags, state);
}
std::string StatusFlagsText(uint16_t flags) { return FlagLetters(kStatus, flags, 0); }
std::string AnalogFlagsText(uint16_t flags) { return FlagLetters(kAnalog, flags, 0); }
std::string AccumFlagsText(uint16_t flags) { return FlagLetters(kAccum, flags, 0); }

bool IsValidMeasurement(float value, uint16_t flags) {
  // A NaN compares false and so is not valid.
  return static_cast<double>(value) <= 1e20 && flags != kInvalidFlags;
}

// --- Times ---------------------------------------------------------------------------

std::string UtimeText(uint32_t serverTime) {
  if (serverTime == 0) return {};
  char text[kUtimeTextSize] = {};
  Utime2Str(serverTime, text);
  return std::string(text, strnlen(text, sizeof text));
}

// --- Numbers -------------------------------------------------------------------------

namespace {

// Adds one unit in the last place of a string of decimal digits; returns
// false when the carry runs out of the string (all nines).
bool IncrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

}  // namespace

std::string FormatFixed(double value, int decimals, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (decimals < 0) decimals = 0;
  if (decimals > 15) decimals = 15;
  const bool negative = std::signbit(value);

  // 18 significant digits "d.ddddddddddddddddde+XX" of the magnitude.
  char scientific[40];
  std::snprintf(scientific, sizeof scientific, "%.17e", std::fabs(value));
  std::string digits;
  digits += scientific[0];
  digits.append(scientific + 2, 17);
  const int exponent = std::atoi(scientific + 20);  // after "d." and 17 digits, "e"

  // Split into the integer digits and the fraction digits on the decimal point.
  std::string integerPart;
  std::string fraction;
  const int pointAt = exponent + 1;  // digits before the point
  if (pointAt <= 0) {
    integerPart = "0";
    fraction = std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
  } else if (pointAt >= static_cast<int>(digits.size())) {
    integerPart = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  } else {
    integerPart = digits.substr(0, static_cast<std::size_t>(pointAt));
    fraction = digits.substr(static_cast<std::size_t>(pointAt));
  }
  fraction.resize(static_cast<std::size_t>(decimals) + 1, '0');

  // Half away from zero on the 18 digits: the first dropped digit decides.
  const bool roundUp = fraction[static_cast<std::size_t>(decimals)] >= '5';
  fraction.resize(static_cast<std::size_t>(decimals));
  if (roundUp) {
    std::string all = integerPart + fraction;
    if (!IncrementDigits(all)) all.insert(all.begin(), '1');
    integerPart = all.substr(0, all.size() - fraction.size());
    fraction = all.substr(all.size() - fraction.size());
  }
  const std::size_t firstNonZero = integerPart.find_first_not_of('0');
  integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);

  const bool isZero = integerPart == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string text;
  if (negative && !isZero) text += '-';
  text += integerPart;
  if (decimals > 0) {
    text += separator;
    text += fraction;
  }
  return text;
}

char DecimalSeparator() {
  // The radix character of LC_NUMERIC, the same as localeconv()'s
  // decimal_point, read without the shared static buffer of localeconv().
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix == nullptr || radix[0] == '\0') return '.';
  if (radix[1] == '\0') return radix[0];
  // A multi-byte separator of a UTF-8 locale: its Windows-1251 character.
  const std::string ansi = Utf8ToAnsi(radix);
  return ansi.size() == 1 ? ansi[0] : '.';
}

std::string FormatFixed(double value, int decimals) {
  return FormatFixed(value, decimals, DecimalSeparator());
}

}  // namespace zarn
