// The query envelope (parsing, the "query" type, the "id" echo, the reply
// text) and the two small queries "test" and "info".
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/query/QueryWorld.h"

namespace zarn::test {
namespace {

using EnvelopeTest = QueryWorld;

// --- Envelope --------------------------------------------------------------------

struct TEnvelopeCase {
  // Raw request text, sent as it stands; some rows are deliberately not valid JSON.
  const char* Query;
  const char* Error;  // nullptr: served
};

// Each row goes through the whole query path. Served rows must reply with an "ok" member of "1".
// Refused rows must carry exactly the row's error text. Three error texts are in play: one for a
// "query" value that does not name a known type, one for a missing or null "query" or a root that
// is no object, and one for text that does not parse.
TEST_F(EnvelopeTest, TypeNamesAndMalformedQueries) {
  // Matching ignores ASCII case but is otherwise exact: surrounding spaces, extra letters, an
  // empty string and non-string values are refused. The Cyrillic upper-case row is refused too, so
  // case folding does not reach those letters. A number or array under "query" counts as an
  // unknown type, not a missing one.
  const TEnvelopeCase cases[] = {
      {R"({"query":"test"})", nullptr},
      {R"({"query":"TEST"})", nullptr},  // lower-cased before the comparison
      {R"({"query":"TeSt","id":"x"})", nullptr},
      {R"({"query":"test "})", "Неизвестный тип запроса"},
      {R"({"query":" test"})", "Неизвестный тип запроса"},
      {R"({"query":"tests"})", "Неизвестный тип запроса"},
      {R"({"query":""})", "Неизвестный тип запроса"},
      {R"({"query":5})", "Неизвестный тип запроса"},
      {R"({"query":["test"]})", "Неизвестный тип запроса"},
      {R"({"query":"ТЕСТ"})", "Неизвестный тип запроса"},
      {R"({"id":"a1"})", "Не указан тип запроса"},
      {R"({"query":null,"id":"a1"})", "Не указан тип запроса"},
      {R"({})", "Не указан тип запроса"},
      {R"([1,2])", "Не указан тип запроса"},
      {R"("test")", "Не указан тип запроса"},
      {R"({)", "Некорректный формат запроса"},
      {R"({"query":"test")", "Некорректный формат запроса"},
      {R"({"query":})", "Некорректный формат запроса"},
      {"", "Некорректный формат запроса"},
      {R"({"query":"test"} trailing words)", nullptr},  // the first complete value counts
  };
  for (const TEnvelopeCase& c : cases) {
    // Labels any failure with the request text, so the failing row can be found inside the loop.
    SCOPED_TRACE(c.Query);
    const TReply reply = RunQuery(c.Query);
    if (c.Error == nullptr) {
      EXPECT_TRUE(reply.Ok) << reply.Error;
      // "ok" is compared as the text "1", so the reply writes it as a string.
      EXPECT_EQ(Str(reply.Document, {"ok"}), "1");
    } else {
      EXPECT_FALSE(reply.Ok);
      // Compared whole, so the error text must match the row's text exactly.
      EXPECT_EQ(reply.Error, c.Error);
    }
  }
}

// Checks only that dispatch finds a handler for each of the 17 names. A handler may still fail for
// its own reasons, because the query carries no other members.
TEST_F(EnvelopeTest, EveryTypeOfTheTableIsDispatched) {
  // Each name reaches a handler of its own: none says "unknown type".
  const char* types[] = {"test",        "retro",          "instant",        "info",    "events-latest",
                         "events-current", "events-archive", "tms-ch",      "tms-rtu", "tms-ts",
                         "tms-ti",      "tms-tii",        "switch-ts",      "set-ts",  "ack-ts",
                         "set-ti",      "telecontrol"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    // Builds {"query":"<type>"} with no other members.
    const TReply reply = RunQuery(std::string(R"({"query":")") + type + R"("})");
    EXPECT_NE(reply.Error, "Неизвестный тип запроса");
    EXPECT_NE(reply.Error, "Не указан тип запроса");
  }
}

// "instant" with no lists has nothing else to say, so the reply holds at most the echoed "id".
TEST_F(EnvelopeTest, OnlyAStringIdIsEchoed) {
  struct TIdCase {
    const char* Id;
    const char* Echo;  // nullptr: no "id" in the reply
  } cases[] = {
      {R"("7")", "7"},       {R"("a1")", "a1"},     {R"("")", ""},    {R"("Щ/\"")", "Щ/\""},
      {"7", nullptr},        {"7.5", nullptr},      {"null", nullptr}, {"true", nullptr},
      {R"({"a":1})", nullptr}, {R"(["7"])", nullptr},
  };
  for (const TIdCase& c : cases) {
    SCOPED_TRACE(c.Id);
    // The id text is pasted in raw, so each row tests a different JSON kind in the "id" slot.
    const TReply reply = RunQuery(std::string(R"({"query":"instant","id":)") + c.Id + "}");
    ASSERT_TRUE(reply.Ok) << reply.Error;
    if (c.Echo == nullptr) {
      // A non-string id is dropped silently: the query still succeeds and the reply is an empty
      // object.
      EXPECT_EQ(reply.Text, "{}");
    } else {
      EXPECT_EQ(Str(reply.Document, {"id"}), c.Echo);
      // The echoed id must be the only member, so nothing else leaks into an "instant" reply
      // without lists.
      EXPECT_EQ(Keys(reply.Document), std::vector<std::string>{"id"});
    }
  }
}

TEST_F(EnvelopeTest, ReplyTextIsCompactEscapedAscii) {
  const TReply reply = RunQuery(R"({"query":"instant","id":"Ж/\t\"é"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // é is not in Windows-1251: it becomes the code page's default character.
  EXPECT_EQ(reply.Text, R"({"id":"\u0416\/\t\"?"})");
}

// --- "test" ------------------------------------------------------------------------

TEST_F(EnvelopeTest, TestRepliesServerTimeOkAndIdInWriterOrder) {
  // The "id" is given here so the test can check where the writer places it.
  const TReply reply = RunQuery(R"({"query":"test","id":"a1"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // Members come out as serverTime, ok, id: the writer's order, not the order of the request.
  EXPECT_EQ(reply.Text, R"({"serverTime":"01.01.2024 12:00:00","ok":"1","id":"a1"})");
  // "test" makes exactly one server call, for the clock text.
  EXPECT_EQ(ServerCalls(), std::vector<std::string>{"dxlSystemTime"});
}

TEST_F(EnvelopeTest, TestPassesTheServerClockTextThrough) {
  // The scripted clock writes text converted to the server's ANSI code page and reports success
  // with 1.
  Dxl.Script.SystemTime = [](int32_t, char* text, int32_t) -> uint16_t {
    std::snprintf(text, kSystemTimeTextSize, "%s", Utf8ToAnsi("Пт 15.03.2024 10:37").c_str());
    return 1;
  };
  const TReply reply = RunQuery(R"({"query":"test"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // The reply turns the ANSI clock text back into the UTF-8 text it came from.
  EXPECT_EQ(Str(reply.Document, {"serverTime"}), "Пт 15.03.2024 10:37");
  // With no "id" in the request, only serverTime and ok are written.
  EXPECT_EQ(Keys(reply.Document), (std::vector<std::string>{"serverTime", "ok"}));
}

// The first query leaves a clock text behind. The second must not reuse it when the call fails.
TEST_F(EnvelopeTest, TestWhileTheServerCannotTellItsTime) {
  // The clock text of an earlier query must not be shown again.
  ASSERT_TRUE(RunQuery(R"({"query":"test"})").Ok);
  Dxl.FailCall("dxlSystemTime");
  const TReply reply = RunQuery(R"({"query":"test"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // A failed clock call still gives a served reply, with serverTime empty.
  EXPECT_EQ(reply.Text, R"({"serverTime":"","ok":"1"})");
}

TEST_F(EnvelopeTest, TestCutsAClockTextThatFillsTheWholeBuffer) {
  Dxl.Script.SystemTime = [](int32_t, char* text, int32_t) -> uint16_t {
    // Fills every byte of the buffer, so any reader that waits for a terminator would run off the
    // end.
    std::memset(text, 'x', kSystemTimeTextSize);  // no terminator at all
    return 1;
  };
  const TReply reply = RunQuery(R"({"query":"test"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // The reply must hold exactly 80 'x' characters: a bounded length despite the missing
  // terminator.
  EXPECT_EQ(Str(reply.Document, {"serverTime"}), std::string(80, 'x'));
}

// --- "info" ------------------------------------------------------------------------

TEST_F(EnvelopeTest, InfoGivesNamesAndUnitsInRequestOrder) {
  // The names expected below each carry the looked-up address, so every entry shows which address
  // was asked for.
  NameObjectsByAddress();
  Dxl.Script.AnalogByList = [](int32_t, uint16_t count, const SignalAddress*, TAnalogRecord* records, int32_t,
                               int32_t) -> int32_t {
    // The first analog record gets one unit text and every later record another, so the test can
    // check that units keep request order.
    for (uint16_t i = 0; i < count; ++i) SetUnits(records[i].Units, i == 0 ? "кВ" : "МВт", 0x27);
    return 1;
  };
  Dxl.Script.AccumByList = [](int32_t, uint16_t count, const SignalAddress*, TCounterRecord* records,
                              int32_t) -> int32_t {
    for (uint16_t i = 0; i < count; ++i) SetUnits(records[i].Units, "кВт*ч", 0x17);
    return 1;
  };
  // "4.5.6" uses dots. The expected name shows it is read as address 4:5:6.
  const TReply reply = RunQuery(
      R"({"query":"info","ts":["1:2:3","4.5.6"],"ti":["1:1:1","2:2:2"],"tii":["3:3:3"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // Str shows array values inside angle brackets. "ts" entries hold just a name, while "ti" and
  // "tii" entries hold name and units.
  EXPECT_EQ(Str(reply.Document, {"ts"}), R"(<[["ТС 1:2:3"],["ТС 4:5:6"]]>)");
  EXPECT_EQ(Str(reply.Document, {"ti"}), R"(<[["Имя 1:1:1","кВ"],["Имя 2:2:2","МВт"]]>)");
  EXPECT_EQ(Str(reply.Document, {"tii"}), R"(<[["Имя 3:3:3","кВт*ч"]]>)");
  // Member order is fixed by the writer as tii, ts, ti, whatever order the request used.
  EXPECT_EQ(Keys(reply.Document), (std::vector<std::string>{"tii", "ts", "ti"}));

  // "ts" makes no value call; one list call per measured family, then the names.
  EXPECT_EQ(ServerCalls(), (std::vector<std::string>{"dxlGetObjectName", "dxlGetObjectName", "dxlAnalogByList",
                                                     "dxlGetObjectName", "dxlGetObjectName", "dxlAccumByList",
                                                     "dxlGetObjectName"}));
  // The first entry of the call log for the analog list call; .at throws if no such call was made.
  const TDxlCall analog = Dxl.Calls("dxlAnalogByList").at(0);
  // The list call sees n = 2, one slot per "ti" address.
  EXPECT_EQ(analog.Ints, (std::vector<int64_t>{7, 2, 0, 0}));  // handle, n, 0, 0
  ASSERT_EQ(analog.Addresses.size(), 2u);
  // The second "ti" address, "2:2:2", reaches the server with channel 2.
  EXPECT_EQ(analog.Addresses[1].Channel, 2);
  const TDxlCall accum = Dxl.Calls("dxlAccumByList").at(0);
  // One counter list call with n = 1 for the single "tii" address.
  EXPECT_EQ(accum.Ints, (std::vector<int64_t>{7, 1, 0}));  // handle, n, 0
  const auto names = Dxl.Calls("dxlGetObjectName");
  // handle, kind, channel, RTU, point, buffer size
  EXPECT_EQ(names[0].Ints, (std::vector<int64_t>{7, kObjectTs, 1, 2, 3, 260}));
  EXPECT_EQ(names[1].Ints, (std::vector<int64_t>{7, kObjectTs, 4, 5, 6, 260}));
  // The third lookup is the first "ti" name, after the two "ts" lookups.
  EXPECT_EQ(names[2].Ints[1], kObjectTi);
  // Index 4 is the "tii" lookup, because lookups run in the order ts, ts, ti, ti, tii.
  EXPECT_EQ(names[4].Ints, (std::vector<int64_t>{7, kObjectTii, 3, 3, 3, 260}));
}

// A non-address string, a number, and an address with a zero part are all looked up as 0:0:0
// instead of being refused or skipped.
TEST_F(EnvelopeTest, InfoLooksUpAnInvalidAddressAsZeros) {
  NameObjectsByAddress();
  const TReply reply = RunQuery(R"({"query":"info","ti":["1:1:1","bad",7,"1:0:1"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(Str(reply.Document, {"ti"}), R"(<[["Имя 1:1:1",""],["Имя 0:0:0",""],["Имя 0:0:0",""],["Имя 0:0:0",""]]>)");
  const TDxlCall analog = Dxl.Calls("dxlAnalogByList").at(0);
  ASSERT_EQ(analog.Addresses.size(), 4u);
  // Starts at 1 because entry 0 is the valid address 1:1:1.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(analog.Addresses[i].Channel, 0);
    EXPECT_EQ(analog.Addresses[i].Rtu, 0);
    EXPECT_EQ(analog.Addresses[i].Point, 0);
  }
}

// Members of the wrong JSON kind are passed over without error or server call, and the "id" is
// still echoed.
TEST_F(EnvelopeTest, InfoSkipsMembersThatAreNoArrays) {
  const TReply reply =
      RunQuery(R"({"query":"info","ts":"1:2:3","ti":{"a":"1:1:1"},"tii":null,"id":"q"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Text, R"({"id":"q"})");
  EXPECT_TRUE(ServerCalls().empty());
}

// An empty list still yields its member, as an empty array. Families not asked for get no member.
TEST_F(EnvelopeTest, InfoEmptyListsGiveEmptyArrays) {
  const TReply reply = RunQuery(R"({"query":"info","ts":[],"ti":[]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Text, R"({"ts":[],"ti":[]})");
}

// When the value calls fail, the names are still looked up and the query still succeeds; only the
// units come back empty.
TEST_F(EnvelopeTest, InfoWithFailedValueCallsGivesEmptyUnits) {
  NameObjectsByAddress();
  Dxl.FailCall("dxlAnalogByList");
  Dxl.FailCall("dxlAccumByList");
  const TReply reply = RunQuery(R"({"query":"info","ti":["1:1:1"],"tii":["1:1:2"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(Str(reply.Document, {"ti"}), R"(<[["Имя 1:1:1",""]]>)");
  EXPECT_EQ(Str(reply.Document, {"tii"}), R"(<[["Имя 1:1:2",""]]>)");
}

// Without scripted names, the lookup gives an empty name, and the entry is still written.
TEST_F(EnvelopeTest, InfoUnknownObjectsHaveEmptyNames) {
  const TReply reply = RunQuery(R"({"query":"info","ts":["1:1:1"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Text, R"({"ts":[[""]]})");
}

// For each family on its own, 3000 addresses are served in full and 3001 are refused before any
// server call.
TEST_F(EnvelopeTest, InfoAcceptsThreeThousandAndRefusesMore) {
  const std::string tooLong = "Слишком большое число параметров, требуется сократить запрос";
  for (const char* member : {"ts", "ti", "tii"}) {
    SCOPED_TRACE(member);
    // Clears the call log so each run's counts only cover its own query.
    Dxl.ClearLog();
    const TReply ok = RunQuery(std::string(R"({"query":"info",")") + member + R"(":)" +
                               Repeat(R"("1:1:1")", 3000) + "}");
    ASSERT_TRUE(ok.Ok) << ok.Error;
    EXPECT_EQ(JsonLength(Path(ok.Document, {member})), 3000u);
    // One name lookup per address: 3000 addresses make 3000 calls.
    EXPECT_EQ(Dxl.CallCount("dxlGetObjectName"), 3000u);

    Dxl.ClearLog();
    const TReply refused = RunQuery(std::string(R"({"query":"info",")") + member + R"(":)" +
                                    Repeat(R"("1:1:1")", 3001) + "}");
    EXPECT_EQ(refused.Error, tooLong);
    // The limit is checked before the first server call, so the refused query leaves the log
    // empty.
    EXPECT_TRUE(ServerCalls().empty());
  }
}

// Two separate limits: a per-list limit of 3000 and a total value count for the whole document.
// The largest lawful query must stay under the total.
TEST_F(EnvelopeTest, AQueryWithMoreValuesThanAnyHandlerUsesIsRefusedBeforeItsTreeIsBuilt) {
  const std::string tooLong = "Слишком большое число параметров, требуется сократить запрос";
  // The largest real query: four lists of 3000 addresses.
  const std::string lists = R"("ts":)" + Repeat(R"("1:1:1")", 3000) + R"(,"ti":)" + Repeat(R"("1:1:1")", 3000) +
                            R"(,"tii":)" + Repeat(R"("1:1:1")", 3000) + R"(,"tob":)" + Repeat(R"("1:1:1")", 3000);
  // This only asserts that the total-count refusal does not fire; "info" may still answer or fail
  // for other reasons.
  EXPECT_NE(RunQuery(R"({"query":"info",)" + lists + "}").Error, tooLong);
  Dxl.ClearLog();
  // "x" means nothing to "test"; only its count of values matters. Its kMaxQueryValues values plus
  // the rest of the document exceed the total, so the refusal comes before any handler runs.
  const TReply refused = RunQuery(R"({"query":"test","x":)" + Repeat("0", kMaxQueryValues) + "}");
  EXPECT_EQ(refused.Error, tooLong);
  EXPECT_TRUE(ServerCalls().empty());
}

// The short "ts" list is fine, but the too-long "tii" list fails the whole query with no partial
// reply.
TEST_F(EnvelopeTest, InfoFailsWholeWhenALaterListIsTooLong) {
  const TReply reply =
      RunQuery(R"({"query":"info","ts":["1:1:1"],"tii":)" + Repeat(R"("1:1:1")", 3001) + "}");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, "Слишком большое число параметров, требуется сократить запрос");
}

}  // namespace
}  // namespace zarn::test
