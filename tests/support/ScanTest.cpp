// The formatted scanner: conversions, widths, sets, results and end of input.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/CodePage.h"
#include "support/UScan.h"

using namespace zarn;

namespace {

constexpr int32_t kUntouched = 777777;

struct TIntCase {
  const char* Input;
  const char* Format;
  int Result;
  std::vector<int32_t> Values;  // expected targets; the rest stay untouched
};

class ScanIntegers : public ::testing::TestWithParam<TIntCase> {};

TEST_P(ScanIntegers, StoresAndCounts) {
  const TIntCase& c = GetParam();
  int32_t v[7];
  for (int32_t& x : v) x = kUntouched;
  const int result = ScanText(c.Input, c.Format, {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]});
  EXPECT_EQ(result, c.Result) << '"' << c.Input << "\" with \"" << c.Format << '"';
  for (std::size_t i = 0; i < 7; ++i) {
    const int32_t expected = i < c.Values.size() ? c.Values[i] : kUntouched;
    EXPECT_EQ(v[i], expected) << "target " << i << " of \"" << c.Input << "\" with \"" << c.Format << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanIntegers,
    ::testing::Values(
        // addresses and event times as the system reads them
        TIntCase{"1:2:3", "%d:%d:%d", 3, {1, 2, 3}},
        TIntCase{"1:2", "%d:%d:%d", 2, {1, 2}},
        TIntCase{"1.2.3", "%d:%d:%d", 1, {1}},
        TIntCase{"#TC1:2:3", "#TC%d:%d:%d", 3, {1, 2, 3}},
        TIntCase{"#TT1:2:3", "#TC%d:%d:%d", 0, {}},
        TIntCase{"#tc1:2:3", "#TC%d:%d:%d", 0, {}},  // literals are case-sensitive
        TIntCase{"12.03.2024 13:45:09.120", "%d.%d.%d %d:%d:%d.%d", 7, {12, 3, 2024, 13, 45, 9, 120}},
        // bases and prefixes
        TIntCase{"  -0x1F", "%x", 1, {-31}},
        TIntCase{"ABCdef", "%x", 1, {0xABCDEF}},
        TIntCase{"FFFFFFFF", "%x", 1, {-1}},
        TIntCase{"010", "%i", 1, {8}},
        TIntCase{"010", "%d", 1, {10}},
        TIntCase{"0x1f", "%i", 1, {31}},
        TIntCase{"-010", "%i", 1, {-8}},
        TIntCase{"19", "%i", 1, {19}},
        TIntCase{"0", "%i", 1, {0}},
        TIntCase{"777", "%o", 1, {511}},
        TIntCase{"789", "%o%d", 2, {7, 89}},
        TIntCase{"ff", "%p", 1, {255}},
        TIntCase{"0x10", "%p", 1, {0}},  // %p takes no prefix: stops at x
        TIntCase{"+7", "%u", 1, {7}},
        TIntCase{"-7", "%u", 1, {-7}},
        TIntCase{"1 2", "%D %X", 2, {1, 2}},  // conversion letters ignore case
        // wrap-around in 32 bits
        TIntCase{"4294967297", "%d", 1, {1}},
        TIntCase{"2147483648", "%d", 1, {INT32_MIN}},
        TIntCase{"100000000F", "%x", 1, {15}},
        // widths count the sign; an explicit 0 stops the scan
        TIntCase{"12345", "%3d%d", 2, {123, 45}},
        TIntCase{"-12345", "%3d%d", 2, {-12, 345}},
        TIntCase{"-5", "%1d", 0, {}},
        TIntCase{"   12", "%1d%d", 2, {1, 2}},
        TIntCase{"0x1F", "%2x%d", 2, {0, 1}},  // "0x" fills the width
        TIntCase{"0x1F", "%3x", 1, {1}},
        TIntCase{"12", "%0d", 0, {}},
        TIntCase{"1 2", "%d %0d", 1, {1}},
        // suppression, literals, white space
        TIntCase{"5:6", "%*d:%d", 1, {6}},
        TIntCase{"  12  :  3", "%d : %d", 2, {12, 3}},
        TIntCase{"12:3", "%d : %d", 2, {12, 3}},
        TIntCase{"12 3", "%d%d", 2, {12, 3}},
        TIntCase{"12\t\r\n3", "%d\n%d", 2, {12, 3}},
        TIntCase{"50%7", "%d%%%d", 2, {50, 7}},
        TIntCase{"50 % 7", "%d%%%d", 2, {50, 7}},
        TIntCase{"50x7", "%d%%%d", 1, {50}},
        TIntCase{"x1", "y%d", 0, {}},
        TIntCase{"-x", "%d", 0, {}},
        TIntCase{"abc", "%d", 0, {}},
        TIntCase{"", "%d", 0, {}},
        TIntCase{"12", "%", 0, {}},
        // %n: consumed so far, not counted; after the end only a directly
        // following %n is carried out
        TIntCase{"42", "%d%n", 1, {42, 2}},
        TIntCase{"", "%n", 0, {0}},
        TIntCase{"  42", "%n%d", 1, {0, 42}},
        TIntCase{"42  x", "%d %n", 1, {42, 4}},
        TIntCase{"1:2", "%d:%d%n", 2, {1, 2, 3}},
        TIntCase{"1:2", "%d:%d:%n", 2, {1, 2}},
        TIntCase{"1:2", "%d:%d %n", 2, {1, 2}},
        TIntCase{"5:6", "%*d:%*d%n", 0, {3}},
        TIntCase{"5", "%d%*n", 1, {5}}));

TEST(Scan, AbsentInputOrFormatGivesMinusOne) {
  int32_t v = kUntouched;
  int consumed = 99;
  EXPECT_EQ(ScanText(nullptr, "%d", {&v}), -1);
  EXPECT_EQ(ScanText("1", nullptr, {&v}), -1);
  EXPECT_EQ(ScanBuffer(nullptr, "%d", {&v}, &consumed), -1);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(v, kUntouched);
  EXPECT_EQ(ScanText("", "", {}), 0);  // empty texts are not absent
}

TEST(Scan, TooFewTargetsGivesMinusTwoAndKeepsStoredFields) {
  int32_t a = kUntouched;
  EXPECT_EQ(ScanText("1 2", "%d %d", {&a}), -2);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(ScanText("1", "%d", {}), -2);
  // a %n after the end of the input also needs its target
  a = kUntouched;
  EXPECT_EQ(ScanText("42", "%d%n", {&a}), -2);
  EXPECT_EQ(a, 42);
  // suppressed and literal conversions take no target
  EXPECT_EQ(ScanText("1 50%", "%*d %d%%", {&a}), 1);
  EXPECT_EQ(a, 50);
  EXPECT_EQ(ScanText("%", "%%", {}), 0);
}

TEST(Scan, NullTargetTakesItsPlaceButStoresNothing) {
  int32_t b = kUntouched;
  EXPECT_EQ(ScanText("1 2", "%d %d", {nullptr, &b}), 1);
  EXPECT_EQ(b, 2);
}

TEST(Scan, ConsumedCountIsReportedAlsoAfterAnEarlyStop) {
  int32_t a = 0, b = 0, c = 0;
  int consumed = -1;
  EXPECT_EQ(ScanBuffer("1:2x", "%d:%d:%d", {&a, &b, &c}, &consumed), 2);
  EXPECT_EQ(consumed, 3);  // the mismatching x is given back
  EXPECT_EQ(ScanBuffer("  77 rest", "%d", {&a}, &consumed), 1);
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(ScanBuffer("abc", "abc", {}, &consumed), 0);
  EXPECT_EQ(consumed, 3);
}

TEST(Scan, HalfSizeIntegersWriteSixteenBits) {
  struct {
    int16_t Value;
    int16_t Guard;
  } slots[2];
  for (auto& s : slots) s = {-1, 0x5A5A};
  EXPECT_EQ(ScanText("70000 -2", "%hd %hi%hn", {&slots[0].Value, &slots[1].Value, &slots[1].Guard}), 2);
  EXPECT_EQ(slots[0].Value, static_cast<int16_t>(70000 - 65536));
  EXPECT_EQ(slots[0].Guard, 0x5A5A);
  EXPECT_EQ(slots[1].Value, -2);
  EXPECT_EQ(slots[1].Guard, 8);  // %hn
  // %p is always 32-bit
  int32_t p = 0;
  EXPECT_EQ(ScanText("12345678", "%hp", {&p}), 1);
  EXPECT_EQ(p, 0x12345678);
}

struct TTextCase {
  const char* Input;
  const char* Format;
  int Result;
  std::vector<std::string> Values;  // expected targets; the rest stay untouched
};

class ScanTexts : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ScanTexts, StoresAndCounts) {
  const TTextCase& c = GetParam();
  std::string a = "<untouched>", b = "<untouched>";
  EXPECT_EQ(ScanText(c.Input, c.Format, {&a, &b}), c.Result) << '"' << c.Input << "\" with \"" << c.Format << '"';
  std::vector<std::string> expected = c.Values;
  expected.resize(2, "<untouched>");
  EXPECT_EQ(a, expected[0]) << c.Format;
  EXPECT_EQ(b, expected[1]) << c.Format;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanTexts,
    ::testing::Values(
        // command-line options and markers
        TTextCase{"/server=host", "/server=%s", 1, {"host"}},
        TTextCase{"/pipe=X", "/server=%s", 0, {}},
        TTextCase{"/server=", "/server=%s", 0, {}},
        TTextCase{"/webclient=C:\\Web Client\\app\r\n", "/webclient=%[^\r]", 1, {"C:\\Web Client\\app"}},
        TTextCase{"$V=12.5 tail", "$V=%s", 1, {"12.5"}},
        TTextCase{"hello \t world", "%s %s", 2, {"hello", "world"}},
        TTextCase{"a\vb", "%s%s", 1, {"a"}},  // VT ends a run but is no white space
        TTextCase{"hello", "%3s%s", 2, {"hel", "lo"}},
        // alias lines
        TTextCase{"abc|def", "%[^|]|%[^|]", 2, {"abc", "def"}},
        TTextCase{"|def", "%[^|]|%[^|]", 0, {}},
        TTextCase{"abc|", "%[^|]|%[^|]", 1, {"abc"}},
        TTextCase{"abc", "%[^|]|%[^|]", 1, {"abc"}},
        TTextCase{" a b|c", "%[^|]|%[^|]", 2, {" a b", "c"}},  // %[ keeps white space
        // set syntax
        TTextCase{"abc]d", "%[]abc]%s", 2, {"abc]", "d"}},
        TTextCase{"a]x", "%[^]]]%s", 2, {"a", "x"}},
        TTextCase{"]x", "%[^]]", 0, {}},
        TTextCase{"zyx-w", "%[z-x]%s", 2, {"zyx", "-w"}},      // range ends in either order
        TTextCase{"a-b", "%[-a]%s", 2, {"a-", "b"}},           // '-' first is a member
        TTextCase{"a-b", "%[a-]%s", 2, {"a-", "b"}},           // '-' last is a member
        TTextCase{"ab-ecd", "%[a-c-e]%s", 2, {"ab-ec", "d"}},  // '-' after a range
        TTextCase{"xyzabc", "%[^a-c]%s", 2, {"xyz", "abc"}},
        TTextCase{"abcdef", "%2[a-z]%s", 2, {"ab", "cdef"}},
        TTextCase{"abc", "%[abc", 0, {}},  // unterminated set stops the scan
        TTextCase{"abc", "%*[a-b]%s", 1, {"c"}},
        TTextCase{"x", "%0s", 0, {}}));

TEST(Scan, ByteFFIsAnOrdinaryCharacter) {
  // "я" is 0xFF in Windows-1251; it must neither end the scan nor match the end.
  std::string a, b;
  EXPECT_EQ(ScanText("яблоко|груша"_w, "%[^|]|%[^|]", {&a, &b}), 2);
  EXPECT_EQ(a, std::string("яблоко"_w));
  EXPECT_EQ(b, std::string("груша"_w));
  EXPECT_EQ(ScanText("моя схема"_w, "%s %s", {&a, &b}), 2);
  EXPECT_EQ(a, std::string("моя"_w));
  EXPECT_EQ(b, std::string("схема"_w));
  int32_t n = 0;
  EXPECT_EQ(ScanText("я"_w, "я%n"_w, {&n}), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ScanText("", "я"_w, {}), 0);
  EXPECT_EQ(ScanText("ая"_w, "%[а-я]%n"_w, {&a, &n}), 1);
  EXPECT_EQ(a, std::string("ая"_w));
  EXPECT_EQ(n, 2);
}

TEST(Scan, CharactersKeepWhiteSpaceAndWriteNoTerminator) {
  char buf[6];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(ScanText("abcdef", "%3c", {buf}), 1);
  EXPECT_EQ(std::string(buf, 6), "abcZZZ");

  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(ScanText(" x", "%c", {buf}), 1);
  EXPECT_EQ(std::string(buf, 2), " Z");

  // the input ends first: what was there is stored, nothing beyond it
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(ScanText("ab", "%5c", {buf}), 1);
  EXPECT_EQ(std::string(buf, 6), "abZZZZ");

  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(ScanText("", "%c", {buf}), 0);
  EXPECT_EQ(buf[0], 'Z');

  int32_t a = 0, b = 0;
  EXPECT_EQ(ScanText("1 2", "%d%c%d", {&a, buf, &b}), 3);
  EXPECT_EQ(buf[0], ' ');
  EXPECT_EQ(b, 2);
}

TEST(Scan, LongTextRunsAreTakenWhole) {
  const std::string input(5000, 'q');
  std::string a;
  int32_t n = 0;
  EXPECT_EQ(ScanText(input.c_str(), "%s%n", {&a, &n}), 1);
  EXPECT_EQ(a, input);
  EXPECT_EQ(n, 5000);
}

struct TFloatCase {
  const char* Input;
  const char* Format;
  int Result;
  std::vector<double> Values;  // expected targets; the rest stay untouched
};

class ScanFloats : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(ScanFloats, StoresAndCounts) {
  const TFloatCase& c = GetParam();
  double a = -999, b = -999;
  EXPECT_EQ(ScanText(c.Input, c.Format, {&a, &b}), c.Result) << '"' << c.Input << "\" with \"" << c.Format << '"';
  std::vector<double> expected = c.Values;
  expected.resize(2, -999);
  EXPECT_DOUBLE_EQ(a, expected[0]) << c.Input;
  EXPECT_DOUBLE_EQ(b, expected[1]) << c.Input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanFloats,
    ::testing::Values(TFloatCase{"3.25", "%f", 1, {3.25}},
                      TFloatCase{"-1.5e3", "%e", 1, {-1500}},
                      TFloatCase{"  +2.5E-1x", "%g", 1, {0.25}},
                      TFloatCase{".5 7", "%f %f", 2, {0.5, 7}},
                      TFloatCase{"1234567", "%4f%f", 2, {1234, 567}},
                      TFloatCase{"-1.5", "%2f%f", 2, {-1, 0.5}},
                      TFloatCase{"1e;", "%f;", 1, {1}},
                      TFloatCase{"2.5E+", "%F", 1, {2.5}},
                      TFloatCase{".", "%f", 0, {}},
                      TFloatCase{"e5", "%f", 0, {}},
                      TFloatCase{"-", "%f", 0, {}},
                      TFloatCase{"1,5", "%f,%f", 2, {1, 5}},  // C locale: ',' is no separator
                      TFloatCase{"1,234", "%m", 1, {1}},      // C locale has no thousands separator
                      TFloatCase{"5", "%*f%f", 0, {}}));

// Floats follow the decimal separator of the numeric locale, and %m drops its
// thousands separator. Needs a German locale; skipped where none is installed.
TEST(Scan, FloatsFollowTheNumericLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE.ISO-8859-1"};
  bool found = false;
  for (const char* name : names)
    if (std::setlocale(LC_NUMERIC, name)) {
      found = true;
      break;
    }
  if (!found) GTEST_SKIP() << "no German locale installed";
  double a = 0, b = 0;
  int32_t n = 0;
  const int withSeparators = ScanText("1.234.567,5 2,25", "%m %f%n", {&a, &b, &n});
  const int withPoint = ScanText("1.5", "%f", {&b});
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(withSeparators, 2);
  EXPECT_DOUBLE_EQ(a, 1234567.5);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(withPoint, 1);
  EXPECT_DOUBLE_EQ(b, 1.0);  // the point is no separator there
}

TEST(Scan, FloatFieldsStopAtFiftyCharacters) {
  const std::string input(60, '1');
  double a = 0;
  int32_t n = 0;
  EXPECT_EQ(ScanText(input.c_str(), "%f%n", {&a, &n}), 1);
  EXPECT_EQ(n, 50);
  EXPECT_EQ(ScanText(input.c_str(), "%100f%n", {&a, &n}), 1);
  EXPECT_EQ(n, 50);
  EXPECT_EQ(ScanText(input.c_str(), "%40f%n", {&a, &n}), 1);
  EXPECT_EQ(n, 40);
}

TEST(Scan, LargeSizeStoresLongDouble) {
  long double x = 0;
  EXPECT_EQ(ScanText("0.1", "%Lf", {&x}), 1);
  EXPECT_EQ(x, 0.1L);
  double d = 0;
  EXPECT_EQ(ScanText("0.1", "%lf", {&d}), 1);  // l changes nothing
  EXPECT_EQ(d, 0.1);
}

// Random inputs against the formats of the system, each input in a heap
// block of exactly its size so that a read past its end is caught under the
// sanitizers; the consumed count never passes the end either.
TEST(Scan, RandomInputsStayInsideTheirText) {
  const char* intFormats[] = {"%d:%d:%d", "%d.%d.%d %d:%d:%d.%d", "#TC%d:%d:%d", "%3i%2x%o%*p%hd%n", "%u%%%d"};
  const char* textFormats[] = {"%[^|]|%[^|]", "/server=%s", "%[]a-z-]%2c", "%3s %[^\r]", "%*[^-]-%s"};
  const char alphabet[] = "0123456789:.|-+xX# \t\r\nabcfFT/=]%\xFF\x80";
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = random() % 24;
    auto input = std::make_unique<char[]>(length + 1);
    for (std::size_t i = 0; i < length; ++i) input[i] = alphabet[random() % (sizeof alphabet - 1)];
    input[length] = '\0';
    int consumed = -1;
    int32_t v[7] = {};
    const char* intFormat = intFormats[round % 5];
    const int r1 = ScanBuffer(input.get(), intFormat, {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]}, &consumed);
    EXPECT_GE(r1, 0);
    EXPECT_LE(static_cast<std::size_t>(consumed), length);
    std::string a, b;
    char chars[2];
    const char* textFormat = textFormats[round % 5];
    void* second = textFormat[2] == ']' ? static_cast<void*>(chars) : static_cast<void*>(&b);
    const int r2 = ScanBuffer(input.get(), textFormat, {&a, second}, &consumed);
    EXPECT_GE(r2, 0);
    EXPECT_LE(static_cast<std::size_t>(consumed), length);
    double d[2];
    const int r3 = ScanBuffer(input.get(), "%f%3e", {&d[0], &d[1]}, &consumed);
    EXPECT_GE(r3, 0);
    EXPECT_LE(static_cast<std::size_t>(consumed), length);
  }
}

// The direct reader of "%d<sep>%d<sep>%d" gives what the scanner gives with
// that format: the count and every field, on chosen and on random texts.
void ExpectSameAsScanner(std::string_view input, char separator) {
  const std::string format = std::string("%d") + separator + "%d" + separator + "%d";
  const std::string terminated(input);
  int32_t expected[3] = {kUntouched, kUntouched, kUntouched};
  int32_t got[3] = {kUntouched, kUntouched, kUntouched};
  const int want = ScanText(terminated.c_str(), format.c_str(), {&expected[0], &expected[1], &expected[2]});
  EXPECT_EQ(ScanSeparatedIntegers(input, separator, 3, got), want) << '"' << terminated << "\" with " << format;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i << " of \"" << terminated << '"';
}

TEST(Scan, SeparatedIntegersReadLikeTheFormat) {
  const char* inputs[] = {
      "5:12:7", "5:12:7junk", " 5: 12:\t7", "5 :12:7", "+5:-12:7", "-:1:2", "5:12", "5:12:", "5::7", ":5:12:7",
      "", "   ", "4294967297:1:1", "99999999999:2:3", "1.2.3", "1:2.3", "5:12:7:9", "\xFF" "5:1:1", "5:1:1\xFF",
      "5\n:1:1", "\r\n5:1:1", "0:0:0", "--5:1:1", "5:+:1"};
  for (const char* input : inputs) {
    ExpectSameAsScanner(input, ':');
    ExpectSameAsScanner(input, '.');
  }
  int32_t fields[3] = {kUntouched, kUntouched, kUntouched};
  // The text ends at its first NUL, as a terminated text does.
  EXPECT_EQ(ScanSeparatedIntegers(std::string_view("5:1\0:7", 6), ':', 3, fields), 2);
  EXPECT_EQ(fields[2], kUntouched);

  std::mt19937 random(2024);
  const char alphabet[] = "0123456789:.+- \t\na";
  for (int round = 0; round < 20000; ++round) {
    std::string input(random() % 14, ' ');
    for (char& c : input) c = alphabet[random() % (sizeof alphabet - 1)];
    ExpectSameAsScanner(input, round % 2 ? ':' : '.');
  }
}

}  // namespace
