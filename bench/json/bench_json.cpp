// Writing an instant-values reply of 3000 entries (as nodes, and straight
// into text) and parsing a query of 3000 addresses: the two largest JSON
// texts of an ordinary request.
#include <benchmark/benchmark.h>

#include <string>

#include "support/UJson.h"

namespace {

using namespace zarn;

// {"ts":[3000 x {"v":"123.45","f":"M"}]}
JsonValue InstantReply() {
  JsonValue list = JsonNewArray();
  for (int i = 0; i < 3000; ++i) {
    JsonValue entry = JsonNewObject();
    JsonPutA(entry, "v", "123.45");
    JsonPutA(entry, "f", "M");
    JsonAppend(list, entry);
  }
  JsonValue reply = JsonNewObject();
  JsonPut(reply, "ts", list);
  return reply;
}

// {"query":"instant","ti":[3000 addresses "ch:rtu:point"]}
std::u16string InstantQuery() {
  std::string text = R"({"query":"instant","ti":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i) text += ',';
    text += '"' + std::to_string(1 + i % 16) + ':' + std::to_string(1 + i / 16 % 64) + ':' +
            std::to_string(i) + '"';
  }
  text += "]}";
  return std::u16string(text.begin(), text.end());
}

void BM_WriteReplyAscii(benchmark::State& state) {
  JsonValue reply = InstantReply();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = JsonWriteCompactA(reply);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteReplyAscii)->Unit(benchmark::kMicrosecond);

// The same 3000 entries written straight into text, as "instant" writes its
// lists (TJsonTextWriter), with the value texts made per entry as there.
void BM_WriteValueListDirect(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    TJsonTextWriter out;
    out.Reserve(3000 * 28);
    out.BeginArray();
    for (int i = 0; i < 3000; ++i) {
      out.BeginObject();
      out.Key("v");
      out.StringA(std::to_string(100 + i % 900) + ".45");
      out.Key("f");
      out.StringA("M");
      out.EndObject();
    }
    out.EndArray();
    std::string text = out.Take();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteValueListDirect)->Unit(benchmark::kMicrosecond);

void BM_WriteReplyWide(benchmark::State& state) {
  JsonValue reply = InstantReply();
  for (auto _ : state) {
    std::u16string text = JsonWriteCompact(reply);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteReplyWide)->Unit(benchmark::kMicrosecond);

void BM_ParseQuery(benchmark::State& state) {
  std::u16string query = InstantQuery();
  for (auto _ : state) {
    JsonValue document = JsonParse(query);
    if (JsonLength(JsonGet(document, "ti")) != 3000) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_ParseQuery)->Unit(benchmark::kMicrosecond);

}  // namespace
