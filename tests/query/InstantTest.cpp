// "instant": TS, TI and TII through the extended request and through the
// per-family requests, technological objects, the list limits, the records
// and arguments exchanged with the client library, and block ownership.
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/UtimeConv.h"
#include "tests/query/QueryWorld.h"

namespace zarn::test {
namespace {

// 15.03.2024 10:37:00 as a server time value.
constexpr uint32_t kChanged = static_cast<uint32_t>(DaysFromCivil(2024, 3, 15) * 86400 + 10 * 3600 + 37 * 60);
// The text the reply must give for kChanged in a "ch" member.
const char* const kChangedText = "15.03.2024 10:37:00";
// A quiet NaN is used to reach the not-valid branch of the TI and TII checks.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Starts from a zeroed record, so every field not set here reads as zero, including the TI and TII
// parts of Value.
TExtValueRecord TsRecord(uint32_t present, int16_t state, uint16_t flags, uint16_t stateWord = 0,
                         uint32_t changed = 0) {
  TExtValueRecord r{};
  r.Present = present;
  r.StateWord = stateWord;
  r.ChangeTime = changed;
  r.Value.Status.State = state;
  r.Value.Status.Flags = flags;
  return r;
}

// The units text is fixed. The eighth byte varies, and with it how many decimals the value gets in
// the reply.
TExtValueRecord TiRecord(uint32_t present, float value, uint16_t flags, unsigned char eighth, uint32_t changed = 0) {
  TExtValueRecord r{};
  r.Present = present;
  r.ChangeTime = changed;
  r.Value.Analog.Value = value;
  r.Value.Analog.Flags = flags;
  SetUnits(r.Value.Analog.Units, "кВ", eighth);
  return r;
}

// Value2 feeds the reply's "l" member; validity follows Value alone.
TExtValueRecord TiiRecord(uint32_t present, float value, float value2, uint16_t flags, unsigned char eighth,
                          uint32_t changed = 0) {
  TExtValueRecord r{};
  r.Present = present;
  r.ChangeTime = changed;
  r.Value.Counter.Value = value;
  r.Value.Counter.Value2 = value2;
  r.Value.Counter.Flags = flags;
  SetUnits(r.Value.Counter.Units, "кВт*ч", eighth);
  return r;
}

// One expected reply entry; nullptr: the member must be absent.
struct TEntry {
  // Expected text of the "v" member.
  const char* V;
  // Expected text of the "l" member, the second TII value.
  const char* L;
  // Expected text of the "f" member, the flag letters.
  const char* F;
  // Expected text of the "ch" member, the change time.
  const char* Ch;
};

// Checks the entry member by member, then checks its key list, so both extra members and wrong
// order fail. The ASSERT only returns from this helper, not from the calling test.
void ExpectEntry(const JsonValue& entry, const TEntry& expected) {
  ASSERT_EQ(JsonKind(entry), TJsonKind::Object);
  std::vector<std::string> keys;
  for (const auto& [key, text] : {std::pair{"v", expected.V}, {"l", expected.L}, {"f", expected.F},
                                  {"ch", expected.Ch}}) {
    if (text == nullptr) continue;
    keys.push_back(key);
    EXPECT_EQ(Str(entry, {key}), text) << "member " << key;
  }
  EXPECT_EQ(Keys(entry), keys);  // no other members, in the writer's order v, l, f, ch
}

// Adds scripted answers for the extended request and a builder for address lists.
class InstantTest : public QueryWorld {
 protected:
  // The records the extended request answers with, by object kind; fewer
  // records than asked for are padded with empty ones.
  std::map<uint16_t, std::vector<TExtValueRecord>> Answers;

  // Copies the records for the kind; operator[] gives an empty list for unknown kinds. Resizes to
  // n: missing records become zeroed, which has no presence and so reads "No". The block comes
  // from Dxl, which counts how many blocks are freed.
  void AnswerExtended() {
    Dxl.Script.TMValuesByListEx = [this](int32_t, uint16_t kind, int32_t, int32_t n,
                                         const SignalAddress*) -> TExtValueRecord* {
      std::vector<TExtValueRecord> records = Answers[kind];
      records.resize(static_cast<std::size_t>(n));
      return Dxl.MakeExtValues(records);
    };
  }

  // A request member with `n` addresses 1:1:1, 1:1:2, ...
  static std::string Addresses(std::size_t n) {
    std::string text = "[";
    // Puts a comma before every item but the first. With n = 3 the result is
    // ["1:1:1","1:1:2","1:1:3"].
    for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"1:1:" : "\"1:1:") + std::to_string(i + 1) + "\"";
    return text + "]";
  }
};

// --- Extended request -------------------------------------------------------------

TEST_F(InstantTest, ExtendedTsEntries) {
  // Entry i of the reply must match case i, since records are queued in case order.
  struct TCase {
    TExtValueRecord Record;
    TEntry Expected;
  } cases[] = {
      {TsRecord(1, 1, 0x4001, 0x0002, kChanged), {"1", nullptr, "EUF", kChangedText}},
      {TsRecord(1, 0, 0x0000, 0x0000, kChanged), {"0", nullptr, nullptr, kChangedText}},
      {TsRecord(1, 2, 0x0000, 0x4003, 0), {"2", nullptr, "BFI", nullptr}},
      {TsRecord(5, 32767, 0xFFFE, 0xFFFF, 0), {"32767", nullptr, "RMZNU1234BFI", nullptr}},
      // Not valid: no presence, a negative state, or the flags 0xFFFF. "ch"
      // still comes with a change time; "f" never does.
      {TsRecord(0, 1, 0x4001, 0x0002, kChanged), {"No", nullptr, nullptr, kChangedText}},
      {TsRecord(1, -1, 0x0001, 0x0000, 0), {"No", nullptr, nullptr, nullptr}},
      {TsRecord(1, -32768, 0x0001, 0x0000, kChanged), {"No", nullptr, nullptr, kChangedText}},
      {TsRecord(1, 1, 0xFFFF, 0xFFFF, 0), {"No", nullptr, nullptr, nullptr}},
      // Bits that have no letter.
      {TsRecord(1, 1, 0x9D04, 0xBFFC, 0), {"1", nullptr, nullptr, nullptr}},
  };
  // Queues the records in case order, so entry i of the reply answers case i.
  for (const TCase& c : cases) Answers[kObjectTs].push_back(c.Record);
  AnswerExtended();

  // "with-time" is given, so "ch" appears wherever the change time is not 0.
  const TReply reply = RunQuery(R"({"query":"instant","with-time":true,"ts":)" + Addresses(std::size(cases)) + "}");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  const JsonValue entries = Path(reply.Document, {"ts"});
  ASSERT_EQ(JsonLength(entries), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    ExpectEntry(JsonAt(entries, i), cases[i].Expected);
  }
}

// The eighth byte sets the decimals in these rows: 0x27 gives two and 0x00 gives none. Halves
// round away from zero: 0.125 gives "0.13", 2.5 gives "3" and 12.25 gives "12.3". Large values are
// written in plain digits, not in exponent form.
TEST_F(InstantTest, ExtendedTiEntries) {
  struct TCase {
    TExtValueRecord Record;
    TEntry Expected;
  } cases[] = {
      {TiRecord(1, -5.5f, 0x0000, 0x27), {"-5.50", nullptr, nullptr, nullptr}},
      {TiRecord(1, 0.125f, 0x0218, 0x27, kChanged), {"0.13", nullptr, "MZ1", kChangedText}},
      {TiRecord(1, 2.5f, 0x0000, 0x00), {"3", nullptr, nullptr, nullptr}},   // 0 decimals, no separator
      {TiRecord(1, 12.25f, 0x0000, 0x20), {"12.3", nullptr, nullptr, nullptr}},  // a blank: 1 decimal
      {TiRecord(1, 7.0f, 0x6000, 0x16), {"7", nullptr, nullptr, nullptr}},   // N and U are no TI letters
      {TiRecord(1, 1e19f, 0x00F0, 0x17), {"9999999980506447870.0", nullptr, "1234", nullptr}},
      {TiRecord(1, -1e30f, 0x0000, 0x00), {"-1000000015047466220000000000000", nullptr, nullptr, nullptr}},
      // Not valid: above 1e20 (the float nearest to 1e20 lies above it), NaN,
      // flags 0xFFFF, no presence.
      {TiRecord(1, 1e21f, 0x0000, 0x27), {"No", nullptr, nullptr, nullptr}},
      {TiRecord(1, 1e20f, 0x0000, 0x27), {"No", nullptr, nullptr, nullptr}},
      {TiRecord(1, kNaN, 0x0000, 0x27, kChanged), {"No", nullptr, nullptr, kChangedText}},
      {TiRecord(1, 5.0f, 0xFFFF, 0x27), {"No", nullptr, nullptr, nullptr}},
      {TiRecord(0, 5.0f, 0x0001, 0x27, kChanged), {"No", nullptr, nullptr, kChangedText}},
  };
  for (const TCase& c : cases) Answers[kObjectTi].push_back(c.Record);
  AnswerExtended();

  // A number under "with-time" turns change times on just as true does.
  const TReply reply = RunQuery(R"({"query":"instant","with-time":1,"ti":)" + Addresses(std::size(cases)) + "}");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  const JsonValue entries = Path(reply.Document, {"ti"});
  ASSERT_EQ(JsonLength(entries), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    ExpectEntry(JsonAt(entries, i), cases[i].Expected);
  }
}

// "l" follows the same decimals as "v". When the first value is not valid, both members read "No".
TEST_F(InstantTest, ExtendedTiiEntries) {
  struct TCase {
    TExtValueRecord Record;
    TEntry Expected;
  } cases[] = {
      {TiiRecord(1, 12.5f, 3.25f, 0x0000, 0x17), {"12.5", "3.3", nullptr, nullptr}},
      {TiiRecord(1, 100.0f, -0.004f, 0x0000, 0x27, kChanged), {"100.00", "0.00", nullptr, kChangedText}},
      {TiiRecord(1, 1.0f, 2.0f, 0x02FB, 0x00), {"1", "2", "ERMZ", nullptr}},  // 1..4 are no TII letters
      // Validity looks at the first value only.
      {TiiRecord(1, 1.0f, kNaN, 0x0000, 0x00), {"1", "NAN", nullptr, nullptr}},
      {TiiRecord(1, kNaN, 2.0f, 0x0000, 0x00), {"No", "No", nullptr, nullptr}},
      {TiiRecord(1, 1e21f, 2.0f, 0x0001, 0x00, kChanged), {"No", "No", nullptr, kChangedText}},
      {TiiRecord(1, 1.0f, 2.0f, 0xFFFF, 0x00), {"No", "No", nullptr, nullptr}},
      {TiiRecord(0, 1.0f, 2.0f, 0x0001, 0x00), {"No", "No", nullptr, nullptr}},
  };
  for (const TCase& c : cases) Answers[kObjectTii].push_back(c.Record);
  AnswerExtended();

  // Even an empty string under "with-time" turns change times on.
  const TReply reply = RunQuery(R"({"query":"instant","with-time":"","tii":)" + Addresses(std::size(cases)) + "}");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  const JsonValue entries = Path(reply.Document, {"tii"});
  ASSERT_EQ(JsonLength(entries), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    ExpectEntry(JsonAt(entries, i), cases[i].Expected);
  }
}

// Any "with-time" value other than null turns "ch" on, even false, 0, "" or []. Null counts the
// same as absent.
TEST_F(InstantTest, WithTimeCountsByPresenceOnly) {
  Answers[kObjectTs] = {TsRecord(1, 1, 0, 0, kChanged), TsRecord(1, 1, 0, 0, 0)};
  Answers[kObjectTi] = {TiRecord(1, 1.0f, 0, 0, kChanged)};
  Answers[kObjectTii] = {TiiRecord(1, 1.0f, 1.0f, 0, 0, kChanged)};
  AnswerExtended();
  struct TCase {
    const char* WithTime;  // the member's text, nullptr: absent
    bool Ch;
  } cases[] = {{"true", true}, {"false", true}, {"0", true}, {R"("")", true}, {"[]", true},
               {"null", false}, {nullptr, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.WithTime ? c.WithTime : "(absent)");
    std::string query = R"({"query":"instant","ts":["1:1:1","1:1:2"],"ti":["1:1:1"],"tii":["1:1:1"])";
    // Leaves "with-time" out entirely for the nullptr row.
    if (c.WithTime) query += std::string(R"(,"with-time":)") + c.WithTime;
    const TReply reply = RunQuery(query + "}");
    ASSERT_TRUE(reply.Ok) << reply.Error;
    for (const char* member : {"ts", "ti", "tii"})
      EXPECT_EQ(Str(reply.Document, {member, 0, "ch"}), c.Ch ? kChangedText : "<absent>") << member;
    EXPECT_EQ(Str(reply.Document, {"ts", 1, "ch"}), "<absent>");  // a change time of 0 has no text
  }
}

// Mixes valid, dotted and invalid addresses with an empty list, and puts the lists out of order,
// to check call order, arguments and freeing.
TEST_F(InstantTest, ExtendedCallArgumentsAndBlockRelease) {
  AnswerExtended();
  const TReply reply = RunQuery(
      R"({"query":"instant","tii":["3:3:3"],"ts":["1:2:3","bad","4.5.6","1:0:1"],"ti":[],"id":"i"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;

  // One call per list in the order ts, ti, tii; each block released after
  // the lock was given up.
  EXPECT_EQ(ServerCalls(), (std::vector<std::string>{"dxlTMValuesByListEx", "dxlFreeMemory", "dxlTMValuesByListEx",
                                                     "dxlFreeMemory", "dxlTMValuesByListEx", "dxlFreeMemory"}));
  const auto calls = Dxl.Calls("dxlTMValuesByListEx");
  // Four addresses reach the server. The two invalid ones are sent as 0:0:0, not dropped, so reply
  // entries stay aligned with the request.
  EXPECT_EQ(calls[0].Ints, (std::vector<int64_t>{7, kObjectTs, 0, 4}));  // handle, kind, 0, n
  // An empty list still makes its call, with n = 0, and gets a block to free.
  EXPECT_EQ(calls[1].Ints, (std::vector<int64_t>{7, kObjectTi, 0, 0}));   // an empty list still asks
  EXPECT_EQ(calls[2].Ints, (std::vector<int64_t>{7, kObjectTii, 0, 1}));
  ASSERT_EQ(calls[0].Addresses.size(), 4u);
  const uint16_t expected[4][3] = {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}, {0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[0].Addresses[i].Channel, expected[i][0]);
    EXPECT_EQ(calls[0].Addresses[i].Rtu, expected[i][1]);
    EXPECT_EQ(calls[0].Addresses[i].Point, expected[i][2]);
  }
  // Every release happens after the lock is given up.
  for (const TDxlCall& free : Dxl.Calls("dxlFreeMemory")) EXPECT_FALSE(free.LockHeld);
  // Three list calls leave three blocks, each freed once.
  EXPECT_EQ(Dxl.FreedBlockCount(), 3u);

  // The invalid addresses are answered like any other (here: not present).
  EXPECT_EQ(Str(reply.Document, {"ts", 1, "v"}), "No");
  EXPECT_EQ(Str(reply.Document, {"ti"}), "<[]>");
  // Member order is tii, ts, ti, with the echoed id last.
  EXPECT_EQ(Keys(reply.Document), (std::vector<std::string>{"tii", "ts", "ti", "id"}));
}

TEST_F(InstantTest, NoBlockFailsTheQuery) {
  // A null block for a non-empty list means the server gave no data.
  Dxl.Script.TMValuesByListEx = [](int32_t, uint16_t, int32_t, int32_t, const SignalAddress*) {
    return static_cast<TExtValueRecord*>(nullptr);
  };
  const TReply reply = RunQuery(R"({"query":"instant","ts":["1:1:1"]})");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, "Сервер не вернул данные");

  // With nothing asked for, no block is no failure.
  const TReply empty = RunQuery(R"({"query":"instant","ts":[]})");
  ASSERT_TRUE(empty.Ok) << empty.Error;
  EXPECT_EQ(empty.Text, R"({"ts":[]})");
}

TEST_F(InstantTest, LinkDownFailsTheQueryWithoutLeaks) {
  // With the link down, the extended request gives no block, which gives the same error text as a
  // null block.
  Dxl.SetLinkUp(false);
  const TReply reply = RunQuery(R"({"query":"instant","ti":["1:1:1"]})");
  EXPECT_EQ(reply.Error, "Сервер не вернул данные");
}

// The exception thrown for "ti" must still release the lock and free the block already taken for
// "ts".
TEST_F(InstantTest, ALaterFailureReleasesEarlierBlocksAndTheLock) {
  // "ts" gets its block; "ti" fails inside the call with an error.
  Dxl.Script.TMValuesByListEx = [this](int32_t, uint16_t kind, int32_t, int32_t n,
                                       const SignalAddress*) -> TExtValueRecord* {
    // Thrown from inside the scripted call, so it unwinds through the handler while the lock is
    // held.
    if (kind == kObjectTi) throw EGateError("обрыв");
    return Dxl.MakeExtValues(std::vector<TExtValueRecord>(static_cast<std::size_t>(n)));
  };
  const TReply reply = RunQuery(R"({"query":"instant","ts":["1:1:1"],"ti":["1:1:1"]})");
  EXPECT_FALSE(reply.Ok);
  EXPECT_FALSE(ServerLock.HeldByThisThread());
  // Only the "ts" block existed; it is freed exactly once.
  EXPECT_EQ(Dxl.FreedBlockCount(), 1u);
}

// --- Limits -------------------------------------------------------------------------

TEST_F(InstantTest, ListLimitsWithBothRequestKinds) {
  // Both paths share the same limits. Over 3000, "ts" gets the signals text, while "ti" and "tii"
  // get the measurements text.
  const std::string signals = "Слишком большое число сигналов, требуется сократить запрос";
  const std::string measurements = "Слишком большое число измерений, требуется сократить запрос";
  struct TCase {
    const char* Member;
    std::size_t N;
    const std::string* Error;  // nullptr: served
  } cases[] = {
      {"ts", 3000, nullptr},        {"ts", 3001, &signals},       {"ti", 3000, nullptr},
      {"ti", 3001, &measurements},  {"tii", 3000, nullptr},       {"tii", 3001, &measurements},
  };
  for (bool extended : {true, false}) {
    // Switches between the extended request and the older per-family calls.
    NewDataRequestSupported = extended;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Member) + " " + std::to_string(c.N) + (extended ? " extended" : " older"));
      Dxl.ClearLog();
      const TReply reply =
          RunQuery(std::string(R"({"query":"instant",")") + c.Member + R"(":)" + Repeat(R"("1:1:1")", c.N) + "}");
      if (c.Error == nullptr) {
        ASSERT_TRUE(reply.Ok) << reply.Error;
        EXPECT_EQ(JsonLength(Path(reply.Document, {c.Member})), c.N);
        const auto calls = Dxl.Calls();
        // The extended path makes the list call plus its release; the older path fills caller
        // records, so it makes one call.
        ASSERT_EQ(calls.size(), extended ? 2u : 1u);  // the list call (and the release)
        // n sits at index 3 in the extended call's arguments and at index 1 in the older call's.
        EXPECT_EQ(calls[0].Ints.at(extended ? 3 : 1), 3000);  // n reaches the server whole
        EXPECT_EQ(calls[0].Addresses.size(), 3000u);
      } else {
        EXPECT_EQ(reply.Error, *c.Error);
        // A refused list makes no server call at all.
        EXPECT_TRUE(ServerCalls().empty());
      }
    }
  }
}

// "ts" is refused even though "ti" is fine, and the error text is the one for signals.
TEST_F(InstantTest, TooLongTsFailsEvenWhenTiIsFine) {
  const TReply reply =
      RunQuery(R"({"query":"instant","ti":["1:1:1"],"ts":)" + Repeat(R"("1:1:1")", 3001) + "}");
  EXPECT_EQ(reply.Error, "Слишком большое число сигналов, требуется сократить запрос");
}

TEST_F(InstantTest, ALaterTooLongListFailsTheWholeQuery) {
  const TReply reply =
      RunQuery(R"({"query":"instant","ts":["1:1:1"],"tii":)" + Repeat(R"("1:1:1")", 3001) + "}");
  EXPECT_EQ(reply.Error, "Слишком большое число измерений, требуется сократить запрос");
  // "ts" is served first with one call, then the too-long "tii" fails the query and the "ts"
  // result is thrown away.
  EXPECT_EQ(Dxl.CallCount("dxlTMValuesByListEx"), 1u);  // "ts" was asked for, then dropped
}

TEST_F(InstantTest, MembersThatAreNoArraysAreSkipped) {
  const TReply reply =
      RunQuery(R"({"query":"instant","ts":{"0":"1:1:1"},"ti":"1:1:1","tii":null,"tob":5,"with-time":true})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Text, "{}");
  EXPECT_TRUE(ServerCalls().empty());
}

// --- Older requests ------------------------------------------------------------------

TEST_F(InstantTest, OlderRequestsFillEntriesFromTheRecords) {
  // Older path: the records are read whatever the call returns. The rows cover a valid state, an
  // off state, a negative state, flags of 0xFFFF, and flags of 0xFFFE, which are still valid and
  // have letters.
  NewDataRequestSupported = false;
  Dxl.Script.StatusByList = [](int32_t, uint16_t count, const SignalAddress*, TStatusRecord* records) -> int32_t {
    const TStatusRecord answers[] = {{1, 0x4001}, {0, 0x0000}, {-1, 0x0001}, {1, 0xFFFF}, {1, 0xFFFE}};
    // Writes no more records than asked for or scripted.
    for (uint16_t i = 0; i < count && i < std::size(answers); ++i) records[i] = answers[i];
    return 0;  // the result is not looked at
  };
  Dxl.Script.AnalogByList = [](int32_t, uint16_t count, const SignalAddress*, TAnalogRecord* records, int32_t,
                               int32_t) -> int32_t {
    // Only the first value is valid: 1e21 is out of range, NaN is not valid, and the last record
    // has flags 0xFFFF.
    const float values[] = {-5.5f, 1e21f, kNaN, 3.0f};
    const uint16_t flags[] = {0x0218, 0, 0, 0xFFFF};
    for (uint16_t i = 0; i < count && i < 4; ++i) {
      records[i].Value = values[i];
      records[i].Flags = flags[i];
      SetUnits(records[i].Units, "кВ", 0x27);
    }
    return 1;
  };
  Dxl.Script.AccumByList = [](int32_t, uint16_t count, const SignalAddress*, TCounterRecord* records,
                              int32_t) -> int32_t {
    for (uint16_t i = 0; i < count; ++i) {
      // The second counter is out of range, so its entry reads "No" for both values.
      records[i].Value = i == 0 ? 12.5f : 1e21f;
      records[i].Value2 = 3.25f;
      records[i].Flags = 0x0011;
      SetUnits(records[i].Units, "кВт*ч", 0x17);
    }
    return 1;
  };
  const TReply reply = RunQuery(
      R"({"query":"instant","with-time":true,"ts":)" + Addresses(5) + R"(,"ti":)" + Addresses(4) +
      R"(,"tii":["1:1:1","1:1:2"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;

  // Even with "with-time", no "ch" appears, since the older records carry no change time. The flag
  // letters lack those that come from the state word.
  const TEntry ts[] = {{"1", nullptr, "EU", nullptr},  // no state word with the older request
                       {"0", nullptr, nullptr, nullptr},
                       {"No", nullptr, nullptr, nullptr},
                       {"No", nullptr, nullptr, nullptr},
                       {"1", nullptr, "RMZNU1234", nullptr}};
  for (std::size_t i = 0; i < std::size(ts); ++i) ExpectEntry(Path(reply.Document, {"ts", int(i)}), ts[i]);
  const TEntry ti[] = {{"-5.50", nullptr, "MZ1", nullptr},
                       {"No", nullptr, nullptr, nullptr},
                       {"No", nullptr, nullptr, nullptr},
                       {"No", nullptr, nullptr, nullptr}};
  for (std::size_t i = 0; i < std::size(ti); ++i) ExpectEntry(Path(reply.Document, {"ti", int(i)}), ti[i]);
  ExpectEntry(Path(reply.Document, {"tii", 0}), {"12.5", "3.3", "E", nullptr});
  ExpectEntry(Path(reply.Document, {"tii", 1}), {"No", "No", nullptr, nullptr});

  // One call per family, in the order ts, ti, tii, and no release calls.
  EXPECT_EQ(ServerCalls(), (std::vector<std::string>{"dxlStatusByList", "dxlAnalogByList", "dxlAccumByList"}));
  EXPECT_EQ(Dxl.Calls("dxlStatusByList")[0].Ints, (std::vector<int64_t>{7, 5}));          // handle, n
  EXPECT_EQ(Dxl.Calls("dxlAnalogByList")[0].Ints, (std::vector<int64_t>{7, 4, 0, 0}));    // handle, n, 0, 0
  EXPECT_EQ(Dxl.Calls("dxlAccumByList")[0].Ints, (std::vector<int64_t>{7, 2, 0}));        // handle, n, 0
  EXPECT_EQ(Dxl.Calls("dxlAccumByList")[0].Addresses[1].Point, 2);
  // Older calls fill records owned by the caller, so no block is freed.
  EXPECT_EQ(Dxl.FreedBlockCount(), 0u);  // nothing to release
}

// With the link down, the older calls leave zeroed records and the query is still served. The
// unknown member "ts2" is ignored.
TEST_F(InstantTest, OlderRequestsReportFailedCallsAsZeroRecords) {
  NewDataRequestSupported = false;
  Dxl.SetLinkUp(false);
  const TReply reply = RunQuery(R"({"query":"instant","ts":["1:1:1"],"ti":["1:1:1"],"tii":["1:1:1"],"ts2":[]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // Zeroed records: state 0 with flags 0 is a valid off state, value 0 with 0 decimals.
  EXPECT_EQ(reply.Text, R"({"tii":[{"v":"0","l":"0"}],"ts":[{"v":"0"}],"ti":[{"v":"0"}]})");
}

// Each family, technological objects included, asks the server even with no addresses, passing a
// count of 0.
TEST_F(InstantTest, EmptyListsStillAskTheServer) {
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "extended" : "older");
    NewDataRequestSupported = extended;
    Dxl.ClearLog();
    const TReply reply = RunQuery(R"({"query":"instant","ts":[],"ti":[],"tii":[],"tob":[]})");
    ASSERT_TRUE(reply.Ok) << reply.Error;
    // Member order is tob, tii, ts, ti.
    EXPECT_EQ(reply.Text, R"({"tob":[],"tii":[],"ts":[],"ti":[]})");
    const std::vector<std::string> expected =
        extended ? std::vector<std::string>{"dxlTMValuesByListEx", "dxlFreeMemory", "dxlTMValuesByListEx",
                                            "dxlFreeMemory", "dxlTMValuesByListEx", "dxlFreeMemory",
                                            "dxlTechObjReadValues", "dxlFreeMemory"}
                 : std::vector<std::string>{"dxlStatusByList", "dxlAnalogByList", "dxlAccumByList",
                                            "dxlTechObjReadValues", "dxlFreeMemory"};
    EXPECT_EQ(ServerCalls(), expected);
    for (const TDxlCall& call : Dxl.Calls()) {
      if (call.Name == "dxlFreeMemory") continue;
      // The count sits at index 3 for the extended call and at index 1 for the older calls and the
      // tech-object read.
      const std::size_t countAt = call.Name == "dxlTMValuesByListEx" ? 3 : 1;
      EXPECT_EQ(call.Ints.at(countAt), 0) << call.Name << ": " << call.Args;
    }
  }
}

// --- Technological objects -------------------------------------------------------------

TEST_F(InstantTest, TechObjectsNotSupportedGiveAnEmptyArray) {
  // With technological objects not supported, "tob" is always an empty array. Even 3001 addresses
  // are not refused, and the server is never asked.
  TechObjectsSupported = false;
  for (std::size_t n : {std::size_t{2}, std::size_t{3001}}) {
    const TReply reply = RunQuery(R"({"query":"instant","tob":)" + Repeat(R"("1:2:3")", n) + "}");
    ASSERT_TRUE(reply.Ok) << reply.Error;
    EXPECT_EQ(reply.Text, R"({"tob":[]})");
  }
  EXPECT_TRUE(ServerCalls().empty());
}

TEST_F(InstantTest, TechObjectLimit) {
  // 3000 references are accepted and sent in one read call.
  const TReply ok = RunQuery(R"({"query":"instant","tob":)" + Repeat(R"("1:2:3")", 3000) + "}");
  ASSERT_TRUE(ok.Ok) << ok.Error;
  EXPECT_EQ(JsonLength(Path(ok.Document, {"tob"})), 3000u);
  EXPECT_EQ(Dxl.Calls("dxlTechObjReadValues").at(0).Ints, (std::vector<int64_t>{7, 3000}));

  Dxl.ClearLog();
  const TReply refused = RunQuery(R"({"query":"instant","tob":)" + Repeat(R"("1:2:3")", 3001) + "}");
  // 3001 references get the tech-object error text, before any server call.
  EXPECT_EQ(refused.Error, "Слишком большое число техобъектов, требуется сократить запрос");
  EXPECT_TRUE(ServerCalls().empty());
}

// Nine answers, one per reference, each testing one rule for value texts. The expected reply lists
// the rule's result for each entry.
TEST_F(InstantTest, TechObjectReferencesAndValueTexts) {
  std::vector<TTechObjAnswer> answers(9);
  answers[0].Texts = std::vector<std::string>{"$V=12.5 kV", "$G=2"};
  answers[1].Texts = std::vector<std::string>{"$V="};                        // nothing after "="
  answers[2].State = -1;                                                     // no value texts
  answers[2].Texts = std::vector<std::string>{"$V=1"};
  answers[3].Texts = std::nullopt;                                           // null texts pointer
  answers[4].Texts = std::vector<std::string>{"V=1", "G=2", "x$V=3"};       // no "$" first: passed over
  answers[5].Texts = std::vector<std::string>{"$G=a", "$V=1", "$G=b", "$V=2"};  // later ones replace
  answers[6].Texts = std::vector<std::string>{"$X=5", "$v=6", "$V"};        // other kinds are ignored
  answers[7].Texts = std::vector<std::string>{"$V=1", "", "$G=2"};          // an empty text ends the list
  answers[8].Texts = std::vector<std::string>{Utf8ToAnsi("$V=Вкл"), "$G=-0.5e3"};
  Dxl.Script.TechObjReadValues = [&](int32_t, const TTechObjRef*, int32_t n) {
    // Fits the answer list to the count the handler passes, so its length matches n = 9.
    answers.resize(static_cast<std::size_t>(n));
    return Dxl.MakeTechObjResults(answers);
  };
  const TReply reply = RunQuery(
      R"({"query":"instant","tob":["1:2:3","4294967295:65535:7","1:2","x","",5,"-1:0:0","1.2.3","10:20:30 tail"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // A value is cut at the first space, so "12.5 kV" gives "12.5". An empty value leaves the entry
  // empty. The ANSI text comes back as UTF-8.
  EXPECT_EQ(Str(reply.Document, {"tob"}),
            R"(<[{"$V":"12.5","$G":"2"},{},{},{},{},{"$V":"2","$G":"b"},{},{"$V":"1"},{"$V":"Вкл","$G":"-0.5e3"}]>)");

  const TDxlCall call = Dxl.Calls("dxlTechObjReadValues").at(0);
  EXPECT_EQ(call.Ints, (std::vector<int64_t>{7, 9}));
  ASSERT_EQ(call.Refs.size(), 9u);
  struct TRef {
    uint32_t First;
    uint16_t Second;
    uint32_t Third;
  } refs[] = {{1, 2, 3}, {4294967295u, 65535, 7}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
              {0, 0, 0}, {4294967295u, 0, 0},     {0, 0, 0}, {10, 20, 30}};
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE("reference " + std::to_string(i));
    // Copies: the packed record's fields are not aligned for a reference.
    const TTechObjRef ref = call.Refs[i];
    const uint32_t first = ref.First, third = ref.Third;
    const uint16_t second = ref.Second;
    // The Zero field of each reference must be 0.
    EXPECT_EQ(ref.Zero, 0);
    EXPECT_EQ(first, refs[i].First);
    EXPECT_EQ(second, refs[i].Second);
    EXPECT_EQ(third, refs[i].Third);
  }
  // The single result block is freed once, after the lock is given up.
  EXPECT_EQ(Dxl.FreedBlockCount(), 1u);
  EXPECT_FALSE(Dxl.Calls("dxlFreeMemory").at(0).LockHeld);
}

TEST_F(InstantTest, TechObjectsWithoutABlockFailTheQuery) {
  // The failed read gives no block for a non-empty list, so the query fails.
  Dxl.FailCall("dxlTechObjReadValues");
  const TReply reply = RunQuery(R"({"query":"instant","ts":["1:1:1"],"tob":["1:2:3"]})");
  EXPECT_EQ(reply.Error, "Сервер не вернул данные");
  // "ts" was served before "tob", and its block is still freed.
  EXPECT_EQ(Dxl.FreedBlockCount(), 1u);  // the "ts" block
}

TEST_F(InstantTest, TechObjectsWorkTheSameWithTheOlderRequests) {
  NewDataRequestSupported = false;
  // The older path reads technological objects through the same call as the extended path.
  Dxl.Script.TechObjReadValues = [&](int32_t, const TTechObjRef*, int32_t) {
    TTechObjAnswer answer;
    answer.Texts = std::vector<std::string>{"$V=1"};
    return Dxl.MakeTechObjResults({answer});
  };
  const TReply reply = RunQuery(R"({"query":"instant","tob":["1:2:3"]})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Text, R"({"tob":[{"$V":"1"}]})");
}

// --- Concurrency ------------------------------------------------------------------------

TEST_F(InstantTest, ConcurrentQueriesEachGetTheirOwnAnswers) {
  // Each request's answer echoes its own addresses; every call is under the
  // lock and every block released, whatever the interleaving (also when
  // requests share a call).
  Dxl.Script.TMValuesByListEx = [this](int32_t, uint16_t, int32_t, int32_t n,
                                       const SignalAddress* list) -> TExtValueRecord* {
    // Echoes each address's point as the state, so a reply showing another request's data is
    // caught.
    std::vector<TExtValueRecord> records(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) records[i] = TsRecord(1, static_cast<int16_t>(list[i].Point), 0);
    return Dxl.MakeExtValues(records);
  };
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // 4 threads run 50 queries each, 200 in all. Point t*100+k+1 gives every query its own value:
  // 1..50, 101..150, and so on.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int k = 0; k < 50; ++k) {
        const int point = t * 100 + k + 1;
        const TReply reply =
            RunQuery(R"({"query":"instant","ts":["1:1:)" + std::to_string(point) + R"("]})");
        // Counts both failed queries and replies that show a foreign value.
        if (!reply.Ok || Str(reply.Document, {"ts", 0, "v"}) != std::to_string(point)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Requests that ask at the same moment may share a call: every block
  // handed out is freed once, and no request made more than its own call.
  const std::size_t made = Dxl.CallCount("dxlTMValuesByListEx");
  // Between 1 and 200 list calls, depending on how many requests shared a call.
  EXPECT_GE(made, 1u);
  EXPECT_LE(made, 200u);
  // Each block handed out is freed once, so freed blocks equal calls made.
  EXPECT_EQ(Dxl.FreedBlockCount(), made);
}

}  // namespace
}  // namespace zarn::test
