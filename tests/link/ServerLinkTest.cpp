// The server link against the client library double: connecting, the link
// test falling back to the clock, the clock text, the probes, and the log
// wrappers' five values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "link/Log.h"
#include "link/ServerLink.h"
#include "link/Settings.h"
#include "platform/dxlink_double.h"
#include "support/CodePage.h"

namespace zarn {
namespace {

class ServerLinkTest : public ::testing::Test {
 protected:
  // The double is shared by the whole process; the fixture keeps a reference to it, and SetUp
  // clears its scripts, blocks and call log before each test.
  TDxlDouble& Dxl = DxlDouble();
  void SetUp() override {
    Dxl.Reset();
    // The probe asks the real ServerLock, so each recorded call notes whether the calling thread
    // held it; the clock test reads this back through CallsWithoutLock.
    Dxl.SetServerLockProbe([] { return ServerLock.HeldByThisThread(); });
    // Restores the default settings, so server "." and pipe "TMS" hold unless a test sets them.
    LoadDefaults();
  }
};

TEST_F(ServerLinkTest, ConnectPassesSettingsAndChecksTheHandle) {
  GateSettings.ServerName = "host";
  GateSettings.PipeName = "P";
  EXPECT_TRUE(Connect());
  auto call = Dxl.Calls("dxlConnect").at(0);
  // The third text is the client name, passed along with the server and pipe names.
  EXPECT_EQ(call.Texts, (std::vector<std::string>{"host", "P", "<Http-Gate>"}));
  // The double hands out handle 1 by default, and Connect stores it.
  EXPECT_EQ(ServerHandle, 1);

  // A handle of 0 counts as a failed connection.
  Dxl.Script.Connect = [](const char*, const char*, const char*, int32_t, int32_t) { return 0; };
  EXPECT_FALSE(Connect());
  Dxl.Script.Connect = [](const char*, const char*, const char*, int32_t, int32_t) { return 5; };
  Dxl.Script.IsConnected = [](int32_t) { return 0; };
  EXPECT_FALSE(Connect());  // positive handle, but not connected
}

TEST_F(ServerLinkTest, IsConnectedFallsBackToTheClock) {
  ServerHandle = 1;
  Dxl.Script.IsConnected = [](int32_t) { return 0; };
  // dxlIsConnected reports no link, yet the server clock still answers, so the link counts as up.
  EXPECT_TRUE(IsConnected());
  EXPECT_EQ(ServerTimeCopy(), "01.01.2024 12:00:00");
  Dxl.FailCall("dxlSystemTime");
  EXPECT_FALSE(IsConnected());
  EXPECT_EQ(ServerTimeCopy(), "");
  // A failed clock read clears the whole text buffer, not only its first byte.
  for (char c : ServerTimeText) EXPECT_EQ(c, 0);
  EXPECT_TRUE(Dxl.CallsWithoutLock().empty());
}

TEST_F(ServerLinkTest, ProbesAndTheirFailures) {
  ServerHandle = 1;
  EXPECT_TRUE(ProbeEventsArchive());
  EXPECT_FALSE(ProbeTechObjects());  // count 0 by default
  Dxl.Script.TechObjEnumValues = [](int32_t, int32_t, int32_t, int32_t, int32_t* count) {
    *count = 3;
    return 1;
  };
  // With three objects counted, the probe succeeds.
  EXPECT_TRUE(ProbeTechObjects());
  EXPECT_TRUE(ProbeNewDataRequest());
  // The new-data probe asks for exactly one address, 100:101:101. Unary plus yields a promoted
  // copy, so no reference is bound to a field that may be packed.
  auto probe = Dxl.Calls("dxlTMValuesByListEx").at(0);
  ASSERT_EQ(probe.Addresses.size(), 1u);
  EXPECT_EQ(+probe.Addresses[0].Channel, 100);
  EXPECT_EQ(+probe.Addresses[0].Rtu, 101);
  EXPECT_EQ(+probe.Addresses[0].Point, 101);
  // The probe releases the block the library handed back.
  EXPECT_EQ(Dxl.LiveBlockCount(), 0u);

  Dxl.SetLinkUp(false);
  EXPECT_FALSE(ProbeEventsArchive());
  EXPECT_FALSE(ProbeNewDataRequest());
}

// Captures what the console functions write to standard output.
std::string CaptureStdout(void (*write)()) {
  // Flushes first, so output buffered before the redirection does not land in the pipe.
  fflush(stdout);
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  // Keeps the real standard output so it can be restored afterwards.
  int saved = dup(STDOUT_FILENO);
  dup2(pipeFds[1], STDOUT_FILENO);
  write();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // The write end is closed before reading, so read reaches end of file once the captured text is
  // drained.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(pipeFds[0]);
  return text;
}

TEST_F(ServerLinkTest, LogLinesCarryUpToFiveValues) {
  std::string text = CaptureStdout([] {
    LogMessage("сервер %s\\%s"_w, {"host", "TMS"});
    // Six values but only five conversions, so the sixth value appears nowhere.
    LogError("%d %d %d %d %d."_w, {1, 2, 3, 4, 5, 6});
    // With no values, each %d prints 0.
    LogDebug("пусто %d %d"_w);
  });
  EXPECT_NE(text.find("сервер host\\TMS\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 2 3 4 5.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("пусто 0 0\n"), std::string::npos) << text;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  // The search moves on by one character, so overlapping occurrences are counted as well.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A loss and a return are each written once, however many checks see them;
// neither the start nor a check after the disconnection counts as a change.
TEST_F(ServerLinkTest, LinkChangesAreLoggedOnceEach) {
  std::string text = CaptureStdout([] {
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(IsConnected());
    DxlDouble().SetLinkUp(false);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(IsConnected());
    DxlDouble().SetLinkUp(true);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsConnected());
    DxlDouble().SetLinkUp(false);
    EXPECT_FALSE(IsConnected());
    Disconnect();
    DxlDouble().SetLinkUp(true);
    EXPECT_TRUE(IsConnected());
  });
  // Two losses: one for the first run of three failing checks, and one for the loss after the
  // return.
  EXPECT_EQ(CountOf(text, "INFO  Связь с сервером \".\\TMS\" потеряна\n"), 2) << text;
  // Only one return: the check after Disconnect does not count as a return.
  EXPECT_EQ(CountOf(text, "INFO  Связь с сервером \".\\TMS\" восстановлена\n"), 1) << text;
  EXPECT_LT(text.find("потеряна"), text.find("восстановлена")) << text;
}

}  // namespace
}  // namespace zarn
