// "retro": archived values of up to five TI on a fixed time grid from
// "start" to "end" with "step" seconds between samples, with the name and
// units of each measurement as its label.
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "link/ServerLink.h"
#include "query/QueryTime.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/UCommon.h"
#include "telemetry/Telemetry.h"

namespace zarn {

namespace {

constexpr std::size_t kMaxMeasurements = 5;
constexpr int64_t kMaxStep = 2678400;  // 31 days

// The step goes to the server whole: the archive call takes it 32 bits wide.
// Should its declaration ever narrow, the build stops here instead of the
// step being cut silently.
template <class F>
struct TRetroStepArgument;
template <class R, class... A>
struct TRetroStepArgument<R(A...)> {
  using Type = std::tuple_element_t<7, std::tuple<A...>>;
};
static_assert(std::numeric_limits<TRetroStepArgument<decltype(dxlTakeRetroTit)>::Type>::max() >= kMaxStep,
              "the archive call must take steps up to 31 days");

const char* StartMessage() { return "Начальное время запроса архива отсутствует или указано некорректно"_w; }
const char* EndMessage() { return "Конечное время запроса архива отсутствует или указано некорректно"_w; }
const char* StepMessage() { return "Шаг выборки архива отсутствует или указан некорректно"_w; }

// Reads a time text into local wall-clock seconds within the server's time
// range (an unsigned 32-bit count from 1970); false otherwise.
bool ReadServerSeconds(const JsonValue& text, int64_t& seconds) {
  TDateTime time = 0;
  if (!ReadQueryTime(JsonAsTextA(text), time)) return false;
  seconds = DateTimeToUnix(time);
  return seconds >= 0 && seconds <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
}

JsonValue SampleObject(const TSampleRecord& sample, int decimals, char separator) {
  const JsonValue object = JsonNewObject();
  if (!IsValidMeasurement(sample.Value, sample.Flags)) {
    JsonPutA(object, "v", "No");
    return object;
  }
  JsonPutA(object, "v", FormatFixed(sample.Value, decimals, separator));
  const std::string letters = AnalogFlagsText(sample.Flags);
  if (!letters.empty()) JsonPutA(object, "f", letters);
  return object;
}

}  // namespace

void TQuery::QueryRetro() {
  const JsonValue start = JsonGet(Query, "start");
  const JsonValue end = JsonGet(Query, "end");
  const JsonValue step = JsonGet(Query, "step");
  const JsonValue measurements = JsonGet(Query, "ti");

  // The checks in their fixed order; the first that fails gives the message.
  if (JsonKind(start) != TJsonKind::String) RaiseError(StartMessage());
  if (JsonKind(end) != TJsonKind::String) RaiseError(EndMessage());
  if (JsonKind(step) != TJsonKind::Integer) RaiseError(StepMessage());
  if (JsonKind(measurements) != TJsonKind::Array)
    RaiseError("Адреса измерений архива отсутствуют или указаны некорректно"_w);
  if (JsonLength(measurements) > kMaxMeasurements)
    RaiseError("Слишком большое число измерений, требуется сократить запрос"_w);
  int64_t s0 = 0, s1 = 0;
  if (!ReadServerSeconds(start, s0)) RaiseError(StartMessage());
  if (!ReadServerSeconds(end, s1)) RaiseError(EndMessage());
  if (s0 > s1) RaiseError("Некорректное сочетание начального и конечного времени запроса архива"_w);
  const int64_t stepSeconds = JsonAsInteger(step);
  if (stepSeconds < 1 || stepSeconds > kMaxStep) RaiseError(StepMessage());
  const int64_t n = (s1 - s0) / stepSeconds + 1;
  if (n > int64_t{kMaxQueryList}) RaiseError("Слишком большой по объему архив, требуется сократить выборку"_w);

  const JsonValue series = JsonNewArray();
  const JsonValue labels = JsonNewArray();
  JsonPut(Reply, "ti", series);
  JsonPut(Reply, "labels", labels);

  const char separator = DecimalSeparator();
  std::vector<TSampleRecord> samples(kMaxQueryList);
  const std::size_t count = JsonLength(measurements);
  for (std::size_t j = 0; j < count; ++j) {
    const JsonValue values = JsonNewArray();
    JsonPutAt(series, j, values);

    SignalAddress address{};
    if (!ParseAddress(JsonAsTextA(JsonAt(measurements, j)), address)) {
      // No address: every sample "No", and no label (a hole in "labels").
      for (int64_t k = 0; k < n; ++k) {
        const JsonValue object = JsonNewObject();
        JsonPutA(object, "v", "No");
        JsonAppend(values, object);
      }
      continue;
    }

    // Fresh buffers for every measurement, so that a call that writes nothing
    // never shows the samples or units of the measurement before.
    samples.assign(kMaxQueryList, TSampleRecord{});
    TAnalogRecord analog{};
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlTakeRetroTit(ServerHandle, address.Channel, address.Rtu, address.Point, static_cast<uint32_t>(s0), 0,
                      static_cast<uint16_t>(n), static_cast<uint32_t>(stepSeconds), samples.data());
      dxlAnalogFull(ServerHandle, address.Channel, address.Rtu, address.Point, &analog, 0, 0);
    }

    const JsonValue label = JsonNewArray();
    JsonPutAt(labels, j, label);
    JsonAppendA(label, LookupObjectName(kObjectTi, address));
    JsonAppendA(label, UnitsText(analog.Units));

    const int decimals = UnitsDecimals(analog.Units);
    for (int64_t k = 0; k < n; ++k) JsonAppend(values, SampleObject(samples[static_cast<std::size_t>(k)], decimals, separator));
  }
}

}  // namespace zarn
