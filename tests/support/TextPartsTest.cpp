// The shared text mechanisms: hexadecimal digits, the two line rules side by
// side (they differ only at a CR that is not followed by LF), the ".." guard
// and the UTF-8 sequence lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CodePage.h"
#include "support/TextParts.h"

using namespace zarn;

namespace {

using TLines = std::vector<std::string>;

struct TLineCase {
  const char* Name;
  std::string Text;
  TLines AnyBreak, AtLf;
};

}  // namespace

TEST(TextParts, HexDigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  // Each of the 22 digits is checked against the value at the same index, so upper- and lower-case
  // letters must both give 10 to 15.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
  // The characters just outside the digit and letter ranges, NUL, and values at or above 0xFF must
  // all give -1, so only ASCII hex digits count.
  for (char32_t c : {U'g', U'G', U'/', U':', U'@', U'`', U' ', U'\0', U'\xFF', U'\x430', U'\xFF10'})
    EXPECT_EQ(HexDigitValue(c), -1) << static_cast<uint32_t>(c);
}

TEST(TextParts, LineRulesSideBySide) {
  const TLineCase cases[] = {
      {"empty", "", {}, {}},
      {"one line, no break", "a", {"a"}, {"a"}},
      {"final break adds nothing", "a\n", {"a"}, {"a"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
      {"empty lines kept", "a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
      {"lone CR inside", "a\rb\nc", {"a", "b", "c"}, {"a\rb", "c"}},
      {"CR at the end of the text", "a\r", {"a"}, {"a"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}, {"a\r", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}, {"a", "\rb"}},
      {"bytes kept", std::string("\xC0\0z", 3), {std::string("\xC0\0z", 3)}, {std::string("\xC0\0z", 3)}},
  };
  // In both rules a final break adds no trailing empty line, empty lines between breaks are kept,
  // and bytes such as NUL pass through unchanged.
  for (const TLineCase& c : cases) {
    EXPECT_EQ(SplitLinesAtAnyBreak(c.Text), c.AnyBreak) << c.Name;
    EXPECT_EQ(SplitLinesAtLf(c.Text), c.AtLf) << c.Name;
  }
}

TEST(TextParts, DotDotPartsAreFoundWherever) {
  // ".." counts only as a whole part between slashes or the ends of the text, including after a
  // doubled slash.
  for (const char* path : {"..", "../a", "a/..", "a/../b", "/..", "a//../b"}) EXPECT_TRUE(HasDotDotPart(path)) << path;
  // Dots inside a longer name and a single dot are not "..", and a backslash does not separate
  // parts, so only '/' does.
  for (const char* path : {"", "a", "/a/b", "...", "..a", "a..", "a/.../b", ".", "a/./b", "a\\..\\b"})
    EXPECT_FALSE(HasDotDotPart(path)) << path;
}

TEST(TextParts, Utf8SequenceLengths) {
  const std::string text = "A\xD0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80\xC0\xAF\xE2\x82";
  const std::size_t expected[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  // By the table, a length is given only at the first byte of a complete sequence; continuation
  // bytes and the last four bytes give 0.
  for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(Utf8SequenceLength(text, i), expected[i]) << "at " << i;
  // The position just past the text also gives 0 instead of reading beyond the end.
  EXPECT_EQ(Utf8SequenceLength(text, text.size()), 0u);
}
