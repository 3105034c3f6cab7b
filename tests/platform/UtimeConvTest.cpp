// Server time value <-> "DD.MM.YYYY hh:mm:ss": the conversion both client
// libraries export as Utime2Str and String2Utime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/UtimeConv.h"

using namespace zarn;

namespace {

// Each pair is checked in both directions, including the leap-year edges and the last 32-bit
// value.
TEST(UtimeConv, FormatsAndParsesKnownTimes) {
  struct Case {
    uint32_t Value;
    const char* Text;
  };
  const std::vector<Case> cases = {
      {0, "01.01.1970 00:00:00"},
      {951782400, "29.02.2000 00:00:00"},          // leap day of a century leap year
      {1710496800, "15.03.2024 10:00:00"},
      {4107542399u, "28.02.2100 23:59:59"},        // 2100 is no leap year
      {4107542400u, "01.03.2100 00:00:00"},
      {4294967295u, "07.02.2106 06:28:15"},        // the last value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatUtime(c.Value), c.Text) << c.Value;
    EXPECT_EQ(ParseUtime(c.Text), c.Value) << c.Text;
  }
  // The counter is 64-bit so the loop ends once it passes 0xFFFFFFFF; a 32-bit counter would wrap
  // and never leave the loop.
  for (uint64_t value = 0; value <= 0xFFFFFFFFull; value += 7654321)
    ASSERT_EQ(ParseUtime(FormatUtime(static_cast<uint32_t>(value)).c_str()), value);
}

// The parser takes one-digit fields and up to three fraction digits, and the fraction is dropped,
// since each text must give the same value as the zero-padded one.
TEST(UtimeConv, AcceptsShortFieldsAndFractions) {
  const uint32_t expected = ParseUtime("05.03.2024 07:08:09");
  ASSERT_NE(expected, 0u);
  for (const char* text : {"5.3.2024 7:8:9", "05.03.2024 07:08:09.1", "05.03.2024 07:08:09.12",
                           "05.03.2024 07:08:09.123"})
    EXPECT_EQ(ParseUtime(text), expected) << text;
}

// Impossible dates, fields out of range, times outside the 32-bit range, wrong field widths, extra
// or missing parts and four fraction digits all parse to 0, the same value that a correct
// 01.01.1970 00:00:00 gives.
TEST(UtimeConv, RefusesWhatIsNotATime) {
  for (const char* text :
       {"", "garbage", "29.02.2023 00:00:00", "31.04.2024 00:00:00", "00.01.2024 00:00:00", "01.13.2024 00:00:00",
        "01.01.2024 24:00:00", "01.01.2024 00:60:00", "01.01.2024 00:00:60", "31.12.1969 23:59:59",
        "07.02.2106 06:28:16", "01.01.24 00:00:00", "01.01.2024 00:00", "01.01.2024 00:00:00 ",
        "01.01.2024 00:00:00.1234", "01.01.2024 00:00:00.", "001.01.2024 00:00:00", "01.01.2024  00:00:00",
        "-1.01.2024 00:00:00"})
    EXPECT_EQ(ParseUtime(text), 0u) << '"' << text << '"';
  EXPECT_EQ(ParseUtime(nullptr), 0u);
  uint32_t out = 123;
  EXPECT_FALSE(TryParseUtime("01.01.2024", out));
  EXPECT_EQ(out, 123u) << "untouched on failure";
}

// The text is 19 characters, so 20 bytes with the NUL is the smallest buffer: with 19 nothing is
// written at all, and with 20 the byte after the NUL stays untouched.
TEST(UtimeConv, NeverWritesPastASmallBuffer) {
  char buffer[32];
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  FormatUtime(0, buffer, 19);  // too small for text and NUL
  EXPECT_EQ(buffer[0], 'x');
  FormatUtime(0, buffer, 20);
  EXPECT_STREQ(buffer, "01.01.1970 00:00:00");
  EXPECT_EQ(buffer[20], 'x');
}

}  // namespace
