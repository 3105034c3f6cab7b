// Composition of event records into their texts, for every event type, and
// the gateway side of the event filter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "telemetry/Telemetry.h"
#include "telemetry/UEvents.h"
#include "tests/telemetry/EventsWorld.h"

namespace zarn::test {
namespace {

constexpr SignalAddress kBreaker{5, 12, 7};      // TS "Выключатель 1", no class data
constexpr SignalAddress kFireTs{5, 12, 9};       // TS with class number 4 "Пожарная"
// Its class data sets class number 0, so the event keeps the plain TS words and kind.
constexpr SignalAddress kClassZeroTs{5, 12, 10};
constexpr SignalAddress kFunctionTs{5, 12, 11};  // TS with function words
// Its class data has a class number and state words but no class name, which leaves the kind text
// empty.
constexpr SignalAddress kNoClassName{5, 12, 12};
// Its class number is not a pure number, and the cases expect it to count as zero.
constexpr SignalAddress kBadClassNo{5, 12, 13};
constexpr SignalAddress kCurrentTi{5, 12, 8};    // TI "Ток фазы А" with limits
// All-zero address, used for the general acknowledgements and one unknown-type case.
constexpr SignalAddress kNowhere{0, 0, 0};

// The SourceTime cases expect ".000" appended to this text unless the event time already carries a
// fraction.
const char kTime[] = "15.03.2024 10:37:05";  // 19 characters

// The world every composition case runs against.
void FillWorld(TEventsWorld& world) {
  // Object names carry trailing spaces, and every expected EventText has them trimmed.
  world.Name(kObjectTs, 5, 12, 7, "Выключатель 1   "_w);
  world.Name(kObjectTs, 5, 12, 9, "Датчик дыма"_w);
  world.Name(kObjectTs, 5, 12, 10, "Датчик 10"_w);
  world.Name(kObjectTs, 5, 12, 11, "Привод 11"_w);
  world.Name(kObjectTs, 5, 12, 12, "Датчик 12"_w);
  world.Name(kObjectTs, 5, 12, 13, "Датчик 13"_w);
  world.Name(kObjectTi, 5, 12, 8, "Ток фазы А "_w);
  // Class data is CR LF separated key=value text; the 1Txt/0Txt words replace the state words for
  // states 1 and 0.
  world.ClassData[{5, 12, 9}] = "ClassNumber=4\r\nClassName=Пожарная\r\n1Txt=Пожар\r\n0Txt=Норма"_w;
  world.ClassData[{5, 12, 10}] = "ClassNumber=0\r\nClassName=Пожарная"_w;
  // No class number here, only function words: F3Name and F31Txt/F30Txt serve function 3 with
  // state 1 or 0.
  world.ClassData[{5, 12, 11}] = "F3Name=Ремонт\r\nF31Txt=Введен\r\nF30Txt=Выведен\r\n1Txt=Включен"_w;
  world.ClassData[{5, 12, 12}] = "ClassNumber=4\r\n1Txt=Сработал"_w;
  world.ClassData[{5, 12, 13}] = "ClassNumber=4x\r\nClassName=Пожарная"_w;
  // Leading and trailing spaces are trimmed, since the limit cases expect the bare name as
  // KindText.
  world.LimitNames[{5, 12, 8, 1}] = "  Верхняя аварийная  "_w;
  world.LimitNames[{5, 12, 8, 2}] = "Верхняя предупредительная"_w;
  // Code 102 has no numbers in its high bytes, so both texts appear as two lines, the first
  // keeping its trailing spaces.
  world.Messages[17] = {102, "Останов  "_w, "по команде"_w};
  // Code (3<<24)|(4<<16)|7 yields the address "#MSG3:4:"; the low part 7 is not shown, and only
  // the first text, trimmed, becomes the event text.
  world.Messages[18] = {(3u << 24) | (4u << 16) | 7u, "Сообщение 18 "_w, "второй текст"_w};
}

// Every event helper starts here, so all share the same time text unless one is passed in.
EventLogEntry Entry(uint16_t importance, uint16_t type, SignalAddress address, const char* time = kTime) {
  return MakeEventEntry(time, importance, type, address);
}

// The trailing parameters default to zero, which the cases read as no extension mark, no flags and
// no source time.
EventLogEntry TsChange(uint16_t importance, SignalAddress address, uint8_t state, uint8_t alarm,
                       uint32_t extMark = 0, uint16_t stateFlags = 0, uint32_t extFlags = 0,
                       uint32_t sourceTime = 0, const char* time = kTime) {
  EventLogEntry e = Entry(importance, kEventTsChange, address, time);
  e.TsChange.State = state;
  e.TsChange.Alarm = alarm;
  e.TsChange.ExtMark = extMark;
  e.TsChange.StateFlags = stateFlags;
  e.TsChange.ExtFlags = extFlags;
  e.TsChange.SourceTime = sourceTime;
  return e;
}

EventLogEntry Limit(uint16_t importance, float value, uint16_t limit, uint8_t limitState) {
  EventLogEntry e = Entry(importance, kEventTiLimit, kCurrentTi);
  e.Limit.Value = value;
  e.Limit.Limit = limit;
  e.Limit.LimitState = limitState;
  return e;
}

EventLogEntry Control(SignalAddress address, uint8_t state) {
  EventLogEntry e = Entry(1, kEventControl, address);
  e.Control.State = state;
  e.Control.Result = 1;
  // Exactly 16 bytes with no terminator, so composition must not depend on a NUL in the operator
  // field.
  std::memcpy(e.Control.Operator, "OPERATOR16CHARSX", 16);  // not shown
  return e;
}

EventLogEntry TsManual(SignalAddress address, uint8_t mark, uint8_t function, uint8_t state) {
  EventLogEntry e = Entry(1, kEventTsManual, address);
  e.TsManual.FunctionMark = mark;
  e.TsManual.Function = function;
  e.TsManual.State = state;
  return e;
}

EventLogEntry Ack(SignalAddress address, uint16_t family) {
  EventLogEntry e = Entry(0, kEventAck, address);
  e.Ack.Family = family;
  return e;
}

EventLogEntry TiManual(float value, uint8_t manual) {
  EventLogEntry e = Entry(1, kEventTiManual, kCurrentTi);
  e.TiManual.Value = value;
  e.TiManual.Manual = manual;
  return e;
}

// A message carried in the record: code, then the texts as given (bytes,
// so a case can fill all 18 without a terminator).
EventLogEntry Message(uint32_t code, const std::string& texts) {
  EventLogEntry e = Entry(1, kEventMessage, SignalAddress{1, 2, 3});
  e.Message.Code = code;
  // At most 18 bytes are copied, the size of the texts field, so a longer string is cut and an
  // 18-byte one leaves no terminator.
  std::memcpy(e.Message.Texts, texts.data(), std::min<std::size_t>(texts.size(), 18));
  return e;
}

EventLogEntry Stored(uint32_t index) {
  EventLogEntry e = Entry(1, kEventStoredMessage, SignalAddress{1, 2, 3});
  e.Stored.Index = index;
  return e;
}

// One composition case: the event to build, and the importance and five texts the record must
// carry; all texts are compared as UTF-8.
struct TComposeCase {
  const char* Title;
  std::function<EventLogEntry()> Make;
  int32_t Importance;
  const char* Address;  // this and the texts below in UTF-8
  const char* EventText;
  const char* StateText;
  const char* KindText;
  const char* TimeText = kTime;
};

// Adds one TComposeCase parameter per instance to the events fixture, so each case gets its own
// scripted server.
class ComposeTable : public TEventsTest, public ::testing::WithParamInterface<TComposeCase> {};

TEST_P(ComposeTable, GivesTheTextsOfTheEvent) {
  const TComposeCase& c = GetParam();
  TEventsWorld world;
  FillWorld(world);
  // The world must be installed before ComposeEvent, since composition reads names, class data,
  // limit names and messages through the server calls.
  world.Install();

  std::unique_ptr<TEventLogRecord> record = ComposeEvent(c.Make());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Importance, c.Importance);
  EXPECT_EQ(Utf8(record->AddressText), c.Address);
  EXPECT_EQ(Utf8(record->EventText), c.EventText);
  EXPECT_EQ(Utf8(record->StateText), c.StateText);
  EXPECT_EQ(Utf8(record->KindText), c.KindText);
  // TimeText is compared as bytes, not converted, because the time text is plain ASCII.
  EXPECT_EQ(record->TimeText, c.TimeText);
  ExpectEveryCallLocked();
}

// A nonzero Alarm switches the kind to "АПС" and turns importance 0 into 2. The extension-flag
// words appear only with mark 0xEEAAEE14 or 0xEEAAEE04. StateFlags 0x0001 and 0x0002 put the
// numbered texts in front, with 0x0001 winning when both are set. StateFlags 0 keeps the state
// word and appends words from ExtFlags. Class data replaces both the state words and the kind.
INSTANTIATE_TEST_SUITE_P(
    TsChange, ComposeTable,
    ::testing::Values(
        TComposeCase{"On", [] { return TsChange(1, kBreaker, 1, 0); }, 1, "#TC5:12:7", "Выключатель 1", "ВКЛ", "ТС"},
        TComposeCase{"Off", [] { return TsChange(3, kBreaker, 0, 0); }, 3, "#TC5:12:7", "Выключатель 1", "ОТКЛ", "ТС"},
        TComposeCase{"AlarmDisarmedGetsImportance2", [] { return TsChange(0, kBreaker, 0, 1); }, 2, "#TC5:12:7",
                     "Выключатель 1", "СНЯТ", "АПС"},
        TComposeCase{"AlarmArmedKeepsImportance", [] { return TsChange(3, kBreaker, 1, 5); }, 3, "#TC5:12:7",
                     "Выключатель 1", "ВЗВЕДЕН", "АПС"},
        TComposeCase{"BreakWithValueFlags",
                     [] { return TsChange(1, kBreaker, 1, 0, 0xEEAAEE14, 0x0001, 0x0009); }, 1, "#TC5:12:7",
                     "Выключатель 1", "00 - ОБРЫВ Н.А. РУЧН.", "ТС"},
        TComposeCase{"FaultWithBlock", [] { return TsChange(1, kBreaker, 1, 0, 0xEEAAEE14, 0x0002, 0x0002); }, 1,
                     "#TC5:12:7", "Выключатель 1", "11 - НЕИСПР БЛОК", "ТС"},
        TComposeCase{"BreakWinsOverFault", [] { return TsChange(1, kBreaker, 1, 0, 0xEEAAEE04, 0x0003, 0x000B); },
                     1, "#TC5:12:7", "Выключатель 1", "00 - ОБРЫВ", "ТС"},
        TComposeCase{"StateFlagsWithoutBitsKeepStateText",
                     [] { return TsChange(1, kBreaker, 0, 0, 0xEEAAEE14, 0x0000, 0x0002); }, 1, "#TC5:12:7",
                     "Выключатель 1", "ОТКЛ БЛОК", "ТС"},
        TComposeCase{"NoExtensionMarkIgnoresFlags",
                     [] { return TsChange(1, kBreaker, 1, 0, 0, 0x0001, 0x000B); }, 1, "#TC5:12:7", "Выключатель 1",
                     "ВКЛ", "ТС"},
        TComposeCase{"IncompleteExtensionMarkIgnoresFlags",
                     [] { return TsChange(1, kBreaker, 1, 0, 0xEEAAEC14, 0x0001, 0x000B); }, 1, "#TC5:12:7",
                     "Выключатель 1", "ВКЛ", "ТС"},
        TComposeCase{"ClassNameReplacesKind", [] { return TsChange(1, kFireTs, 1, 1); }, 1, "#TC5:12:9",
                     "Датчик дыма", "Пожар", "Пожарная"},
        TComposeCase{"ClassNumberZeroKeepsTs", [] { return TsChange(1, kClassZeroTs, 1, 0); }, 1, "#TC5:12:10",
                     "Датчик 10", "ВКЛ", "ТС"},
        TComposeCase{"ClassNumberWithoutClassNameGivesEmptyKind", [] { return TsChange(1, kNoClassName, 1, 0); }, 1,
                     "#TC5:12:12", "Датчик 12", "Сработал", ""},
        TComposeCase{"ClassNumberNotANumberCountsAsZero", [] { return TsChange(1, kBadClassNo, 0, 0); }, 1,
                     "#TC5:12:13", "Датчик 13", "ОТКЛ", "ТС"},
        TComposeCase{"SourceTimeAddsMilliseconds", [] { return TsChange(1, kBreaker, 1, 0, 0, 0, 0, 1710499025); },
                     1, "#TC5:12:7", "Выключатель 1", "ВКЛ", "ТС", "15.03.2024 10:37:05.000"},
        TComposeCase{"SourceTimeKeepsAFraction",
                     [] { return TsChange(1, kBreaker, 1, 0, 0, 0, 0, 1710499025, "15.03.2024 10:37:05.25"); }, 1,
                     "#TC5:12:7", "Выключатель 1", "ВКЛ", "ТС", "15.03.2024 10:37:05.25"},
        TComposeCase{"UnknownObjectHasEmptyName", [] { return TsChange(2, SignalAddress{9, 9, 9}, 1, 0); }, 2,
                     "#TC9:9:9", "", "ВКЛ", "ТС"}),
    [](const auto& info) { return std::string(info.param.Title); });

// Importance 3 gives "Тревога" and 2 gives "Предупреждение", each with the value to three
// decimals. Any other importance gives the bare value. LimitState 0 gives "Норма" at importance 2,
// and so does state 2. The kind is the trimmed limit name, or empty for limit 9, which has none.
INSTANTIATE_TEST_SUITE_P(
    TiLimit, ComposeTable,
    ::testing::Values(
        TComposeCase{"Alarm", [] { return Limit(3, 12.5f, 1, 1); }, 3, "#TT5:12:8", "Ток фазы А", "Тревога (12.500)",
                     "Верхняя аварийная"},
        TComposeCase{"Warning", [] { return Limit(2, -0.25f, 2, 1); }, 2, "#TT5:12:8", "Ток фазы А",
                     "Предупреждение (-0.250)", "Верхняя предупредительная"},
        TComposeCase{"OtherImportanceShowsTheValue", [] { return Limit(1, 7.0f, 2, 1); }, 1, "#TT5:12:8",
                     "Ток фазы А", "7.000", "Верхняя предупредительная"},
        TComposeCase{"BackToNormal", [] { return Limit(3, 12.5f, 1, 0); }, 2, "#TT5:12:8", "Ток фазы А", "Норма",
                     "Верхняя аварийная"},
        TComposeCase{"OtherLimitStateIsNormal", [] { return Limit(0, 12.5f, 9, 2); }, 2, "#TT5:12:8", "Ток фазы А",
                     "Норма", ""}),
    [](const auto& info) { return std::string(info.param.Title); });

// Control states 1 and 0 use the class words when the object has them; any other state leaves the
// text empty. A TsManual mark of 0xFF selects a function: its name and state words come from class
// data, or else "F" plus the number and the bare state. An Ack at 0:0:0 is general and named by
// family; an unknown family gets no text.
INSTANTIATE_TEST_SUITE_P(
    Commands, ComposeTable,
    ::testing::Values(
        TComposeCase{"ControlOn", [] { return Control(kBreaker, 1); }, 1, "#TC5:12:7", "Выключатель 1", "ВКЛ", "ТУ"},
        TComposeCase{"ControlOffUsesClassWords", [] { return Control(kFireTs, 0); }, 1, "#TC5:12:9", "Датчик дыма",
                     "Норма", "ТУ"},
        TComposeCase{"ControlOtherState", [] { return Control(kBreaker, 2); }, 1, "#TC5:12:7", "Выключатель 1", "",
                     "ТУ"},
        TComposeCase{"SetByHand", [] { return TsManual(kBreaker, 0, 0, 0); }, 1, "#TC5:12:7", "Выключатель 1",
                     "ОТКЛ", "Вручную"},
        TComposeCase{"SetByHandWithClassData", [] { return TsManual(kFunctionTs, 1, 3, 1); }, 1, "#TC5:12:11",
                     "Привод 11", "Включен", "Вручную"},
        TComposeCase{"FunctionWithWords", [] { return TsManual(kFunctionTs, 0xFF, 3, 1); }, 1, "#TC5:12:11",
                     "Привод 11", "Введен", "Ремонт"},
        TComposeCase{"FunctionStateZero", [] { return TsManual(kFunctionTs, 0xFF, 3, 0); }, 1, "#TC5:12:11",
                     "Привод 11", "Выведен", "Ремонт"},
        TComposeCase{"FunctionWithoutWords", [] { return TsManual(kBreaker, 0xFF, 12, 5); }, 1, "#TC5:12:7",
                     "Выключатель 1", "5", "F12"},
        TComposeCase{"GeneralAckTi", [] { return Ack(kNowhere, kObjectTi); }, 0, "#TC0:0:0", "Общее квитирование ТИ",
                     "", "Квитирование"},
        TComposeCase{"GeneralAckTs", [] { return Ack(kNowhere, kObjectTs); }, 0, "#TC0:0:0", "Общее квитирование ТС",
                     "", "Квитирование"},
        TComposeCase{"GeneralAckOtherFamily", [] { return Ack(kNowhere, 0x8002); }, 0, "#TC0:0:0", "", "",
                     "Квитирование"},
        TComposeCase{"AckOfOneTs", [] { return Ack(kBreaker, kObjectTi); }, 0, "#TC5:12:7", "Выключатель 1", "",
                     "Квитирование"},
        TComposeCase{"TiSetByHand", [] { return TiManual(7.25f, 1); }, 1, "#TT5:12:8", "Ток фазы А", "7.250",
                     "РУЧН."},
        TComposeCase{"TiBackToTelemetry", [] { return TiManual(7.25f, 0); }, 1, "#TT5:12:8", "Ток фазы А", "",
                     "ОТ ТМ"}),
    [](const auto& info) { return std::string(info.param.Title); });

// With code 102 the texts up to the first NUL and the rest become two lines joined by CR LF,
// untrimmed; a text with no NUL runs to the end of the 18 bytes. A code with high numbers gives
// "#MSGa:b:" and only the first text, trimmed. A stored message missing from the log leaves
// everything empty but the kind.
INSTANTIATE_TEST_SUITE_P(
    Messages, ComposeTable,
    ::testing::Values(
        TComposeCase{"TwoLines", [] { return Message(102, std::string("A\0B", 3)); }, 1, "#MSG", "A\r\nB", "",
                     "СООБЩ"},
        TComposeCase{"NumbersInTheAddress",
                     [] { return Message((1u << 24) | (2u << 16) | 5u, std::string("A\0B", 3)); }, 1, "#MSG1:2:",
                     "A", "", "СООБЩ"},
        TComposeCase{"OnlyTheHighNumber", [] { return Message(1u << 24, "Text  "); }, 1, "#MSG1:0:", "Text", "",
                     "СООБЩ"},
        TComposeCase{"TextsFillTheWholePayload", [] { return Message(102, std::string(18, 'q')); }, 1, "#MSG",
                     "qqqqqqqqqqqqqqqqqq", "", "СООБЩ"},
        TComposeCase{"SecondTextUnterminated",
                     [] { return Message(102, std::string("AB\0", 3) + std::string(15, 'z')); }, 1, "#MSG",
                     "AB\r\nzzzzzzzzzzzzzzz", "", "СООБЩ"},
        TComposeCase{"StoredTwoLines", [] { return Stored(17); }, 1, "#MSG", "Останов  \r\nпо команде", "", "СООБЩ"},
        TComposeCase{"StoredWithNumbers", [] { return Stored(18); }, 1, "#MSG3:4:", "Сообщение 18", "", "СООБЩ"},
        TComposeCase{"StoredMissing", [] { return Stored(99); }, 1, "", "", "", "СООБЩ"}),
    [](const auto& info) { return std::string(info.param.Title); });

// Any type outside the known ones, zero included, gives the plain address without a tag, keeps the
// entry's importance and leaves state and kind empty.
INSTANTIATE_TEST_SUITE_P(
    Unknown, ComposeTable,
    ::testing::Values(
        TComposeCase{"Type64", [] { return Entry(2, 64, kBreaker); }, 2, "5:12:7", "Неизвестное событие", "", ""},
        TComposeCase{"TwoTypeBits", [] { return Entry(1, 3, kBreaker); }, 1, "5:12:7", "Неизвестное событие", "", ""},
        TComposeCase{"TypeZero", [] { return Entry(4, 0, kNowhere); }, 4, "0:0:0", "Неизвестное событие", "", ""}),
    [](const auto& info) { return std::string(info.param.Title); });

// --- What composition asks the server -----------------------------------------------

TEST_F(TEventsTest, TsEventAsksPropertiesThenClassDataForItsAddress) {
  TEventsWorld world;
  FillWorld(world);
  world.Install();
  // kFireTs has class data with ClassNumber=4, so the record takes that number.
  std::unique_ptr<TEventLogRecord> record = ComposeEvent(TsChange(1, kFireTs, 1, 0));
  EXPECT_EQ(record->ClassNumber, 4);
  auto& dxl = DxlDouble();
  // The order is fixed: properties, then name, then class data, then one release of the class-data
  // block.
  EXPECT_EQ(dxl.CallNames(), (std::vector<std::string>{"dxlGetObjectProperties", "dxlGetObjectName",
                                                       "dxlGetStatusClassData", "dxlFreeMemory"}));
  const TDxlCall classData = dxl.Calls("dxlGetStatusClassData")[0];
  // The class-data call passes the integers 7 and 1 and the event's own address, not one taken
  // from the names.
  EXPECT_EQ(classData.Ints, (std::vector<int64_t>{7, 1}));
  ASSERT_EQ(classData.Addresses.size(), 1u);
  EXPECT_EQ(AddressText(classData.Addresses[0]), "5:12:9");
  ExpectEveryCallLocked();
}

TEST_F(TEventsTest, ClassNumberStaysMinusOneOutsideTheTsFamily) {
  TEventsWorld world;
  FillWorld(world);
  world.Install();
  // A TI event gets no class number at all, while a TS event without class data gets 0.
  EXPECT_EQ(ComposeEvent(Limit(3, 1.0f, 1, 1))->ClassNumber, -1);
  EXPECT_EQ(ComposeEvent(TsChange(1, kBreaker, 1, 0))->ClassNumber, 0);
}

TEST_F(TEventsTest, LimitNameIsAskedWithKindLimitNumberAnd33Bytes) {
  TEventsWorld world;
  FillWorld(world);
  world.Install();
  ComposeEvent(Limit(3, 12.5f, 2, 1));
  auto& dxl = DxlDouble();
  // A limit event asks only for the object name and the limit name, with no property or class-data
  // lookup and nothing to release.
  EXPECT_EQ(dxl.CallNames(), (std::vector<std::string>{"dxlGetObjectName", "dxlGetObjectNameEx"}));
  // The last integer is 33 for the limit name and 129 for the object name, and the limit number
  // sits just before it.
  EXPECT_EQ(dxl.Calls("dxlGetObjectNameEx")[0].Ints, (std::vector<int64_t>{7, kObjectTiLimit, 5, 12, 8, 2, 33}));
  EXPECT_EQ(dxl.Calls("dxlGetObjectName")[0].Ints, (std::vector<int64_t>{7, kObjectTi, 5, 12, 8, 129}));
}

TEST_F(TEventsTest, StoredMessageIsFetchedByIndexAndTheEventTime) {
  TEventsWorld world;
  FillWorld(world);
  world.Install();
  ComposeEvent(Stored(17));
  auto& dxl = DxlDouble();
  // The event time is turned into a server time first, because the log is read by index and time;
  // the returned block is then released once.
  EXPECT_EQ(dxl.CallNames(), (std::vector<std::string>{"String2Utime", "dxlEventLogByIndex", "dxlFreeMemory"}));
  EXPECT_EQ(dxl.Calls("String2Utime")[0].Texts, std::vector<std::string>{kTime});
  ExpectEveryCallLocked();
  // The same conversion is called again here only to get the value the lookup must have received.
  const uint32_t time = String2Utime(kTime);
  EXPECT_NE(time, 0u);
  EXPECT_EQ(dxl.Calls("dxlEventLogByIndex")[0].Ints, (std::vector<int64_t>{7, 17, time}));
}

TEST_F(TEventsTest, StoredMessageIsReadOnlyWithinTheBlock) {
  // A block whose message claims more bytes than the block has, with
  // unterminated texts: the reader stops at the block's end.
  DxlDouble().Script.EventLogByIndex = [](int32_t, uint32_t, uint32_t, uint32_t* blockSize) {
    // Header, four bytes of code and six text bytes; the header's 4000 claims far more than this.
    const std::size_t size = sizeof(TStoredMessageHeader) + 4 + 6;
    auto* block = static_cast<uint8_t*>(DxlDouble().AllocBlock(size));
    TStoredMessageHeader header{1, 0, 4000};
    std::memcpy(block, &header, sizeof header);
    const uint32_t code = 102;
    std::memcpy(block + sizeof header, &code, 4);
    std::memcpy(block + sizeof header + 4, "abc\0de", 6);
    *blockSize = static_cast<uint32_t>(size);
    return reinterpret_cast<TStoredMessageHeader*>(block);
  };
  std::unique_ptr<TEventLogRecord> record = ComposeEvent(Stored(1));
  // The texts are cut at the block's end and split at the NUL as usual, giving two lines.
  EXPECT_EQ(record->EventText, "abc\r\nde");
}

TEST_F(TEventsTest, StoredMessageBlockTooSmallForAHeaderGivesNoMessage) {
  DxlDouble().Script.EventLogByIndex = [](int32_t, uint32_t, uint32_t, uint32_t* blockSize) {
    *blockSize = 6;
    return static_cast<TStoredMessageHeader*>(DxlDouble().AllocBlock(sizeof(TStoredMessageHeader)));
  };
  std::unique_ptr<TEventLogRecord> record = ComposeEvent(Stored(1));
  EXPECT_EQ(record->EventText, "");
  EXPECT_EQ(record->AddressText, "");
  // The kind stays "СООБЩ" even when no message could be read.
  EXPECT_EQ(Utf8(record->KindText), "СООБЩ");
}

TEST_F(TEventsTest, ClassDataBlockWithoutTextLeavesTheDefaultWords) {
  DxlDouble().Script.GetStatusClassData = [](int32_t, int32_t, const SignalAddress*) {
    return static_cast<TClassDataBlock*>(DxlDouble().AllocBlock(sizeof(TClassDataBlock)));
  };
  // State 1 with alarm 1 would read "ВЗВЕДЕН" without class data, and a block with no text must
  // change nothing.
  std::unique_ptr<TEventLogRecord> record = ComposeEvent(TsChange(1, kBreaker, 1, 1));
  EXPECT_EQ(Utf8(record->StateText), "ВЗВЕДЕН");
  EXPECT_EQ(record->ClassNumber, 0);
}

TEST_F(TEventsTest, TimeTextWithoutTerminatorIsCutAt24Characters) {
  EventLogEntry e = Entry(1, 64, kBreaker);
  // The whole time field is filled with no terminator, and the expected text is 24 characters
  // long.
  std::memset(e.Time, '9', sizeof e.Time);
  std::unique_ptr<TEventLogRecord> record = ComposeEvent(e);
  EXPECT_EQ(record->TimeText, std::string(24, '9'));
}

TEST_F(TEventsTest, AnErrorOfALookupPassesToTheCallerAndReleasesTheLock) {
  // Throwing from the limit-name lookup checks that ComposeEvent lets errors pass instead of
  // catching them.
  DxlDouble().Script.GetObjectNameEx = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, char*,
                                          int32_t) -> int32_t { throw std::runtime_error("link broke"); };
  EXPECT_THROW(ComposeEvent(Limit(3, 1.0f, 1, 1)), std::runtime_error);
  // The exception must not leave the server lock held by the thread that composed.
  EXPECT_FALSE(ServerLock.HeldByThisThread());
}

// --- The filter --------------------------------------------------------------------

struct TFilterCase {
  const char* Title;
  // One bit per importance level 0 to 3; see the cases below.
  uint16_t Mask;
  // A point of 0 disables address matching.
  SignalAddress Address;
  int32_t Importance;
  // Only the address text is set on the record; the filter reads nothing else but importance.
  const char* RecordAddress;
  bool Passes;
};

class FilterTable : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(FilterTable, PassesByImportanceThenAddress) {
  const TFilterCase& c = GetParam();
  TEventFilter filter;
  filter.ImportanceMask = c.Mask;
  filter.Address = c.Address;
  TEventLogRecord record;
  record.Importance = c.Importance;
  record.AddressText = c.RecordAddress;
  EXPECT_EQ(filter.Passes(record), c.Passes);
}

constexpr SignalAddress kNone{0, 0, 0};

// Mask 11 is binary 1011, so it keeps levels 0, 1 and 3 and drops 2; mask 4 keeps only level 2.
// Levels above 3 pass any mask, and mask 0 passes everything. An address matches only "#TC"
// followed by exactly the same three numbers, and importance is still checked when it does.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTable,
    ::testing::Values(
        TFilterCase{"DefaultLevel0", 15, kNone, 0, "#TC1:1:1", true},
        TFilterCase{"DefaultLevel3", 15, kNone, 3, "", true},
        TFilterCase{"Mask4KeepsLevel2", 4, kNone, 2, "", true},
        TFilterCase{"Mask4DropsLevel0", 4, kNone, 0, "", false},
        TFilterCase{"Mask4DropsLevel1", 4, kNone, 1, "", false},
        TFilterCase{"Mask4DropsLevel3", 4, kNone, 3, "", false},
        TFilterCase{"Mask11DropsLevel2", 11, kNone, 2, "", false},
        TFilterCase{"Mask11KeepsLevel3", 11, kNone, 3, "", true},
        TFilterCase{"Level7PassesAnyMask", 1, kNone, 7, "", true},
        TFilterCase{"Level4PassesAnyMask", 8, kNone, 4, "", true},
        TFilterCase{"MaskZeroPassesAll", 0, kNone, 1, "", true},
        TFilterCase{"AddressMatchesStatusTag", 15, SignalAddress{5, 12, 7}, 1, "#TC5:12:7", true},
        TFilterCase{"AnalogTagNeverMatches", 15, SignalAddress{5, 12, 7}, 1, "#TT5:12:7", false},
        TFilterCase{"PlainFormNeverMatches", 15, SignalAddress{5, 12, 7}, 1, "5:12:7", false},
        TFilterCase{"MessageNeverMatches", 15, SignalAddress{5, 12, 7}, 1, "#MSG", false},
        TFilterCase{"LongerPointDoesNotMatch", 15, SignalAddress{5, 12, 7}, 1, "#TC5:12:70", false},
        TFilterCase{"PointZeroMeansNoAddress", 15, SignalAddress{5, 12, 0}, 1, "#TT1:1:1", true},
        TFilterCase{"ImportanceCheckedToo", 1, SignalAddress{5, 12, 7}, 2, "#TC5:12:7", false}),
    [](const auto& info) { return std::string(info.param.Title); });

TEST(EventFilter, DefaultsSelectEverything) {
  TEventFilter filter;
  // 15 sets all four importance bits, so by default every level passes.
  EXPECT_EQ(filter.ImportanceMask, 15);
  EXPECT_EQ(filter.TypeMask, 0xFFFF);
  EXPECT_EQ(filter.Start, 0u);
  EXPECT_EQ(filter.End, 0xFFFFFFFFu);
  // An all-zero address has point 0, so no address filter applies by default.
  EXPECT_EQ(AddressText(filter.Address), "0:0:0");
}

}  // namespace
}  // namespace zarn::test
