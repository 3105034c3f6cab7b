// Code pages: Windows-1251 and 866 tables, UTF-8 decoding of bad input,
// and the 8-bit lower-casing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CodePage.h"

using namespace zarn;

namespace {

// Builds a 256-byte string holding every byte value in order, NUL included, so the conversions are
// tested over the whole 8-bit range.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// Each byte must widen to exactly one UTF-16 unit that matches the single-character conversion. It
// must also come back unchanged through both UTF-16 and UTF-8.
TEST(CodePage, EveryAnsiByteSurvivesWideAndUtf8RoundTrips) {
  const std::string all = AllBytes();
  const std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(wide[b], AnsiToWideChar(static_cast<unsigned char>(b))) << "byte " << b;
  EXPECT_EQ(WideToAnsi(wide), all);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf8ToWide(AnsiToUtf8(all)), wide);
}

TEST(CodePage, KnownCharactersConvert) {
  EXPECT_EQ(AnsiToWide("Жук №5"_w), u"Жук №5");
  EXPECT_EQ(AnsiToUtf8("Ёлка €"_w), "Ёлка €");
  EXPECT_EQ(Utf8ToAnsi("Ёлка €"), std::string("Ёлка €"_w));
  EXPECT_EQ(WideToAnsi(u"Цех «А»"), std::string("Цех «А»"_w));
  // characters that Windows-1251 lacks become the default character, a
  // character outside the BMP once
  EXPECT_EQ(WideToAnsi(u"a\u4E2Db\U0001F600c"), "a?b?c");
  // A single multi-byte UTF-8 sequence for a character without a Windows-1251 form gives a single
  // "?", not one per byte.
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");
}

// Name only serves as the suffix of the generated test name, through the lambda at the
// instantiation.
struct TUtf8Case {
  const char* Name;
  std::string Utf8;
  std::u16string Wide;
};

class Utf8Decoding : public ::testing::TestWithParam<TUtf8Case> {};

// The table shows that overlong, surrogate and out-of-range forms give one replacement per byte. A
// truncated sequence gives one replacement for its whole prefix, and the byte that cuts it short
// is then decoded on its own.
TEST_P(Utf8Decoding, GivesReplacementForEachBadPart) {
  EXPECT_EQ(Utf8ToWide(GetParam().Utf8), GetParam().Wide);
}

// The one validator and the decoder agree on every case: a text is valid
// exactly when decoding and encoding again gives it back unchanged.
TEST_P(Utf8Decoding, ValidatorAgreesWithTheDecoder) {
  // A text counts as valid exactly when decoding and encoding again returns it byte for byte.
  // "ValidReplacementChar" shows that a genuine U+FFFD still counts as valid.
  const std::string& utf8 = GetParam().Utf8;
  EXPECT_EQ(IsValidUtf8(utf8), WideToUtf8(Utf8ToWide(utf8)) == utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(
        TUtf8Case{"LoneContinuation", "\x80", u"\uFFFD"},
        TUtf8Case{"TwoContinuations", "a\x80\xBF" "b", u"a\uFFFD\uFFFDb"},
        TUtf8Case{"OverlongSlash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        TUtf8Case{"OverlongC1", "\xC1\xBF", u"\uFFFD\uFFFD"},
        TUtf8Case{"OverlongThree", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        TUtf8Case{"OverlongFour", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        TUtf8Case{"EncodedHighSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        TUtf8Case{"EncodedLowSurrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        TUtf8Case{"AboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        TUtf8Case{"FiveByteForm", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        TUtf8Case{"BytesFEandFF", "\xFE\xFF", u"\uFFFD\uFFFD"},
        TUtf8Case{"TruncatedAtEnd", "\xE2\x82", u"\uFFFD"},
        TUtf8Case{"TruncatedFour", "x\xF0\x9F\x98", u"x\uFFFD"},
        TUtf8Case{"TruncatedBeforeAscii", "\xE2\x82" "A", u"\uFFFDA"},
        TUtf8Case{"TruncatedBeforeLead", "\xD0\xD0\x9F", u"\uFFFD\u041F"},
        TUtf8Case{"LeadAtEnd", "ok\xD0", u"ok\uFFFD"},
        TUtf8Case{"Valid", "A\xC3\xA9\xE2\x82\xAC", u"A\u00E9\u20AC"},
        TUtf8Case{"ValidReplacementChar", "\xEF\xBF\xBD", u"\uFFFD"},
        TUtf8Case{"ValidEdgeScalars", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", u"\uD7FF\uE000\U0010FFFF"},
        TUtf8Case{"AstralPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        TUtf8Case{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.Name); });

// Only a high surrogate directly followed by a low one combines into four bytes. Any other
// surrogate, including the two units of a reversed pair, becomes the three-byte U+FFFD form. The
// last check covers the edges between the one-, two- and three-byte encodings.
TEST(CodePage, WideToUtf8CombinesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::u16string{0xDC00, u'A'}), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(WideToUtf8(std::u16string{0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::u16string{0xD83D, u'x', 0xDE00}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(u"\u007F\u0080\u07FF\u0800\uFFFF"), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

// Byte '?' is skipped because it maps to itself and could not be told apart from a missing
// counterpart. Every other byte either maps to '?' and is collected, or must map back to itself
// through the opposite table.
TEST(CodePage, OemAndAnsiMapEveryCommonCharacterBothWays) {
  const std::string all = AllBytes();
  const std::string fromOem = OemToAnsi(all);
  const std::string fromAnsi = AnsiToOem(all);
  std::vector<int> oemWithout, ansiWithout;
  for (int b = 0; b < 256; ++b) {
    if (b == '?') continue;
    const auto a = static_cast<unsigned char>(fromOem[b]);
    if (a == '?')
      oemWithout.push_back(b);
    else
      EXPECT_EQ(static_cast<unsigned char>(AnsiToOem(std::string(1, static_cast<char>(a)))[0]), b) << b;
    const auto o = static_cast<unsigned char>(fromAnsi[b]);
    if (o == '?')
      ansiWithout.push_back(b);
    else
      EXPECT_EQ(static_cast<unsigned char>(OemToAnsi(std::string(1, static_cast<char>(o)))[0]), b) << b;
  }
  // 866 lacks nothing below 0x80; its shades and box drawing (0xB0..0xDF)
  // and ∙ √ ■ have no Windows-1251 counterpart.
  std::vector<int> expectedOem;
  for (int b = 0xB0; b <= 0xDF; ++b) expectedOem.push_back(b);
  expectedOem.insert(expectedOem.end(), {0xF9, 0xFB, 0xFE});
  EXPECT_EQ(oemWithout, expectedOem);
  // Only the count of Windows-1251 bytes without a 866 form is pinned, and every one of them lies
  // at or above 0x80.
  EXPECT_EQ(ansiWithout.size(), 51u);
  for (int b : ansiWithout) EXPECT_GE(b, 0x80);
}

TEST(CodePage, OemKnownTexts) {
  EXPECT_EQ(AnsiToOem("Привет, Ёжик №7!"_w), "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xA6\xA8\xAA \xFC" "7!");
  EXPECT_EQ(OemToAnsi("\x80\x9F\xA0\xAF\xE0\xEF\xF1\xF8\xFA\xFF"), std::string("АЯапряё°·"_w) + "\xA0");
  // Box-drawing bytes have no Windows-1251 counterpart, so each becomes '?'.
  EXPECT_EQ(OemToAnsi("\xC9\xCD\xBB"), "???");
  EXPECT_EQ(AnsiToOem("€‰"_w), "??");
}

// Every capital of Windows-1251 (Latin and Cyrillic) lowers to its small
// form; every other byte stays as it is.
TEST(CodePage, AnsiLowerLowersEveryCapitalAndNothingElse) {
  // The expected result is built from Unicode rules rather than from a byte table. Latin A-Z and
  // Cyrillic 0x0410..0x042F add 0x20, the 0x0400..0x040F block adds 0x50, and 0x0490 maps to
  // 0x0491.
  int capitals = 0;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char16_t u = AnsiToWideChar(static_cast<unsigned char>(b));
    char16_t expected = u;
    if (u >= u'A' && u <= u'Z') expected = u + 0x20;
    if (u >= 0x0410 && u <= 0x042F) expected = u + 0x20;
    if (u >= 0x0400 && u <= 0x040F) expected = u + 0x50;
    if (u == 0x0490) expected = 0x0491;
    if (expected != u) ++capitals;
    EXPECT_EQ(AnsiToWideChar(static_cast<unsigned char>(AnsiLower(c))), expected) << "byte " << b;
  }
  // There are 26 Latin and 32 basic Cyrillic capitals. The remaining 15 come from the
  // 0x0400..0x040F block and 0x0490 as they occur in Windows-1251.
  EXPECT_EQ(capitals, 26 + 32 + 15);
  EXPECT_EQ(AnsiLowerText("СХЕМА ТП-1 ЁЖ Abc"_w), std::string("схема тп-1 ёж abc"_w));
  // AsciiLowerText lowers only Latin letters and leaves Cyrillic capitals unchanged.
  EXPECT_EQ(AsciiLowerText("СХЕМА Abc"_w), std::string("СХЕМА abc"_w));
}

}  // namespace
