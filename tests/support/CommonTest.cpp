// Common helpers: integer texts in range, Unix seconds, transliteration both
// ways, unique appends to JSON arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "support/CodePage.h"
#include "support/UCommon.h"

using namespace zarn;

namespace {

// Table-driven tests cover four helpers. IsIntInRange decides whether a text is a decimal or
// prefixed hexadecimal integer that fits 32 bits and lies within given bounds. DateTimeToUnix
// turns a day-count real into Unix seconds with halves rounded to even, and NowUnix reads the
// clock. Transliterate and Untransliterate map Cyrillic text to a Latin spelling and back, and
// JsonAppendUnique adds a text to a JSON array only when no element already has that text. Each
// parameterised suite pairs a plain case struct with a fixture and a Values table, and gtest runs
// the body once for each row.
struct TRangeCase {
  const char* Text;
  int64_t Minimum, Maximum;
  bool Expected;
};

class IntInRange : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(IntInRange, Decides) {
  const TRangeCase& c = GetParam();
  // The text is echoed in quotes on failure so that empty and blank inputs can be told apart in
  // the report.
  EXPECT_EQ(IsIntInRange(c.Text, c.Minimum, c.Maximum), c.Expected) << '"' << c.Text << '"';
}

// Bounds this wide cannot reject any 64-bit value, so rows using them can fail only on parsing or
// on the text's own 32-bit limit.
constexpr int64_t kLow = INT64_MIN, kHigh = INT64_MAX;

// The rows show that leading blanks are skipped but trailing ones are not. Hexadecimal digits are
// read as 32 unsigned bits and then taken as signed, so $FFFFFFFF gives -1 and $7FFFFFFF gives
// INT32_MAX. A ninth hex digit, a prefix with no digits, or hex digits with no prefix all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, IntInRange,
    ::testing::Values(
        TRangeCase{"", 0, 1, false}, TRangeCase{"1a", 0, 1, false}, TRangeCase{"2", 0, 1, false},
        TRangeCase{"0", 0, 1, true}, TRangeCase{"1", 0, 1, true}, TRangeCase{"-1", 0, 1, false},
        TRangeCase{"99", 0, 99, true}, TRangeCase{"100", 0, 99, false},
        // 32-bit limits, whatever the bounds
        TRangeCase{"2147483647", kLow, kHigh, true}, TRangeCase{"2147483648", kLow, kHigh, false},
        TRangeCase{"-2147483648", kLow, kHigh, true}, TRangeCase{"-2147483649", kLow, kHigh, false},
        TRangeCase{"4294967296", kLow, kHigh, false}, TRangeCase{"99999999999999999999", kLow, kHigh, false},
        // blanks, signs and leading zeros
        TRangeCase{"  12", 12, 12, true}, TRangeCase{"\t12", 12, 12, true}, TRangeCase{"12 ", kLow, kHigh, false},
        TRangeCase{" ", kLow, kHigh, false}, TRangeCase{"+5", 5, 5, true}, TRangeCase{"-5", -5, -5, true},
        TRangeCase{"- 5", kLow, kHigh, false}, TRangeCase{"+", kLow, kHigh, false}, TRangeCase{"0007", 7, 7, true},
        TRangeCase{"1.0", kLow, kHigh, false}, TRangeCase{"1e3", kLow, kHigh, false},
        // hexadecimal prefixes; the full 32 bits are allowed there
        TRangeCase{"$1F", 31, 31, true}, TRangeCase{"x1f", 31, 31, true}, TRangeCase{"X1F", 31, 31, true},
        TRangeCase{"0x1F", 31, 31, true}, TRangeCase{"0X1f", 31, 31, true}, TRangeCase{"-$10", -16, -16, true},
        TRangeCase{"$FFFFFFFF", -1, -1, true}, TRangeCase{"$7FFFFFFF", INT32_MAX, INT32_MAX, true},
        TRangeCase{"$100000000", kLow, kHigh, false}, TRangeCase{"$", kLow, kHigh, false},
        TRangeCase{"0x", kLow, kHigh, false}, TRangeCase{"$1G", kLow, kHigh, false},
        TRangeCase{"1F", kLow, kHigh, false}, TRangeCase{"0x0", 0, 0, true}));

struct TUnixCase {
  double DateTime;
  int64_t Seconds;
};

class UnixSeconds : public ::testing::TestWithParam<TUnixCase> {};

// Halves must go to even. 3/256 of a day is 1012.5 s, which goes down to 1012, while 337.5 s goes
// up to 338 and -337.5 s goes to -338. Rounding half away from zero would give 1013 for the first
// of these.
TEST_P(UnixSeconds, RoundsHalvesToEven) { EXPECT_EQ(DateTimeToUnix(GetParam().DateTime), GetParam().Seconds); }

// 1/256 of a day is exactly 337.5 seconds, so these halves are exact.
INSTANTIATE_TEST_SUITE_P(Table, UnixSeconds,
                         ::testing::Values(TUnixCase{25569.0, 0}, TUnixCase{25569.5, 43200},
                                           TUnixCase{25568.0, -86400}, TUnixCase{25569.0 + 1.0 / 256, 338},
                                           TUnixCase{25569.0 + 3.0 / 256, 1012},
                                           TUnixCase{25569.0 - 1.0 / 256, -338},
                                           TUnixCase{45351.25, 1709186400},       // 2024-02-29 06:00
                                           TUnixCase{2958465.0, 253402214400}));  // 9999-12-31

// Reading the system clock before and after the call keeps the check valid however long NowUnix
// takes.
TEST(Common, NowUnixIsTheSystemClock) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = NowUnix();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after + 1);  // rounded to the nearest second
}

struct TTranslitCase {
  const char* Ansi;
  const char* Latin;
};

class Transliteration : public ::testing::TestWithParam<TTranslitCase> {};

// The rows show that input is lowered before replacement. Щ gives sh while ш gives shh, й gives
// jj, ъ gives two apostrophes and ь gives one. Latin letters, digits and punctuation are only
// lowered, and empty input gives empty output.
TEST_P(Transliteration, LowerCasesAndReplacesInTableOrder) {
  EXPECT_EQ(Transliterate(GetParam().Ansi), GetParam().Latin);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Transliteration,
    ::testing::Values(TTranslitCase{"Ёж"_w, "jozh"}, TTranslitCase{"Схема ТП-1"_w, "skhema tp-1"},
                      TTranslitCase{"Щука"_w, "shuka"}, TTranslitCase{"шишка"_w, "shhishhka"},
                      TTranslitCase{"район"_w, "rajjon"}, TTranslitCase{"Подъезд"_w, "pod''ezd"},
                      TTranslitCase{"Мальчик"_w, "mal'chik"}, TTranslitCase{"ЭЮЯ ЦЫХ"_w, "ehjuja cykh"},
                      TTranslitCase{"Объекты/Схема 1.svg"_w, "ob''ekty/skhema 1.svg"},
                      TTranslitCase{"Latin ABC", "latin abc"}, TTranslitCase{"", ""}));

TEST(Common, CharactersOutsideTheTableAreKept) {
  // № and the Ukrainian letters are no table letters; Ґ is lowered first
  EXPECT_EQ(Transliterate("№5 Ґ ї"_w), std::string("№5 ґ ї"_w));
}

struct TUntranslitCase {
  const char* Latin;
  const char* Ansi;
};

class Untransliteration : public ::testing::TestWithParam<TUntranslitCase> {};

// Matching ignores case, so SHH gives ш and Sh gives щ, and the output is lower case. In schema, s
// becomes с before ch becomes ч, giving счема. In rajjon, jo is replaced before jj can become й,
// which leaves a stray j. Text that is already Cyrillic passes through unchanged.
TEST_P(Untransliteration, ReplacesRowsInTableOrderIgnoringCase) {
  EXPECT_EQ(Untransliterate(GetParam().Latin), std::string(GetParam().Ansi));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Untransliteration,
    ::testing::Values(TUntranslitCase{"jozh", "ёж"_w}, TUntranslitCase{"SHH", "ш"_w},
                      TUntranslitCase{"Sh", "щ"_w}, TUntranslitCase{"rajjon", "раjён"_w},
                      TUntranslitCase{"shuka", "щука"_w}, TUntranslitCase{"shhishhka", "шишка"_w},
                      TUntranslitCase{"abc", "абц"_w}, TUntranslitCase{"skhema tp-1", "схема тп-1"_w},
                      TUntranslitCase{"pod''ezd", "подъезд"_w}, TUntranslitCase{"mal'chik", "мальчик"_w},
                      TUntranslitCase{"schema", "счема"_w}, TUntranslitCase{"12-x/w", "12-x/w"},
                      TUntranslitCase{"Схема"_w, "Схема"_w}));

// A round trip works only for words whose Latin spellings do not overlap. район fails because its
// jjo comes back as j followed by ё.
TEST(Common, SomeWordsComeBackAndSomeDoNot) {
  for (const char* word : {"щука"_w, "шишка"_w, "ёжик"_w, "подъезд"_w})
    EXPECT_EQ(Untransliterate(Transliterate(word)), std::string(word));
  EXPECT_NE(Untransliterate(Transliterate("район"_w)), std::string("район"_w));
}

// The call returns true only when it appends, and elements are compared by exact text, so a change
// of case counts as a new text. An integer element 5 blocks the text 5 because it compares by its
// written form.
TEST(Common, JsonAppendUniqueKeepsOneOfEachText) {
  const JsonValue array = JsonNewArray();
  EXPECT_TRUE(JsonAppendUnique("Схема"_w, array));
  EXPECT_FALSE(JsonAppendUnique("Схема"_w, array));
  EXPECT_TRUE(JsonAppendUnique("схема"_w, array));  // case matters
  ASSERT_EQ(JsonLength(array), 2u);
  EXPECT_EQ(JsonAsText(JsonAt(array, 0)), u"Схема");
  // The appended text is stored as a string element, not as some other kind.
  EXPECT_EQ(JsonKind(JsonAt(array, 1)), TJsonKind::String);
  // elements of other kinds compare by their text
  JsonAppend(array, JsonInteger(5));
  EXPECT_FALSE(JsonAppendUnique("5", array));
  EXPECT_EQ(JsonLength(array), 3u);
  // something that is no array gets nothing
  const JsonValue object = JsonNewObject();
  // When the target is not an array, the call returns false and leaves the target as it was.
  EXPECT_FALSE(JsonAppendUnique("x", object));
  EXPECT_EQ(JsonWriteCompactA(object), "{}");
}

}  // namespace
