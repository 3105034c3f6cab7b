// Every call of the client library against the simulator serving the
// fixture database in frozen mode: the records come back as the database
// says, in the layouts of platform/dxlink.h.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/UtimeConv.h"
#include "support/CodePage.h"
#include "tests/tmsim/Fixture.h"
#include "tmsim/DbLoader.h"
#include "tmsim/Simulator.h"

using namespace zarn;
using namespace zarn::testing;

namespace {

// Fields of packed records are copied before a check compares them, so that
// no reference to a misaligned field is ever formed.
template <class T>
T V(T value) {
  return value;
}

// Each RoundTrip test starts the simulator on the fixture database and connects before its body
// runs; Name and ReadAll wrap the two calls that many tests repeat.
class RoundTrip : public TSimTest {
 protected:
  void SetUp() override {
    StartSim(FixtureDatabase());
    Connect();
  }
  std::string Name(uint16_t kind, uint16_t ch, uint16_t rtu, uint16_t point, int32_t* result = nullptr) {
    // The buffer is zeroed and one byte larger than the capacity passed, so the returned string is
    // always terminated. When the lookup fails and leaves the buffer untouched, Name returns "".
    char buffer[261] = {};
    const int32_t r = dxlGetObjectName(Handle, kind, ch, rtu, point, buffer, 260);
    // The call's own result is reported only when asked for, so tests can check both the text and
    // whether the lookup succeeded.
    if (result) *result = r;
    return buffer;
  }
  // Reads the whole log from `from` with a mask and range.
  std::vector<EventLogEntry> ReadAll(int64_t from, uint16_t mask, uint32_t start, uint32_t end,
                                     int64_t* last = nullptr, int* chains = nullptr) {
    EventPosition position{};
    // Only the event number is set, so reading starts just after event `from`; dxlEventLogByElix
    // moves the position on in place with each chain it returns.
    position.EventNumber = from;
    std::vector<EventLogEntry> all;
    int count = 0;
    while (TEventChainNode* chain = dxlEventLogByElix(Handle, &position, mask, start, end)) {
      ++count;
      // Entries are copied out by value, because the chain is released on the next line.
      for (TEventChainNode* node = chain; node; node = node->Next) all.push_back(node->Entry);
      dxlFreeMemory(chain);
      // The loop stops if the call keeps returning chains, so a test that goes wrong fails on its
      // counts instead of hanging.
      if (count > 100) break;
    }
    // The position is reported after the last call, which returned null. That lets tests see where
    // it stopped even when no entry passed the filter.
    if (last) *last = position.EventNumber;
    if (chains) *chains = count;
    return all;
  }
};

// T turns expected time texts into the numeric times the records carry.
uint32_t T(const char* text) { return ParseUtime(text); }

// The records travel compactly; the block the library hands out must still
// be, byte for byte, what the simulator filled: for every kind (also one the
// server does not know), for points that exist and points that do not.
TEST_F(RoundTrip, ExtendedRecordsArriveByteForByte) {
  tmsim::TDatabase db;
  std::string error;
  ASSERT_TRUE(tmsim::LoadDatabaseText(FixtureDatabase(), "db.json", db, error)) << error;
  // The in-process simulator built from the same database text computes the expected records
  // directly, without going through the client library.
  const tmsim::TSimulator sim(std::move(db), true, 0);
  // The list mixes existing points, absent ones, the zero address and a repeat of 1:1:1. One call
  // therefore covers duplicates and missing points together.
  const std::vector<SignalAddress> list = {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {9, 9, 9}, {0, 0, 0}, {1, 1, 1}};
  for (uint16_t kind : {kObjectTs, kObjectTi, kObjectTii, uint16_t{0x8005}}) {
    SCOPED_TRACE(kind);
    std::vector<TExtValueRecord> expected;
    // ExtValues must succeed and fill the records in list order, even for the unknown kind.
    ASSERT_TRUE(sim.ExtValues(kind, list, expected));
    TExtValueRecord* block = dxlTMValuesByListEx(Handle, kind, 0, static_cast<int32_t>(list.size()), list.data());
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(std::memcmp(&block[i], &expected[i], sizeof(TExtValueRecord)), 0) << "record " << i;
    dxlFreeMemory(block);
  }
}

TEST_F(RoundTrip, ClockCapabilitiesAndTimeTexts) {
  char text[kSystemTimeTextSize];
  // The 'x' fill means the parse can only land near the fixture clock if dxlSystemTime actually
  // wrote the text.
  std::memset(text, 'x', sizeof text);
  ASSERT_NE(dxlSystemTime(Handle, text, 0), 0);
  // The frozen clock starts at the database clock and runs on.
  const uint32_t now = T(text);
  EXPECT_GE(now, T(kFixtureClock));
  // The five seconds allow for the time that passes between start-up and this call.
  EXPECT_LE(now, T(kFixtureClock) + 5);

  EventPosition position{};
  ASSERT_NE(dxlGetCurrentElix(Handle, &position), 0);
  // The fixture log holds nine events, so the current position is 9; the same 9 appears as the end
  // position in SeededEventsWithEveryPayload.
  EXPECT_EQ(V(position.EventNumber), 9);

  // count starts at -1, so the check proves that the call wrote it.
  int32_t count = -1;
  EXPECT_NE(dxlTechObjEnumValues(Handle, -1, -1, 0, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_NE(dxlTechObjEnumValues(Handle, 1, -1, 0, &count), 0);
  EXPECT_EQ(count, 1);

  char buffer[kUtimeTextSize];
  EXPECT_STREQ(Utime2Str(T("05.06.2026 07:08:09"), buffer), "05.06.2026 07:08:09");
  // Unpadded fields and a fraction parse to the same second, and the fraction is dropped.
  EXPECT_EQ(String2Utime("5.6.2026 7:08:09.123"), T("05.06.2026 07:08:09"));
  EXPECT_EQ(String2Utime("not a time"), 0u);
}

TEST_F(RoundTrip, ExtendedValuesOfTsTiTii) {
  const SignalAddress ts[] = {{1, 1, 1}, {1, 1, 2}, {100, 101, 101}};
  TExtValueRecord* block = dxlTMValuesByListEx(Handle, kObjectTs, 0, 3, ts);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(V(block[0].Kind), kObjectTs);
  EXPECT_EQ(V(block[0].Address.Point), 1);
  EXPECT_NE(V(block[0].Present), 0u);
  EXPECT_EQ(V(block[0].StateWord), 2);
  EXPECT_EQ(V(block[0].ChangeTime), T("01.02.2026 11:59:00"));
  EXPECT_EQ(V(block[0].Value.Status.State), 1);
  EXPECT_EQ(V(block[0].Value.Status.Flags), 0x4001);
  // "present": false: no value, the change time still there.
  EXPECT_EQ(V(block[1].Present), 0u);
  // The point has no value, yet its change time of 1000 still comes back.
  EXPECT_EQ(V(block[1].ChangeTime), 1000u);
  // Not in the database.
  EXPECT_EQ(V(block[2].Present), 0u);
  dxlFreeMemory(block);

  const SignalAddress ti[] = {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}};
  block = dxlTMValuesByListEx(Handle, kObjectTi, 0, 3, ti);
  ASSERT_NE(block, nullptr);
  EXPECT_FLOAT_EQ(V(block[0].Value.Analog.Value), -5.5f);
  EXPECT_EQ(V(block[0].Value.Analog.Flags), 0x0218);
  // Units are read as exactly 8 raw bytes, so the padding spaces and the final byte are compared,
  // and no terminator is needed.
  EXPECT_EQ(std::string(V(block[0].Value.Analog.Units), 8), "\xC0      \x27");  // "А", 2 decimals
  EXPECT_EQ(V(block[0].ChangeTime), 1234567u);
  // A NaN in the database arrives as NaN, not as an error or a zero.
  EXPECT_TRUE(std::isnan(V(block[1].Value.Analog.Value)));
  EXPECT_EQ(std::string(V(block[1].Value.Analog.Units), 8), "\xEA\xC2     \x27");  // unitsField as given
  EXPECT_FLOAT_EQ(V(block[2].Value.Analog.Value), 1e21f);
  dxlFreeMemory(block);

  const SignalAddress tii[] = {{1, 1, 1}};
  block = dxlTMValuesByListEx(Handle, kObjectTii, 0, 1, tii);
  ASSERT_NE(block, nullptr);
  EXPECT_FLOAT_EQ(V(block[0].Value.Counter.Value), 1234.5f);
  // An infinite second value also passes through unchanged.
  EXPECT_TRUE(std::isinf(V(block[0].Value.Counter.Value2)));
  EXPECT_EQ(std::string(V(block[0].Value.Counter.Units), 8), std::string("МВт*ч"_w) + "  \x37");
  dxlFreeMemory(block);

  // An empty list still gets a block; a negative count gets none.
  block = dxlTMValuesByListEx(Handle, kObjectTs, 0, 0, ts);
  EXPECT_NE(block, nullptr);
  dxlFreeMemory(block);
  // A count of zero still yields a block that must be freed. A negative count yields null and no
  // block.
  EXPECT_EQ(dxlTMValuesByListEx(Handle, kObjectTs, 0, -1, ts), nullptr);
}

TEST_F(RoundTrip, OlderListCallsFullRecordAndArchive) {
  // 1:1:1 exists for every kind, 1:1:3 only for some, and 3:3:3 for none. Every absent entry reads
  // back with Flags 0xFFFF.
  const SignalAddress list[] = {{1, 1, 1}, {1, 1, 3}, {3, 3, 3}};
  TStatusRecord status[3];
  EXPECT_NE(dxlStatusByList(Handle, 3, list, status), 0);
  EXPECT_EQ(V(status[0].State), 1);
  EXPECT_EQ(V(status[0].Flags), 0x4001);
  EXPECT_EQ(V(status[1].State), 0);
  EXPECT_EQ(V(status[2].Flags), 0xFFFF);

  TAnalogRecord analog[3];
  EXPECT_NE(dxlAnalogByList(Handle, 3, list, analog, 0, 0), 0);
  EXPECT_FLOAT_EQ(V(analog[0].Value), -5.5f);
  EXPECT_EQ(V(analog[0].Flags), 0x0218);
  EXPECT_EQ(V(analog[0].Units)[7], 0x27);
  EXPECT_EQ(V(analog[2].Flags), 0xFFFF);
  // An absent analog point also gets all-zero units.
  EXPECT_EQ(std::string(V(analog[2].Units), 8), std::string(8, '\0'));

  TCounterRecord counter[3];
  EXPECT_NE(dxlAccumByList(Handle, 3, list, counter, 0), 0);
  EXPECT_FLOAT_EQ(V(counter[0].Value), 1234.5f);
  EXPECT_EQ(V(counter[0].Units)[7], 0x37);
  EXPECT_EQ(V(counter[1].Flags), 0xFFFF);

  TAnalogRecord full{};
  EXPECT_NE(dxlAnalogFull(Handle, 1, 1, 1, &full, 0, 0), 0);
  EXPECT_EQ(V(full.Units)[0], '\xC0');
  // dxlAnalogFull returns 0 for an unknown point.
  EXPECT_EQ(dxlAnalogFull(Handle, 9, 9, 9, &full, 0, 0), 0);

  // Frozen archive: every sample is the point's "archive"; none without it.
  std::vector<TSampleRecord> samples(3000);
  // 3000 samples spaced 2678400 seconds (31 days) apart reach about 254 years past the start. Even
  // so, the frozen archive returns the same value and flags for each one.
  EXPECT_NE(dxlTakeRetroTit(Handle, 1, 1, 1, T("01.01.2026 00:00:00"), 0, 3000, 2678400, samples.data()), 0);
  for (const TSampleRecord& s : samples) {
    ASSERT_FLOAT_EQ(V(s.Value), 12.5f);
    ASSERT_EQ(V(s.Flags), 8);
  }
  EXPECT_NE(dxlTakeRetroTit(Handle, 1, 1, 2, T("01.01.2026 00:00:00"), 0, 10, 60, samples.data()), 0);
  // 1:1:2 has no archive, so its samples carry Flags 0xFFFF; the tenth is checked.
  EXPECT_EQ(V(samples[9].Flags), 0xFFFF);
}

TEST_F(RoundTrip, TechnologicalObjects) {
  TTechObjRef refs[4] = {};
  refs[0] = TTechObjRef{0, 1, 2, 3};
  // This ref uses the largest value of each field, which must reach the server intact. Its object
  // is the one whose texts are null.
  refs[1] = TTechObjRef{0, 0xFFFFFFFFu, 65535, 4294967295u};
  refs[2] = TTechObjRef{0, 7, 0, 0};
  refs[3] = TTechObjRef{0, 8, 8, 8};
  TTechObjResult* block = dxlTechObjReadValues(Handle, refs, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(V(block[0].First), 1u);
  EXPECT_EQ(V(block[0].Second), 2);
  EXPECT_EQ(V(block[0].State), 2);
  ASSERT_NE(V(block[0].Texts), nullptr);
  const char* t = block[0].Texts;
  EXPECT_STREQ(t, "$V=12.5 kV");
  // Texts is a run of NUL-terminated strings ended by an empty one, so each step skips the string
  // plus its terminator.
  t += std::strlen(t) + 1;
  EXPECT_STREQ(t, "$G=2");
  t += std::strlen(t) + 1;
  EXPECT_STREQ(t, "");  // the empty text that ends the list
  // State is -1 both for null texts and for an unknown object. Only Texts, null here but an empty
  // list at block[2], tells the null case apart from [].
  EXPECT_EQ(V(block[1].State), -1);  // "texts": null
  EXPECT_EQ(V(block[1].Texts), nullptr);
  ASSERT_NE(V(block[2].Texts), nullptr);  // an empty list
  EXPECT_STREQ(V(block[2].Texts), "");
  EXPECT_EQ(V(block[3].State), -1);  // unknown object
  dxlFreeMemory(block);
}

TEST_F(RoundTrip, EnumerationNamesAndProperties) {
  uint16_t numbers[255] = {};
  // The return is the count written. Numbers come back ascending, 1, 2, 5, and gaps are kept.
  ASSERT_EQ(dxlEnumObjects(Handle, kObjectChannel, 255, numbers, 0, 0, 0), 3);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(numbers[2], 5);
  ASSERT_EQ(dxlEnumObjects(Handle, kObjectRtu, 255, numbers, 1, 0, 0), 2);
  EXPECT_EQ(numbers[1], 2);
  ASSERT_EQ(dxlEnumObjects(Handle, kObjectTs, 255, numbers, 1, 1, 2), 3);  // from point 2 on
  EXPECT_EQ(numbers[0], 2);
  EXPECT_EQ(numbers[2], 9);
  // With a capacity of 2, only two of the three TS numbers are written and counted.
  EXPECT_EQ(dxlEnumObjects(Handle, kObjectTs, 2, numbers, 1, 1, 0), 2);  // capacity
  EXPECT_EQ(dxlEnumObjects(Handle, kObjectTi, 255, numbers, 1, 1, 0), 3);
  // An RTU with no points enumerates nothing and returns 0.
  EXPECT_EQ(dxlEnumObjects(Handle, kObjectTii, 255, numbers, 7, 7, 0), 0);

  int32_t result = 0;
  EXPECT_EQ(Name(kObjectChannel, 5, 0, 0, &result), "Канал 5"_w);
  EXPECT_GT(result, 0);
  // Channel 2 is enumerated but has no name, so the text is empty and the result is not positive.
  EXPECT_EQ(Name(kObjectChannel, 2, 0, 0, &result), "");  // enumerated, no name
  EXPECT_LE(result, 0);
  EXPECT_EQ(Name(kObjectRtu, 2, 7, 0), "КП 7"_w);
  EXPECT_EQ(Name(kObjectTs, 1, 1, 1), "Выключатель Q1"_w);
  EXPECT_EQ(Name(kObjectTi, 1, 1, 1), "Ток Ф-1"_w);
  EXPECT_EQ(Name(kObjectTii, 1, 1, 1), "Энергия"_w);
  EXPECT_EQ(Name(kObjectTs, 1, 1, 2, &result), "");
  EXPECT_LE(result, 0);

  // Truncated to the buffer; a failed lookup leaves the buffer alone.
  char small[5];
  std::memset(small, 'z', sizeof small);
  // A capacity of 5 keeps 4 bytes of the name plus a terminator, and the call still counts as
  // successful.
  EXPECT_GT(dxlGetObjectName(Handle, kObjectTs, 1, 1, 1, small, 5), 0);
  EXPECT_EQ(std::string(small), std::string("Выключатель Q1"_w).substr(0, 4));
  std::strcpy(small, "keep");
  // A failed lookup keeps the buffer's earlier contents, here "keep".
  EXPECT_LE(dxlGetObjectName(Handle, kObjectTs, 9, 9, 9, small, 5), 0);
  EXPECT_STREQ(small, "keep");

  char limit[33] = {};
  EXPECT_GT(dxlGetObjectNameEx(Handle, kObjectTiLimit, 1, 1, 1, 4, limit, 33), 0);
  EXPECT_EQ(std::string(limit), "Верхняя аварийная"_w);
  std::memset(limit, 0, sizeof limit);
  // Limit 2 of the point has no name, so the call fails and the zeroed buffer stays empty.
  EXPECT_LE(dxlGetObjectNameEx(Handle, kObjectTiLimit, 1, 1, 1, 2, limit, 33), 0);
  EXPECT_STREQ(limit, "");

  char properties[1025] = {};
  // Success is exactly 1, and the properties come back as key=value lines joined by CRLF.
  EXPECT_EQ(dxlGetObjectProperties(Handle, kObjectTs, 1, 1, 1, properties, 1025), 1);
  EXPECT_EQ(std::string(properties), std::string("Name=Выключатель Q1\r\nShortName=Q1"_w));
  EXPECT_NE(dxlGetObjectProperties(Handle, kObjectTs, 1, 1, 3, properties, 1025), 1);  // refused
  EXPECT_NE(dxlGetObjectProperties(Handle, kObjectTs, 1, 1, 9, properties, 1025), 1);  // none given
}

TEST_F(RoundTrip, ClassDataAndStoredMessage) {
  const SignalAddress a{1, 1, 1};
  TClassDataBlock* data = dxlGetStatusClassData(Handle, 1, &a);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data->Text), std::string("ClassNumber=4\r\nClassName=Пожарная"_w));
  dxlFreeMemory(data);
  const SignalAddress none{1, 1, 3};
  // A point without class data gives null, not an empty block.
  EXPECT_EQ(dxlGetStatusClassData(Handle, 1, &none), nullptr);

  uint32_t size = 0;
  TStoredMessageHeader* message = dxlEventLogByIndex(Handle, 5, T("01.02.2026 11:40:00"), &size);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Index, 5u);
  // StoredMessageOf locates the message block that follows the header. Its Texts holds two
  // NUL-terminated strings back to back.
  const TMessageBlock* block = StoredMessageOf(message);
  EXPECT_EQ(block->Code, 0x01020066u);
  EXPECT_EQ(std::string(block->Texts), "Первая"_w);
  EXPECT_EQ(std::string(block->Texts + std::strlen(block->Texts) + 1), "Вторая"_w);
  // The reported size counts the header, the message and two more bytes.
  EXPECT_EQ(size, sizeof(TStoredMessageHeader) + message->MessageSize + 2);
  dxlFreeMemory(message);
  EXPECT_EQ(dxlEventLogByIndex(Handle, 6, 0, &size), nullptr);
  // An unknown index gives null and resets size to 0, even though the previous call had set it.
  EXPECT_EQ(size, 0u);
}

TEST_F(RoundTrip, SeededEventsWithEveryPayload) {
  int64_t last = 0;
  const std::vector<EventLogEntry> events = ReadAll(0, 0xFFFF, 0, 0xFFFFFFFF, &last);
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(last, 9);

  const EventLogEntry& e1 = events[0];
  // Time is text: this event has none of the milliseconds that events[1] carries.
  EXPECT_STREQ(V(e1.Time), "01.02.2026 10:00:00");
  EXPECT_EQ(V(e1.Importance), 1);
  EXPECT_EQ(V(e1.Type), kEventTsChange);
  EXPECT_EQ(V(e1.Address.Point), 1);
  EXPECT_EQ(V(e1.TsChange.State), 1);
  EXPECT_EQ(V(e1.TsChange.Alarm), 1);
  EXPECT_EQ(V(e1.TsChange.ExtMark), 0xEEAAEE14u);
  EXPECT_EQ(V(e1.TsChange.SourceTime), T("01.02.2026 09:59:59"));
  EXPECT_EQ(V(e1.TsChange.StateFlags), 1);
  EXPECT_EQ(V(e1.TsChange.ExtFlags), 9u);

  EXPECT_STREQ(V(events[1].Time), "01.02.2026 10:30:00.250");
  EXPECT_FLOAT_EQ(V(events[1].Limit.Value), 12.5f);
  EXPECT_EQ(V(events[1].Limit.Limit), 4);
  EXPECT_EQ(V(events[1].Limit.LimitState), 1);

  EXPECT_EQ(V(events[2].Control.State), 0);
  EXPECT_EQ(V(events[2].Control.Result), 1);
  // The operator field need not be terminated, so strnlen bounds it to 16 bytes, and OemToAnsi
  // converts it before comparing with the _w text.
  EXPECT_EQ(OemToAnsi(std::string(V(events[2].Control.Operator), strnlen(V(events[2].Control.Operator), 16))),
            "Иванов"_w);

  EXPECT_EQ(V(events[3].Ack.Family), 0x8001);
  EXPECT_EQ(V(events[3].Address.Channel), 0);

  EXPECT_EQ(V(events[4].TsManual.FunctionMark), 0xFF);
  EXPECT_EQ(V(events[4].TsManual.Function), 3);
  EXPECT_EQ(V(events[4].TsManual.State), 1);

  EXPECT_FLOAT_EQ(V(events[5].TiManual.Value), -1.25f);
  EXPECT_EQ(V(events[5].TiManual.Manual), 1);
  // The operator is compared as exactly 10 bytes.
  EXPECT_EQ(std::string(V(events[5].TiManual.Operator), 10), "HTTP admin");

  EXPECT_EQ(V(events[6].Stored.Index), 5u);

  EXPECT_EQ(V(events[7].Message.Code), 0x01020066u);
  EXPECT_STREQ(V(events[7].Message.Texts), "A");
  // The second text starts at offset 2, just after "A" and its terminator.
  EXPECT_STREQ(V(events[7].Message.Texts) + 2, "B");

  const uint8_t expected[22] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(V(events[8].Type), 64);
  // Event type 64 carries a raw payload, and its first 22 bytes must match the database byte for
  // byte.
  EXPECT_EQ(std::memcmp(V(events[8].Payload), expected, 22), 0);
}

TEST_F(RoundTrip, EventChainsFilteredAndPaged) {
  // Type mask: TS changes and acknowledgements only.
  std::vector<EventLogEntry> events = ReadAll(0, kEventTsChange | kEventAck, 0, 0xFFFFFFFF);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(V(events[1].Type), kEventAck);
  // Time range, ends included (the fraction of a second is not compared).
  events = ReadAll(0, 0xFFFF, T("01.02.2026 10:30:00"), T("01.02.2026 11:10:00"));
  // Both ends of the range count: the TI limit event at 10:30:00.250 passes because only whole
  // seconds are compared.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(V(events[0].Type), kEventTiLimit);
  EXPECT_EQ(V(events[2].Type), kEventAck);
  // From a position in the middle; the position moves to the end even when
  // the last events do not pass the filter.
  int64_t last = 0;
  // Events 8 and 9 are not TS changes, so nothing is returned, yet the position still reaches 9.
  events = ReadAll(7, kEventTsChange, 0, 0xFFFFFFFF, &last);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(last, 9);
  // A position beyond the log reads nothing and stays.
  events = ReadAll(50, 0xFFFF, 0, 0xFFFFFFFF, &last);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(last, 50);

  // Registered events get the next numbers and the server clock when they
  // carry no time; a long log comes in chains of bounded length.
  for (int i = 0; i < 600; ++i) {
    // The entry is zero-initialised, so Time is empty and the server stamps it with its clock. The
    // 600 entries take numbers 10 to 609.
    EventLogEntry e{};
    e.Type = kEventTsManual;
    e.Importance = 1;
    e.Address = SignalAddress{1, 1, 1};
    e.TsManual.State = static_cast<uint8_t>(i % 2);
    ASSERT_EQ(dxlRegEvent(Handle, &e), 1);
  }
  EventPosition now{};
  ASSERT_NE(dxlGetCurrentElix(Handle, &now), 0);
  EXPECT_EQ(V(now.EventNumber), 609);
  int chains = 0;
  events = ReadAll(9, 0xFFFF, 0, 0xFFFFFFFF, &last, &chains);
  ASSERT_EQ(events.size(), 600u);
  // The 600 entries come in three chains, so no single chain carries them all.
  EXPECT_EQ(chains, 3);
  EXPECT_EQ(last, 609);
  // Server-stamped times have 19 characters, with no fraction.
  EXPECT_EQ(std::strlen(V(events[0].Time)), 19u);
  EXPECT_GE(T(V(events[0].Time)), T(kFixtureClock));
  // The last registration used i = 599, which is odd, so State 1 shows that order is kept.
  EXPECT_EQ(V(events[599].TsManual.State), 1);
}

TEST_F(RoundTrip, CommandsChangeValuesAndFlags) {
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
  EXPECT_EQ(dxlStatus(Handle, 9, 9, 9), -1);

  TSetValueRecord set{{1, 1, 1}, 25, 8, 1, 0};
  EXPECT_EQ(dxlSetValues(Handle, 1, &set), 1);
  // The set changed the TS state of 1:1:1 to 0.
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 0);
  TSetValueRecord refused{{1, 1, 3}, 25, 8, 1, 1};
  EXPECT_NE(dxlSetValues(Handle, 1, &refused), 1);
  // The refused set leaves 1:1:3 at its original state 0.
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 3), 0);
  TSetValueRecord unknown{{4, 4, 4}, 25, 8, 1, 1};
  EXPECT_NE(dxlSetValues(Handle, 1, &unknown), 1);

  EXPECT_NE(dxlSetStatusFlags(Handle, 1, 1, 1, 0x0008), 0);
  EXPECT_EQ(dxlClrStatusFlags(Handle, 1, 1, 1, 0x4000), 1);
  const SignalAddress ts[] = {{1, 1, 1}};
  TStatusRecord status{};
  dxlStatusByList(Handle, 1, ts, &status);
  // Setting 0x0008 and clearing 0x4000 leaves exactly 0x0009.
  EXPECT_EQ(V(status.Flags), 0x0009);
  EXPECT_NE(dxlClrStatusFlags(Handle, 1, 1, 3, 0x4000), 1);  // refused

  EXPECT_EQ(dxlSetAnalog(Handle, 1, 1, 1, 42.25f, 0), 1);
  EXPECT_NE(dxlSetAnalogFlags(Handle, 1, 1, 1, 0x0008), 0);
  TAnalogRecord analog{};
  dxlAnalogFull(Handle, 1, 1, 1, &analog, 0, 0);
  EXPECT_FLOAT_EQ(V(analog.Value), 42.25f);
  // Setting a flag that is already set changes nothing.
  EXPECT_EQ(V(analog.Flags), 0x0218);  // M was set already
  EXPECT_NE(dxlSetAnalog(Handle, 1, 1, 2, 1.0f, 0), 1);  // refused
  EXPECT_NE(dxlSetAnalog(Handle, 8, 8, 8, 1.0f, 0), 1);  // unknown

  // The point's control result; frozen: the state does not follow.
  EXPECT_EQ(dxlControlByStatus(Handle, 1, 1, 2, 1), 7);
  EXPECT_EQ(dxlControlByStatus(Handle, 1, 1, 1, 1), 1);
  EXPECT_EQ(dxlControlByStatus(Handle, 7, 7, 7, 1), 0);
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 0);

  EventLogEntry refusedEvent{};
  refusedEvent.Type = kEventAck;
  refusedEvent.Address = SignalAddress{9, 9, 9};
  EXPECT_NE(dxlRegEvent(Handle, &refusedEvent), 1);
  EventPosition position{};
  dxlGetCurrentElix(Handle, &position);
  // A refused registration takes no event number, so the position stays at 9.
  EXPECT_EQ(V(position.EventNumber), 9);
}

TEST_F(RoundTrip, ConcurrentCallersOnOneHandle) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const SignalAddress list[] = {{1, 1, 1}, {1, 1, 2}};
      for (int i = 0; i < 200; ++i) {
        // Even threads read TS and odd threads read TI from the same handle, 200 times each.
        TExtValueRecord* block = dxlTMValuesByListEx(Handle, t % 2 ? kObjectTi : kObjectTs, 0, 2, list);
        if (block == nullptr || block[0].Address.Point != 1) ++failures;
        dxlFreeMemory(block);
        if (dxlStatus(Handle, 1, 1, 1) != 1) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Failures go into an atomic and are checked once, after all threads have joined.
  EXPECT_EQ(failures, 0);
}

// The capabilities switched off: each start-up probe fails; refusing the
// clock makes dxlSystemTime fail with a cleared buffer.
TEST_F(TSimTest, CapabilitiesOffAndClockRefused) {
  // Tech objects and events are present in the database, so each failure below comes from the
  // switches and not from missing data.
  StartSim(R"({"capabilities": {"eventsArchive": false, "techObjects": false, "extendedValues": false},
               "refuse": {"systemTime": true},
               "techObjects": [{"ref": "1:1:1", "texts": ["$V=1"]}],
               "events": [{"time": "01.01.2026 00:00:00", "type": 1}]})");
  Connect();
  EventPosition position{};
  // The position is preset to 77 to show that the failing call resets it to 0.
  position.EventNumber = 77;
  EXPECT_EQ(dxlGetCurrentElix(Handle, &position), 0);
  EXPECT_EQ(V(position.EventNumber), 0);
  // Likewise, count is preset to 5 so the failing call can be seen clearing it.
  int32_t count = 5;
  EXPECT_EQ(dxlTechObjEnumValues(Handle, -1, -1, 0, &count), 0);
  EXPECT_EQ(count, 0);
  const SignalAddress probe{100, 101, 101};
  // The address is the absent point that still got a block before, so null here comes from
  // extendedValues being off.
  EXPECT_EQ(dxlTMValuesByListEx(Handle, kObjectTs, 0, 1, &probe), nullptr);
  char text[kSystemTimeTextSize];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(dxlSystemTime(Handle, text, 0), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(dxlIsConnected(Handle), 1);  // refusals are answers, not faults
}

}  // namespace
