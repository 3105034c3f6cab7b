// "events-latest" with 3000 events through TQuery against the in-process
// double of the client library: chain paging, composition with its name,
// class-data and limit lookups, and the JSON reply. The double logs every
// call (the log is cleared between iterations, outside the timing), so the
// figures include its bookkeeping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/ServerLink.h"
#include "platform/dxlink_double.h"
#include "query/UQuery.h"
#include "support/CodePage.h"

namespace {

using namespace zarn;

// The scripted archive call hands out at most this many events: with 3000 events, positions 0,
// 500, …, 2500 give six chains and position 3000 gives nullptr.
constexpr std::size_t kChainLength = 500;

// Shared with the scripted lambdas, which capture nothing and read it as a global; a fill function
// must run before RunLatest3000.
std::vector<EventLogEntry> Log;

// A log whose events need lookups: TS changes (properties and class data),
// TI limit events (name and limit name), and messages carried in the record.
void FillMixedLog(std::size_t count) {
  Log.clear();
  for (std::size_t i = 0; i < count; ++i) {
    // Points cycle through 1..200, e.g. i = 450 gives 1 + 450 % 200 = 51.
    const uint16_t point = static_cast<uint16_t>(1 + i % 200);
    EventLogEntry e;
    // i % 3 picks the kind, so 3000 events give 1000 of each.
    switch (i % 3) {
      case 0:
        e = MakeEventEntry("15.03.2024 10:37:05", 1, kEventTsChange, SignalAddress{5, 12, point});
        e.TsChange.State = static_cast<uint8_t>(i % 2);
        // Alarm is set on every fifth index, e.g. i = 15 here (15 % 3 == 0).
        e.TsChange.Alarm = static_cast<uint8_t>(i % 5 == 0);
        break;
      case 1:
        e = MakeEventEntry("15.03.2024 10:37:06.250", 3, kEventTiLimit, SignalAddress{5, 13, point});
        e.Limit.Value = 12.5f + static_cast<float>(i);
        e.Limit.Limit = 1;
        e.Limit.LimitState = 1;
        break;
      default:
        e = MakeEventEntry("15.03.2024 10:37:07", 2, kEventMessage, SignalAddress{0, 0, 0});
        e.Message.Code = 102;
        // Copies the two texts and the NUL between them (4 + 1 + 8 = 13 bytes), but not the
        // literal's closing NUL.
        std::memcpy(e.Message.Texts, "Pusk\0nasosa 2", 13);
        break;
    }
    Log.push_back(e);
  }
}

// Plain events of a type without lookups: paging and JSON alone.
void FillPlainLog(std::size_t count) {
  Log.assign(count, MakeEventEntry("15.03.2024 10:37:05", 1, 64, SignalAddress{1, 2, 3}));
}

// Copies at most size - 1 bytes, always terminates, and returns the count copied: 10 bytes into
// size 8 gives 7 bytes plus a NUL.
int32_t PutText(const std::string& text, char* buffer, int32_t size) {
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

void ScriptServer() {
  TDxlDouble& dxl = DxlDouble();
  dxl.Reset();
  // Lets the double ask whether the calling thread holds ServerLock when a call arrives.
  dxl.SetServerLockProbe([] { return ServerLock.HeldByThisThread(); });
  ServerHandle = 1;
  EventsArchiveSupported = true;
  dxl.Script.GetCurrentElix = [](int32_t, EventPosition* position) -> int32_t {
    std::memset(position, 0, sizeof *position);
    // The current position is the end of the log, so paging starts from the newest event number.
    position->EventNumber = static_cast<int64_t>(Log.size());
    return 1;
  };
  dxl.Script.EventLogByElix = [](int32_t, EventPosition* position, uint16_t, uint32_t,
                                 uint32_t) -> TEventChainNode* {
    const int64_t number = position->EventNumber;  // packed field: read by value
    // A negative start is taken as 0, and the end is capped at the log size.
    const int64_t first = std::max<int64_t>(number, 0);
    const int64_t last = std::min<int64_t>(first + kChainLength, static_cast<int64_t>(Log.size()));
    if (first >= last) return nullptr;
    // Moves the position past the returned slice, so the next call continues where this one
    // stopped.
    position->EventNumber = last;
    // The chain is built from a copy of entries [first, last).
    return DxlDouble().MakeEventChain(std::vector<EventLogEntry>(Log.begin() + first, Log.begin() + last));
  };
  dxl.Script.GetObjectProperties = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t point, char* buffer,
                                      int32_t size) -> int32_t {
    // Properties are CRLF-separated "key=value" lines, e.g. "ShortName=Q12" for point 12.
    PutText("ShortName=Q" + std::to_string(point) + "\r\nName=" + std::string("Выключатель "_w) +
                std::to_string(point) + "\r\nType=2",
            buffer, size);
    return 1;
  };
  dxl.Script.GetObjectName = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t point, char* buffer,
                                int32_t size) -> int32_t {
    return PutText(std::string("Ток фазы А "_w) + std::to_string(point), buffer, size);
  };
  dxl.Script.GetStatusClassData = [](int32_t, int32_t, const SignalAddress*) {
    return DxlDouble().MakeClassData("ClassNumber=0\r\n1Txt=Включен\r\n0Txt=Отключен"_w);
  };
  dxl.Script.GetObjectNameEx = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, char* buffer,
                                  int32_t size) -> int32_t {
    return PutText("Верхняя аварийная"_w, buffer, size);
  };
}

void RunLatest3000(benchmark::State& state) {
  ScriptServer();
  const std::string query = R"({"query":"events-latest","quantity":3000})";
  std::size_t replyBytes = 0;
  for (auto _ : state) {
    std::string reply;
    // The constructor runs the whole query and leaves the JSON in reply.
    TQuery q(query, reply, 0xFFFF, "");
    replyBytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
    // Clearing the double's call log keeps it from growing across iterations; the pause keeps that
    // work out of the figures.
    state.PauseTiming();
    DxlDouble().ClearLog();
    state.ResumeTiming();
  }
  // The size from the last iteration; every iteration answers the same log.
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
  // Drops the scripted calls so they do not reach the next benchmark.
  DxlDouble().Reset();
}

void BM_EventsLatest3000Mixed(benchmark::State& state) {
  FillMixedLog(3000);
  RunLatest3000(state);
}

// Compared with the mixed log, this shows what the lookups cost.
void BM_EventsLatest3000Plain(benchmark::State& state) {
  FillPlainLog(3000);
  RunLatest3000(state);
}

BENCHMARK(BM_EventsLatest3000Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsLatest3000Plain)->Unit(benchmark::kMillisecond);

}  // namespace
