// "instant" with 3000 TI through TQuery against the in-process double of the
// client library: parsing the query, reading 3000 addresses, the extended
// value-list call, formatting 3000 values with their flag letters, and
// writing the reply. The double answers with a block of 3000 valid records
// and logs each call (a copy of the address list); the log is cleared in
// every iteration, inside the timing, so the figures include that
// bookkeeping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/ServerLink.h"
#include "platform/dxlink_double.h"
#include "query/UQuery.h"
#include "support/UJson.h"
#include "support/CodePage.h"
#include "telemetry/Telemetry.h"

namespace {

using namespace zarn;

constexpr std::size_t kCount = 3000;

// {"query":"instant","ti":["1:1:1",...,"1:12:250"]} plus any extra members.
std::string InstantQuery(const std::string& extra) {
  std::string text = R"({"query":"instant","id":"bench")" + extra + R"(,"ti":[)";
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i) text += ',';
    text += "\"1:" + std::to_string(1 + i / 250) + ":" + std::to_string(1 + i % 250) + "\"";
  }
  return text + "]}";
}

// 3000 valid TI records: different values, two decimals, letters MZ1 on
// every third, a change time on each.
void ScriptServer() {
  TDxlDouble& dxl = DxlDouble();
  dxl.Reset();
  ServerHandle = 1;
  NewDataRequestSupported = true;
  TechObjectsSupported = true;
  static std::vector<TExtValueRecord> records;
  records.assign(kCount, TExtValueRecord{});
  for (std::size_t i = 0; i < kCount; ++i) {
    TExtValueRecord& r = records[i];
    r.Kind = kObjectTi;
    r.Present = 1;
    r.ChangeTime = 1710499025u + static_cast<uint32_t>(i);
    r.Value.Analog.Value = -1500.0f + 1.37f * static_cast<float>(i);
    r.Value.Analog.Flags = i % 3 == 0 ? 0x0218 : 0;
    std::memcpy(r.Value.Analog.Units, "kV     \x27", 8);  // two decimals
  }
  dxl.Script.TMValuesByListEx = [](int32_t, uint16_t, int32_t, int32_t n, const SignalAddress*) {
    return DxlDouble().MakeExtValues(
        std::vector<TExtValueRecord>(records.begin(), records.begin() + std::min<int32_t>(n, kCount)));
  };
}

// True when the reply holds 3000 formatted values (not the error reply, not "No").
bool ReplyIsRight(const std::string& reply) {
  const JsonValue document = JsonParse(AnsiToWide(reply));
  const JsonValue entries = JsonGet(document, std::string_view("ti"));
  if (JsonLength(entries) != kCount) return false;
  for (std::size_t i = 0; i < kCount; ++i)
    if (JsonAsTextA(JsonGet(JsonAt(entries, i), std::string_view("v"))) == "No") return false;
  return true;
}

void RunInstant(benchmark::State& state, const std::string& extra) {
  ScriptServer();
  const std::string query = InstantQuery(extra);
  std::string reply;
  TQuery check(query, reply, 0xFFFF, "");
  if (!ReplyIsRight(reply)) {
    state.SkipWithError("the reply is not 3000 formatted values");
    return;
  }
  for (auto _ : state) {
    std::string text;
    TQuery run(query, text, 0xFFFF, "");
    benchmark::DoNotOptimize(text.data());
    DxlDouble().ClearLog();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

// The figure with the budget: values, flags, no change times.
void BM_Instant3000Ti(benchmark::State& state) { RunInstant(state, ""); }
// The same with "with-time": a change-time text per entry as well.
void BM_Instant3000TiWithTime(benchmark::State& state) { RunInstant(state, R"(,"with-time":true)"); }

// Reading the 300 address texts of a mimic scheme's "instant".
void BM_ParseAddress300(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i)
    texts.push_back(std::to_string(1 + i / 100) + ':' + std::to_string(1 + i / 20 % 5) + ':' + std::to_string(1 + i));
  for (auto _ : state) {
    zarn::SignalAddress address{};
    int valid = 0;
    for (const std::string& text : texts) valid += zarn::ParseAddress(text, address) ? 1 : 0;
    if (valid != 300) state.SkipWithError("an address was refused");
    benchmark::DoNotOptimize(address);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_ParseAddress300)->Unit(benchmark::kMicrosecond);

// 3000 measurement values of ordinary size written with two decimals, as a
// list of 3000 TI is.
void BM_FormatFixed3000(benchmark::State& state) {
  std::vector<float> values;
  for (int i = 0; i < 3000; ++i) values.push_back(static_cast<float>(i) * 1.37f - 900.0f + 1.0f / static_cast<float>(i + 3));
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (float value : values) bytes += zarn::FormatFixed(value, 2, '.').size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_FormatFixed3000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Instant3000Ti)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Instant3000TiWithTime)->Unit(benchmark::kMicrosecond);

}  // namespace
