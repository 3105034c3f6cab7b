// "retro": the member checks in their order, the time grid and its sample
// count, the arguments of the archive calls, the samples and the labels.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/UtimeConv.h"
#include "tests/query/QueryWorld.h"

namespace zarn::test {
namespace {

// Each message is compared exactly with TReply::Error, which RunQuery has already converted to
// UTF-8, so these constants are kept as UTF-8 text.
const std::string kStartMessage = "Начальное время запроса архива отсутствует или указано некорректно";
const std::string kEndMessage = "Конечное время запроса архива отсутствует или указано некорректно";
const std::string kStepMessage = "Шаг выборки архива отсутствует или указан некорректно";
const std::string kTiMessage = "Адреса измерений архива отсутствуют или указаны некорректно";
const std::string kTooManyMessage = "Слишком большое число измерений, требуется сократить запрос";
const std::string kOrderMessage = "Некорректное сочетание начального и конечного времени запроса архива";
const std::string kTooLargeMessage = "Слишком большой по объему архив, требуется сократить выборку";

// Gives the expected s0 values in the same count of seconds that the server call receives. For
// example, Seconds(2024, 3, 15, 10) is the day count for 15.03.2024 times 86400, plus 36000.
constexpr int64_t Seconds(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// A "retro" query text from the JSON texts of its four members (nullptr: absent).
std::string Retro(const char* start, const char* end, const char* step, const char* ti) {
  // The member texts are pasted in verbatim and always in the same order. This lets a case pass
  // JSON of the wrong kind ("null", "60.0", a quoted number, an object) and see which check
  // reports it.
  std::string text = R"({"query":"retro")";
  if (start) text += std::string(R"(,"start":)") + start;
  if (end) text += std::string(R"(,"end":)") + end;
  if (step) text += std::string(R"(,"step":)") + step;
  if (ti) text += std::string(R"(,"ti":)") + ti;
  return text + "}";
}

using RetroTest = QueryWorld;

// The table is ordered so that each case shows one check winning over a later one. For example,
// six addresses are refused before unreadable times, and a quoted step is refused before an
// unreadable start. The cases also show that step 0 with start after end reports the order, not
// the step.
TEST_F(RetroTest, ChecksInTheirOrder) {
  const char* day = R"("15.03.2024 00:00")";
  const char* hour = R"("15.03.2024 01:00")";
  const char* one = R"(["1:1:1"])";
  const char* six = R"(["1:1:1","1:1:2","1:1:3","1:1:4","1:1:5","1:1:6"])";
  // Error points at one of the message constants above. Comparing through the pointer keeps each
  // case to one short line.
  struct TCase {
    std::string Query;
    // Step texts "60.0", "6e1" and "\"60\"" are all refused. The step must therefore be a bare
    // JSON integer, not just a number of value 60.
    const std::string* Error;  // nullptr: served
  } cases[] = {
      // 1-4: presence and kinds.
      {Retro(nullptr, hour, "60", one), &kStartMessage},
      {Retro("null", hour, "60", one), &kStartMessage},
      {Retro("5", hour, "60", one), &kStartMessage},
      {Retro(R"(["15.03.2024"])", hour, "60", one), &kStartMessage},
      {Retro(nullptr, nullptr, nullptr, nullptr), &kStartMessage},
      {Retro(day, nullptr, "60", one), &kEndMessage},
      {Retro(day, "7", "60", one), &kEndMessage},
      {Retro(day, hour, nullptr, one), &kStepMessage},
      {Retro(day, hour, "null", one), &kStepMessage},
      {Retro(day, hour, "60.0", one), &kStepMessage},
      {Retro(day, hour, "6e1", one), &kStepMessage},
      {Retro(day, hour, R"("60")", one), &kStepMessage},
      {Retro(day, hour, "true", one), &kStepMessage},
      {Retro(day, hour, "60", nullptr), &kTiMessage},
      {Retro(day, hour, "60", R"("1:1:1")"), &kTiMessage},
      {Retro(day, hour, "60", R"({"0":"1:1:1"})"), &kTiMessage},
      // 5: six measurements, before any time is read.
      {Retro(day, hour, "60", six), &kTooManyMessage},
      {Retro(R"("no time")", R"("no time")", "0", six), &kTooManyMessage},
      // The kind checks come before the reading of the times.
      {Retro(R"("no time")", hour, R"("60")", one), &kStepMessage},
      {Retro(R"("no time")", "1", "60", one), &kEndMessage},
      // 6, 7: the time texts.
      {Retro(R"("no time")", hour, "60", one), &kStartMessage},
      {Retro(R"("")", hour, "60", one), &kStartMessage},
      {Retro(R"("no time")", R"("no time")", "60", one), &kStartMessage},
      {Retro(day, R"("31.04.2024 00:00")", "60", one), &kEndMessage},
      {Retro(day, R"("T.T.T T")", "60", one), &kEndMessage},
      // 8: start after end, also before the range of the step is looked at.
      {Retro(hour, day, "60", one), &kOrderMessage},
      {Retro(hour, day, "0", one), &kOrderMessage},
      {Retro(R"("15.03.2024 00:00:01")", day, "60", one), &kOrderMessage},
      // 9: the step's range.
      {Retro(day, hour, "0", one), &kStepMessage},
      {Retro(day, hour, "-60", one), &kStepMessage},
      {Retro(day, hour, "2678401", one), &kStepMessage},
      {Retro(day, hour, "9223372036854775807", one), &kStepMessage},
      {Retro(day, hour, "2678400", one), nullptr},
      {Retro(day, hour, "2", one), nullptr},
      // 10: the sample count.
      {Retro(day, R"("15.03.2024 00:49:59")", "1", one), nullptr},                  // n = 3000
      {Retro(day, R"("15.03.2024 00:50:00")", "1", one), &kTooLargeMessage},        // n = 3001
      {Retro(day, R"("15.03.2024 00:50:00")", "1", six), &kTooManyMessage},
      {Retro(R"("01.01.1970 00:00")", R"("01.01.2100 00:00")", "1", one), &kTooLargeMessage},
      {Retro(day, day, "60", one), nullptr},
      {Retro(day, hour, "60", "[]"), nullptr},
  };
  // The two limit cases fix the sample cap. 00:00 to 00:49:59 at step 1 gives 2999 / 1 + 1 = 3000
  // samples and is served. One second more gives 3001 and is refused as too large.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    const TReply reply = RunQuery(c.Query);
    if (c.Error == nullptr) {
      EXPECT_TRUE(reply.Ok) << reply.Error;
    } else {
      // A refused query must fail before any client call, so the error path never reaches the
      // archive.
      EXPECT_EQ(reply.Error, *c.Error);
      EXPECT_TRUE(ServerCalls().empty());
    }
    // The log is cleared after each case, so the empty-call check of the next case sees only its
    // own calls.
    Dxl.ClearLog();
  }
}

// The time reader itself accepts 31.12.1969. The refusal here therefore comes from the query's own
// range check against the server clock.
TEST_F(RetroTest, TimesOutsideTheServerClockAreRefused) {
  // Server time values count unsigned 32-bit seconds from 1970.
  EXPECT_EQ(RunQuery(Retro(R"("31.12.1969 23:59")", R"("01.01.1970 00:00")", "60", R"(["1:1:1"])")).Error,
            kStartMessage);
  // The start 01.01.2106 still fits in 32 bits. Only the end lies past the last second, so the end
  // message is expected rather than the start message.
  EXPECT_EQ(RunQuery(Retro(R"("01.01.2106 00:00")", R"("08.02.2106 00:00")", "60", R"(["1:1:1"])")).Error,
            kEndMessage);
  // These two queries pin both ends of the accepted range. Index 4 of the archive call's integers
  // is s0: 0 for the first second of 1970, and 4294967295 for 07.02.2106 06:28:15.
  const TReply first = RunQuery(Retro(R"("01.01.1970 00:00")", R"("01.01.1970 00:00")", "60", R"(["1:1:1"])"));
  ASSERT_TRUE(first.Ok) << first.Error;
  EXPECT_EQ(Dxl.Calls("dxlTakeRetroTit").at(0).Ints.at(4), 0);
  Dxl.ClearLog();
  const TReply last = RunQuery(Retro(R"("07.02.2106 06:28:15")", R"("07.02.2106 06:28:15")", "60", R"(["1:1:1"])"));
  ASSERT_TRUE(last.Ok) << last.Error;
  EXPECT_EQ(Dxl.Calls("dxlTakeRetroTit").at(0).Ints.at(4), 4294967295LL);
}

// Step is sent as the query's step. S0 and N are the start second and sample count that the
// archive call must receive.
struct TGridCase {
  const char* Start;
  const char* End;
  int64_t Step;
  int64_t S0;
  int64_t N;
};

// N is floor((end - start) / step) + 1. For example, 00:00 to 00:59 at step 600 gives 3540 / 600 =
// 5, plus 1 is 6, so the grid ends at 00:50. In the 1970 to 2100 case, 47482 days divided by
// 31-day steps gives 1531, plus 1 is 1532.
TEST_F(RetroTest, GridArgumentsReachTheServer) {
  const TGridCase cases[] = {
      {"15.03.2024 00:00", "15.03.2024 00:59", 600, Seconds(2024, 3, 15), 6},  // ends before "end"
      {"15.03.2024 00:00", "15.03.2024 01:00", 600, Seconds(2024, 3, 15), 7},
      {"15.03.2024 10:00", "15.03.2024 10:00", 60, Seconds(2024, 3, 15, 10), 1},
      {"2024-03-15 10:00:30", "15.03.2024 10:01:29", 1, Seconds(2024, 3, 15, 10, 0, 30), 60},
      {"01.01.2024 00:00", "01.03.2024 00:00", 2678400, Seconds(2024, 1, 1), 2},  // the step reaches it whole
      {"01.01.1970 00:00", "01.01.2100 00:00", 2678400, 0, 1532},
      {"29.02.2024 00:00", "01.03.2024 00:00", 86400, Seconds(2024, 2, 29), 2},
  };
  for (const TGridCase& c : cases) {
    SCOPED_TRACE(std::string(c.Start) + " .. " + c.End);
    Dxl.ClearLog();
    const TReply reply = RunQuery(Retro((std::string("\"") + c.Start + "\"").c_str(),
                                        (std::string("\"") + c.End + "\"").c_str(),
                                        std::to_string(c.Step).c_str(), R"(["5:12:7"])"));
    ASSERT_TRUE(reply.Ok) << reply.Error;
    // Each valid measurement costs exactly three client calls, in this order: archive samples,
    // then the measurement record, then the name.
    EXPECT_EQ(ServerCalls(), (std::vector<std::string>{"dxlTakeRetroTit", "dxlAnalogFull", "dxlGetObjectName"}));
    // handle, channel, RTU, point, s0, 0, n, step
    EXPECT_EQ(Dxl.Calls("dxlTakeRetroTit").at(0).Ints,
              (std::vector<int64_t>{7, 5, 12, 7, c.S0, 0, c.N, c.Step}));
    // handle, channel, RTU, point, 0, 0
    EXPECT_EQ(Dxl.Calls("dxlAnalogFull").at(0).Ints, (std::vector<int64_t>{7, 5, 12, 7, 0, 0}));
    EXPECT_EQ(Dxl.Calls("dxlGetObjectName").at(0).Ints, (std::vector<int64_t>{7, kObjectTi, 5, 12, 7, 260}));
    // The reply holds one sample per grid point, so the first measurement's array length must
    // equal the count sent to the server.
    EXPECT_EQ(JsonLength(Path(reply.Document, {"ti", 0})), static_cast<std::size_t>(c.N));
  }
}

// Both relative times are read against the same present moment with seconds dropped. The span is
// therefore exactly 3600 seconds, which gives 3600 / 3600 + 1 = 2 samples.
TEST_F(RetroTest, RelativeTimesAreReadToo) {
  const TReply reply = RunQuery(Retro(R"("T.T.T T-1:T")", R"("T.T.T T:T")", "3600", R"(["1:1:1"])"));
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(Dxl.Calls("dxlTakeRetroTit").at(0).Ints.at(6), 2);
}

// The units and the decimals come from the measurement record. The samples come from the archive
// call. The record's own value must not appear anywhere in the reply.
TEST_F(RetroTest, SamplesWithTheMeasurementsDecimalsAndLetters) {
  NameObjectsByAddress();
  Dxl.Script.AnalogFull = [](int32_t, uint16_t, uint16_t, uint16_t, TAnalogRecord* record, int32_t,
                             int32_t) -> int32_t {
    *record = TAnalogRecord{};
    record->Value = 99.0f;  // the current value is not shown
    SetUnits(record->Units, "кВ", 0x27);
    return 1;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Per the expected text below, the sample with flags 0xFFFF, the NaN and 1e21 all come out as
  // "No". 1e19 is written out in full, and nonzero flags add an "f" member.
  const TSampleRecord samples[] = {{0.125f, 0x0000}, {-5.5f, 0x0218}, {1e21f, 0x0000}, {nan, 0x0000},
                                   {1.0f, 0xFFFF},   {1e19f, 0x6004}, {0.0f, 0x0001}};
  Dxl.Script.TakeRetroTit = [&](int32_t, uint16_t, uint16_t, uint16_t, uint32_t, int32_t, uint16_t count,
                                uint32_t, TSampleRecord* out) -> int32_t {
    // The copy is bounded by both count and the table size. Grid points past the seventh sample
    // stay as the query's buffer left them.
    for (uint16_t k = 0; k < count && k < std::size(samples); ++k) out[k] = samples[k];
    return 0;  // the result is not looked at
  };
  const TReply reply =
      RunQuery(Retro(R"("15.03.2024 00:00")", R"("15.03.2024 00:06")", "60", R"(["1:2:3"])"));
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(Str(reply.Document, {"ti"}),
            R"(<[[{"v":"0.13"},{"v":"-5.50","f":"MZ1"},{"v":"No"},{"v":"No"},{"v":"No"},)"
            R"({"v":"9999999980506447870.00"},{"v":"0.00","f":"E"}]]>)");
  EXPECT_EQ(Str(reply.Document, {"labels"}), R"(<[["Имя 1:2:3","кВ"]]>)");
  // "ti" is written before "labels", and no other member is added.
  EXPECT_EQ(Keys(reply.Document), (std::vector<std::string>{"ti", "labels"}));
}

TEST_F(RetroTest, InvalidAddressesGiveNoSamplesAndHolesInLabels) {
  NameObjectsByAddress();
  // Two minutes at step 60 gives 120 / 60 + 1 = 3 samples per measurement. The double writes
  // nothing, so a valid address shows three "0" samples.
  const std::string served = R"(<[{"v":"0"},{"v":"0"},{"v":"0"}]>)";
  const std::string none = R"(<[{"v":"No"},{"v":"No"},{"v":"No"}]>)";
  struct TCase {
    const char* Ti;
    const char* Valid;  // one letter per element: V valid, N no address
    // The expected labels show null for an unusable address that comes before a usable one. They
    // hold no entry after the last usable address, so "VVN" gives two labels and a lone "x" gives
    // an empty array.
    const char* Labels;
  } cases[] = {
      {R"(["1:1:1","bad","1:1:2"])", "VNV", R"(<[["Имя 1:1:1",""],null,["Имя 1:1:2",""]]>)"},
      {R"(["1:1:1","1:1:2","1:0:1"])", "VVN", R"(<[["Имя 1:1:1",""],["Имя 1:1:2",""]]>)"},
      {R"(["x",5,"1:1:3"])", "NNV", R"(<[null,null,["Имя 1:1:3",""]]>)"},
      {R"(["x"])", "N", "<[]>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ti);
    Dxl.ClearLog();
    const TReply reply = RunQuery(Retro(R"("15.03.2024 00:00")", R"("15.03.2024 00:02")", "60", c.Ti));
    ASSERT_TRUE(reply.Ok) << reply.Error;
    EXPECT_EQ(Str(reply.Document, {"labels"}), c.Labels);
    const std::string valid = c.Valid;
    ASSERT_EQ(JsonLength(Path(reply.Document, {"ti"})), valid.size());
    for (std::size_t j = 0; j < valid.size(); ++j)
      EXPECT_EQ(Str(reply.Document, {"ti", static_cast<int>(j)}), valid[j] == 'V' ? served : none) << j;
    // The archive is called once per usable address only; unusable elements never reach the
    // server.
    EXPECT_EQ(Dxl.CallCount("dxlTakeRetroTit"), static_cast<std::size_t>(std::count(valid.begin(), valid.end(), 'V')));
  }
}

// Without fresh buffers, the second measurement would repeat 7.25 and the units of the first one.
// Its reply must instead show zeros and empty units. Names are empty here because no name script
// is set.
TEST_F(RetroTest, EachMeasurementStartsFromEmptyBuffers) {
  // The first measurement's call writes samples and units; the second's
  // writes nothing: it must not show the first one's values.
  int call = 0;
  Dxl.Script.TakeRetroTit = [&](int32_t, uint16_t, uint16_t, uint16_t, uint32_t, int32_t, uint16_t count,
                                uint32_t, TSampleRecord* out) -> int32_t {
    if (call++ == 0)
      for (uint16_t k = 0; k < count; ++k) out[k] = {7.25f, 0x0001};
    return 1;
  };
  // Only point 1 gets units, so any units shown for the second address could only be left over
  // from the first.
  Dxl.Script.AnalogFull = [&](int32_t, uint16_t, uint16_t, uint16_t point, TAnalogRecord* record, int32_t,
                              int32_t) -> int32_t {
    if (point == 1) SetUnits(record->Units, "кВ", 0x27);
    return 1;
  };
  const TReply reply =
      RunQuery(Retro(R"("15.03.2024 00:00")", R"("15.03.2024 00:01")", "60", R"(["1:1:1","1:1:2"])"));
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(Str(reply.Document, {"ti"}),
            R"(<[[{"v":"7.25","f":"E"},{"v":"7.25","f":"E"}],[{"v":"0"},{"v":"0"}]]>)");
  EXPECT_EQ(Str(reply.Document, {"labels"}), R"(<[["","кВ"],["",""]]>)");
}

// Five measurements and 3000 samples are both at their limits, and together they are still served.
// Each archive call asks for the full 3000 samples.
TEST_F(RetroTest, FiveMeasurementsOfThreeThousandSamples) {
  const TReply reply = RunQuery(Retro(R"("15.03.2024 00:00")", R"("15.03.2024 00:49:59")", "1",
                                      R"(["1:1:1","1:1:2","1:1:3","1:1:4","1:1:5"])"));
  ASSERT_TRUE(reply.Ok) << reply.Error;
  ASSERT_EQ(JsonLength(Path(reply.Document, {"ti"})), 5u);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(JsonLength(Path(reply.Document, {"ti", j})), 3000u);
  for (const TDxlCall& c : Dxl.Calls("dxlTakeRetroTit")) EXPECT_EQ(c.Ints.at(6), 3000);
}

// An empty address list makes no client call at all. The query's "id" is echoed between "ti" and
// "labels".
TEST_F(RetroTest, EmptyListRepliesEmptyArrays) {
  const TReply reply = RunQuery(R"({"query":"retro","start":"15.03.2024 00:00","end":"15.03.2024 01:00",)"
                                R"("step":60,"ti":[],"id":"r"})");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Text, R"({"ti":[],"id":"r","labels":[]})");
  EXPECT_TRUE(ServerCalls().empty());
}

// While a stop is requested, the time reader refuses every text. The first time read, the start,
// therefore decides the message.
TEST_F(RetroTest, EveryTimeIsRefusedWhileStopping) {
  StopRequested = true;
  const TReply reply = RunQuery(Retro(R"("15.03.2024 00:00")", R"("15.03.2024 00:01")", "60", R"(["1:1:1"])"));
  StopRequested = false;
  EXPECT_EQ(reply.Error, kStartMessage);
}

}  // namespace
}  // namespace zarn::test
