// Shared value-list calls: a request alone makes its own calls; requests
// that wait together share calls and still get exactly their own records;
// the size cap, failures and errors reach the right requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "link/ServerLink.h"
#include "platform/dxlink_double.h"
#include "telemetry/SharedValueCalls.h"
#include "tests/link/ServerWorld.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

class SharedValueCallsTest : public ServerWorld {
 protected:
  // Addresses unique to one request: channel = request, point = position + 1.
  static std::vector<SignalAddress> Addresses(int request, std::size_t n, uint16_t rtu) {
    std::vector<SignalAddress> list;
    for (std::size_t i = 0; i < n; ++i)
      list.push_back(SignalAddress{static_cast<uint16_t>(request), rtu, static_cast<uint16_t>(i + 1)});
    return list;
  }

  // The double echoes kind and address in each record: the share must be
  // exactly the request's own list, in order.
  static void ExpectOwnRecords(const TSharedRecords& records, uint16_t kind, const std::vector<SignalAddress>& list) {
    ASSERT_TRUE(records);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(records.get()[i].Kind, kind);
      EXPECT_EQ(records.get()[i].Address.Channel, list[i].Channel);
      EXPECT_EQ(records.get()[i].Address.Rtu, list[i].Rtu);
      EXPECT_EQ(records.get()[i].Address.Point, list[i].Point);
    }
  }

  // The first value call waits until `arrived` requests have come in and a
  // little more, so that they queue behind it; later calls answer at once.
  void HoldFirstCallUntil(std::atomic<int>& arrived, int expected) {
    Dxl.Script.TMValuesByListEx = [this, &arrived, expected, first = std::make_shared<std::atomic<bool>>(true)](
                                      int32_t, uint16_t kind, int32_t, int32_t n, const SignalAddress* list) {
      if (first->exchange(false)) {
        while (arrived.load() < expected) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
      }
      std::vector<TExtValueRecord> records(static_cast<std::size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        records[i].Kind = kind;
        records[i].Address = list[i];
      }
      return Dxl.MakeExtValues(records);
    };
  }
};

TEST_F(SharedValueCallsTest, ARequestAloneMakesItsOwnCallAndFreesItsBlock) {
  TSharedValueCalls calls(3000);
  const auto ts = Addresses(1, 3, 1);
  {
    const TSharedRecords records = calls.Fetch(kObjectTs, ts);
    ExpectOwnRecords(records, kObjectTs, ts);
    EXPECT_EQ(Dxl.LiveBlockCount(), 1u);  // held while the share is held
  }
  EXPECT_EQ(Dxl.LiveBlockCount(), 0u);
  const auto made = Dxl.Calls("dxlTMValuesByListEx");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Ints[1], kObjectTs);
  EXPECT_EQ(made[0].Addresses.size(), 3u);
}

TEST_F(SharedValueCallsTest, ARequestAloneAsksItsListsOneByOne) {
  TSharedValueCalls calls(3000);
  const auto ts = Addresses(1, 3, 1);
  const auto tii = Addresses(1, 2, 3);
  const TValueListAsk lists[] = {{kObjectTs, ts}, {kObjectTii, tii}};
  TSharedValueCalls::TRequest request(calls, lists);
  EXPECT_EQ(Dxl.CallCount("dxlTMValuesByListEx"), 0u);  // nothing before the first list is wanted
  ExpectOwnRecords(request.Next(), kObjectTs, ts);
  EXPECT_EQ(Dxl.CallCount("dxlTMValuesByListEx"), 1u);
  EXPECT_EQ(Dxl.LiveBlockCount(), 0u);  // freed with the share, before the next call
  ExpectOwnRecords(request.Next(), kObjectTii, tii);
  EXPECT_EQ(Dxl.CallCount("dxlTMValuesByListEx"), 2u);
}

TEST_F(SharedValueCallsTest, AnEmptyListIsStillAskedWithABuffer) {
  TSharedValueCalls calls(3000);
  const auto records = calls.Fetch(kObjectTs, {});
  ASSERT_EQ(Dxl.CallCount("dxlTMValuesByListEx"), 1u);
  EXPECT_EQ(Dxl.Calls("dxlTMValuesByListEx")[0].Ints[3], 0);
}

TEST_F(SharedValueCallsTest, WaitingRequestsShareCallsAndGetTheirOwnRecords) {
  constexpr int kRequests = 12;
  TSharedValueCalls calls(3000);
  std::atomic<int> arrived{0};
  HoldFirstCallUntil(arrived, kRequests);

  std::vector<std::vector<SignalAddress>> ts(kRequests), ti(kRequests);
  std::vector<std::vector<TSharedRecords>> got(kRequests);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRequests; ++r) {
    ts[r] = Addresses(r, 5 + r, 1);
    ti[r] = Addresses(r, 1 + r % 3, 2);
    threads.emplace_back([&, r] {
      const TValueListAsk lists[] = {{kObjectTs, ts[r]}, {kObjectTi, ti[r]}};
      TSharedValueCalls::TRequest request(calls, lists);
      arrived.fetch_add(1);
      got[r].push_back(request.Next());
      got[r].push_back(request.Next());
      EXPECT_FALSE(request.Next());  // no third list
    });
  }
  for (auto& thread : threads) thread.join();

  for (int r = 0; r < kRequests; ++r) {
    ExpectOwnRecords(got[r][0], kObjectTs, ts[r]);
    ExpectOwnRecords(got[r][1], kObjectTi, ti[r]);
  }
  // The first call served its leader's TS list alone; the requests that
  // waited behind it got both their lists from one TS and one TI call
  // (the leader's own TI list makes at most two calls more).
  EXPECT_LE(Dxl.CallCount("dxlTMValuesByListEx"), 5u);
  got.clear();
  EXPECT_EQ(Dxl.LiveBlockCount(), 0u);
}

TEST_F(SharedValueCallsTest, NoSharedCallIsLongerThanTheCapButALongListGoesAlone) {
  constexpr int kRequests = 6;
  TSharedValueCalls calls(5);
  std::atomic<int> arrived{0};
  HoldFirstCallUntil(arrived, kRequests);

  std::vector<std::vector<SignalAddress>> ts(kRequests);
  std::vector<std::vector<TSharedRecords>> got(kRequests);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRequests; ++r) {
    ts[r] = Addresses(r, r == 3 ? 8 : 2, 1);  // request 3 alone is over the cap
    threads.emplace_back([&, r] {
      arrived.fetch_add(1);
      got[r].push_back(calls.Fetch(kObjectTs, ts[r]));
    });
  }
  for (auto& thread : threads) thread.join();

  for (int r = 0; r < kRequests; ++r) ExpectOwnRecords(got[r][0], kObjectTs, ts[r]);
  for (const TDxlCall& call : Dxl.Calls("dxlTMValuesByListEx")) {
    const std::size_t n = call.Addresses.size();
    EXPECT_TRUE(n <= 5 || (n == 8 && call.Addresses[0].Channel == 3)) << n << " addresses in one call";
  }
}

TEST_F(SharedValueCallsTest, NoBlockLeavesEveryShareEmpty) {
  TSharedValueCalls calls(3000);
  Dxl.FailCall("dxlTMValuesByListEx");
  const auto ts = Addresses(1, 3, 1);
  EXPECT_FALSE(calls.Fetch(kObjectTs, ts));
  EXPECT_FALSE(calls.Fetch(kObjectTi, {}));
}

TEST_F(SharedValueCallsTest, AnErrorReachesEveryRequestOfItsCallAndTheNextCallWorks) {
  constexpr int kRequests = 4;
  TSharedValueCalls calls(3000);
  std::atomic<int> arrived{0};
  std::atomic<int> made{0};
  Dxl.Script.TMValuesByListEx = [&](int32_t, uint16_t, int32_t, int32_t n, const SignalAddress*) -> TExtValueRecord* {
    if (made.fetch_add(1) == 0) {
      while (arrived.load() < kRequests) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);
    }
    if (n > 1) throw std::runtime_error("link broke");  // the shared call of the waiting requests
    return Dxl.MakeExtValues(std::vector<TExtValueRecord>(static_cast<std::size_t>(n)));
  };

  std::atomic<int> failed{0}, served{0};
  std::vector<std::vector<SignalAddress>> ts(kRequests);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRequests; ++r) {
    ts[r] = Addresses(r, 1, 1);
    threads.emplace_back([&, r] {
      arrived.fetch_add(1);
      try {
        if (calls.Fetch(kObjectTs, ts[r])) served.fetch_add(1);
      } catch (const std::runtime_error&) {
        failed.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(served.load() + failed.load(), kRequests);  // nobody left waiting
  EXPECT_GE(served.load(), 1);                          // the first call's leader
  EXPECT_GE(failed.load(), 2);                          // the shared call's requests

  const auto list = Addresses(9, 1, 1);
  EXPECT_TRUE(calls.Fetch(kObjectTs, list));  // served: the lead was handed back
}

TEST_F(SharedValueCallsTest, OnlyValueKindsAreAsked) {
  TSharedValueCalls calls(3000);
  const auto list = Addresses(1, 1, 1);
  EXPECT_THROW(calls.Fetch(kObjectChannel, list), std::invalid_argument);
  const TValueListAsk lists[] = {{kObjectTs, list}, {kObjectChannel, list}};
  EXPECT_THROW(TSharedValueCalls::TRequest(calls, lists), std::invalid_argument);
  EXPECT_EQ(Dxl.CallCount("dxlTMValuesByListEx"), 0u);
}

}  // namespace
}  // namespace zarn::test
