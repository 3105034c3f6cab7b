// The five commands: member checks in their order, the command
// authorization and its password ring, the calls and event records sent to
// the server, and the failures of the server.
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/query/QueryWorld.h"
#include "support/UCommon.h"

namespace zarn::test {
namespace {

// The key for the fixture settings and the signing helper; kKey + 1 stands for a wrong key in the
// password test.
constexpr int32_t kKey = 12345;

// A query text with a correct, fresh password for the key.
std::string Signed(const std::string& members, int64_t offsetSeconds = 0, int32_t key = kKey) {
  static int serial = 0;  // a new password each time, also within one second
  // Milliseconds since the epoch, moved by offsetSeconds, with the serial as low milliseconds: at
  // now 1700000000 with offset 0 and serial 1 this gives 1700000000001, and the serial wraps to 0
  // at 1000.
  int64_t timestamp = (NowUnix() + offsetSeconds) * 1000 + (++serial % 1000);
  return "{" + members + ",\"hash\":\"" + CommandPasswordDigest(key, timestamp) +
         "\",\"timestamp\":" + std::to_string(timestamp) + "}";
}

class CommandsTest : public QueryWorld {
 protected:
  // Every command test starts with the key set, so commands are only disabled in tests that clear
  // CommandKey themselves.
  void SetUp() override {
    QueryWorld::SetUp();
    GateSettings.CommandKey = kKey;
  }
};

struct TCheckCase {
  const char* Query;
  const char* Message;
};

// Member checks come first, in their order, before the password is looked at.
TEST_F(CommandsTest, MemberChecksInTheirOrder) {
  // The cases fix the order: a missing or non-string address comes first, then a missing or wrong
  // value (set-ts takes only the integers 0 and 1, not 1.0), then an address text that does not
  // parse, then hash, timestamp and at last the password itself.
  const TCheckCase cases[] = {
      {R"({"query":"set-ts"})", "Адрес сигнала отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":5,"value":1})", "Адрес сигнала отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"1:1:1"})", "Значение отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"1:1:1","value":2})", "Значение отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"1:1:1","value":1.0})", "Значение отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"bad","value":2})", "Значение отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"bad","value":1})", "Адрес сигнала отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"1:1:1","value":1})", "Пароль команды отсутствует или является некорректным"},
      {R"({"query":"set-ts","ts":"1:1:1","value":1,"hash":"ab"})",
       "Метка времени команды отсутствует или является некорректной"},
      {R"({"query":"set-ts","ts":"1:1:1","value":1,"hash":"ab","timestamp":"1"})",
       "Метка времени команды отсутствует или является некорректной"},
      {R"({"query":"set-ts","ts":"1:1:1","value":1,"hash":"ab","timestamp":1})", "Неверный пароль"},
      {R"({"query":"switch-ts","ts":"0:0:0"})", "Адрес сигнала отсутствует или является некорректным"},
      {R"({"query":"ack-ts","ts":null})", "Адрес сигнала отсутствует или является некорректным"},
      {R"({"query":"set-ti","ts":"1:1:1","value":1})", "Адрес измерения отсутствует или является некорректным"},
      {R"({"query":"set-ti","ti":"1:1:1","value":1e3})", "Значение отсутствует или является некорректным"},
      {R"({"query":"set-ti","ti":"1:1:1","value":"5"})", "Значение отсутствует или является некорректным"},
      {R"({"query":"set-ti","ti":"1:1","value":5})", "Адрес измерения отсутствует или является некорректным"},
      {R"({"query":"telecontrol","ts":"1:1:1","value":-1})", "Значение отсутствует или является некорректным"},
      {R"({"query":"telecontrol","ts":"1:1:1","value":true})", "Значение отсутствует или является некорректным"},
  };
  for (const TCheckCase& c : cases) {
    TReply result = RunQuery(c.Query);
    EXPECT_FALSE(result.Ok) << c.Query;
    EXPECT_EQ(result.Answer(), c.Message) << c.Query;
  }
  // None of the refused queries reached the server's write or event-log calls.
  EXPECT_EQ(Dxl.CallCount("dxlSetValues") + Dxl.CallCount("dxlRegEvent") + Dxl.CallCount("dxlSetAnalog"), 0u);
}

// With 0x01 as second argument the query gets the per-user refusal despite a valid password, and
// with CommandKey 0 every command gets the general refusal.
TEST_F(CommandsTest, AuthorizationRefusals) {
  std::string query = Signed(R"("query":"set-ts","ts":"1:1:1","value":1)");
  EXPECT_EQ(RunQuery(query, 0x01).Answer(), "Выполнение команд запрещено для данного пользователя");
  GateSettings.CommandKey = 0;
  EXPECT_EQ(RunQuery(Signed(R"("query":"set-ts","ts":"1:1:1","value":1)", 0, 0)).Answer(),
            "Выполнение команд запрещено");
  EXPECT_EQ(Dxl.CallCount("dxlSetValues"), 0u);
}

// A stamp 119 seconds ahead passes but 125 seconds either way fails; a digest made with another
// key, a replayed password and an upper-cased digest are refused too.
TEST_F(CommandsTest, PasswordFreshnessReplayAndCase) {
  const std::string members = R"("query":"ack-ts","ts":"1:2:3")";
  EXPECT_TRUE(RunQuery(Signed(members, 119)).Ok);
  EXPECT_EQ(RunQuery(Signed(members, 125)).Answer(), "Неверный пароль");
  EXPECT_EQ(RunQuery(Signed(members, -125)).Answer(), "Неверный пароль");
  EXPECT_EQ(RunQuery(Signed(members, 0, kKey + 1)).Answer(), "Неверный пароль");

  std::string once = Signed(members);
  EXPECT_TRUE(RunQuery(once).Ok);
  EXPECT_EQ(RunQuery(once).Answer(), "Неверный пароль");

  // A whole-second stamp made outside Signed is fresh and unused, so only the case of the digest
  // can cause the refusal.
  int64_t timestamp = NowUnix() * 1000;
  std::string upper = CommandPasswordDigest(kKey, timestamp);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(RunQuery(R"({"query":"ack-ts","ts":"1:2:3","hash":")" + upper + R"(","timestamp":)" +
                     std::to_string(timestamp) + "}")
                .Answer(),
            "Неверный пароль");
}

// Check takes the digest, its stamp in milliseconds, the key and the current time in seconds, and
// it succeeds only the first time it sees a fresh password.
TEST_F(CommandsTest, AUsedPasswordStaysRefusedUntilItLeavesTheWindow) {
  TUsedCommandPasswords used;
  const int64_t now = 1700000000;
  const int64_t first = now * 1000 + 250;
  const std::string hash = CommandPasswordDigest(kKey, first);
  ASSERT_TRUE(used.Check(hash, first, kKey, now));
  EXPECT_FALSE(used.Check(hash, first, kKey, now));
  // However many other commands run meanwhile.
  for (int i = 1; i <= 500; ++i)
    ASSERT_TRUE(used.Check(CommandPasswordDigest(kKey, first + i), first + i, kKey, now + i % 100));
  EXPECT_FALSE(used.Check(hash, first, kKey, now + 60));
  EXPECT_FALSE(used.Check(hash, first, kKey, now + kCommandPasswordWindowSeconds));  // still fresh: refused
  // Once the time stamp has left the window, the password is stale anyway
  // and the entries are gone.
  EXPECT_FALSE(used.Check(hash, first, kKey, now + kCommandPasswordWindowSeconds + 1));
  // The 500 other stamps are at most 500 ms later than the first, so the same clock step leaves
  // the window for all of them and no entry remains.
  EXPECT_EQ(used.Size(), 0u);
  // A time stamp from the future stays remembered as long as it is fresh.
  const int64_t ahead = (now + 100) * 1000;
  ASSERT_TRUE(used.Check(CommandPasswordDigest(kKey, ahead), ahead, kKey, now));
  // At now + 200 the stamp is 100 seconds old, still inside the window, so it is refused as used
  // and stays the only entry.
  EXPECT_FALSE(used.Check(CommandPasswordDigest(kKey, ahead), ahead, kKey, now + 200));
  EXPECT_EQ(used.Size(), 1u);
}

// Eight threads try the same fresh password 50 times each; the look-up and the insert in Check
// must act as one step for exactly one of the 400 calls to succeed.
TEST_F(CommandsTest, APasswordIsAcceptedOnceWhenManyThreadsTryItAtOnce) {
  TUsedCommandPasswords used;
  const int64_t now = 1700000000;
  const int64_t stamp = now * 1000;
  const std::string hash = CommandPasswordDigest(kKey, stamp);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (used.Check(hash, stamp, kKey, now)) ++accepted;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 1);
}

// Texts are equal only with the same length and every byte equal, case included, so an embedded
// NUL makes a longer text, not an equal one.
TEST(DigestCompare, EqualOnlyForTheSameText) {
  EXPECT_TRUE(DigestsEqual("", ""));
  EXPECT_TRUE(DigestsEqual("abc", "abc"));
  EXPECT_FALSE(DigestsEqual("abc", "abd"));
  EXPECT_FALSE(DigestsEqual("abc", "ab"));
  EXPECT_FALSE(DigestsEqual("ab", "abc"));
  EXPECT_FALSE(DigestsEqual(std::string("a\0", 2), "a"));
  EXPECT_FALSE(DigestsEqual("ABC", "abc"));
}

// A successful set-ts writes the value, then sets the status flag, then logs the event, in this
// order.
TEST_F(CommandsTest, SetTsSendsValueFlagAndEvent) {
  TReply result = RunQuery(Signed(R"("query":"set-ts","ts":"3:4:5","value":1)"), 0xFFFF, "ivan");
  ASSERT_TRUE(result.Ok) << result.Answer();
  EXPECT_EQ(result.Answer(), R"({"ok":"1"})");
  EXPECT_EQ(Dxl.CallNames(), (std::vector<std::string>{"dxlSetValues", "dxlSetStatusFlags", "dxlRegEvent"}));

  TSetValueRecord record = Dxl.Calls("dxlSetValues")[0].Values.at(0);
  EXPECT_EQ(+record.Address.Channel, 3);
  EXPECT_EQ(+record.Address.Rtu, 4);
  EXPECT_EQ(+record.Address.Point, 5);
  EXPECT_EQ(+record.ValueKind, 25);
  // FlagsLow matches the flag word that dxlSetStatusFlags receives next, 0x0008.
  EXPECT_EQ(+record.FlagsLow, 8);
  EXPECT_EQ(+record.Mode, 1);
  EXPECT_EQ(+record.Value, 1);
  EXPECT_EQ(Dxl.Calls("dxlSetStatusFlags")[0].Ints.back(), 0x0008);

  EventLogEntry event = *Dxl.Calls("dxlRegEvent")[0].Event;
  // The event is read as raw bytes to pin its layout: byte 38 is 1, the operator text "HTTP ivan"
  // starts at byte 40 and ends with a NUL at 49.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&event);
  EXPECT_EQ(+event.Importance, 1);
  EXPECT_EQ(+event.Type, 16);
  EXPECT_EQ(bytes[38], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 40), 9), "HTTP ivan");
  EXPECT_EQ(bytes[49], 0);
  EXPECT_EQ(bytes[0], 0);  // the time is the server's to fill
}

// The operator field holds 16 bytes: "HTTP " takes five and the name is cut to 11 characters, then
// the whole text is turned into the OEM code page; an ack also clears flag 0x4000.
TEST_F(CommandsTest, OperatorTextIsOemAndCutTo16Bytes) {
  std::string user = "Петров-Иванов"_w;  // cut to 11 characters by the query
  ASSERT_TRUE(RunQuery(Signed(R"("query":"ack-ts","ts":"1:1:1")"), 0xFFFF, user).Ok);
  EventLogEntry event = *Dxl.Calls("dxlRegEvent")[0].Event;
  EXPECT_EQ(+event.Type, 8);
  EXPECT_EQ(+event.Importance, 0);
  std::string field(event.Ack.Operator, 16);
  EXPECT_EQ(field, AnsiToOem("HTTP " + user.substr(0, 11)));
  EXPECT_EQ(Dxl.Calls("dxlClrStatusFlags")[0].Ints.back(), 0x4000);
}

// switch-ts sends the opposite of the state it reads, whatever value the query holds: a read of 1
// sends and logs 0, while a read of -1 leaves nothing to switch and is refused as a bad value.
TEST_F(CommandsTest, SwitchTsTogglesTheStateRead) {
  Dxl.Script.Status = [](int32_t, uint16_t, uint16_t, uint16_t) -> int16_t { return 1; };
  ASSERT_TRUE(RunQuery(Signed(R"("query":"switch-ts","ts":"1:1:7","value":1)")).Ok);
  EXPECT_EQ(+Dxl.Calls("dxlSetValues")[0].Values.at(0).Value, 0);
  EXPECT_EQ(+Dxl.Calls("dxlRegEvent")[0].Event->TsManual.State, 0);

  Dxl.Script.Status = [](int32_t, uint16_t, uint16_t, uint16_t) -> int16_t { return -1; };
  EXPECT_EQ(RunQuery(Signed(R"("query":"switch-ts","ts":"1:1:7")")).Answer(),
            "Значение отсутствует или является некорректным");
}

// set-ti writes the float, then its flags, then a manual-entry event whose operator text is just
// "HTTP" when the user name is empty.
TEST_F(CommandsTest, SetTiWritesTheFloatAndManualEvent) {
  float sent = 0;
  Dxl.Script.SetAnalog = [&](int32_t, uint16_t, uint16_t, uint16_t, float value, int32_t) {
    sent = value;
    return 1;
  };
  ASSERT_TRUE(RunQuery(Signed(R"("query":"set-ti","ti":"2:1:9","value":12.5)"), 0xFFFF, "").Ok);
  ASSERT_EQ(Dxl.CallNames(), (std::vector<std::string>{"dxlSetAnalog", "dxlSetAnalogFlags", "dxlRegEvent"}));
  EXPECT_FLOAT_EQ(sent, 12.5f);
  EventLogEntry event = *Dxl.Calls("dxlRegEvent")[0].Event;
  EXPECT_EQ(+event.Type, 32);
  EXPECT_FLOAT_EQ(+event.TiManual.Value, 12.5f);
  EXPECT_EQ(+event.TiManual.Manual, 1);
  EXPECT_EQ(std::string(event.TiManual.Operator), "HTTP");
}

// A failed write stops the command before the flag and the event; FailCall(name, false) makes the
// call work again for the next part, and a failed event after a good write gets an answer of its
// own.
TEST_F(CommandsTest, ServerRefusalsAndUnloggedCommands) {
  Dxl.FailCall("dxlSetValues");
  EXPECT_EQ(RunQuery(Signed(R"("query":"set-ts","ts":"1:1:1","value":0)")).Answer(), "Команда не выполнена");
  EXPECT_EQ(Dxl.CallCount("dxlRegEvent"), 0u);
  EXPECT_EQ(Dxl.CallCount("dxlSetStatusFlags"), 0u);  // not marked as set by hand
  Dxl.FailCall("dxlSetValues", false);

  Dxl.FailCall("dxlSetAnalog");
  EXPECT_EQ(RunQuery(Signed(R"("query":"set-ti","ti":"1:1:1","value":3)")).Answer(), "Команда не выполнена");
  EXPECT_EQ(Dxl.CallCount("dxlSetAnalogFlags"), 0u);
  Dxl.FailCall("dxlSetAnalog", false);

  Dxl.FailCall("dxlRegEvent");
  EXPECT_EQ(RunQuery(Signed(R"("query":"set-ts","ts":"1:1:1","value":0)")).Answer(),
            "Команда выполнена, но не записана в журнал событий");
}

// Telecontrol logs an announcement, sends the control, then logs the outcome: the server result
// 0x0107 is answered whole as tuResult 263, while the second event keeps only its low byte 0x07.
TEST_F(CommandsTest, TelecontrolAnnouncesSendsAndRecordsTheResult) {
  Dxl.Script.ControlByStatus = [](int32_t, uint16_t, uint16_t, uint16_t, uint16_t) -> uint16_t { return 0x0107; };
  TReply result = RunQuery(Signed(R"("query":"telecontrol","ts":"1:2:3","value":1)"));
  ASSERT_TRUE(result.Ok) << result.Answer();
  EXPECT_NE(result.Answer().find(R"("tuResult":263)"), std::string::npos);
  EXPECT_NE(result.Answer().find(R"("ok":"1")"), std::string::npos);
  ASSERT_EQ(Dxl.CallNames(), (std::vector<std::string>{"dxlRegEvent", "dxlControlByStatus", "dxlRegEvent"}));
  auto events = Dxl.Calls("dxlRegEvent");
  EXPECT_EQ(+events[0].Event->Type, 4);
  EXPECT_EQ(+events[0].Event->Control.State, 1);
  EXPECT_EQ(+events[0].Event->Control.Result, 1);
  EXPECT_EQ(+events[1].Event->Control.Result, 0x07);
}

// The announcement has to be logged first, so when it fails the control is never sent.
TEST_F(CommandsTest, TelecontrolIsNotSentWhenItCannotBeAnnounced) {
  Dxl.FailCall("dxlRegEvent");
  EXPECT_EQ(RunQuery(Signed(R"("query":"telecontrol","ts":"1:2:3","value":0)")).Answer(), "Команда не выполнена");
  EXPECT_EQ(Dxl.CallCount("dxlControlByStatus"), 0u);
}

// Four threads send the same signed query at once over 20 rounds, and each round must again give
// exactly one success for this one query, which is why ResetUsedDigests runs before each round.
TEST_F(CommandsTest, TwoIdenticalCommandsAtOnceOnlyOneSucceeds) {
  std::string query = Signed(R"("query":"ack-ts","ts":"1:1:1")");
  for (int round = 0; round < 20; ++round) {
    ResetUsedDigests();
    std::atomic<int> successes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        if (RunQuery(query).Ok) ++successes;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(successes.load(), 1);
  }
}

}  // namespace
}  // namespace zarn::test
