// Signal addresses and their text forms, units fields, flag letters, server
// time texts, name lookups and the fixed-notation number formatter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "link/ServerLink.h"
#include "platform/UtimeConv.h"
#include "platform/dxlink_double.h"
#include "support/CodePage.h"
#include "telemetry/Telemetry.h"
#include "tests/link/ServerWorld.h"

namespace zarn::test {
namespace {

// --- Addresses -------------------------------------------------------------------

TEST(Address, ParseFormsAndRanges) {
  // Each row gives a text, whether it parses, and the address expected on success. Together the
  // rows set the ranges: channel 0 to 255, RTU 1 to 255, point 1 to 65535. All separators must be
  // colons or all dots. Text after the third number is ignored.
  struct TCase {
    const char* Text;
    bool Valid;
    uint16_t Channel = 0, Rtu = 0, Point = 0;
  } cases[] = {
      {"5:12:7", true, 5, 12, 7},
      {"5.12.7", true, 5, 12, 7},
      {"0:1:1", true, 0, 1, 1},
      {"255:255:65535", true, 255, 255, 65535},
      {"5:12:7 and more", true, 5, 12, 7},
      {"5:12:7:9", true, 5, 12, 7},
      {"5.12.7.9", true, 5, 12, 7},
      {" 5: 12: 7", true, 5, 12, 7},  // %d skips leading blanks
      {"+5:+12:+7", true, 5, 12, 7},
      {"05:012:0007", true, 5, 12, 7},  // decimal, leading zeros
      {"1:0:1", false},
      {"1:1:0", false},
      {"256:1:1", false},
      {"1:256:1", false},
      {"1:1:65536", false},
      {"-1:1:1", false},
      {"1:-1:1", false},
      {"5:12", false},
      {"5.12", false},
      {"5:12.7", false},  // the first pattern stops after two numbers, the second after one
      {"5.12:7", false},
      {"5 12 7", false},
      {"", false},
      {"a:b:c", false},
      {"#TC5:12:7", false},
      {"0x5:1:1", false},
      {"000000005:000000012:000000007", true, 5, 12, 7},  // nine digits each
      {"4294967301:1:1", true, 5, 1, 1},                 // %d wraps at 32 bits
      {"5:12:", false},
      {":12:7", false},
      {"5::7", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Starting from a sentinel address shows that a failed parse leaves all three fields
    // unchanged.
    SignalAddress address{111, 222, 333};
    EXPECT_EQ(ParseAddress(c.Text, address), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(address.Channel, c.Channel);
      EXPECT_EQ(address.Rtu, c.Rtu);
      EXPECT_EQ(address.Point, c.Point);
    } else {  // left untouched
      EXPECT_EQ(address.Channel, 111);
      EXPECT_EQ(address.Rtu, 222);
      EXPECT_EQ(address.Point, 333);
    }
  }
}

TEST(Address, ParseStopsAtAnEmbeddedNul) {
  SignalAddress address{};
  // The view is seven bytes long, but parsing ends at the NUL. Only "5:12" is seen, so the third
  // number is missing. In the second view the NUL and "junk" come after a complete address.
  EXPECT_FALSE(ParseAddress(std::string_view("5:12\0:7", 7), address));
  EXPECT_TRUE(ParseAddress(std::string_view("5:12:7\0junk", 11), address));
  EXPECT_EQ(address.Point, 7);
}

TEST(Address, TextForms) {
  struct TCase {
    SignalAddress Address;
    const char* Plain;
  } cases[] = {
      {{5, 12, 7}, "5:12:7"},
      {{0, 0, 0}, "0:0:0"},
      {{0, 1, 1}, "0:1:1"},
      {{65535, 65535, 65535}, "65535:65535:65535"},  // what the server may write into events
      {{10, 100, 1000}, "10:100:1000"},
  };
  // Formatting does not apply the parse ranges, so 0:0:0 and 65535 in every field are written as
  // given. The TS and TI tags put "#TC" and "#TT" before the same plain text.
  for (const TCase& c : cases) {
    EXPECT_EQ(AddressText(c.Address), c.Plain);
    EXPECT_EQ(StatusTagText(c.Address), std::string("#TC") + c.Plain);
    EXPECT_EQ(AnalogTagText(c.Address), std::string("#TT") + c.Plain);
  }
}

// --- Units field -------------------------------------------------------------------

std::string Field(const char* bytes8) { return std::string(bytes8, 8); }

// Each field is exactly eight bytes, built with an explicit length so embedded NULs stay. The text
// runs from the first byte up to the first blank or NUL, or takes all eight bytes when neither
// occurs. A leading blank therefore gives an empty text, and the eighth byte joins the text when
// nothing before it stops the scan.
TEST(Units, TextStopsAtABlankOrNul) {
  struct TCase {
    std::string Field;
    const char* Text;
  } cases[] = {
      {Field("\xEA\xC2     \x27"), "кВ"},
      {Field("MW      "), "MW"},
      {Field(" kV    \x27"), ""},
      {Field("kV\0xx  \x27"), "kV"},
      {Field("kV/h   \x17"), "kV/h"},
      {Field("ABCDEFGH"), "ABCDEFGH"},  // eight characters, no terminator
      {Field("ABCDEFG\x27"), "ABCDEFG'"},
      {Field("\0\0\0\0\0\0\0\0"), ""},
  };
  // UnitsText returns single-byte text; converting it to UTF-8 lets the first row compare against
  // a readable literal.
  for (const TCase& c : cases) EXPECT_EQ(AnsiToUtf8(UnitsText(c.Field.data())), c.Text);
}

// The decimals rise by one every 16 values of the eighth byte: 22 and below give 0, 23 gives 1, 39
// gives 2, 55 gives 3, 231 gives 14, and 247 through 255 give 15.
TEST(Units, DecimalsFromTheEighthByte) {
  struct TCase {
    unsigned char Eighth;
    int Decimals;
  } cases[] = {{0, 0},   {1, 0},   {7, 0},   {22, 0},  {23, 1},   {0x20, 1},  {38, 1},  {39, 2},
               {0x27, 2}, {54, 2},  {55, 3},  {0x37, 3}, {231, 14}, {246, 14}, {247, 15}, {255, 15}};
  for (const TCase& c : cases) {
    char field[8] = {'k', 'V', ' ', ' ', ' ', ' ', ' ', 0};
    field[7] = static_cast<char>(c.Eighth);
    EXPECT_EQ(UnitsDecimals(field), c.Decimals) << "byte " << int(c.Eighth);
  }
}

// --- Flag letters ------------------------------------------------------------------

TEST(Flags, HasAllBits) {
  // The result is true when every bit of the second argument is set in the first, so an empty mask
  // always passes.
  EXPECT_TRUE(HasAllBits(0x0003, 0x0001));
  EXPECT_TRUE(HasAllBits(0x0003, 0x0003));
  EXPECT_FALSE(HasAllBits(0x0001, 0x0003));
  EXPECT_TRUE(HasAllBits(0x0000, 0x0000));
  EXPECT_TRUE(HasAllBits(0xFFFF, 0x8000));
}

// All four families use the letter order E, R, M, Z, N, U, 1 to 4, followed by the state letters
// B, F, I. The analog form drops N and U, the accumulator form keeps only E, R, M, Z, and only the
// with-state form reads the state word. For example, flags 0x4001 with state 0x0002 give E
// (0x0001), U (0x4000) and F (state 0x0002).
TEST(Flags, LettersOfEachFamily) {
  struct TCase {
    uint16_t Flags, State;
    const char* WithState;
    const char* Status;
    const char* Analog;
    const char* Accum;
  } cases[] = {
      {0x0000, 0x0000, "", "", "", ""},
      {0x4001, 0x0002, "EUF", "EU", "E", "E"},
      {0x0218, 0x0000, "MZ1", "MZ1", "MZ1", "MZ"},
      {0xFFFF, 0x0000, "ERMZNU1234", "ERMZNU1234", "ERMZ1234", "ERMZ"},
      {0xFFFF, 0xFFFF, "ERMZNU1234BFI", "ERMZNU1234", "ERMZ1234", "ERMZ"},
      {0x0000, 0xFFFF, "BFI", "", "", ""},
      // One row each, so the table order shows against the bit order.
      {0x0001, 0, "E", "E", "E", "E"},
      {0x0002, 0, "R", "R", "R", "R"},
      {0x0008, 0, "M", "M", "M", "M"},
      {0x0200, 0, "Z", "Z", "Z", "Z"},
      {0x2000, 0, "N", "N", "", ""},
      {0x4000, 0, "U", "U", "", ""},
      {0x0010, 0, "1", "1", "1", ""},
      {0x0020, 0, "2", "2", "2", ""},
      {0x0040, 0, "3", "3", "3", ""},
      {0x0080, 0, "4", "4", "4", ""},
      {0x0000, 0x0001, "B", "", "", ""},
      {0x0000, 0x0002, "F", "", "", ""},
      {0x0000, 0x4000, "I", "", "", ""},
      {0x60F0, 0x0000, "NU1234", "NU1234", "1234", ""},
      // Bits that have no letter are never shown.
      {0x0004, 0, "", "", "", ""},
      {0x0100, 0, "", "", "", ""},
      {0x0400, 0, "", "", "", ""},
      {0x0800, 0, "", "", "", ""},
      {0x1000, 0, "", "", "", ""},
      {0x8000, 0, "", "", "", ""},
      {0x9D04, 0xBFFC, "", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "flags 0x" << c.Flags << " state 0x" << c.State);
    EXPECT_EQ(StatusFlagsTextWithState(c.Flags, c.State), c.WithState);
    EXPECT_EQ(StatusFlagsText(c.Flags), c.Status);
    EXPECT_EQ(AnalogFlagsText(c.Flags), c.Analog);
    EXPECT_EQ(AccumFlagsText(c.Flags), c.Accum);
  }
}

// A value counts as valid when its flags are not 0xFFFF, it is not NaN and it is at most 1e20.
// Negative infinity meets that bound; positive infinity does not.
TEST(Flags, ValidMeasurement) {
  EXPECT_TRUE(IsValidMeasurement(0.0f, 0x0000));
  EXPECT_TRUE(IsValidMeasurement(-1e30f, 0xFFFE));
  EXPECT_TRUE(IsValidMeasurement(1e19f, 0));
  EXPECT_TRUE(IsValidMeasurement(-std::numeric_limits<float>::infinity(), 0));  // "at most 1e20"
  EXPECT_FALSE(IsValidMeasurement(1e20f, 0));  // the float nearest 1e20 lies above it
  EXPECT_FALSE(IsValidMeasurement(1e21f, 0));
  EXPECT_FALSE(IsValidMeasurement(std::numeric_limits<float>::infinity(), 0));
  EXPECT_FALSE(IsValidMeasurement(std::numeric_limits<float>::quiet_NaN(), 0));
  EXPECT_FALSE(IsValidMeasurement(1.0f, 0xFFFF));
}

// --- Fixed notation ----------------------------------------------------------------

TEST(FormatFixed, RoundsEighteenDigitsHalfAwayFromZero) {
  // Rows written with an f suffix hold that float widened to double, so the digits shown are those
  // of the float. The 0.1f row with 15 decimals shows this.
  struct TCase {
    double Value;
    int Decimals;
    const char* Text;
  } cases[] = {
      {0.125f, 2, "0.13"},    // the exact half of the base-2 value goes up, not to even
      {-0.125f, 2, "-0.13"},
      {2.5f, 0, "3"},
      {-2.5f, 0, "-3"},
      {0.5f, 0, "1"},
      {1.5f, 0, "2"},
      {-5.5f, 2, "-5.50"},
      {12.25f, 1, "12.3"},
      {2.675f, 2, "2.67"},    // the float lies below 2.675
      {0.995f, 2, "1.00"},    // the float lies above 0.995: the carry reaches the units
      {99.5f, 0, "100"},
      {-99.5f, 0, "-100"},
      {9.9999f, 3, "10.000"},
      {1234.4f, 0, "1234"},
      {0.1f, 15, "0.100000001490116"},
      {1.0 / 3.0, 15, "0.333333333333333"},
      {2.0 / 3.0, 15, "0.666666666666667"},
      {0.1, 1, "0.1"},
      {7.0f, 3, "7.000"},
      // 18 significant digits, then zeros: no more digits than the float holds.
      {1e19f, 1, "9999999980506447870.0"},
      {1e20f, 0, "100000002004087734000"},
      {-1e30f, 0, "-1000000015047466220000000000000"},
      {3.4028234663852886e38, 0, "340282346638528860000000000000000000000"},
      {123456789012345678901.0, 2, "123456789012345684000.00"},
      // Tiny values and zeros: no minus sign on a value shown as zero.
      {1e-30f, 2, "0.00"},
      {-1e-30f, 2, "0.00"},
      {-0.004f, 2, "0.00"},
      {-0.005f, 2, "0.00"},     // the float lies just above -0.005
      {-0.005, 2, "-0.01"},
      {0.0, 0, "0"},
      {-0.0, 2, "0.00"},
      {-0.0, 0, "0"},
      {5e-16, 15, "0.000000000000001"},
      {4.9e-16, 15, "0.000000000000000"},
  };
  // For example, 1e19f is exactly 9999999980506447872. Its first 18 significant digits are kept,
  // and the 19th place prints as 0.
  for (const TCase& c : cases) {
    EXPECT_EQ(FormatFixed(c.Value, c.Decimals, '.'), c.Text) << c.Value << " with " << c.Decimals;
  }
}

// The rule written out the slow way: printf's 18 significant digits placed
// on a long string of decimal places, then rounded half up by hand.
std::string ReferenceFixed(double value, int decimals) {
  char scientific[64];
  // "%.17e" writes one digit, a point, 17 more digits and the exponent, which gives 18 correctly
  // rounded significant digits of the absolute value.
  std::snprintf(scientific, sizeof scientific, "%.17e", std::fabs(value));
  // Dropping the point leaves the 18 digits as one string.
  const std::string digits = std::string(1, scientific[0]) + std::string(scientific + 2, 17);
  const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
  // Places from 10^400 down to 10^-(decimals + 1).
  const int top = 400;
  // Index 0 weighs 10^400 and index top holds the units. The last index, 10^-(decimals+1), is a
  // guard digit used only for rounding. 400 places hold the integer part of any finite double.
  std::string places(static_cast<std::size_t>(top + decimals + 2), '0');
  for (int i = 0; i < 18; ++i) {
    // Digit i weighs 10^(exponent-i); digits below the guard place fall outside and are dropped.
    // For 0.125 with 2 decimals, the digits 1, 2 and 5 land on 10^-1, 10^-2 and the guard.
    const int at = top - (exponent - i);
    if (at >= 0 && at < static_cast<int>(places.size())) places[static_cast<std::size_t>(at)] = digits[static_cast<std::size_t>(i)];
  }
  // A guard digit of 5 or more rounds the magnitude up, since the sign is added later, so 0.125
  // with 2 decimals becomes 0.13.
  const bool up = places.back() >= '5';
  places.pop_back();
  // The carry moves leftwards, turning 9s into 0s until a digit can be raised. The float 0.995f,
  // whose guard digit is 5, carries from 0.99 to 1.00.
  for (std::size_t i = places.size(); up && i-- > 0;) {
    if (places[i] == '9') {
      places[i] = '0';
      continue;
    }
    ++places[i];
    break;
  }
  std::string integer = places.substr(0, static_cast<std::size_t>(top + 1));
  const std::string fraction = places.substr(static_cast<std::size_t>(top + 1));
  // Leading zeros are stripped, but at least one digit of the integer part stays.
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
  // A result that shows as all zeros gets no minus sign, so -1e-30 with 2 decimals prints 0.00.
  const bool zero = integer == "0" && fraction.find_first_not_of('0') == std::string::npos;
  return (std::signbit(value) && !zero ? "-" : "") + integer + (decimals > 0 ? "." + fraction : "");
}

TEST(FormatFixed, AgreesWithTheRuleWrittenOutOnRandomValues) {
  // A fixed seed makes every run compare the same values.
  std::mt19937_64 random(20240315);
  std::uniform_int_distribution<uint32_t> bits;
  std::uniform_int_distribution<int> places(0, 15);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    float single;
    const uint32_t pattern = bits(random);
    std::memcpy(&single, &pattern, sizeof single);
    const int decimals = places(random);
    // Random floats, measurements of ordinary size, and halves of every
    // decimal place to probe the rounding.
    const float ordinary = static_cast<float>(static_cast<double>(pattern) / 2048.0 - 1048576.0) /
                           static_cast<float>(1u << (pattern % 20));
    // Five inputs per round: a float made from raw bits; a float near ±2^20 divided by up to 2^19;
    // an integer of magnitude up to a million scaled by up to 2^-23; a value ending in 5 one place
    // past the decimals asked (1234.5 / 100 = 12.345 with 2 decimals); and a double whose exponent
    // ranges over -1022 to 1023.
    const double values[] = {single, ordinary, std::ldexp(static_cast<double>(pattern % 2000001) - 1000000.0, -(i % 24)),
                             (static_cast<double>(pattern % 100000) + 0.5) / std::pow(10.0, decimals),
                             std::ldexp(1.0 + pattern / 4294967296.0, static_cast<int>(pattern % 2046) - 1022)};
    for (double value : values) {
      // Raw bits can form NaN or an infinity, which the reference cannot write, so those inputs
      // are skipped.
      if (!std::isfinite(value)) continue;
      ++compared;
      ASSERT_EQ(FormatFixed(value, decimals, '.'), ReferenceFixed(value, decimals))
          << std::hexfloat << value << " with " << decimals;
    }
  }
  // Five values over 20000 rounds make 100000 comparisons, and this bound fails the test if too
  // many inputs were skipped.
  EXPECT_GT(compared, 95000);
}

// The exact-digit reading gives printf's 18 digits, also where the 19th
// digit is an exact half (small multiples of powers of two end that way).
TEST(FormatFixed, SignificantDigitsAreThoseOfPrintfAlsoOnExactHalves) {
  int halves = 0;
  for (int m = 1; m <= 3000; ++m) {
    for (int k = -80; k <= 90; k += 1) {
      // m times 2^-k, for m up to 3000 and k from -80 to 90, gives exact binary values whose
      // decimal expansions end, some with a 5 right after the 18th digit.
      const double value = std::ldexp(static_cast<double>(m), -k);
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.17e", value);
      char digits[kSignificantDigits];
      int exponent = 0;
      SignificantDigits(value, digits, exponent);
      char got[64];
      // This rebuilds printf's layout from the digit array: the first digit, a point, then 17
      // digits. The precision stops the read at 17 because the array has no terminator. A signed
      // exponent of at least two digits follows.
      std::snprintf(got, sizeof got, "%c.%.17se%+03d", digits[0], digits + 1, exponent);
      ASSERT_STREQ(got, expected) << m << " * 2^" << -k;
      char exact[1100];
      std::snprintf(exact, sizeof exact, "%.60e", value);
      // With "%.60e", index 0 is the first digit and index 1 the point, so index 19 is the 19th
      // significant digit. A 5 there followed by 42 zeros marks an exact tie at the rounding
      // place.
      if (std::strlen(exact) > 20 && exact[19] == '5' && std::strspn(exact + 20, "0") == 60 - 18) ++halves;
    }
  }
  EXPECT_GT(halves, 10);  // the ties were met, not only ordinary values
}

// Decimals are clamped to 0 through 15. A value of -3 acts as 0, so 0.5 rounds to 1, and both 16
// and 100 act as 15.
TEST(FormatFixed, DecimalsAreClampedAndTheSeparatorIsGiven) {
  EXPECT_EQ(FormatFixed(1.5, 2, ','), "1,50");
  EXPECT_EQ(FormatFixed(-1.25, 1, ','), "-1,3");
  EXPECT_EQ(FormatFixed(3.0, 0, ','), "3");  // no separator without decimals
  EXPECT_EQ(FormatFixed(0.5, -3, '.'), "1");
  EXPECT_EQ(FormatFixed(1.0 / 3.0, 16, '.'), "0.333333333333333");
  EXPECT_EQ(FormatFixed(1.0 / 3.0, 100, '.'), "0.333333333333333");
}

TEST(FormatFixed, NotANumberAndInfinities) {
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::quiet_NaN(), 2, '.'), "NAN");
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity(), 2, '.'), "INF");
  // Non-finite values give fixed upper-case words, and the minus sign is shown on negative
  // infinity.
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 0, '.'), "-INF");
}

// A locale whose decimal separator is a comma: an installed one, or one
// compiled with localedef into a temporary directory named by LOCPATH.
class TCommaLocale {
 public:
  TCommaLocale() {
    // Installed locales are tried first. Only LC_NUMERIC is set, the category the decimal
    // separator is read from.
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8"})
      if (std::setlocale(LC_NUMERIC, name) != nullptr) {
        Name = name;
        return;
      }
    // Failing that, mkdtemp makes a new directory and localedef compiles ru_RU into it, and
    // LOCPATH points setlocale there. Any failure along the way leaves Name empty.
    char pattern[] = "/tmp/zarn-locale-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    Directory = pattern;
    const std::string command =
        "localedef -i ru_RU -f UTF-8 '" + Directory + "/ru_RU.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    setenv("LOCPATH", Directory.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr) Name = "ru_RU.UTF-8 (compiled)";
  }
  ~TCommaLocale() {
    // The C numeric locale is restored even when no comma locale was set, so later tests see the
    // dot again.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    // Only the directory made above, by its absolute path.
    if (Directory.rfind("/tmp/zarn-locale-", 0) == 0) std::filesystem::remove_all(Directory);
  }
  std::string Name;  // empty: none to be had

 private:
  // The directory stays empty unless mkdtemp succeeded, and an empty path never matches the prefix
  // the destructor checks before removing anything.
  std::string Directory;
};

TEST(FormatFixed, TheNumericLocaleGivesTheSeparator) {
  // No locale set: the C locale's dot.
  EXPECT_EQ(DecimalSeparator(), '.');
  EXPECT_EQ(FormatFixed(2.5, 1), "2.5");
  {
    TCommaLocale comma;
    // GTEST_SKIP returns from the test body; the locale object's destructor still runs and
    // restores the C locale.
    if (comma.Name.empty()) GTEST_SKIP() << "no locale with a decimal comma can be had on this host";
    EXPECT_EQ(DecimalSeparator(), ',') << comma.Name;
    EXPECT_EQ(FormatFixed(-5.5, 2), "-5,50");
    EXPECT_EQ(FormatFixed(7.0, 0), "7");
  }
  EXPECT_EQ(DecimalSeparator(), '.');
}

// --- Server time texts and names, through the client library's double -------------

class LinkedTelemetry : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    // Handle 3 appears as the first recorded argument of each library call made by these tests.
    ServerHandle = 3;
  }
};

TEST_F(LinkedTelemetry, UtimeText) {
  // A zero time gives an empty text without calling Utime2Str.
  EXPECT_EQ(UtimeText(0), "");
  EXPECT_EQ(Dxl.CallCount("Utime2Str"), 0u);  // no time, no call
  // The days since 1970 times 86400, plus 10 h 37 min 5 s in seconds.
  const uint32_t time = static_cast<uint32_t>(DaysFromCivil(2024, 3, 15) * 86400 + 10 * 3600 + 37 * 60 + 5);
  EXPECT_EQ(UtimeText(time), "15.03.2024 10:37:05");
  EXPECT_EQ(UtimeText(1), "01.01.1970 00:00:01");
  // The largest 32-bit time still formats.
  EXPECT_EQ(UtimeText(0xFFFFFFFFu), "07.02.2106 06:28:15");
  EXPECT_EQ(Dxl.CallCount("Utime2Str"), 3u);
}

TEST_F(LinkedTelemetry, LookupObjectNameUnderTheLock) {
  Dxl.Script.GetObjectName = [](int32_t, uint16_t kind, uint16_t, uint16_t, uint16_t point, char* buffer,
                                int32_t size) -> int32_t {
    if (point == 1) return 0;  // unknown object: buffer untouched
    if (point == 2) {          // a name of the whole buffer, without a terminator
      std::memset(buffer, 'n', static_cast<std::size_t>(size));
      return size;
    }
    const std::string name = Utf8ToAnsi(kind == kObjectTi ? " Ток фазы А " : "Выключатель");
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int32_t>(name.size());
  };
  // A result of 0 leaves the name empty.
  EXPECT_EQ(LookupObjectName(kObjectTs, {1, 2, 1}), "");
  // When the library fills all 260 bytes without a terminator, exactly those 260 bytes come back
  // and nothing past the buffer is read.
  EXPECT_EQ(LookupObjectName(kObjectTs, {1, 2, 2}), std::string(260, 'n'));
  EXPECT_EQ(AnsiToUtf8(LookupObjectName(kObjectTi, {1, 2, 3})), " Ток фазы А ");  // untrimmed
  EXPECT_EQ(AnsiToUtf8(LookupObjectName(kObjectTs, {4, 5, 6})), "Выключатель");

  const auto calls = Dxl.Calls("dxlGetObjectName");
  ASSERT_EQ(calls.size(), 4u);
  // The third call is the TI lookup at 1:2:3, with the buffer size of 260.
  EXPECT_EQ(calls[2].Ints, (std::vector<int64_t>{3, kObjectTi, 1, 2, 3, 260}));  // handle, kind, address, size
  // Each of the four calls ran while the server lock was held.
  for (const TDxlCall& call : calls) EXPECT_TRUE(call.LockHeld);
}

TEST_F(LinkedTelemetry, LookupObjectNameReleasesTheLockWhenTheCallFails) {
  Dxl.Script.GetObjectName = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t, char*, int32_t) -> int32_t {
    throw std::runtime_error("broken link");
  };
  EXPECT_THROW(LookupObjectName(kObjectTs, {1, 1, 1}), std::runtime_error);
  // The exception escapes LookupObjectName, and the lock is released as the stack unwinds.
  EXPECT_FALSE(ServerLock.HeldByThisThread());

  Dxl.Script.GetObjectName = nullptr;
  Dxl.SetLinkUp(false);
  // With the script cleared and the link marked down, the lookup gives an empty name instead of
  // throwing.
  EXPECT_EQ(LookupObjectName(kObjectTs, {1, 1, 1}), "");
}

}  // namespace
}  // namespace zarn::test
