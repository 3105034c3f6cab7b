// The test double's block bookkeeping, block layouts and call log: the other
// modules' tests rely on it to find leaked or twice-released blocks and calls
// made without the server lock.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dxlink_double.h"

using namespace zarn;

namespace {

// Fields of packed records may be misaligned: compare copies, never bind a
// reference to them.
template <class T>
T Val(const T value) {
  return value;
}

// Resets the shared double both before and after each test, so blocks and calls from one test
// never count in another.
class DxlDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { dxl.Reset(); }
  void TearDown() override { dxl.Reset(); }
  TDxlDouble& dxl = DxlDouble();
};

TEST_F(DxlDoubleTest, BlocksAreTrackedUntilReleasedOnce) {
  // Each address is channel, rtu, point, in the order the later checks read them.
  const SignalAddress list[2] = {{1, 2, 3}, {4, 5, 6}};
  // The answer block holds one record per address, in order, with Present 0 unless a script says
  // otherwise.
  TExtValueRecord* values = dxlTMValuesByListEx(1, kObjectTi, 0, 2, list);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(Val(values[1].Address.Point), 6);
  EXPECT_EQ(Val(values[1].Present), 0u);
  TEventChainNode* chain = dxl.MakeEventChain({MakeEventEntry("01.02.2024 03:04:05", 1, 1, {1, 1, 1}),
                                               MakeEventEntry("01.02.2024 03:04:06", 2, 1, {1, 1, 2})});
  TClassDataBlock* classData = dxl.MakeClassData("ClassNumber=4\r\nClassName=X");
  // The value block, the two-node chain and the class data: three blocks handed out and none yet
  // released.
  EXPECT_EQ(dxl.LiveBlockCount(), 3u);
  EXPECT_TRUE(dxl.IsLiveBlock(chain));

  dxlFreeMemory(values);
  dxlFreeMemory(chain);
  EXPECT_EQ(dxl.LiveBlockCount(), 1u) << "a forgotten block stays visible";
  EXPECT_EQ(dxl.FreedBlockCount(), 2u);
  EXPECT_EQ(dxl.BadFreeCount(), 0u);

  // Each of the next three releases counts as bad: a second release, a pointer never handed out,
  // and a pointer inside a live block.
  dxlFreeMemory(values);  // released twice
  int local = 0;
  dxlFreeMemory(&local);  // never handed out
  dxlFreeMemory(reinterpret_cast<char*>(classData) + 1);  // inside a block, not its start
  dxlFreeMemory(nullptr);  // ignored
  EXPECT_EQ(dxl.BadFreeCount(), 3u);
  EXPECT_EQ(dxl.LiveBlockCount(), 1u) << "a bad release must not release the block it points into";

  dxlFreeMemory(classData);
  EXPECT_EQ(dxl.LiveBlockCount(), 0u);
  // The freed count sums all three good releases made in the test.
  EXPECT_EQ(dxl.FreedBlockCount(), 3u);
}

TEST_F(DxlDoubleTest, ResetReleasesLeftoversAndZeroesCounters) {
  // Leaves a live 100-byte block and a 10-byte block released twice, for Reset to clear.
  dxl.AllocBlock(100);
  void* freed = dxl.AllocBlock(10);
  dxlFreeMemory(freed);
  dxlFreeMemory(freed);
  dxl.Reset();
  EXPECT_EQ(dxl.LiveBlockCount(), 0u);
  EXPECT_EQ(dxl.FreedBlockCount(), 0u);
  EXPECT_EQ(dxl.BadFreeCount(), 0u);
  // Reset also empties the call log.
  EXPECT_TRUE(dxl.Calls().empty());
}

TEST_F(DxlDoubleTest, BlockLayoutsMatchTheRecords) {
  // Event chain: nodes linked in order, entries 24 bytes into each node.
  TEventChainNode* chain = dxl.MakeEventChain({MakeEventEntry("01.02.2024 03:04:05", 1, 1, {5, 12, 7}),
                                               MakeEventEntry("01.02.2024 03:04:06", 3, 2, {5, 12, 8})});
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->Next, nullptr);
  EXPECT_EQ(chain->Next->Next, nullptr);
  // The second node's entry starts 24 bytes past the node's start, and its time text is the first
  // field of the entry.
  const auto* secondEntry = reinterpret_cast<const uint8_t*>(chain->Next) + 24;
  EXPECT_STREQ(reinterpret_cast<const char*>(secondEntry), "01.02.2024 03:04:06");
  EXPECT_EQ(Val(chain->Next->Entry.Address.Point), 8);
  // An empty list gives no block at all.
  EXPECT_EQ(dxl.MakeEventChain({}), nullptr);

  // Technological objects: texts one after another, ending in an empty text;
  // no texts: a null pointer.
  TTechObjAnswer withTexts;
  withTexts.Ref.First = 7;
  withTexts.Texts = std::vector<std::string>{"$V=12.5", "$G=2"};
  TTechObjAnswer without;
  without.State = -1;
  // The second answer has no texts and state -1.
  TTechObjResult* results = dxl.MakeTechObjResults({withTexts, without});
  EXPECT_EQ(Val(results[0].First), 7u);
  const char* texts = Val(results[0].Texts);
  ASSERT_NE(texts, nullptr);
  EXPECT_STREQ(texts, "$V=12.5");
  // "$V=12.5" takes seven bytes plus its terminator, so the second text starts at 8.
  EXPECT_STREQ(texts + 8, "$G=2");
  // "$G=2" fills bytes 8 to 11 and its terminator sits at 12, so the empty text that ends the list
  // is the byte at 13.
  EXPECT_EQ(texts[13], '\0') << "list ends with an empty text";
  EXPECT_EQ(Val(results[1].State), -1);
  EXPECT_EQ(Val(results[1].Texts), nullptr);

  // Stored message: message block 12 bytes in, both texts terminated.
  uint32_t size = 0;
  // The size out-parameter receives the length of the whole block.
  TStoredMessageHeader* stored = dxl.MakeStoredMessage(3, 100, 102, "A", "BC", &size);
  const TMessageBlock* message = StoredMessageOf(stored);
  // The header takes 12 bytes, and the message block follows it directly.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(message) - reinterpret_cast<const uint8_t*>(stored), 12);
  EXPECT_EQ(Val(message->Code), 102u);
  EXPECT_STREQ(message->Texts, "A");
  EXPECT_STREQ(message->Texts + 2, "BC");
  // Four bytes ahead of the texts, plus "A" with its terminator (2), plus "BC" with its terminator
  // (3), makes 9.
  EXPECT_EQ(Val(stored->MessageSize), 4u + 2 + 3);
  // Header 12 plus message 9 plus one more byte gives 22.
  EXPECT_EQ(size, 12u + Val(stored->MessageSize) + 1);

  TClassDataBlock* classData = dxl.MakeClassData("ClassNumber=4");
  EXPECT_STREQ(Val(classData->Text), "ClassNumber=4");

  // All four kinds of block are released through the library's own release call, which leaves
  // nothing live and nothing badly released.
  for (void* block : {static_cast<void*>(chain), static_cast<void*>(results), static_cast<void*>(stored),
                      static_cast<void*>(classData)})
    dxlFreeMemory(block);
  EXPECT_EQ(dxl.LiveBlockCount(), 0u);
  EXPECT_EQ(dxl.BadFreeCount(), 0u);
}

TEST_F(DxlDoubleTest, LogsArgumentsListsAndLockState) {
  bool held = false;
  // The probe reads a local flag, so each call records the value held has at that moment.
  dxl.SetServerLockProbe([&] { return held; });
  const SignalAddress list[2] = {{1, 2, 3}, {4, 5, 6}};
  TAnalogRecord records[2];
  // A nonzero fill makes any zeroing by the default answer visible.
  std::memset(records, 0x55, sizeof records);
  held = true;
  // held is true only around this call, so the first call is logged as locked and the second as
  // not.
  EXPECT_EQ(dxlAnalogByList(7, 2, list, records, 0, 0), 1);
  held = false;
  EXPECT_EQ(Val(records[1].Flags), 0) << "default answer zeroes the records";
  dxlSetStatusFlags(7, 1, 2, 3, 0x0008);

  const auto calls = dxl.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Name, "dxlAnalogByList");
  EXPECT_TRUE(calls[0].LockHeld);
  ASSERT_EQ(calls[0].Addresses.size(), 2u);
  EXPECT_EQ(Val(calls[0].Addresses[1].Point), 6);
  // Integer arguments are logged in call order, apart from the address list: handle 7, count 2 and
  // the two trailing zeros.
  EXPECT_EQ(calls[0].Ints, (std::vector<int64_t>{7, 2, 0, 0}));
  EXPECT_NE(calls[0].Args.find("list=[1:2:3, 4:5:6]"), std::string::npos) << calls[0].Args;
  // The flag 0x0008 is logged as the integer 8.
  EXPECT_EQ(calls[1].Ints, (std::vector<int64_t>{7, 1, 2, 3, 8}));
  const auto unlocked = dxl.CallsWithoutLock();
  ASSERT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(unlocked[0].Name, "dxlSetStatusFlags");
}

TEST_F(DxlDoubleTest, ScriptsFailuresAndLinkLoss) {
  // A script replaces the default answer, and its return value reaches the caller unchanged.
  dxl.Script.SetValues = [](int32_t, int32_t, const TSetValueRecord*) { return 2; };
  TSetValueRecord record{{1, 2, 3}, 25, 8, 1, 1};
  EXPECT_EQ(dxlSetValues(1, 1, &record), 2);
  ASSERT_EQ(dxl.Calls("dxlSetValues").size(), 1u);
  // The call log keeps its own copy of the records passed in.
  EXPECT_EQ(Val(dxl.Calls("dxlSetValues")[0].Values[0].Value), 1);

  dxl.FailCall("dxlSetValues");
  EXPECT_EQ(dxlSetValues(1, 1, &record), 0) << "failure wins over the script";
  EXPECT_EQ(dxlRegEvent(1, nullptr), 1) << "other calls unaffected";

  dxl.SetLinkUp(false);
  // With the link down, the connection check reports 0.
  EXPECT_EQ(dxlIsConnected(1), 0);
  char text[kSystemTimeTextSize];
  // Filled with 'x' so the test can see that a failed time read still writes an empty text.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(dxlSystemTime(1, text, 0), 0);
  EXPECT_EQ(text[0], '\0');
  const SignalAddress address{1, 1, 1};
  // A failed value request returns null and leaves no block behind.
  EXPECT_EQ(dxlTMValuesByListEx(1, kObjectTs, 0, 1, &address), nullptr);
  EXPECT_EQ(dxl.LiveBlockCount(), 0u);

  dxl.SetLinkUp(true);
  EXPECT_EQ(dxlSystemTime(1, text, 0), 1);
  // With the link back, the clock gives the double's fixed time. The nonzero check rules out both
  // texts failing to parse in the same way.
  EXPECT_EQ(String2Utime(text), String2Utime("01.01.2024 12:00:00"));
  EXPECT_NE(String2Utime(text), 0u);

  dxl.Script.Status = [](int32_t, uint16_t, uint16_t, uint16_t) -> int16_t { throw std::runtime_error("gone"); };
  // An exception thrown by a script passes through the library call to the caller.
  EXPECT_THROW(dxlStatus(1, 1, 1, 1), std::runtime_error);
}

}  // namespace
