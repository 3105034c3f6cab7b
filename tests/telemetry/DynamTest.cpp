// Object dynamics: the state-text list, loading names (TS through its
// properties, TI by plain name) and the state words of a TS.
#include <gtest/gtest.h>

#include <stdexcept>

#include "telemetry/Dynam.h"
#include "tests/telemetry/EventsWorld.h"

namespace zarn::test {
namespace {

// --- The state-text list -------------------------------------------------------

TEST(StateTextList, LooksUpNamesWithoutCaseFirstLineWinsValueAfterFirstEquals) {
  // The text splits into eight lines at CR LF, a lone LF or a lone CR. A lookup walks those lines
  // in order, compares the part before the first "=" without regard to case, and returns
  // everything after that "=". So the second "1TXT" line is never reached, and "Formula=a=b" gives
  // "a=b".
  TStateTextList list;
  list.SetText(std::string("ClassNumber=4\r\n1txt=Включен\r\n1TXT=второй\r\nFormula=a=b\r\n"
                           "no equals here\r\nИмя=Значение\nCR only=x\ry=z"_w));
  EXPECT_EQ(list.Value("ClassNumber"), "4");
  EXPECT_EQ(list.Value("classnumber"), "4");
  EXPECT_EQ(Utf8(list.Value("1Txt")), "Включен");   // the first of two matching lines
  EXPECT_EQ(list.Value("Formula"), "a=b");           // everything after the first "="
  EXPECT_EQ(list.Value("no equals here"), "");       // a line without "=" has no name
  EXPECT_EQ(Utf8(list.Value("ИМЯ"_w)), "Значение");  // Cyrillic names ignore case too
  EXPECT_EQ(list.Value("CR only"), "x");             // LF and CR alone end lines as well
  EXPECT_EQ(list.Value("y"), "z");
  EXPECT_EQ(list.Value("Missing"), "");
  // The line without "=" still counts as an item: eight lines go in and eight items come out, even
  // though that line can never match a name.
  EXPECT_EQ(list.Items().size(), 8u);
}

TEST(StateTextList, EmptyTextGivesEmptyList) {
  TStateTextList list;
  list.SetText("a=1");
  // Setting an empty text drops every earlier line, so "a=1" from the previous call leaves nothing
  // behind.
  list.SetText("");
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Value("a"), "");
}

// --- StateText -------------------------------------------------------------------

struct TStateCase {
  const char* Title;
  uint16_t State;
  bool Alarm;
  const char* ClassData;  // UTF-8
  const char* Expected;   // UTF-8
};

class StateTextTable : public ::testing::TestWithParam<TStateCase> {};

TEST_P(StateTextTable, GivesTheWordForTheState) {
  const TStateCase& c = GetParam();
  TStatusDynam dynam;
  dynam.State = c.State;
  dynam.Alarm = c.Alarm;
  // The case's UTF-8 class data is converted to the single-byte encoding the list works in. The
  // word it returns is converted back to UTF-8 for the comparison.
  dynam.StateTexts.SetText(Utf8ToAnsi(c.ClassData));
  EXPECT_EQ(Utf8(dynam.StateText()), c.Expected);
}

// State 1 takes the "1Txt" value and state 0 the "0Txt" value. When that value is missing or
// empty, Alarm picks the default: ВЗВЕДЕН or СНЯТ with it, ВКЛ or ОТКЛ without. Any other state,
// such as 2, gives an empty word even when a "2Txt" line exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateTextTable,
    ::testing::Values(
        TStateCase{"OnFromClassData", 1, true, "1Txt=Включен\r\n0Txt=Отключен", "Включен"},
        TStateCase{"OnAlarmDefault", 1, true, "", "ВЗВЕДЕН"},
        TStateCase{"OnDefault", 1, false, "", "ВКЛ"},
        TStateCase{"OnEmptyValueFallsBack", 1, false, "1Txt=", "ВКЛ"},
        TStateCase{"OffFromClassData", 0, true, "1Txt=Включен\r\n0Txt=Отключен", "Отключен"},
        TStateCase{"OffAlarmDefault", 0, true, "", "СНЯТ"},
        TStateCase{"OffDefault", 0, false, "", "ОТКЛ"},
        TStateCase{"OtherStateNoText", 2, false, "2Txt=два\r\n1Txt=Включен", ""}),
    [](const auto& info) { return std::string(info.param.Title); });

// --- Load ------------------------------------------------------------------------

struct TLoadCase {
  const char* Title;
  const char* Properties;  // UTF-8; nullptr: the server has none
  int32_t PropertiesResult;
  const char* PlainName;   // UTF-8; nullptr: no name
  const char* Expected;    // UTF-8
  bool AsksPlainName;
};

class StatusLoadTable : public TEventsTest, public ::testing::WithParamInterface<TLoadCase> {};

TEST_P(StatusLoadTable, TakesTheNameFromPropertiesOrFallsBack) {
  const TLoadCase& c = GetParam();
  TEventsWorld world;
  // Properties are keyed by channel, RTU and point only. The installed world answers them only for
  // the TS kind and returns PropertiesResult as the call's result.
  if (c.Properties) world.Properties[{5, 12, 7}] = Utf8ToAnsi(c.Properties);
  world.PropertiesResult = c.PropertiesResult;
  if (c.PlainName) world.Name(kObjectTs, 5, 12, 7, Utf8ToAnsi(c.PlainName));
  world.Install();

  TStatusDynam dynam;
  dynam.Channel = 5;
  dynam.Rtu = 12;
  dynam.Point = 7;
  // Load always reads the properties once. The plain-name call is skipped only when the result is
  // exactly 1 and the text holds a name line, as the AsksPlainName column shows.
  dynam.Load();
  EXPECT_EQ(Utf8(dynam.Name), c.Expected);

  auto& dxl = DxlDouble();
  ASSERT_EQ(dxl.CallCount("dxlGetObjectProperties"), 1u);
  const TDxlCall props = dxl.Calls("dxlGetObjectProperties")[0];
  // The arguments come in the order handle, kind, channel, RTU, point, then the 1025-byte buffer
  // size.
  EXPECT_EQ(props.Ints, (std::vector<int64_t>{7, kObjectTs, 5, 12, 7, 1025}));
  EXPECT_EQ(dxl.CallCount("dxlGetObjectName"), c.AsksPlainName ? 1u : 0u);
  if (c.AsksPlainName) {
    // The plain-name fallback passes a 129-byte buffer, with the same handle, kind and address.
    EXPECT_EQ(dxl.Calls("dxlGetObjectName")[0].Ints, (std::vector<int64_t>{7, kObjectTs, 5, 12, 7, 129}));
  }
  ExpectEveryCallLocked();
}

// In ShortNameFoundFirst a "ShortName=" line ahead of "Name=" supplies the name. In
// NoPropertiesNoName both reads come back empty, so the name stays empty. Trailing blanks and tabs
// are cut on both paths, and leading blanks stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLoadTable,
    ::testing::Values(
        TLoadCase{"NameLineFirst", "Name=Выключатель Q1\r\nType=2", 1, "Другое", "Выключатель Q1", false},
        TLoadCase{"ShortNameFoundFirst", "ShortName=Q1\r\nName=Выключатель Q1", 1, nullptr, "Q1", false},
        TLoadCase{"NameAtTheEnd", "Type=2\r\nName=Q2", 1, nullptr, "Q2", false},
        TLoadCase{"RefusedProperties", "Name=Выключатель Q1", 0, "Простое имя", "Простое имя", true},
        TLoadCase{"ResultOtherThanOne", "Name=Выключатель Q1", 2, "Простое имя", "Простое имя", true},
        TLoadCase{"NoNameInProperties", "Type=2\r\nReserve=1:2:3", 1, "Простое имя", "Простое имя", true},
        TLoadCase{"NoPropertiesNoName", nullptr, 0, nullptr, "", true},
        TLoadCase{"TrailingBlanksRemovedLeadingKept", "Name=  Q1   \r\n", 1, nullptr, "  Q1", false},
        TLoadCase{"PlainNameTrimmed", nullptr, 0, " Q3 \t ", " Q3", true}),
    [](const auto& info) { return std::string(info.param.Title); });

TEST_F(TEventsTest, StatusNameFromPropertiesIsCutAt128Characters) {
  TEventsWorld world;
  // The 300-character name fits inside the properties buffer, yet Load keeps only its first 128
  // characters.
  world.Properties[{1, 1, 1}] = "Name=" + std::string(300, 'x') + "\r\nType=1";
  world.Install();
  TStatusDynam dynam;
  dynam.Channel = dynam.Rtu = dynam.Point = 1;
  dynam.Load();
  EXPECT_EQ(dynam.Name, std::string(128, 'x'));
}

TEST_F(TEventsTest, PropertiesFillingTheWholeBufferAreReadWithinIt) {
  // A library that writes all 1025 bytes without a terminator must not make
  // the reader run past the buffer.
  DxlDouble().Script.GetObjectProperties = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t, char* buffer,
                                              int32_t size) -> int32_t {
    std::memset(buffer, 'y', static_cast<std::size_t>(size));
    // Every byte is 'y' except the last eight. "Name=" starts eight bytes from the end, so after
    // "Q9" the final byte 'z' sits where a terminator belongs, and the reader stops before it. No
    // line break comes before "Name=", and the name is still found.
    std::memcpy(buffer + size - 8, "Name=Q9z", 8);
    return 1;
  };
  TStatusDynam dynam;
  dynam.Channel = dynam.Rtu = dynam.Point = 1;
  dynam.Load();
  EXPECT_EQ(dynam.Name, "Q9");  // the last byte is never read
}

TEST_F(TEventsTest, AnalogLoadsThePlainTiNameTrimmed) {
  TEventsWorld world;
  world.Name(kObjectTi, 5, 12, 8, "Ток фазы А  \r\n"_w);
  // The TS name at the same address must not be picked up, because the analog load asks only for
  // the TI kind.
  world.Name(kObjectTs, 5, 12, 8, "не тот"_w);
  world.Install();
  TAnalogDynam dynam;
  dynam.Channel = 5;
  dynam.Rtu = 12;
  dynam.Point = 8;
  dynam.Load();
  // The trailing blanks and the CR LF of the stored name are trimmed.
  EXPECT_EQ(Utf8(dynam.Name), "Ток фазы А");
  auto& dxl = DxlDouble();
  // Only the name call is made; an analog never reads properties.
  ASSERT_EQ(dxl.CallNames(), std::vector<std::string>{"dxlGetObjectName"});
  EXPECT_EQ(dxl.Calls("dxlGetObjectName")[0].Ints, (std::vector<int64_t>{7, kObjectTi, 5, 12, 8, 129}));
  ExpectEveryCallLocked();
}

TEST_F(TEventsTest, AnalogNameStaysEmptyWhenTheServerFails) {
  // When the name lookup fails, Load leaves Name empty instead of throwing.
  DxlDouble().FailCall("dxlGetObjectName");
  TAnalogDynam dynam;
  dynam.Channel = 5;
  dynam.Rtu = 12;
  dynam.Point = 8;
  dynam.Load();
  EXPECT_EQ(dynam.Name, "");
}

TEST_F(TEventsTest, AnErrorOfTheLibraryPassesToTheCallerAndReleasesTheLock) {
  DxlDouble().Script.GetObjectProperties = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t, char*,
                                              int32_t) -> int32_t { throw std::runtime_error("link broke"); };
  TStatusDynam dynam;
  // The exception thrown inside the properties script escapes Load, and the server lock taken for
  // the call is no longer held once the stack unwinds.
  EXPECT_THROW(dynam.Load(), std::runtime_error);
  EXPECT_FALSE(ServerLock.HeldByThisThread());
}

}  // namespace
}  // namespace zarn::test
