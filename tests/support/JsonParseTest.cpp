// The lenient parser: every RFC 8259 form, the kind of each number, the first
// complete value winning over trailing text, malformed and unterminated texts,
// and the nesting limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "support/CodePage.h"
#include "support/UJson.h"

namespace zarn {
namespace {

std::string Rewritten(std::u16string_view text) {
  JsonValue value = JsonParse(text);
  return value ? JsonWriteCompactA(value) : "<none>";
}

TEST(JsonParse, AcceptsRfcTexts) {
  struct Case {
    std::u16string text;
    std::string written;
  } cases[] = {
      {u"null", "null"},
      {u"true", "true"},
      {u"false", "false"},
      {u"\"\"", "\"\""},
      {u"[]", "[]"},
      {u"{}", "{}"},
      {u" \t\r\n[ 1 , \"a\" ,\n{ \"k\" : [ ] } ] ", R"([1,"a",{"k":[]}])"},
      {u"{\"query\":\"instant\",\"ts\":[\"1:2:3\"]}", R"({"ts":["1:2:3"],"query":"instant"})"},
      {u"[null,true,false,0,-0,{\"a\":{\"b\":[[]]}}]", R"([null,true,false,0,0,{"a":{"b":[[]]}}])"},
      // duplicate keys: the last value wins
      {u"{\"a\":1,\"a\":2}", R"({"a":2})"},
      // keys and strings with any units
      {u"{\"\x416\":\"\x416\",\"\":0}", R"({"\u0416":"\u0416","":0})"},
      // a byte-order mark before the value is skipped
      {u"\xFEFF{\"a\":1}", R"({"a":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewritten(c.text), c.written) << c.written;
}

TEST(JsonParse, StringEscapesGiveTheirUnits) {
  struct Case {
    std::u16string text;
    std::u16string units;
  } cases[] = {
      {uR"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
      {uR"("\u0041\u00e9\u041E\uFFFF")", u"A\xe9\x41e\xffff"},
      {uR"("\u0000x")", std::u16string(1, u'\0') + u"x"},
      // a surrogate pair stays two units; so does a raw character beyond the BMP
      {uR"("\ud83d\ude00")", u"\U0001F600"},
      {u"\"\U0001F600\"", u"\U0001F600"},
      // lone surrogates are kept as the units they name
      {uR"("\ud83d")", u"\xd83d"},
      {uR"("\ude00\ud83d")", u"\xde00\xd83d"},
      // raw control characters inside a string are taken as they are
      {u"\"a\tb\x01\"", u"a\tb\x01"},
      {u"\"\x416\x430\"", u"\x416\x430"},
  };
  for (const auto& c : cases) {
    JsonValue value = JsonParse(c.text);
    ASSERT_EQ(JsonKind(value), TJsonKind::String) << JsonWriteCompactA(JsonString(c.text));
    EXPECT_EQ(value->Text, c.units) << JsonWriteCompactA(JsonString(c.text));
  }
}

TEST(JsonParse, NumberKinds) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::u16string text;
    TJsonKind kind;
    int64_t integer;  // Integer, or Currency in ten-thousandths
    double real;      // Double
  } cases[] = {
      {u"0", TJsonKind::Integer, 0, 0},
      {u"-0", TJsonKind::Integer, 0, 0},
      {u"123", TJsonKind::Integer, 123, 0},
      {u"-5", TJsonKind::Integer, -5, 0},
      {u"9223372036854775807", TJsonKind::Integer, kMax, 0},
      {u"-9223372036854775808", TJsonKind::Integer, kMin, 0},
      // beyond 64 bits an integer is kept as a double rather than cut
      {u"9223372036854775808", TJsonKind::Double, 0, 9223372036854775808.0},
      {u"-99999999999999999999", TJsonKind::Double, 0, -1e20},
      // a point and at most four fraction digits: currency
      {u"1.5", TJsonKind::Currency, 15000, 0},
      {u"-1.5", TJsonKind::Currency, -15000, 0},
      {u"1.0", TJsonKind::Currency, 10000, 0},
      {u"0.0001", TJsonKind::Currency, 1, 0},
      {u"-0.0001", TJsonKind::Currency, -1, 0},
      {u"123.4567", TJsonKind::Currency, 1234567, 0},
      {u"922337203685477.5807", TJsonKind::Currency, kMax, 0},
      {u"-922337203685477.5808", TJsonKind::Currency, kMin, 0},
      {u"922337203685477.5808", TJsonKind::Double, 0, 922337203685477.5808},
      // more fraction digits or an exponent: double
      {u"1.23456", TJsonKind::Double, 0, 1.23456},
      {u"0.00001", TJsonKind::Double, 0, 0.00001},
      {u"1e2", TJsonKind::Double, 0, 100},
      {u"1E+2", TJsonKind::Double, 0, 100},
      {u"-2.5e-3", TJsonKind::Double, 0, -0.0025},
      {u"0e0", TJsonKind::Double, 0, 0},
      // out of the double range: infinity above, zero below
      {u"1e999", TJsonKind::Double, 0, kInf},
      {u"-1e999", TJsonKind::Double, 0, -kInf},
      {u"1e-999", TJsonKind::Double, 0, 0},
      {u"1000e-1000", TJsonKind::Double, 0, 0},
      {u"0.000000000000000000001e400", TJsonKind::Double, 0, kInf},
      {u"100000000000000000000e-400", TJsonKind::Double, 0, 0},
      {u"1e99999999999999999999", TJsonKind::Double, 0, kInf},
      {u"0.001e310", TJsonKind::Double, 0, 1e307},
  };
  for (const auto& c : cases) {
    std::string label = WideToAnsi(c.text);
    JsonValue value = JsonParse(c.text);
    ASSERT_EQ(JsonKind(value), c.kind) << label;
    if (c.kind == TJsonKind::Double)
      EXPECT_EQ(value->Real, c.real) << label;
    else
      EXPECT_EQ(value->Int, c.integer) << label;
  }
}

TEST(JsonParse, StopsAfterTheFirstCompleteValue) {
  struct Case {
    std::u16string text;
    std::string written;
  } cases[] = {
      {u"{\"a\":1} hello", R"({"a":1})"},
      {u"{\"a\":1}{", R"({"a":1})"},
      {u"[1,2]]", "[1,2]"},
      {u"\"a\" \"b\"", "\"a\""},
      {u"truex", "true"},
      {u"nullnull", "null"},
      {u"1.5x", "1.5"},
      {u"12 34", "12"},
      {u"-3]", "-3"},
      {u"7e5.1", "700000"},
      {u"0x10", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewritten(c.text), c.written) << c.written;
}

TEST(JsonParse, MalformedOrUnterminatedTextsGiveNothing) {
  const std::u16string texts[] = {
      // nothing at all
      u"", u"   ", u"\xFEFF", u"\n\t",
      // unterminated containers and strings
      u"{", u"[", u"[1", u"[1,", u"{\"a\"", u"{\"a\":", u"{\"a\":1", u"{\"a\":1,",
      u"\"abc", u"\"ab\\", u"\"\\u12", u"[\"a\"", u"{\"a\":{\"b\":[1,2]}",
      // broken words
      u"tru", u"nul", u"f", u"True", u"NULL", u"NaN", u"Infinity", u"-Infinity", u"undefined",
      // broken numbers
      u"-", u"01", u"-01", u"00", u"1.", u".5", u"+1", u"1e", u"1e+", u"1.e5", u"-a",
      // broken structure
      u"[1,]", u"[,1]", u"[1 2]", u"{\"a\":1,}", u"{,}", u"{\"a\" 1}", u"{\"a\":}", u"{a:1}",
      u"{'a':1}", u"['a']", u"{1:2}", u"{\"a\",1}", u"]", u"}", u":", u",",
      // bad escapes
      u"\"\\x\"", u"\"\\u12G4\"", u"\"\\U0041\"", u"\"\\'\"", u"\"\\\x416\"",
      // comments are not accepted
      u"/*c*/1", u"//c\n1",
  };
  for (const auto& text : texts) EXPECT_EQ(JsonParse(text), nullptr) << WideToAnsi(text);
}

std::u16string Nested(int depth, std::u16string_view open, std::u16string_view inner,
                      std::u16string_view close) {
  std::u16string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonParse, NestingUpToTheLimitParsesDeeperFails) {
  EXPECT_NE(JsonParse(Nested(500, u"[", u"1", u"]")), nullptr);
  EXPECT_NE(JsonParse(Nested(kJsonMaxDepth, u"[", u"", u"]")), nullptr);
  EXPECT_EQ(JsonParse(Nested(kJsonMaxDepth + 1, u"[", u"", u"]")), nullptr);
  EXPECT_NE(JsonParse(Nested(kJsonMaxDepth, u"{\"a\":", u"1", u"}")), nullptr);
  EXPECT_EQ(JsonParse(Nested(kJsonMaxDepth + 1, u"{\"a\":", u"1", u"}")), nullptr);
  EXPECT_EQ(JsonParse(Nested(kJsonMaxDepth / 2 + 1, u"[{\"k\":", u"[]", u"}]")), nullptr);

  // Far deeper than the limit, closed or not: a clean failure.
  EXPECT_EQ(JsonParse(std::u16string(100000, u'[')), nullptr);
  EXPECT_EQ(JsonParse(Nested(100000, u"[", u"", u"]")), nullptr);
  EXPECT_EQ(JsonParse(Nested(100000, u"{\"a\":", u"1", u"}")), nullptr);

  // The written text of a deep document parses back the same.
  JsonValue deep = JsonParse(Nested(500, u"[", u"\"x\"", u"]"));
  ASSERT_NE(deep, nullptr);
  std::u16string written = JsonWriteCompact(deep);
  EXPECT_EQ(written, Nested(500, u"[", u"\"x\"", u"]"));
}

TEST(JsonParse, BoundedParseCountsEveryValue) {
  struct TCase {
    std::u16string Text;
    std::size_t Values;  // values the text holds
  };
  const TCase cases[] = {
      {u"1", 1},
      {u"[]", 1},
      {u"[1,2,3]", 4},
      {u"{\"a\":[1,{\"b\":null}],\"c\":\"x\"}", 6},
      {u"[[[[]]]]", 4},
  };
  for (const TCase& c : cases) {
    bool tooMany = true;
    EXPECT_NE(JsonParseBounded(c.Text, c.Values, tooMany), nullptr);
    EXPECT_FALSE(tooMany);
    EXPECT_EQ(JsonParseBounded(c.Text, c.Values - 1, tooMany), nullptr);
    EXPECT_TRUE(tooMany);
  }
  // A malformed text within the bound is no excess.
  bool tooMany = true;
  EXPECT_EQ(JsonParseBounded(u"[1,", 10, tooMany), nullptr);
  EXPECT_FALSE(tooMany);
}

// The nodes of a parsed document share their storage; each of them must stay
// sound for as long as somebody holds it, whatever else was dropped, on
// whichever thread (the sanitizer build sees a node used after its storage
// went, or storage never given back).
TEST(JsonParse, ParsedNodesLiveAsLongAsTheyAreHeld) {
  std::u16string text = u"{\"query\":\"instant\",\"ti\":[";
  for (int i = 0; i < 5000; ++i) text += (i ? u",\"1:2:" : u"\"1:2:") + std::u16string(1, u'0' + i % 10) + u"\"";
  text += u"],\"n\":{\"a\":[1,2.5,true,null]},\"ti\":[\"replaced\"]}";

  JsonValue document = JsonParse(text);
  ASSERT_NE(document, nullptr);
  // A later member of the same name replaced the long list while parsing.
  JsonValue list = JsonGet(document, "ti");
  ASSERT_EQ(JsonLength(list), 1u);
  EXPECT_EQ(JsonAsTextA(JsonAt(list, 0)), "replaced");

  JsonValue inner = JsonGet(JsonGet(document, "n"), "a");
  JsonValue element = JsonAt(inner, 1);
  document.reset();
  list.reset();
  EXPECT_EQ(JsonWriteCompactA(inner), "[1,2.5,true,null]");
  inner.reset();
  // The last holder is on another thread.
  std::thread([held = std::move(element)]() mutable {
    EXPECT_EQ(JsonWriteCompactA(held), "2.5");
    held.reset();
  }).join();

  // Failures drop what was built so far.
  EXPECT_EQ(JsonParse(text.substr(0, text.size() - 1)), nullptr);
  bool tooMany = false;
  EXPECT_EQ(JsonParseBounded(text, 100, tooMany), nullptr);
  EXPECT_TRUE(tooMany);
}

}  // namespace
}  // namespace zarn
