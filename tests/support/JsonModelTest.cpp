// The JSON model without the parser: key hash and member order, the exact
// text of the writer (escaping on and off), member and element access, and
// the conversions to integer, real and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/CodePage.h"
#include "support/UJson.h"

namespace zarn {
namespace {

using namespace std::string_literals;

// Tests pin down the JSON node model: the key hash and the member order it sets, and the exact
// text of JsonWriteCompactA and JsonWriteCompact. They also cover access through JsonGet, JsonAt
// and the put and append helpers, and the conversions to integer, real and text. ObjectWithKeys
// stores each key's insertion index as its value, so the written text shows where each member
// went, and KeysInOrder reads the stored order. The last tests check that TJsonTextWriter produces
// the node writer's text byte for byte, and that JsonKeyBefore is the order objects use.
JsonValue ObjectWithKeys(const std::vector<std::u16string>& keys) {
  JsonValue object = JsonNewObject();
  int n = 0;
  for (const auto& key : keys) JsonPut(object, std::u16string_view(key), JsonInteger(n++));
  return object;
}

std::vector<std::u16string> KeysInOrder(const JsonValue& object) {
  std::vector<std::u16string> keys;
  // Members is read directly, so the check covers the stored order and not only the written text.
  for (const auto& member : object->Members) keys.push_back(member.first);
  return keys;
}

// --- Key hash and member order -------------------------------------------------

TEST(JsonKeyHash, KnownKeys) {
  struct Case {
    std::u16string key;
    uint32_t hash;
  } cases[] = {
      {u"", 0},
      {u"a", 0x9E370062},
      {u"b", 0x9E370063},
      {u"ab", 0x57EE31C5},
      {u"id", 0x57EE35CF},
      {u"ok", 0x57EE38DC},
      {u"serverTime", 0x70ED6330},
      {u"ts", 0x57EE3B69},
      {u"ti", 0x57EE3B5F},
      {u"tii", 0xED42EB49},
      {u"steps", 0x33D47834},
  };
  // The order tests below depend on these exact hashes, so a change to the hash shows here before
  // it shows there.
  for (const auto& c : cases) EXPECT_EQ(JsonKeyHash(c.key), c.hash) << c.hash;
}

TEST(JsonMemberOrder, WrittenByDescendingHashWhateverTheInsertionOrder) {
  struct Case {
    std::vector<std::u16string> keys;
    std::string written;
  } cases[] = {
      {{u"id", u"ok", u"serverTime"}, R"({"serverTime":2,"ok":1,"id":0})"},
      {{u"serverTime", u"id", u"ok"}, R"({"serverTime":0,"ok":2,"id":1})"},
      {{u"ts", u"ti", u"tii"}, R"({"tii":2,"ts":0,"ti":1})"},
      {{u"ts", u"ti", u"tii", u"steps"}, R"({"tii":2,"ts":0,"ti":1,"steps":3})"},
      {{u"a", u"b"}, R"({"b":1,"a":0})"},
      {{u"a", u"ab"}, R"({"a":0,"ab":1})"},
  };
  // Members come out in descending hash order. tii (0xED42EB49) precedes ts (0x57EE3B69), which
  // precedes ti (0x57EE3B5F) and then steps (0x33D47834). a (0x9E370062) precedes ab (0x57EE31C5),
  // even though a is a prefix of ab.
  for (const auto& c : cases) EXPECT_EQ(JsonWriteCompactA(ObjectWithKeys(c.keys)), c.written);
}

TEST(JsonMemberOrder, EqualHashesGoByAscendingUnsignedUnitsShorterFirst) {
  // Three keys sharing the hash 0xEEC39000: a key, the same key with one more
  // unit, and a key larger at its second unit.
  const std::u16string shorter{0x065B, 0x0061, 0xFC41};
  const std::u16string longer{0x065B, 0x0061, 0xFC41, 0xFFFF};
  const std::u16string other{0x065B, 0x0062, 0xFBC0};
  ASSERT_EQ(JsonKeyHash(shorter), 0xEEC39000u);
  ASSERT_EQ(JsonKeyHash(longer), 0xEEC39000u);
  ASSERT_EQ(JsonKeyHash(other), 0xEEC39000u);
  std::vector<std::u16string> expected{shorter, longer, other};
  // Two different insertion orders give the same stored order, so the tie-break sorts the keys
  // rather than keeping their arrival order.
  EXPECT_EQ(KeysInOrder(ObjectWithKeys({other, longer, shorter})), expected);
  EXPECT_EQ(KeysInOrder(ObjectWithKeys({longer, other, shorter})), expected);

  // 0x7FFF before 0x8000: units compare as unsigned numbers.
  const std::u16string low{0x7FFF, 0x0200};
  const std::u16string high{0x8000, 0x017F};
  ASSERT_EQ(JsonKeyHash(low), JsonKeyHash(high));
  expected = {low, high};
  EXPECT_EQ(KeysInOrder(ObjectWithKeys({high, low})), expected);
}

// Replacing a value keeps the member in its place. Putting nullptr stores a member that is written
// as null; it does not remove the member.
TEST(JsonMemberOrder, PuttingAPresentKeyReplacesItsValueInPlace) {
  JsonValue object = ObjectWithKeys({u"id", u"ok", u"serverTime"});
  JsonPut(object, "ok", JsonStringA("1"));
  JsonPut(object, u"id", nullptr);
  EXPECT_EQ(JsonWriteCompactA(object), R"({"serverTime":2,"ok":"1","id":null})");
}

// --- Writer ----------------------------------------------------------------------

TEST(JsonWrite, ScalarsAndContainers) {
  // A nullptr element and a JsonNull element both write as null, inside an array as well as at top
  // level.
  JsonValue nested = JsonNewArray();
  JsonAppend(nested, JsonNewObject());
  JsonAppend(nested, JsonNewArray());
  JsonAppend(nested, nullptr);
  JsonAppend(nested, JsonNull());
  struct Case {
    JsonValue value;
    std::string written;
  } cases[] = {
      {nullptr, "null"},
      {JsonNull(), "null"},
      {JsonBool(true), "true"},
      {JsonBool(false), "false"},
      {JsonInteger(0), "0"},
      {JsonInteger(-5), "-5"},
      {JsonInteger(1234567890123), "1234567890123"},
      {JsonInteger(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JsonInteger(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {JsonStringA("5"), "\"5\""},
      {JsonStringA(""), "\"\""},
      {JsonNewObject(), "{}"},
      {JsonNewArray(), "[]"},
      {nested, "[{},[],null,null]"},
  };
  // The wide writer must produce the narrow text widened, so both writers emit the same
  // characters.
  for (const auto& c : cases) {
    EXPECT_EQ(JsonWriteCompactA(c.value), c.written);
    EXPECT_EQ(JsonWriteCompact(c.value), AnsiToWide(c.written));
  }
}

TEST(JsonWrite, DoubleAndCurrencySpelling) {
  struct Case {
    JsonValue value;
    std::string written;
  } cases[] = {
      {JsonDouble(1.5), "1.5"},
      {JsonDouble(100.0), "100"},
      {JsonDouble(-0.25), "-0.25"},
      {JsonDouble(0.1 + 0.2), "0.3"},
      {JsonDouble(3.14159265358979323), "3.14159265358979"},
      {JsonDouble(0.0001), "0.0001"},
      {JsonDouble(1.5e-7), "1.5e-007"},
      {JsonDouble(1e20), "1e+020"},
      {JsonDouble(123456789012345678.0), "1.23456789012346e+017"},
      {JsonDouble(123456789012345.0), "123456789012345"},
      {JsonDouble(-2.5e-300), "-2.5e-300"},
      {JsonDouble(-0.0), "0"},
      {JsonDouble(std::numeric_limits<double>::infinity()), "null"},
      {JsonDouble(std::nan("")), "null"},
      {JsonCurrency(15000), "1.5"},
      {JsonCurrency(20000), "2.0"},
      {JsonCurrency(0), "0.0"},
      {JsonCurrency(-1), "-0.0001"},
      {JsonCurrency(1234567), "123.4567"},
      {JsonCurrency(10), "0.001"},
      {JsonCurrency(std::numeric_limits<int64_t>::min()), "-922337203685477.5808"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonWriteCompactA(c.value), c.written) << c.written;
}

// Quote, backslash, slash and the five named controls get short escapes. Other controls and every
// unit from 0x80 up become a backslash-u escape with four lower-case hex digits, and a surrogate
// pair becomes two such escapes. 0x7F passes through unchanged.
TEST(JsonWrite, EscapingOfEveryUnitClass) {
  struct Case {
    std::u16string text;
    std::string written;  // between the quotation marks
  } cases[] = {
      {u"\"", R"(\")"},
      {u"\\", R"(\\)"},
      {u"/", R"(\/)"},
      {u"a/b", R"(a\/b)"},
      {u"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::u16string(1, u'\0'), R"(\u0000)"},
      {u"\x01\x0b\x0e\x1f", R"(\u0001\u000b\u000e\u001f)"},
      {u" ~azAZ09!'", " ~azAZ09!'"},
      {u"\x7f", "\x7f"},
      {u"\x80\xa0\xff", R"(\u0080\u00a0\u00ff)"},
      {u"\x100", R"(\u0100)"},
      {u"\x41e", R"(\u041e)"},
      {u"\xabcd\xffff", R"(\uabcd\uffff)"},
      {u"\U0001F600", R"(\ud83d\ude00)"},
      {u"\"\\/\t\x416", R"(\"\\\/\t\u0416)"},
  };
  for (const auto& c : cases) {
    std::string expected = "\"" + c.written + "\"";
    EXPECT_EQ(JsonWriteCompactA(JsonString(c.text)), expected);
    EXPECT_EQ(JsonWriteCompact(JsonString(c.text)), AnsiToWide(expected));
  }
}

// Keys go through the same escaping as string values.
TEST(JsonWrite, KeysAreEscapedLikeStrings) {
  JsonValue object = JsonNewObject();
  JsonPut(object, u"a/b\x416\n", JsonInteger(1));
  EXPECT_EQ(JsonWriteCompactA(object), R"({"a\/b\u0416\n":1})");
}

// Every UTF-16 unit, lone surrogates included, goes into both the key and the value, and every
// output byte must still be below 0x80.
TEST(JsonWrite, OutputIsPureAscii) {
  std::u16string every;
  for (char32_t c = 0; c < 0x10000; ++c) every.push_back(static_cast<char16_t>(c));
  JsonValue object = JsonNewObject();
  JsonPut(object, every, JsonString(every));
  std::string text = JsonWriteCompactA(object);
  for (unsigned char c : text) ASSERT_LT(c, 0x80);
  EXPECT_EQ(JsonWriteCompact(object), AnsiToWide(text));
}

// --- JsonAsText (escaping off for non-strings) ---------------------------------

TEST(JsonAsText, StringsGiveThemselvesOtherKindsTheirUnescapedText) {
  // A string gives its own text with no escaping. Containers are written with only quote,
  // backslash, slash and NUL escaped, so the tab, Ж, 0x1F and 0x80 appear raw, and the same holds
  // for keys. Scalars give their written spelling.
  JsonValue array = JsonNewArray();
  JsonAppend(array, JsonString(u"a/b\"c\\d"s + u'\0' + u"\t\x416\x1f\x80"));
  JsonValue object = JsonNewObject();
  JsonPut(object, u"k/\x416", JsonBool(true));
  JsonAppend(array, object);
  struct Case {
    JsonValue value;
    std::u16string text;
  } cases[] = {
      {JsonString(u"a/\"\x416\t"), u"a/\"\x416\t"},
      {JsonInteger(5), u"5"},
      {JsonInteger(-5), u"-5"},
      {JsonNull(), u"null"},
      {nullptr, u"null"},
      {JsonBool(false), u"false"},
      {JsonCurrency(15000), u"1.5"},
      {array, u"[\"a\\/b\\\"c\\\\d\\u0000\t\x416\x1f\x80\",{\"k\\/\x416\":true}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonAsText(c.value), c.text) << JsonWriteCompactA(c.value);
}

// A character missing from the narrow code page becomes a question mark, as U+04E3 does here.
TEST(JsonAsText, NarrowedToWindows1251) {
  EXPECT_EQ(JsonAsTextA(JsonString(u"\x416\x443\x43a \x4e3")), "Жук ?"_w);
  EXPECT_EQ(JsonAsTextA(JsonInteger(42)), "42");
}

// --- Access --------------------------------------------------------------------

TEST(JsonAccess, GetAndGetPresent) {
  // JsonGet returns whatever is stored, including a null node. JsonGetPresent also gives nullptr
  // for a stored null node or a stored nullptr. Keys match case-sensitively, and a narrow key is
  // widened before lookup, so Ж is found through either form.
  JsonValue object = JsonNewObject();
  JsonPut(object, "value", JsonInteger(7));
  JsonPut(object, "empty", JsonNull());
  JsonPut(object, "absent", nullptr);
  JsonPut(object, u"\x416", JsonBool(true));

  EXPECT_EQ(JsonAsInteger(JsonGet(object, "value")), 7);
  EXPECT_EQ(JsonAsInteger(JsonGet(object, u"value")), 7);
  EXPECT_EQ(JsonAsInteger(JsonGetPresent(object, "value")), 7);
  EXPECT_EQ(JsonKind(JsonGet(object, "empty")), TJsonKind::Null);
  EXPECT_NE(JsonGet(object, "empty"), nullptr);
  EXPECT_EQ(JsonGetPresent(object, "empty"), nullptr);
  EXPECT_EQ(JsonGetPresent(object, "absent"), nullptr);
  EXPECT_EQ(JsonGet(object, "missing"), nullptr);
  EXPECT_EQ(JsonGet(object, "Value"), nullptr);
  EXPECT_EQ(JsonKind(JsonGet(object, "Ж"_w)), TJsonKind::Boolean);

  // Lookups into anything but an object give nothing.
  EXPECT_EQ(JsonGet(JsonNewArray(), "value"), nullptr);
  EXPECT_EQ(JsonGet(JsonString(u"value"), "value"), nullptr);
  EXPECT_EQ(JsonGet(nullptr, "value"), nullptr);
  EXPECT_EQ(JsonGetPresent(nullptr, "value"), nullptr);
}

// JsonPutAt past the end pads the gap with empty slots; these write as null and read back as
// nullptr through JsonAt. An index at or past the length gives nullptr, and anything that is not
// an array has length 0.
TEST(JsonAccess, ArraysAppendPutAtAndBounds) {
  JsonValue array = JsonNewArray();
  JsonPutAt(array, 2, JsonInteger(5));
  EXPECT_EQ(JsonWriteCompactA(array), "[null,null,5]");
  JsonPutAt(array, 0, JsonStringA("x"));
  JsonAppend(array, JsonBool(true));
  JsonAppendA(array, "Ж"_w);
  EXPECT_EQ(JsonWriteCompactA(array), R"(["x",null,5,true,"\u0416"])");
  EXPECT_EQ(JsonLength(array), 5u);
  EXPECT_EQ(JsonAsInteger(JsonAt(array, 2)), 5);
  EXPECT_EQ(JsonAt(array, 1), nullptr);
  EXPECT_EQ(JsonAt(array, 5), nullptr);

  EXPECT_EQ(JsonLength(JsonNewObject()), 0u);
  EXPECT_EQ(JsonLength(nullptr), 0u);
  EXPECT_EQ(JsonAt(JsonNewObject(), 0), nullptr);
}

// Each write here targets the wrong kind of value or nullptr, and must leave every target
// unchanged.
TEST(JsonAccess, WritesIntoWrongKindsAreIgnored) {
  JsonValue array = JsonNewArray();
  JsonValue object = JsonNewObject();
  JsonPut(array, "k", JsonInteger(1));
  JsonPutA(nullptr, "k", "v");
  JsonAppend(object, JsonInteger(1));
  JsonAppendA(nullptr, "v");
  JsonPutAt(object, 3, JsonInteger(1));
  EXPECT_EQ(JsonWriteCompactA(array), "[]");
  EXPECT_EQ(JsonWriteCompactA(object), "{}");
}

// Parents hold the same child value, so an append through one parent shows in both. Dropping one
// parent leaves the child alive for the other.
TEST(JsonAccess, ValuesAreSharedNotCopied) {
  JsonValue list = JsonNewArray();
  JsonValue first = JsonNewObject();
  JsonValue second = JsonNewObject();
  JsonPut(first, "list", list);
  JsonPut(second, "list", list);
  JsonAppend(list, JsonInteger(1));
  EXPECT_EQ(JsonWriteCompactA(first), R"({"list":[1]})");
  EXPECT_EQ(JsonWriteCompactA(second), R"({"list":[1]})");
  first.reset();
  EXPECT_EQ(JsonLength(JsonGet(second, "list")), 1u);
}

// Narrow texts are widened through the code page before they are stored. The last line shows that
// byte 0x98 becomes unit 0x98.
TEST(JsonAccess, AnsiTextsAreWidenedFromWindows1251) {
  JsonValue object = JsonNewObject();
  JsonPutA(object, "msg", "Нет связи: ё"_w);
  EXPECT_EQ(JsonWriteCompactA(object), R"({"msg":"\u041d\u0435\u0442 \u0441\u0432\u044f\u0437\u0438: \u0451"})");
  EXPECT_EQ(JsonAsTextA(JsonGet(object, "msg")), "Нет связи: ё"_w);
  EXPECT_EQ(JsonStringA("\x98")->Text, u"\x98");
}

// --- Numeric conversions -------------------------------------------------------

TEST(JsonAsInteger, EveryKind) {
  // Doubles round half to even and are clamped to the int64 range, and NaN gives 0. Currency
  // applies the same rounding to its ten-thousandths, so 25000 (2.5) gives 2 and 35000 (3.5) gives
  // 4. A string must be a whole decimal integer that fits int64, with an optional sign and
  // surrounding blanks; anything else gives 0.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    JsonValue value;
    int64_t expected;
  } cases[] = {
      {JsonInteger(-42), -42},
      {JsonInteger(kMin), kMin},
      {JsonBool(true), 1},
      {JsonBool(false), 0},
      // doubles: nearest, halves to even, clamped
      {JsonDouble(2.5), 2},
      {JsonDouble(3.5), 4},
      {JsonDouble(-2.5), -2},
      {JsonDouble(-3.5), -4},
      {JsonDouble(2.4999), 2},
      {JsonDouble(-0.6), -1},
      {JsonDouble(0.5), 0},
      {JsonDouble(4503599627370497.0), 4503599627370497},
      {JsonDouble(1e300), kMax},
      {JsonDouble(-1e300), kMin},
      {JsonDouble(9223372036854775807.0), kMax},
      {JsonDouble(-9223372036854775808.0), kMin},
      {JsonDouble(std::nan("")), 0},
      // currency: the same rounding on ten-thousandths
      {JsonCurrency(25000), 2},
      {JsonCurrency(35000), 4},
      {JsonCurrency(-25000), -2},
      {JsonCurrency(-35000), -4},
      {JsonCurrency(15001), 2},
      {JsonCurrency(-15001), -2},
      {JsonCurrency(4999), 0},
      {JsonCurrency(5000), 0},
      {JsonCurrency(-5000), 0},
      {JsonCurrency(kMax), 922337203685478},
      {JsonCurrency(kMin), -922337203685478},
      // strings: a decimal integer or 0
      {JsonString(u"42"), 42},
      {JsonString(u" -7\t"), -7},
      {JsonString(u"+3"), 3},
      {JsonString(u"007"), 7},
      {JsonString(u"-9223372036854775808"), kMin},
      {JsonString(u"9223372036854775808"), 0},
      {JsonString(u""), 0},
      {JsonString(u"  "), 0},
      {JsonString(u"-"), 0},
      {JsonString(u"- 1"), 0},
      {JsonString(u"1.5"), 0},
      {JsonString(u"12abc"), 0},
      {JsonString(u"\x661"), 0},  // a digit of another script
      // other kinds
      {JsonNull(), 0},
      {nullptr, 0},
      {JsonNewArray(), 0},
      {JsonNewObject(), 0},
  };
  int row = 0;
  // Each expectation reports its row index, because the cases have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(JsonAsInteger(c.value), c.expected) << "row " << row++;
}

// Currency gives its count divided by 10000. A string is not parsed here and gives 0, unlike in
// JsonAsInteger.
TEST(JsonAsReal, NumbersGiveTheirValues) {
  EXPECT_EQ(JsonAsReal(JsonInteger(-5)), -5.0);
  EXPECT_EQ(JsonAsReal(JsonCurrency(15000)), 1.5);
  EXPECT_EQ(JsonAsReal(JsonCurrency(1)), 0.0001);
  EXPECT_EQ(JsonAsReal(JsonCurrency(-1234567)), -123.4567);
  EXPECT_EQ(JsonAsReal(JsonDouble(1.25e-9)), 1.25e-9);
  EXPECT_EQ(JsonAsReal(JsonBool(true)), 1.0);
  EXPECT_EQ(JsonAsReal(JsonString(u"5")), 0.0);
  EXPECT_EQ(JsonAsReal(nullptr), 0.0);
}

// The direct writer gives the very text the node writer gives for the same
// values: arrays of objects whose members come in JsonKeyBefore order,
// strings with every kind of escape, empty containers, and a written value
// placed into a document.
TEST(JsonTextWriter, WritesWhatTheNodeWriterWrites) {
  const std::vector<std::string> texts = {"", "12.5", "No", "a\"b\\c/d", "\t\n\r\b\f\x01\x1f\x7f",
                                          "Жук ёж", "\x98\xff\x80", std::string("nul\0in", 6),
                                          // long texts make the writer grow inside a piece
                                          std::string(700, 'x') + "\"", std::string(900, '\xC6')};
  std::vector<std::string> keys = {"v", "l", "f", "ch", "$V", "$G", "serverTime", "id"};
  // The direct writer emits members in the order it is given, so the keys are sorted by
  // JsonKeyBefore to match the order the node writer uses.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return JsonKeyBefore(a, b); });

  const JsonValue nodes = JsonNewArray();
  TJsonTextWriter direct;
  TJsonTextWriter whole;  // the same, each object in one piece (ObjectA)
  direct.BeginArray();
  whole.BeginArray();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const JsonValue entry = JsonNewObject();
    std::vector<TJsonTextWriter::TTextMember> members;
    direct.BeginObject();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if ((i + k) % 3 == 0) continue;  // a different subset of members in each entry
      const std::string& text = texts[(i + k) % texts.size()];
      JsonPutA(entry, keys[k], text);
      direct.Key(keys[k]);
      direct.StringA(text);
      members.push_back({keys[k], text});
    }
    direct.EndObject();
    // ObjectA writes a whole object from a list of key and text pairs in one call.
    whole.ObjectA(members);
    JsonAppend(nodes, entry);
    // A bare string follows each object, so objects and strings alternate inside the array.
    JsonAppendA(nodes, texts[i]);
    direct.StringA(texts[i]);
    whole.StringA(texts[i]);
  }
  // A plain object of one member, then an empty one.
  const JsonValue single = JsonNewObject();
  JsonPutA(single, "v", "12.5");
  JsonAppend(nodes, single);
  direct.BeginObject();
  direct.Key("v");
  direct.StringA("12.5");
  direct.EndObject();
  const TJsonTextWriter::TTextMember member[] = {{"v", "12.5"}};
  whole.ObjectA(member);
  JsonAppend(nodes, JsonNewObject());
  direct.BeginObject();
  direct.EndObject();
  whole.ObjectA({});
  JsonAppend(nodes, JsonNewArray());
  direct.BeginArray();
  direct.EndArray();
  whole.BeginArray();
  whole.EndArray();
  direct.EndArray();
  whole.EndArray();

  // The node tree built alongside both writers supplies the reference text.
  const std::string expected = JsonWriteCompactA(nodes);
  EXPECT_EQ(whole.Take(), expected);
  const std::string written = direct.Take();
  EXPECT_EQ(written, expected);
  EXPECT_EQ(direct.Take(), "");  // taking empties the writer

  // A written value inside a document is copied as it stands, by both writers.
  const JsonValue document = JsonNewObject();
  // JsonWritten wraps text that is already JSON. Both writers copy it as it stands, so this
  // document must write exactly like one that holds the equivalent nodes.
  JsonPut(document, "ti", JsonWritten(written));
  JsonPutA(document, "id", "7");
  const JsonValue same = JsonNewObject();
  JsonPut(same, "ti", nodes);
  JsonPutA(same, "id", "7");
  EXPECT_EQ(JsonWriteCompactA(document), JsonWriteCompactA(same));
  EXPECT_EQ(JsonWriteCompact(document), JsonWriteCompact(same));
  EXPECT_EQ(JsonKind(JsonGet(document, "ti")), TJsonKind::Written);
  EXPECT_EQ(JsonLength(JsonGet(document, "ti")), 0u);  // nothing reads inside it
}

// JsonKeyBefore is true when the first key's hash is higher, matching the written member order. It
// is false for equal keys, so it is a strict ordering that std::sort can use.
TEST(JsonTextWriter, KeyOrderIsTheObjectsOrder) {
  EXPECT_TRUE(JsonKeyBefore("serverTime", "ok"));
  EXPECT_TRUE(JsonKeyBefore("ok", "id"));
  EXPECT_TRUE(JsonKeyBefore("b", "a"));         // hashes 0x9E370063 and 0x9E370062
  EXPECT_FALSE(JsonKeyBefore("a", "a"));
  EXPECT_TRUE(JsonKeyBefore("tii", "ts"));
}

}  // namespace
}  // namespace zarn
