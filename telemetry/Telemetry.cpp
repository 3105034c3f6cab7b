// Signal addresses, names, units, flag letters, server time texts and the
// fixed-notation number formatter shown in query replies.
#include "telemetry/Telemetry.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "link/ServerLink.h"
#include "support/CodePage.h"
#include "support/UScan.h"

namespace zarn {

// --- Addresses -------------------------------------------------------------------

namespace {
// The form nearly every address has, three plain numbers joined by colons
// and nothing after them ("5:12:7"), read in one pass. Up to 9 digits a
// number, so that no value wraps; anything else is left to the scanner,
// which reads this form to the same fields.
bool ReadPlainColonForm(std::string_view text, int32_t (&fields)[3]) {
  std::size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    if (field > 0 && (pos == text.size() || text[pos++] != ':')) return false;
    const std::size_t start = pos;
    int32_t value = 0;
    while (pos < text.size() && pos - start < 9 && text[pos] >= '0' && text[pos] <= '9')
      value = value * 10 + (text[pos++] - '0');
    if (pos == start) return false;
    fields[field] = value;
  }
  return pos == text.size();
}
}  // namespace

bool ParseAddress(std::string_view text, SignalAddress& address) {
  // "%d:%d:%d", else "%d.%d.%d".
  int32_t fields[3] = {0, 0, 0};
  if (!ReadPlainColonForm(text, fields) && ScanSeparatedIntegers(text, ':', 3, fields) < 3 &&
      ScanSeparatedIntegers(text, '.', 3, fields) < 3)
    return false;
  const int32_t channel = fields[0], rtu = fields[1], point = fields[2];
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

// The bits of the flags word and of the state word that a family shows at all.
constexpr uint16_t ShownBits(TFlagFamily family, bool ofStateWord) {
  uint16_t bits = 0;
  for (const TFlagLetter& row : kFlagLetters)
    if ((row.Families & family) != 0 && row.OfStateWord == ofStateWord) bits |= row.Mask;
  return bits;
}

std::string FlagLetters(TFlagFamily family, uint16_t flags, uint16_t state) {
  std::string letters;
  // Most values carry no flag that is shown: no letters, and no walk of the rows.
  if ((flags & ShownBits(family, false)) == 0 && (state & ShownBits(family, true)) == 0) return letters;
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

using TWide = unsigned __int128;

// 10^0 to 10^38, every power of ten below 2^128; 10^19 is the largest that
// fits 64 bits.
constexpr std::array<TWide, 39> kPowersOfTen = [] {
  std::array<TWide, 39> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();
constexpr int kMaxWholePower = 19;

// 5^0 to 5^55, every power of five below 2^128.
constexpr std::array<TWide, 56> kPowersOfFive = [] {
  std::array<TWide, 56> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 5;
  return powers;
}();

int BitLength(TWide n) {
  const auto high = static_cast<uint64_t>(n >> 64);
  const auto low = static_cast<uint64_t>(n);
  if (high != 0) return 128 - __builtin_clzll(high);
  return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// Appends the decimal digits of `part` at `out`, padded with zeros to
// `width` digits when width is non-zero; returns the end.
char* PutDigits(uint64_t part, int width, char* out) {
  char text[24];
  const int length = static_cast<int>(std::to_chars(text, text + sizeof text, part).ptr - text);
  for (int i = length; i < width; ++i) *out++ = '0';
  std::memcpy(out, text, static_cast<std::size_t>(length));
  return out + length;
}

// The decimal digits of n, without leading zeros ("0" for 0); returns the
// count. Two divisions by 10^19 leave 64-bit parts to print.
int DecimalDigits(TWide n, char (&out)[40]) {
  constexpr uint64_t kTen19 = 10000000000000000000ull;
  const uint64_t low = static_cast<uint64_t>(n % kTen19);
  n /= kTen19;
  const uint64_t middle = static_cast<uint64_t>(n % kTen19);
  const uint64_t high = static_cast<uint64_t>(n / kTen19);
  char* end = out;
  if (high != 0) {
    end = PutDigits(high, 0, end);
    end = PutDigits(middle, 19, end);
    end = PutDigits(low, 19, end);
  } else if (middle != 0) {
    end = PutDigits(middle, 0, end);
    end = PutDigits(low, 19, end);
  } else {
    end = PutDigits(low, 0, end);
  }
  return static_cast<int>(end - out);
}

// The exact decimal form of a finite positive double when it fits 128 bits
// as digits × 10^-scale (every value a float measurement holds, bar the
// tiniest and the hugest); false otherwise.
bool ExactDecimal(double magnitude, TWide& digits, int& scale) {
  uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;  // subnormal, or not finite
  uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int power = biased - 1075;  // magnitude = mantissa * 2^power
  const int zeros = __builtin_ctzll(mantissa);
  mantissa >>= zeros;
  power += zeros;
  if (power >= 0) {
    if (power + (64 - __builtin_clzll(mantissa)) > 127) return false;
    digits = static_cast<TWide>(mantissa) << power;
    scale = 0;
    return true;
  }
  // mantissa / 2^n = mantissa * 5^n / 10^n: one product when it surely
  // fits (the bit lengths add up to at most 128), else step by step.
  const int fives = -power;
  if (fives < static_cast<int>(kPowersOfFive.size()) &&
      BitLength(mantissa) + BitLength(kPowersOfFive[static_cast<std::size_t>(fives)]) <= 128) {
    digits = mantissa * kPowersOfFive[static_cast<std::size_t>(fives)];
    scale = fives;
    return true;
  }
  TWide n = mantissa;
  const TWide limit = ~TWide{0} / 5;
  for (int i = 0; i < fives; ++i) {
    if (n > limit) return false;
    n *= 5;
  }
  digits = n;
  scale = fives;
  return true;
}

// The count of decimal digits of n > 0.
int DigitCount(TWide n) {
  int count = 1;
  while (count < static_cast<int>(kPowersOfTen.size()) && n >= kPowersOfTen[static_cast<std::size_t>(count)]) ++count;
  return count;
}

// FormatFixed's rule worked out with integers: the magnitude's 18
// significant digits (halves to even on the exact binary value), then
// rounded to units of 10^-decimals (halves away from zero). Covers every
// value whose exact expansion fits 128 bits and whose units fit 64 bits,
// which is every float measurement of ordinary size; false leaves the
// value to the digit-by-digit path.
bool FixedUnits(double magnitude, int decimals, uint64_t& units) {
  units = 0;
  if (magnitude == 0) return true;
  TWide exact = 0;
  int scale = 0;
  if (!ExactDecimal(magnitude, exact, scale)) return false;

  uint64_t significant = 0;  // magnitude = significant * 10^shift, to 18 digits
  int shift = 0;
  const int length = DigitCount(exact);
  if (length <= kSignificantDigits) {
    significant = static_cast<uint64_t>(exact);
    shift = -scale;
  } else {
    const int drop = length - kSignificantDigits;
    if (drop > kMaxWholePower) return false;
    const TWide power10 = kPowersOfTen[static_cast<std::size_t>(drop)];
    TWide kept = exact / power10;
    const TWide rest = exact - kept * power10;
    const TWide half = power10 / 2;
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    significant = static_cast<uint64_t>(kept);
    shift = drop - scale;
  }

  const int toUnits = shift + decimals;
  if (toUnits >= 0) {
    if (toUnits > kMaxWholePower) return false;
    const TWide product = static_cast<TWide>(significant) * kPowersOfTen[static_cast<std::size_t>(toUnits)];
    if (product > std::numeric_limits<uint64_t>::max()) return false;
    units = static_cast<uint64_t>(product);
    return true;
  }
  const int drop = -toUnits;
  // Fewer than 20 digits stay under half of 10^20: nothing is left.
  if (drop > kMaxWholePower) return true;
  const uint64_t power10 = static_cast<uint64_t>(kPowersOfTen[static_cast<std::size_t>(drop)]);
  units = significant / power10 + (significant % power10 >= power10 / 2 ? 1 : 0);
  return true;
}

// units / 10^decimals as text: at least one integer digit, the separator
// and exactly `decimals` places (none without decimals).
std::string FixedText(uint64_t units, int decimals, char separator, bool negative) {
  char digits[24];
  const int length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, units).ptr - digits);
  const int integerLength = std::max(length - decimals, 1);
  const int leadingZeros = std::max(decimals - length, 0);  // fraction places the digits do not reach
  std::string text;
  text.reserve(static_cast<std::size_t>(integerLength + decimals + 2));
  if (negative) text += '-';
  if (length > decimals) {
    text.append(digits, static_cast<std::size_t>(integerLength));
  } else {
    text += '0';
  }
  if (decimals == 0) return text;
  text += separator;
  text.append(static_cast<std::size_t>(leadingZeros), '0');
  text.append(digits + (length > decimals ? integerLength : 0), static_cast<std::size_t>(std::min(length, decimals)));
  return text;
}

}  // namespace

void SignificantDigits(double magnitude, char (&digits)[kSignificantDigits], int& exponent) {
  TWide exact = 0;
  int scale = 0;
  if (magnitude == 0) {
    std::memset(digits, '0', kSignificantDigits);
    exponent = 0;
    return;
  }
  if (!ExactDecimal(magnitude, exact, scale)) {
    // "d.ddddddddddddddddde+XX", correctly rounded (halves to even) from the
    // exact binary value.
    char scientific[32];
    const std::to_chars_result written = std::to_chars(scientific, scientific + sizeof scientific, magnitude,
                                                       std::chars_format::scientific, kSignificantDigits - 1);
    digits[0] = scientific[0];
    std::memcpy(digits + 1, scientific + 2, kSignificantDigits - 1);
    std::from_chars(scientific + kSignificantDigits + 3, written.ptr, exponent);  // after "e+" or "e-"
    if (scientific[kSignificantDigits + 2] == '-') exponent = -exponent;
    return;
  }
  char all[40];
  const int length = DecimalDigits(exact, all);
  exponent = length - 1 - scale;
  if (length <= kSignificantDigits) {
    std::memcpy(digits, all, static_cast<std::size_t>(length));
    std::memset(digits + length, '0', static_cast<std::size_t>(kSignificantDigits - length));
    return;
  }
  std::memcpy(digits, all, kSignificantDigits);
  // Rounded to nearest on the exact digits, halves to even, as to_chars does.
  const char next = all[kSignificantDigits];
  bool restNonZero = false;
  for (int i = kSignificantDigits + 1; i < length; ++i) restNonZero = restNonZero || all[i] != '0';
  const bool odd = (digits[kSignificantDigits - 1] - '0') % 2 != 0;
  if (next < '5' || (next == '5' && !restNonZero && !odd)) return;
  for (int i = kSignificantDigits - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits[0] = '1';  // 999...9 became 1000...0
  ++exponent;
}

std::string FormatFixed(double value, int decimals, char separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (decimals < 0) decimals = 0;
  if (decimals > 15) decimals = 15;

  uint64_t units = 0;
  if (FixedUnits(std::fabs(value), decimals, units))
    return FixedText(units, decimals, separator, std::signbit(value) && units != 0);

  char digits[kSignificantDigits];
  int exponent = 0;  // digits[0] stands for 10^exponent
  SignificantDigits(std::fabs(value), digits, exponent);
  constexpr int kSignificant = kSignificantDigits;

  // The digits from the highest integer place down to one place beyond the
  // wanted decimals; places the 18 digits do not reach are zeros.
  const int highest = std::max(exponent, 0);
  const int lowest = -(decimals + 1);
  char places[330 + 20];  // |exponent| <= 308 for a finite double
  int length = 0;
  for (int place = highest; place >= lowest; --place) {
    const int index = exponent - place;
    places[length++] = index >= 0 && index < kSignificant ? digits[index] : '0';
  }

  // Half away from zero on the 18 digits: the first dropped digit decides.
  const bool roundUp = places[--length] >= '5';
  bool carryOut = roundUp;
  for (int i = length - 1; carryOut && i >= 0; --i) {
    if (places[i] == '9') {
      places[i] = '0';
    } else {
      ++places[i];
      carryOut = false;
    }
  }

  const int integerLength = highest + 1;
  int firstInteger = 0;  // skip leading zeros, keeping the units digit
  while (!carryOut && firstInteger < integerLength - 1 && places[firstInteger] == '0') ++firstInteger;
  bool isZero = !carryOut;
  for (int i = 0; isZero && i < length; ++i) isZero = places[i] == '0';

  std::string text;
  text.reserve(static_cast<std::size_t>(length + 3));
  if (std::signbit(value) && !isZero) text += '-';
  if (carryOut) text += '1';
  text.append(places + firstInteger, places + integerLength);
  if (decimals > 0) {
    text += separator;
    text.append(places + integerLength, places + length);
  }
  return text;
}

char DecimalSeparator() {
  // The radix character of LC_NUMERIC, the same as localeconv()'s
  // decimal_point, read without the shared static buffer of localeconv().
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix == nullptr || radix[0] == '\0') return '.';
  if (radix[1] == '\0') return radix[0];
  // A multi-byte separator of a UTF-8 locale: its Windows-1251 character,
  // or the dot when the code page has no such character.
  const std::string ansi = Utf8ToAnsi(radix);
  return ansi.size() == 1 && ansi[0] != kAnsiDefaultChar ? ansi[0] : '.';
}

std::string FormatFixed(double value, int decimals) {
  return FormatFixed(value, decimals, DecimalSeparator());
}

}  // namespace zarn
