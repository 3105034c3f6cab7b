// The simulator's side of "instant" of 3000 TI: the records of the extended
// value-list request filled from a database of 3000 TI, and encoded for the
// wire. "Cold" first pushes the database out of the caches (8 MB touched
// outside the timing), as after a request of the gateway's, which runs
// between two requests to the simulator; "warm" repeats the same list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/wire/ExtValues.h"
#include "tmsim/DbLoader.h"
#include "tmsim/Simulator.h"

namespace {

using namespace zarn;
using namespace zarn::tmsim;

constexpr int kPoints = 3000;

TDatabase Database() {
  std::string text = "{\"ti\": [";
  for (int i = 0; i < kPoints; ++i)
    text += std::string(i ? "," : "") + "{\"addr\": \"2:" + std::to_string(1 + i / 300) + ":" +
            std::to_string(1 + i % 300) + "\", \"name\": \"TI " + std::to_string(i) + "\", \"value\": " +
            std::to_string(i * 1.25) + ", \"units\": \"kV\", \"decimals\": 2}";
  text += "]}";
  TDatabase db;
  std::string error;
  LoadDatabaseText(text, "bench.json", db, error);
  return db;
}

std::vector<SignalAddress> List() {
  std::vector<SignalAddress> list;
  for (int i = 0; i < kPoints; ++i)
    list.push_back(SignalAddress{2, static_cast<uint16_t>(1 + i / 300), static_cast<uint16_t>(1 + i % 300)});
  return list;
}

void Answer(const TSimulator& sim, const std::vector<SignalAddress>& list, std::vector<TExtValueRecord>& records,
            dxlwire::TWireWriter& w, benchmark::State& state) {
  w.Bytes.clear();
  if (!sim.ExtValues(kObjectTi, list, records) || records[kPoints - 1].Present == 0)
    state.SkipWithError("no records");
  dxlwire::PutExtValues(w, kObjectTi, records.data(), records.size());
  benchmark::DoNotOptimize(w.Bytes.data());
}

void BM_ExtValues3000TiWarm(benchmark::State& state) {
  const TSimulator sim(Database(), true, 0);
  const std::vector<SignalAddress> list = List();
  std::vector<TExtValueRecord> records;
  dxlwire::TWireWriter w;
  for (auto _ : state) Answer(sim, list, records, w, state);
}
BENCHMARK(BM_ExtValues3000TiWarm)->Unit(benchmark::kMicrosecond);

void BM_ExtValues3000TiCold(benchmark::State& state) {
  const TSimulator sim(Database(), true, 0);
  const std::vector<SignalAddress> list = List();
  std::vector<TExtValueRecord> records;
  dxlwire::TWireWriter w;
  std::vector<char> other(8 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<char>(other[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    Answer(sim, list, records, w, state);
  }
}
BENCHMARK(BM_ExtValues3000TiCold)->Unit(benchmark::kMicrosecond);

}  // namespace
