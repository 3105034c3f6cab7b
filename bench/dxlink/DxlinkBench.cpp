// Round trips of the client library through a Unix-domain socket to the
// simulator: the extended value-list request for 3000 TI (the largest list a
// query may ask for), and a one-value call for the fixed cost of a call.
// The benchmark writes a database of 3000 TI into a private directory, starts
// zarn-tmsim on it (frozen) and stops it at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dxlink.h"

extern char** environ;

namespace {

constexpr int kPoints = 3000;

struct TBenchServer {
  std::string Dir;
  pid_t Pid = -1;
  int32_t Handle = 0;

  TBenchServer() {
    char pattern[] = "/tmp/zarn-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    Dir = pattern;
    ::setenv("ZARN_PIPE_DIR", Dir.c_str(), 1);
    const std::string db = Dir + "/db.json";
    {
      std::ofstream out(db);
      out << "{\"ti\": [";
      for (int i = 0; i < kPoints; ++i)
        out << (i ? "," : "") << "{\"addr\": \"1:" << 1 + i / 300 << ":" << 1 + i % 300
            << "\", \"value\": " << i * 0.5 << ", \"units\": \"kV\", \"decimals\": 2}";
      out << "]}";
    }
    std::string exe = ZARN_TMSIM_EXE;
    std::string dbArg = db;
    std::string devnull = "/dev/null";
    char* argv[] = {exe.data(), const_cast<char*>("--db"), dbArg.data(), const_cast<char*>("--frozen"),
                    const_cast<char*>("--pipe"), const_cast<char*>("BENCH"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, devnull.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, devnull.c_str(), O_WRONLY, 0);
    if (posix_spawn(&Pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The socket appears when the simulator is ready.
    for (int i = 0; i < 200 && Pid > 0 && Handle <= 0; ++i) {
      Handle = dxlConnect(".", "BENCH", "<bench>", 0, 0);
      if (Handle <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TBenchServer() {
    if (Handle > 0) dxlDisconnect(Handle);
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
  }
};

TBenchServer& Server() {
  static TBenchServer server;
  return server;
}

std::vector<zarn::SignalAddress> Addresses() {
  std::vector<zarn::SignalAddress> list(kPoints);
  for (int i = 0; i < kPoints; ++i)
    list[i] = zarn::SignalAddress{1, static_cast<uint16_t>(1 + i / 300), static_cast<uint16_t>(1 + i % 300)};
  return list;
}

void BM_TMValuesByListEx_3000TI(benchmark::State& state) {
  TBenchServer& server = Server();
  if (server.Handle <= 0) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  const std::vector<zarn::SignalAddress> list = Addresses();
  for (auto _ : state) {
    zarn::TExtValueRecord* block = dxlTMValuesByListEx(server.Handle, zarn::kObjectTi, 0, kPoints, list.data());
    if (block == nullptr) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(block[kPoints - 1].Value.Analog.Value);
    dxlFreeMemory(block);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TMValuesByListEx_3000TI)->Unit(benchmark::kMicrosecond);

// The two calls of a mimic scheme's "instant" of 300 signals: 200 TS and
// 100 TI, each one exchange with the simulator (the TS are unknown to this
// database: their records come back empty, at the same size).
void BM_TMValuesByListEx_200TS_100TI(benchmark::State& state) {
  TBenchServer& server = Server();
  if (server.Handle <= 0) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  const std::vector<zarn::SignalAddress> list = Addresses();
  for (auto _ : state) {
    zarn::TExtValueRecord* ts = dxlTMValuesByListEx(server.Handle, zarn::kObjectTs, 0, 200, list.data());
    zarn::TExtValueRecord* ti = dxlTMValuesByListEx(server.Handle, zarn::kObjectTi, 0, 100, list.data());
    if (ts == nullptr || ti == nullptr) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(ti[99].Value.Analog.Value);
    dxlFreeMemory(ts);
    dxlFreeMemory(ti);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_TMValuesByListEx_200TS_100TI)->Unit(benchmark::kMicrosecond);

void BM_Status_OneValue(benchmark::State& state) {
  TBenchServer& server = Server();
  if (server.Handle <= 0) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dxlStatus(server.Handle, 1, 1, 1));
}
BENCHMARK(BM_Status_OneValue)->Unit(benchmark::kMicrosecond);

}  // namespace
