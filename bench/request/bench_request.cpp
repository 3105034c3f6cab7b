// A POST body of "instant" with 3000 TI addresses on its way to JSON nodes:
// the parameter decoding, the widening to UTF-16 and the parse, each alone
// and all three as the gateway runs them (with its allocator settings).
#include <benchmark/benchmark.h>

#include <string>

#include "http/HttpCodec.h"
#include "support/CodePage.h"
#include "support/Memory.h"
#include "support/UJson.h"

namespace {

using namespace zarn;

// The allocator as the gateway sets it up before it serves.
const bool kAllocatorTuned = (TuneAllocatorForServing(), true);

// query={"query": "instant", "ti": ["2:1:1", ...]} as a client posts it
// (json.dumps with its blanks, not form-encoded).
std::string InstantBody() {
  std::string text = R"(query={"query": "instant", "ti": [)";
  for (int i = 0; i < 3000; ++i) {
    if (i) text += ", ";
    text += '"' + std::to_string(2 + i / 1500) + ':' + std::to_string(1 + i / 300 % 5) + ':' +
            std::to_string(1 + i % 300) + '"';
  }
  return text + "]}";
}

void BM_DecodeParameter(benchmark::State& state) {
  const std::string body = InstantBody();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeParameter(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeParameter)->Unit(benchmark::kMicrosecond);

void BM_AnsiToWide(benchmark::State& state) {
  const std::string body = InstantBody();
  for (auto _ : state) benchmark::DoNotOptimize(AnsiToWide(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AnsiToWide)->Unit(benchmark::kMicrosecond);

void BM_BodyToNodes(benchmark::State& state) {
  const std::string body = InstantBody();
  for (auto _ : state) {
    const std::string query = DecodeParameter(body).substr(6);
    bool tooMany = false;
    JsonValue document = JsonParseBounded(AnsiToWide(query), 16384, tooMany);
    if (JsonLength(JsonGet(document, "ti")) != 3000) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BodyToNodes)->Unit(benchmark::kMicrosecond);

}  // namespace
