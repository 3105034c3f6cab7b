// Live mode: values move within their bounds, counters count, telecontrol
// switches the TS a moment later and logs it, and the archive answers past
// ranges the same way every time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/UtimeConv.h"
#include "tests/tmsim/Fixture.h"
#include "tmsim/Simulator.h"

using namespace zarn;
using namespace zarn::testing;
using namespace std::chrono_literals;

namespace {

// Fields of packed records are copied before a check compares them, so that
// no reference to a misaligned field is ever formed.
template <class T>
T V(T value) {
  return value;
}

// Both TS carry the flag M (set by hand), so the random changes of the live
// mode leave them alone and only telecontrol moves them.
const char* kLiveDatabase = R"({
  "ts": [{"addr": "1:1:1", "name": "В-10", "value": 0, "flags": 8},
         {"addr": "1:1:2", "value": 1, "flags": 8, "controlResult": 3}],
  "ti": [{"addr": "1:1:1", "value": 10, "min": 9.5, "max": 10.5, "units": "кВ", "decimals": 2},
         {"addr": "1:1:2", "value": 3}],
  "tii": [{"addr": "1:1:1", "value": 100}]
})";

class Live : public TSimTest {
 protected:
  void SetUp() override {
    StartSim(kLiveDatabase, {"--clock", "10.03.2026 08:00:00"});
    Connect();
  }
};

TEST_F(Live, ValuesWanderWithinBoundsAndCountersCount) {
  TAnalogRecord first{}, later{};
  ASSERT_NE(dxlAnalogFull(Handle, 1, 1, 1, &first, 0, 0), 0);
  const SignalAddress tii{1, 1, 1};
  TCounterRecord counterBefore{}, counterAfter{};
  dxlAccumByList(Handle, 1, &tii, &counterBefore, 0);
  // Waits for the values to move and the clock to run on from --clock,
  // not for a fixed time.
  const uint32_t started = ParseUtime("10.03.2026 08:00:00");
  char text[kSystemTimeTextSize] = {};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto settled = [&] {
    return V(first.Value) != V(later.Value) && V(counterAfter.Value) > V(counterBefore.Value) &&
           ParseUtime(text) > started;
  };
  do {
    std::this_thread::sleep_for(50ms);
    ASSERT_NE(dxlAnalogFull(Handle, 1, 1, 1, &later, 0, 0), 0);
    dxlAccumByList(Handle, 1, &tii, &counterAfter, 0);
    ASSERT_NE(dxlSystemTime(Handle, text, 0), 0);
  } while (!settled() && std::chrono::steady_clock::now() < deadline);
  for (float v : {first.Value, later.Value}) {
    EXPECT_GE(v, 9.5f);
    EXPECT_LE(v, 10.5f);
  }
  EXPECT_NE(V(first.Value), V(later.Value));
  EXPECT_GT(V(counterAfter.Value), V(counterBefore.Value));
  EXPECT_GT(ParseUtime(text), started);
  EXPECT_LT(ParseUtime(text), ParseUtime("10.03.2026 08:01:00"));
  // A TI without bounds keeps its value.
  TAnalogRecord fixed{};
  dxlAnalogFull(Handle, 1, 1, 2, &fixed, 0, 0);
  EXPECT_FLOAT_EQ(V(fixed.Value), 3.0f);
}

TEST_F(Live, ArchiveOfAnyPastRangeIsStableAndBounded) {
  const uint32_t start = ParseUtime("01.03.2026 00:00:00");
  std::vector<TSampleRecord> a(1000), b(1000);
  ASSERT_NE(dxlTakeRetroTit(Handle, 1, 1, 1, start, 0, 1000, 600, a.data()), 0);
  ASSERT_NE(dxlTakeRetroTit(Handle, 1, 1, 1, start, 0, 1000, 600, b.data()), 0);
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(V(a[k].Flags), 0);
    ASSERT_GE(V(a[k].Value), 9.5f);
    ASSERT_LE(V(a[k].Value), 10.5f);
    ASSERT_EQ(V(a[k].Value), V(b[k].Value));
  }
  EXPECT_NE(V(a[0].Value), V(a[500].Value));
  // The future has no values; the recent past has the values clients saw.
  char text[kSystemTimeTextSize];
  dxlSystemTime(Handle, text, 0);
  const uint32_t now = ParseUtime(text);
  TSampleRecord future[2];
  dxlTakeRetroTit(Handle, 1, 1, 1, now + 3600, 0, 2, 60, future);
  EXPECT_EQ(V(future[1].Flags), 0xFFFF);
  TAnalogRecord current{};
  dxlAnalogFull(Handle, 1, 1, 1, &current, 0, 0);
  TSampleRecord recent{};
  dxlTakeRetroTit(Handle, 1, 1, 1, now, 0, 1, 1, &recent);
  EXPECT_NEAR(V(recent.Value), V(current.Value), 1.0f);
}

TEST_F(Live, TelecontrolSwitchesTheTsAndLogsIt) {
  EventPosition before{};
  ASSERT_NE(dxlGetCurrentElix(Handle, &before), 0);
  EXPECT_EQ(dxlControlByStatus(Handle, 1, 1, 1, 1), 1);
  EXPECT_EQ(dxlControlByStatus(Handle, 1, 1, 2, 0), 3);  // refused by the device: no switch
  ASSERT_TRUE([&] {
    for (int i = 0; i < 50; ++i) {
      if (dxlStatus(Handle, 1, 1, 1) == 1) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }());
  EventPosition position = before;
  bool logged = false;
  while (TEventChainNode* chain = dxlEventLogByElix(Handle, &position, kEventTsChange, 0, 0xFFFFFFFF)) {
    for (TEventChainNode* n = chain; n; n = n->Next)
      if (n->Entry.Address.Point == 1 && n->Entry.TsChange.State == 1) logged = true;
    dxlFreeMemory(chain);
  }
  EXPECT_TRUE(logged);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 2), 1);
}

TEST(Synthesis, StaysWithinBoundsAndDependsOnPointAndTime) {
  const tmsim::TAddrKey a = tmsim::AddrKey(1, 1, 1), b = tmsim::AddrKey(1, 1, 2);
  for (uint64_t t = 1'700'000'000; t < 1'700'000'000 + 86400; t += 97) {
    const double v = tmsim::SynthesizedValue(a, -5.0, 20.0, t);
    ASSERT_GE(v, -5.0);
    ASSERT_LE(v, 20.0);
    ASSERT_EQ(v, tmsim::SynthesizedValue(a, -5.0, 20.0, t));
  }
  EXPECT_NE(tmsim::SynthesizedValue(a, 0, 1, 1000), tmsim::SynthesizedValue(b, 0, 1, 1000));
  EXPECT_EQ(tmsim::SynthesizedValue(a, 7, 7, 1000), 7.0);
}

}  // namespace
