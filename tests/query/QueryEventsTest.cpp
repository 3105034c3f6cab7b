// The three event queries through TQuery against the client library's
// double: member checks in their order, the arguments of the chain reads,
// paging through several chains, the 3000-event limit and ServerLock.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/UtimeConv.h"
#include "query/UQuery.h"
#include "support/Errors.h"
#include "support/UJson.h"
#include "tests/query/QueryWorld.h"
#include "tests/telemetry/EventsWorld.h"

namespace zarn::test {
namespace {

// A scripted event log: event number k is Entries[k - 1]; chains of at most
// ChainLength events, filtered by type mask and time range like the server.
struct TFakeLog {
  // Index k - 1 holds event number k, so the newest event number always equals Entries.size().
  std::vector<EventLogEntry> Entries;
  // Counts only the events a read keeps, not those it skips. Tests lower it to force the gateway
  // to page through several reads.
  std::size_t ChainLength = 1000;

  // The number of the last event. An empty log gives 0.
  int64_t Current() const { return static_cast<int64_t>(Entries.size()); }

  // Appends `times` copies at the end. Later additions therefore get higher event numbers, which
  // is what polling relies on.
  void Add(const EventLogEntry& entry, std::size_t times = 1) { Entries.insert(Entries.end(), times, entry); }

  // Both scripted answers capture `this` and read Entries on every call. Events added after
  // Install are seen without installing again, but the log must outlive every query run after it.
  void Install() {
    TDxlDouble& dxl = DxlDouble();
    // The server bytes are filled with 0xAB so a test can tell whether the gateway hands this
    // position back to the server or builds its own. The event number is the current count.
    dxl.Script.GetCurrentElix = [this](int32_t, EventPosition* position) -> int32_t {
      std::memset(position->ServerData, 0xAB, sizeof position->ServerData);
      position->EventNumber = Current();
      return 1;
    };
    dxl.Script.EventLogByElix = [this](int32_t, EventPosition* position, uint16_t typeMask, uint32_t start,
                                       uint32_t end) -> TEventChainNode* {
      std::vector<EventLogEntry> chain;
      const int64_t from = position->EventNumber;  // packed field: read by value
      // A read from position N starts at index N, which is event N + 1. For example, from 6 in a
      // log of 10 it visits events 7..10. A negative start is clamped to index 0.
      int64_t next = std::max<int64_t>(from, 0);
      // Skipped events still advance `next`, so a read can pass over many filtered-out events
      // while keeping at most ChainLength.
      while (next < Current() && chain.size() < ChainLength) {
        const EventLogEntry& entry = Entries[static_cast<std::size_t>(next++)];
        const uint32_t time = ParseUtime(entry.Time);
        // Both time bounds are inclusive: an event stamped exactly at start or end is kept. An
        // event is dropped when none of its type bits are in the mask.
        if ((entry.Type & typeMask) == 0 || time < start || time > end) continue;
        chain.push_back(entry);
      }
      // The position only moves forward. A start already at or past the end, such as INT64_MAX,
      // comes back unchanged.
      if (next > position->EventNumber) position->EventNumber = next;
      // When nothing was kept the vector is empty. The tests treat the result of such a read as
      // the end of the log.
      return DxlDouble().MakeEventChain(chain);
    };
  }
};

// An event that needs no lookups: its texts come from the record alone.
EventLogEntry Plain(uint16_t importance = 1, const char* time = "15.03.2024 10:00:00") {
  // The default time falls inside the March 2024 ranges the archive tests use, so only the filter
  // under test can drop it.
  return MakeEventEntry(time, importance, 64, SignalAddress{1, 2, 3});
}

// A TS change event with State 1 at the given address. The address test expects its state text to
// be the on state.
EventLogEntry TsOn(SignalAddress address, uint16_t importance = 1, const char* time = "15.03.2024 10:00:00") {
  EventLogEntry e = MakeEventEntry(time, importance, kEventTsChange, address);
  e.TsChange.State = 1;
  return e;
}

// The event queries run in the query tests' one world, with the scripted
// names, properties and messages of the event tests.
using EventsQuery = QueryWorld;

// Gives the "events" member of the reply, which the tests then measure and index.
JsonValue Events(const TReply& reply) { return JsonGet(reply.Document, "events"); }

// Converts the ANSI member text to UTF-8 so it can be compared with the UTF-8 literals of the
// expectations.
std::string Member(const JsonValue& object, const char* name) { return AnsiToUtf8(JsonAsTextA(JsonGet(object, name))); }

// Returns the integer arguments of the index-th server read. For example, {7, 6, 0xFFFF, 0,
// 0xFFFFFFFF} is handle 7, position 6, every type and the whole time range. `at` fails the test
// when there were fewer reads.
std::vector<int64_t> ElixArgs(std::size_t index) {
  return DxlDouble().Calls("dxlEventLogByElix").at(index).Ints;  // handle, event, mask, start, end
}

// Expected error texts, compared word for word with reply.Error.
const char kNoArchive[] = "Архив событий не поддерживается текущей версией сервера";
const char kTooMany[] = "Слишком большой по объему архив событий, требуется сократить выборку";
const char kBadQuantity[] = "Количество запрашиваемых событий отсутствует или является некорректным";
const char kBadFromId[] = "Номер запрашиваемого события является некорректным";
const char kBadStart[] = "Начальное время запроса архива отсутствует или указано некорректно";
const char kBadEnd[] = "Конечное время запроса архива отсутствует или указано некорректно";
const char kBadRange[] = "Некорректное сочетание начального и конечного времени запроса архива";
const char kBadImportance[] = "Некорректный фильтр важности событий";
const char kBadType[] = "Некорректный фильтр типа событий";
const char kBadAddress[] = "Некорректный адрес сигнала событий";

// --- Member checks in their order ---------------------------------------------------------

struct TErrorCase {
  // Becomes the suffix of the generated test name.
  const char* Title;
  // Copied into EventsArchiveSupported before the query runs.
  bool Archive;
  const char* Query;
  // The text of the first check that must fail. Later, also-invalid members must not change it.
  const char* Message;
};

class EventErrorTable : public QueryWorld, public ::testing::WithParamInterface<TErrorCase> {};

TEST_P(EventErrorTable, FailsWithTheFirstFailingCheck) {
  const TErrorCase& c = GetParam();
  EventsArchiveSupported = c.Archive;
  TFakeLog log;
  // 5000 events make the current number 5000. In the GapOf3001 case, fromEventId 1999 gives a gap
  // of 5000 - 1999 = 3001, one above the limit.
  log.Add(Plain(), 5000);
  log.Install();
  const TReply reply = RunQuery(c.Query);
  ASSERT_FALSE(reply.Ok) << c.Query;
  EXPECT_EQ(reply.Error, c.Message);
  // Every check, including the gap check, must fail before any chain is read.
  EXPECT_EQ(DxlDouble().CallCount("dxlEventLogByElix"), 0u);
  if (!c.Archive) {
    // Without archive support even the current position is not asked for.
    EXPECT_TRUE(DxlDouble().Calls().empty()) << "nothing is asked without an archive";
  }
}

// A valid range with start before end. The archive cases that use it reach the imp, type and addr
// checks.
#define VALID_RANGE R"("start":"01.03.2024 00:00","end":"02.03.2024 00:00")"

// quantity must be a JSON integer. Text, a fraction, exponent form and booleans are all rejected.
// 4294967295 has all of its low 32 bits set, so read as 32 bits it is -1 and fails as negative.
// The NoArchive case carries a bad quantity yet must report the missing archive.
INSTANTIATE_TEST_SUITE_P(
    Latest, EventErrorTable,
    ::testing::Values(
        TErrorCase{"NoArchiveBeforeMembers", false, R"({"query":"events-latest","quantity":"x"})", kNoArchive},
        TErrorCase{"Absent", true, R"({"query":"events-latest"})", kBadQuantity},
        TErrorCase{"Null", true, R"({"query":"events-latest","quantity":null})", kBadQuantity},
        TErrorCase{"String", true, R"({"query":"events-latest","quantity":"5"})", kBadQuantity},
        TErrorCase{"Currency", true, R"({"query":"events-latest","quantity":2.5})", kBadQuantity},
        TErrorCase{"Double", true, R"({"query":"events-latest","quantity":1e2})", kBadQuantity},
        TErrorCase{"Boolean", true, R"({"query":"events-latest","quantity":true})", kBadQuantity},
        TErrorCase{"Negative", true, R"({"query":"events-latest","quantity":-1})", kBadQuantity},
        TErrorCase{"Low32BitsNegative", true, R"({"query":"events-latest","quantity":4294967295})", kBadQuantity},
        TErrorCase{"Above3000", true, R"({"query":"events-latest","quantity":3001})", kTooMany}),
    [](const auto& info) { return std::string(info.param.Title); });

// An absent fromEventId is allowed. A negative one is taken as a number, and its gap to the
// current 5000 overflows 64 bits yet must still end in the limit error rather than pass.
INSTANTIATE_TEST_SUITE_P(
    Current, EventErrorTable,
    ::testing::Values(
        TErrorCase{"NoArchive", false, R"({"query":"events-current"})", kNoArchive},
        TErrorCase{"String", true, R"({"query":"events-current","fromEventId":"4000"})", kBadFromId},
        TErrorCase{"Currency", true, R"({"query":"events-current","fromEventId":1.5})", kBadFromId},
        TErrorCase{"Array", true, R"({"query":"events-current","fromEventId":[1]})", kBadFromId},
        TErrorCase{"GapOf3001", true, R"({"query":"events-current","fromEventId":1999})", kTooMany},
        TErrorCase{"GapBeyond64Bits", true, R"({"query":"events-current","fromEventId":-9223372036854775808})",
                   kTooMany}),
    [](const auto& info) { return std::string(info.param.Title); });

// The order of the checks is: the kind of start, then the kind of end, then the text of start,
// then the text of end, then the range, then imp, type and addr. That is why
// EndKindBeforeStartText fails on end although start is garbage. The address must have three
// parts, and a zero middle part is rejected.
INSTANTIATE_TEST_SUITE_P(
    Archive, EventErrorTable,
    ::testing::Values(
        TErrorCase{"NoArchive", false, R"({"query":"events-archive","imp":"x"})", kNoArchive},
        TErrorCase{"StartAbsent", true, R"({"query":"events-archive","end":"02.03.2024 00:00"})", kBadStart},
        TErrorCase{"StartNull", true, R"({"query":"events-archive","start":null,"end":"x"})", kBadStart},
        TErrorCase{"StartNumber", true, R"({"query":"events-archive","start":5,"end":"02.03.2024 00:00"})",
                   kBadStart},
        TErrorCase{"EndAbsent", true, R"({"query":"events-archive","start":"01.03.2024 00:00"})", kBadEnd},
        TErrorCase{"EndKindBeforeStartText", true, R"({"query":"events-archive","start":"garbage","end":[]})",
                   kBadEnd},
        TErrorCase{"StartNotATime", true, R"({"query":"events-archive","start":"garbage","end":"garbage"})",
                   kBadStart},
        TErrorCase{"StartNoSuchDay", true, R"({"query":"events-archive","start":"31.02.2024 00:00","end":"x"})",
                   kBadStart},
        TErrorCase{"EndNotATime", true, R"({"query":"events-archive","start":"01.03.2024 00:00","end":"T.T.T T"})",
                   kBadEnd},
        TErrorCase{"StartAfterEnd", true,
                   R"({"query":"events-archive","start":"02.03.2024 00:01","end":"02.03.2024 00:00"})", kBadRange},
        TErrorCase{"BadStartBeforeBadImp", true, R"({"query":"events-archive","start":"x","end":"x","imp":"x"})",
                   kBadStart},
        TErrorCase{"RangeBeforeImp", true,
                   R"({"query":"events-archive","start":"03.03.2024 00:00","end":"02.03.2024 00:00","imp":"x"})",
                   kBadRange},
        TErrorCase{"ImpString", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"imp":"4"})", kBadImportance},
        TErrorCase{"ImpCurrency", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"imp":1.5})",
                   kBadImportance},
        TErrorCase{"ImpBeforeType", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"imp":"x","type":"x"})",
                   kBadImportance},
        TErrorCase{"TypeString", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"type":"1"})", kBadType},
        TErrorCase{"TypeBeforeAddr", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"type":2.5,"addr":7})",
                   kBadType},
        TErrorCase{"AddrNumber", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"addr":5})", kBadAddress},
        TErrorCase{"AddrRtuZero", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"addr":"1:0:1"})",
                   kBadAddress},
        TErrorCase{"AddrTwoNumbers", true, R"({"query":"events-archive",)" VALID_RANGE R"(,"addr":"5:12"})",
                   kBadAddress}),
    [](const auto& info) { return std::string(info.param.Title); });

// --- "events-latest" ---------------------------------------------------------------------------

TEST_F(EventsQuery, LatestReadsFromTheCurrentNumberMinusTheQuantity) {
  TFakeLog log;
  // Importances are i % 4, so events 1..10 have 1,2,3,0,1,2,3,0,1,2 before event 10 is changed.
  for (uint16_t i = 1; i <= 10; ++i) log.Add(Plain(i % 4));
  // Event 10 gets importance 3. With quantity 4 the reply holds events 7..10 with importances
  // 3,0,1,3.
  log.Entries[9].Importance = 3;
  log.Install();
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":4,"id":"q1"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  ASSERT_EQ(JsonLength(Events(reply)), 4u);
  // Events 7..10 in the order delivered; importance 7 % 4 = 3, 8 % 4 = 0, ...
  EXPECT_EQ(JsonAt(Events(reply), 0)->Members.size(), 6u);
  EXPECT_EQ(JsonAsInteger(JsonGet(JsonAt(Events(reply), 0), "imp")), 3);
  EXPECT_EQ(JsonAsInteger(JsonGet(JsonAt(Events(reply), 1), "imp")), 0);
  EXPECT_EQ(JsonAsInteger(JsonGet(JsonAt(Events(reply), 3), "imp")), 3);
  EXPECT_EQ(Member(reply.Document, "id"), "q1");
  EXPECT_EQ(reply.Document->Members.size(), 2u) << "only id and events";

  const std::vector<int64_t> first = ElixArgs(0);
  // Position 10 - 4 = 6, every type (0xFFFF), and the full 32-bit time range 0..0xFFFFFFFF.
  EXPECT_EQ(first, (std::vector<int64_t>{7, 6, 0xFFFF, 0, 0xFFFFFFFF}));
  // The position handed to the server was built by the gateway: its server
  // bytes are zero, not those of the current position.
  const EventPosition passed = *DxlDouble().Calls("dxlEventLogByElix")[0].Position;
  // None of the 0xAB marker bytes from the current position may reach the read.
  for (uint8_t b : passed.ServerData) EXPECT_EQ(b, 0);
  // The second read returns nothing and ends the loop.
  EXPECT_EQ(DxlDouble().CallCount("dxlEventLogByElix"), 2u);  // one chain, then nothing
  ExpectEveryCallLocked();
}

// 3000 events alternate between points 3 and 4 of the same RTU. Properties and class data must be
// asked for once per object, not once per event.
TEST_F(EventsQuery, LatestAsksEachObjectOnceThoughItsEventsRepeat) {
  TFakeLog log;
  int propertyCalls = 0;
  DxlDouble().Script.GetObjectProperties = [&](int32_t, uint16_t, uint16_t, uint16_t, uint16_t point, char* buffer,
                                               int32_t size) {
    ++propertyCalls;
    // The name carries the point number, so each reply event shows which object's lookup it used.
    snprintf(buffer, size, "Name=Switch %u\r\n", point);
    return 1;
  };
  for (int i = 0; i < 1500; ++i) {
    log.Add(TsOn(SignalAddress{1, 2, 3}));
    log.Add(TsOn(SignalAddress{1, 2, 4}));
  }
  log.Install();
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":3000})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  ASSERT_EQ(JsonLength(Events(reply)), 3000u);
  // With quantity 3000 and 3000 events the read starts at 0. The first event is therefore point 3
  // and the last is point 4.
  EXPECT_EQ(Member(JsonAt(Events(reply), 0), "n"), "Switch 3");
  EXPECT_EQ(Member(JsonAt(Events(reply), 2999), "n"), "Switch 4");
  EXPECT_EQ(propertyCalls, 2);
  EXPECT_EQ(DxlDouble().CallCount("dxlGetStatusClassData"), 2u);
  ExpectEveryCallLocked();
}

// Quantity 0 reads from the current position 10 and finds nothing. The reply must still carry an
// empty array, not omit "events".
TEST_F(EventsQuery, LatestWithQuantityZeroReadsFromTheCurrentPosition) {
  TFakeLog log;
  log.Add(Plain(), 10);
  log.Install();
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":0})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  ASSERT_NE(Events(reply), nullptr);
  EXPECT_EQ(JsonKind(Events(reply)), TJsonKind::Array);
  EXPECT_EQ(JsonLength(Events(reply)), 0u);
  EXPECT_EQ(ElixArgs(0)[1], 10);
}

TEST_F(EventsQuery, LatestPagesThroughSeveralChainsUpTo3000) {
  TFakeLog log;
  // 3500 events and quantity 3000 start the read at position 500. Chains of 700 then take five
  // reads.
  log.ChainLength = 700;
  log.Add(Plain(), 3500);
  log.Install();
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":3000})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 3000u);
  // 700 + 700 + 700 + 700 + 200, then no chain.
  ASSERT_EQ(DxlDouble().CallCount("dxlEventLogByElix"), 6u);
  // The starts are 500, 500 + 700 = 1200, 1900, 2600 and 3300. The last of these returns 200
  // events, and a sixth read at 3500 returns nothing.
  const std::vector<int64_t> expectedStarts = {500, 1200, 1900, 2600, 3300, 3500};
  for (std::size_t i = 0; i < expectedStarts.size(); ++i) EXPECT_EQ(ElixArgs(i)[1], expectedStarts[i]) << i;
  // Five frees for six reads: the final empty read leaves nothing to free.
  EXPECT_EQ(DxlDouble().CallCount("dxlFreeMemory"), 5u);
  ExpectEveryCallLocked();
}

TEST_F(EventsQuery, LatestQuantityIsReadFromTheLow32Bits) {
  TFakeLog log;
  log.Add(Plain(), 10);
  log.Install();
  // Only the low 32 bits count, so 2^32 + 2 is read as 2 and the last two events come back.
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":4294967298})");  // 2^32 + 2
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 2u);
}

// --- "events-current" ----------------------------------------------------------------------------

TEST_F(EventsQuery, CurrentWithoutFromEventIdGivesOnlyTheLastEventId) {
  TFakeLog log;
  log.Add(Plain(), 42);
  log.Install();
  // A null fromEventId counts as absent. The reply has only lastEventId, and the gateway makes a
  // single call for the current position.
  const TReply reply = RunQuery(R"({"query":"events-current","fromEventId":null})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Document->Members.size(), 1u);
  EXPECT_EQ(JsonKind(JsonGet(reply.Document, "lastEventId")), TJsonKind::Integer);
  EXPECT_EQ(JsonAsInteger(JsonGet(reply.Document, "lastEventId")), 42);
  EXPECT_EQ(DxlDouble().CallNames(), std::vector<std::string>{"dxlGetCurrentElix"});
  ExpectEveryCallLocked();
}

TEST_F(EventsQuery, CurrentReadsAGapOfExactly3000AndGivesTheAdvancedNumber) {
  TFakeLog log;
  log.Add(Plain(), 5000);
  log.Install();
  // The gap 5000 - 2000 = 3000 is exactly the limit and must pass. One more, as in the GapOf3001
  // case, fails.
  const TReply reply = RunQuery(R"({"query":"events-current","fromEventId":2000})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 3000u);
  // Taken from the position the reads advanced, not from a second request for the current number.
  EXPECT_EQ(JsonAsInteger(JsonGet(reply.Document, "lastEventId")), 5000);
  EXPECT_EQ(ElixArgs(0)[1], 2000);
  EXPECT_EQ(ElixArgs(0)[2], 0xFFFF);
  ExpectEveryCallLocked();
}

TEST_F(EventsQuery, CurrentAcceptsANumberAheadOfTheServer) {
  TFakeLog log;
  log.Add(Plain(), 10);
  log.Install();
  // The gap to 10 is negative, so nothing is read. The fake leaves the position untouched, and
  // lastEventId echoes the number given.
  const TReply reply = RunQuery(R"({"query":"events-current","fromEventId":9223372036854775807})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 0u);
  EXPECT_EQ(JsonAsInteger(JsonGet(reply.Document, "lastEventId")), INT64_MAX);
}

TEST_F(EventsQuery, CurrentPollingContinuesWhereThePreviousReplyEnded) {
  TFakeLog log;
  log.Add(Plain(1), 3);
  log.Install();
  // With no fromEventId the first reply gives only lastEventId 3, the starting point for the next
  // poll.
  TReply reply = RunQuery(R"({"query":"events-current"})");
  const int64_t last = JsonAsInteger(JsonGet(reply.Document, "lastEventId"));
  EXPECT_EQ(last, 3);
  log.Add(Plain(2), 2);
  // Events 4 and 5 carry importance 2, so the second reply holds just the new ones and advances
  // lastEventId to 5.
  reply = RunQuery(R"({"query":"events-current","fromEventId":)" + std::to_string(last) + "}");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 2u);
  EXPECT_EQ(JsonAsInteger(JsonGet(JsonAt(Events(reply), 0), "imp")), 2);
  EXPECT_EQ(JsonAsInteger(JsonGet(reply.Document, "lastEventId")), 5);
}

// --- "events-archive" ----------------------------------------------------------------------------

TEST_F(EventsQuery, ArchivePassesTheRangeAndTypeMaskToTheServer) {
  TFakeLog log;
  log.Install();
  TReply reply = RunQuery(R"({"query":"events-archive","start":"15.03.2024 10:00","end":"15.03.2024 10:00","type":16})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 0u);
  // Local wall-clock seconds: 15.03.2024 10:00 counted as if it were UTC.
  EXPECT_EQ(ElixArgs(0), (std::vector<int64_t>{7, 0, 16, 1710496800, 1710496800}));

  DxlDouble().ClearLog();
  reply = RunQuery(R"({"query":"events-archive","start":"01.03.2024 00:00","end":"02.03.2024 00:00","type":0})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // A type of 0 means no type filter, so the mask is 0xFFFF.
  EXPECT_EQ(ElixArgs(0)[2], 0xFFFF) << "type 0 keeps every type";

  DxlDouble().ClearLog();
  reply = RunQuery(R"({"query":"events-archive","start":"01.03.2024 00:00","end":"02.03.2024 00:00","type":65537})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // 65537 is 0x10001, so its low 16 bits give mask 1.
  EXPECT_EQ(ElixArgs(0)[2], 1) << "the low 16 bits";
  ExpectEveryCallLocked();
}

TEST_F(EventsQuery, ArchiveTimesOutsideTheServerRangeAreClampedNotWrapped) {
  TFakeLog log;
  log.Install();
  // 1960 lies before the start of the 32-bit range and 2200 beyond its end. The first must become
  // 0 and the second 0xFFFFFFFF rather than wrap around.
  const TReply reply = RunQuery(R"({"query":"events-archive","start":"01.01.1960 00:00","end":"01.01.2200 00:00"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(ElixArgs(0)[3], 0);
  EXPECT_EQ(ElixArgs(0)[4], 0xFFFFFFFF);
}

struct TImportanceCase {
  const char* Title;
  const char* Imp;  // JSON text of "imp"
  // The importances of the reply events in log order.
  std::vector<int64_t> Passing;
};

class ArchiveImportanceTable : public QueryWorld, public ::testing::WithParamInterface<TImportanceCase> {};

TEST_P(ArchiveImportanceTable, KeepsTheLevelsOfTheMask) {
  const TImportanceCase& c = GetParam();
  TFakeLog log;
  // One event each of importances 0, 1, 2, 3 and 7. Unlike type and time, importance is not
  // filtered by the fake server, so the gateway does it.
  for (uint16_t importance : {0, 1, 2, 3, 7}) log.Add(Plain(importance));
  log.Install();
  const TReply wide = RunQuery(std::string(R"({"query":"events-archive","start":"01.03.2024 00:00",)") +
                          R"("end":"31.03.2024 00:00","imp":)" + c.Imp + "}");
  ASSERT_TRUE(wide.Ok) << wide.Error;
  std::vector<int64_t> passing;
  for (std::size_t i = 0; i < JsonLength(Events(wide)); ++i)
    passing.push_back(JsonAsInteger(JsonGet(JsonAt(Events(wide), i), "imp")));
  EXPECT_EQ(passing, c.Passing);
}

// imp is a bit mask of levels. 4 sets only bit 2, and 11 sets bits 0, 1 and 3. 0, null and 65536
// (low 16 bits zero) keep the default of passing everything. Importance 7 passes every mask in
// this table.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveImportanceTable,
                         ::testing::Values(TImportanceCase{"Absent", "null", {0, 1, 2, 3, 7}},
                                           TImportanceCase{"ZeroKeepsDefault", "0", {0, 1, 2, 3, 7}},
                                           TImportanceCase{"Level2Only", "4", {2, 7}},
                                           TImportanceCase{"Levels013", "11", {0, 1, 3, 7}},
                                           TImportanceCase{"Low16BitsZeroPassesAll", "65536", {0, 1, 2, 3, 7}}),
                         [](const auto& info) { return std::string(info.param.Title); });

TEST_F(EventsQuery, ArchiveAddressKeepsOnlyEventsOfThatTs) {
  TEventsWorld world;
  world.Name(kObjectTs, 5, 12, 7, "Выключатель 1"_w);
  world.Name(kObjectTi, 5, 12, 7, "Ток"_w);
  world.Install();
  TFakeLog log;
  // Only the first and the last event are TS events at 5:12:7. The others differ in point, kind,
  // or have a message code whose upper bytes hold 5 and 12; all are dropped.
  log.Add(TsOn(SignalAddress{5, 12, 7}));
  log.Add(TsOn(SignalAddress{5, 12, 70}));
  EventLogEntry limit = MakeEventEntry("15.03.2024 10:00:00", 3, kEventTiLimit, SignalAddress{5, 12, 7});
  limit.Limit.LimitState = 0;
  log.Add(limit);
  EventLogEntry message = MakeEventEntry("15.03.2024 10:00:00", 1, kEventMessage, SignalAddress{5, 12, 7});
  message.Message.Code = (5u << 24) | (12u << 16);
  log.Add(message);
  log.Add(TsOn(SignalAddress{5, 12, 7}, 2));
  log.Install();

  const TReply all = RunQuery(R"({"query":"events-archive","start":"01.03.2024 00:00","end":"31.03.2024 00:00",)"
                         R"("addr":"5:12:7"})");
  ASSERT_TRUE(all.Ok) << all.Error;
  ASSERT_EQ(JsonLength(Events(all)), 2u);
  const JsonValue first = JsonAt(Events(all), 0);
  // The reply uses the names and texts from the events world, not from the record alone.
  EXPECT_EQ(Member(first, "adr"), "#TC5:12:7");
  EXPECT_EQ(Member(first, "n"), "Выключатель 1");
  EXPECT_EQ(Member(first, "st"), "ВКЛ");
  EXPECT_EQ(Member(first, "t"), "ТС");
  EXPECT_EQ(Member(first, "dat"), "15.03.2024 10:00:00");
  EXPECT_EQ(JsonKind(JsonGet(first, "imp")), TJsonKind::Integer);
  // The second kept event is the last one added, with importance 2.
  EXPECT_EQ(JsonAsInteger(JsonGet(JsonAt(Events(all), 1), "imp")), 2);
  ExpectEveryCallLocked();
}

// --- The 3000-event limit ----------------------------------------------------------------------

TEST_F(EventsQuery, ArchiveOf3000EventsSucceedsAndThe3001stFailsEvenWhenFilteredOut) {
  TFakeLog log;
  log.ChainLength = 1000;
  // Chains of 1000 take three reads for the 3000 events. The fake applies no importance filter, so
  // every event reaches the gateway.
  log.Add(Plain(1), 3000);
  log.Install();
  const char* query = R"({"query":"events-archive","start":"01.03.2024 00:00","end":"31.03.2024 00:00","imp":4})";
  TReply reply = RunQuery(query);
  ASSERT_TRUE(reply.Ok) << reply.Error;
  // Importance 4 keeps only level 2, and all events are level 1, yet they still count toward the
  // limit.
  EXPECT_EQ(JsonLength(Events(reply)), 0u) << "all dropped by importance";

  // The limit counts events received from the server, so this event breaks it even though the
  // importance filter would drop it.
  log.Add(Plain(1));  // the 3001st, which the filter would drop as well
  reply = RunQuery(query);
  ASSERT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, kTooMany);
}

TEST_F(EventsQuery, AServerThatNeverStopsSendingChainsEndsInTheLimitError) {
  // Every read gives one more event and never runs dry.
  DxlDouble().Script.EventLogByElix = [](int32_t, EventPosition* position, uint16_t, uint32_t,
                                         uint32_t) -> TEventChainNode* {
    // Each read moves the position by one and returns one event, so the log never ends.
    ++position->EventNumber;
    return DxlDouble().MakeEventChain({Plain()});
  };
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":5})");
  ASSERT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, kTooMany);
  // One event per read, so the 3001st read crosses the limit. Every returned chain is freed,
  // including the one that crossed it.
  EXPECT_EQ(DxlDouble().CallCount("dxlEventLogByElix"), 3001u);
  EXPECT_EQ(DxlDouble().CallCount("dxlFreeMemory"), 3001u);
}

TEST_F(EventsQuery, AChainThatRunsInACircleEndsInTheLimitError) {
  DxlDouble().Script.EventLogByElix = [](int32_t, EventPosition*, uint16_t, uint32_t,
                                         uint32_t) -> TEventChainNode* {
    TEventChainNode* chain = DxlDouble().MakeEventChain({Plain(), Plain()});
    // The second node points back to the first, so following Next never reaches an end.
    chain[1].Next = &chain[0];
    return chain;
  };
  const TReply reply = RunQuery(R"({"query":"events-current","fromEventId":0})");
  ASSERT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, kTooMany);
  // The limit also stops walking a single chain, after 3001 nodes, without another read.
  EXPECT_EQ(DxlDouble().CallCount("dxlEventLogByElix"), 1u);
}

TEST_F(EventsQuery, AFailingLookupFailsTheQueryAndReleasesTheChain) {
  DxlDouble().Script.GetObjectProperties = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t, char*,
                                              int32_t) -> int32_t { throw EGateError("обрыв связи"_w); };
  TFakeLog log;
  log.Add(Plain(), 3);
  // The three Plain events need no lookup, so the fourth, a TS event, is the one that throws. By
  // then the single chain has already been read.
  log.Add(TsOn(SignalAddress{1, 1, 1}));
  log.Install();
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":4})");
  ASSERT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, "обрыв связи");
  EXPECT_EQ(DxlDouble().CallCount("dxlFreeMemory"), 1u);
  // The chain is freed once and the lock is released even though a lookup threw partway through.
  EXPECT_FALSE(ServerLock.HeldByThisThread());
}

// --- ServerLock across a mixed log --------------------------------------------------------------

TEST_F(EventsQuery, EveryCallOfAMixedLogHoldsServerLockAndNothingElseDoes) {
  TEventsWorld world;
  world.Name(kObjectTs, 5, 12, 7, "Выключатель 1"_w);
  world.Name(kObjectTi, 5, 12, 8, "Ток"_w);
  // The class name for 5:12:7 becomes the "t" text of the TS event.
  world.ClassData[{5, 12, 7}] = "ClassNumber=2\r\nClassName=Сигнал"_w;
  world.LimitNames[{5, 12, 8, 1}] = "Верхняя"_w;
  // Stored message index 4 resolves to this entry, giving the name and the "#MSG" address of the
  // third event.
  world.Messages[4] = {1, "Пуск"_w, ""};
  world.Install();
  TFakeLog log;
  // Chains of 2 split the three events over two reads, followed by an empty third read.
  log.ChainLength = 2;
  log.Add(TsOn(SignalAddress{5, 12, 7}));
  EventLogEntry limit = MakeEventEntry("15.03.2024 10:00:00", 3, kEventTiLimit, SignalAddress{5, 12, 8});
  limit.Limit.Limit = 1;
  limit.Limit.LimitState = 1;
  limit.Limit.Value = 1.5f;
  log.Add(limit);
  EventLogEntry stored = MakeEventEntry("15.03.2024 10:00:00", 1, kEventStoredMessage, SignalAddress{0, 0, 0});
  stored.Stored.Index = 4;
  log.Add(stored);
  log.Install();

  // The lock probe also checks that the handler holds the lock only around
  // each call: while composing, any call made by another thread would wait.
  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":3})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  ASSERT_EQ(JsonLength(Events(reply)), 3u);
  EXPECT_EQ(Member(JsonAt(Events(reply), 0), "t"), "Сигнал");
  // Limit state 1 with value 1.5 gives the alarm text with the value to three decimals.
  EXPECT_EQ(Member(JsonAt(Events(reply), 1), "st"), "Тревога (1.500)");
  EXPECT_EQ(Member(JsonAt(Events(reply), 2), "n"), "Пуск");
  EXPECT_EQ(Member(JsonAt(Events(reply), 2), "adr"), "#MSG");
  // Reads, lookups and frees together make at least 12 calls, every one of which the probe checks.
  EXPECT_GE(DxlDouble().Calls().size(), 12u);
  ExpectEveryCallLocked();
}

// True when the calling thread holds ServerLock exactly once: after one
// release another thread can take it.
bool HeldExactlyOnce() {
  // This must be called while holding the lock. If it was taken more than once, one unlock leaves
  // it held and the other thread's try_lock fails.
  ServerLock.unlock();
  bool free = false;
  std::thread other([&] {
    // The probe runs on another thread because only a different owner is refused while this thread
    // still holds the lock.
    free = ServerLock.try_lock();
    if (free) ServerLock.unlock();
  });
  other.join();
  // Takes the lock back so the caller's count of holds is restored before the wrapped call runs.
  ServerLock.lock();
  return free;
}

// Wraps a scripted answer so that it notes calls made while the lock is
// held more than once (held around more than the one call).
template <class R, class... A>
void NoteNesting(std::function<R(A...)>& script, std::vector<std::string>& nested, const char* name) {
  // The old script is copied first, so the new lambda calls it and not itself. `nested` is
  // captured by reference and must outlive every call of the wrapped script.
  auto inner = script;
  script = [inner, &nested, name](A... args) -> R {
    if (!HeldExactlyOnce()) nested.push_back(name);
    return inner(args...);
  };
}

TEST_F(EventsQuery, TheLockIsHeldOnlyAroundEachSingleCall) {
  TEventsWorld world;
  world.Name(kObjectTs, 5, 12, 7, "Выключатель 1"_w);
  world.ClassData[{5, 12, 7}] = "ClassNumber=2"_w;
  world.LimitNames[{5, 12, 8, 1}] = "Верхняя"_w;
  world.Messages[4] = {1, "Пуск"_w, ""};
  world.Install();
  TFakeLog log;
  // With chains of 1 the three events take three reads, plus a fourth empty one.
  log.ChainLength = 1;
  log.Add(TsOn(SignalAddress{5, 12, 7}));
  EventLogEntry limit = MakeEventEntry("15.03.2024 10:00:00", 3, kEventTiLimit, SignalAddress{5, 12, 8});
  limit.Limit.Limit = 1;
  log.Add(limit);
  EventLogEntry stored = MakeEventEntry("15.03.2024 10:00:00", 1, kEventStoredMessage, SignalAddress{0, 0, 0});
  stored.Stored.Index = 4;
  log.Add(stored);
  log.Install();

  std::vector<std::string> nested;
  TDxlScript& s = DxlDouble().Script;
  NoteNesting(s.EventLogByElix, nested, "dxlEventLogByElix");
  NoteNesting(s.GetObjectProperties, nested, "dxlGetObjectProperties");
  NoteNesting(s.GetObjectName, nested, "dxlGetObjectName");
  NoteNesting(s.GetStatusClassData, nested, "dxlGetStatusClassData");
  NoteNesting(s.GetObjectNameEx, nested, "dxlGetObjectNameEx");
  // Every scripted server call the mixed log can make is wrapped, so a lock held across two calls
  // is noted on the next call.
  NoteNesting(s.EventLogByIndex, nested, "dxlEventLogByIndex");

  const TReply reply = RunQuery(R"({"query":"events-latest","quantity":3})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(JsonLength(Events(reply)), 3u);
  EXPECT_EQ(DxlDouble().CallCount("dxlEventLogByElix"), 4u);
  // gtest only builds the message when the check fails, so nested.front() is never read from an
  // empty vector.
  EXPECT_TRUE(nested.empty()) << "held around more than one call: " << nested.front();
  ExpectEveryCallLocked();
}

}  // namespace
}  // namespace zarn::test
