// The fixture of every test that reaches the telemetry server through the
// client library's test double: a fresh double whose ServerLock probe asks
// the real lock, and, after every test, the invariants the gateway keeps
// towards the server: every call that needs it made under ServerLock, every
// block released exactly once, the lock free again.
#pragma once

#include <gtest/gtest.h>

#include "link/ServerLink.h"
#include "platform/dxlink_double.h"

namespace zarn::test {

class ServerWorld : public ::testing::Test {
 protected:
  TDxlDouble& Dxl = DxlDouble();

  void SetUp() override {
    Dxl.Reset();
    Dxl.SetServerLockProbe([] { return ServerLock.HeldByThisThread(); });
    ServerHandle = 7;
  }

  void TearDown() override {
    const auto unlocked = Dxl.CallsWithoutLock();
    EXPECT_TRUE(unlocked.empty()) << unlocked.front().Name << "(" << unlocked.front().Args
                                  << ") was called without ServerLock";
    EXPECT_EQ(Dxl.LiveBlockCount(), 0u) << "a block of the client library was not released";
    EXPECT_EQ(Dxl.BadFreeCount(), 0u) << "a block was released twice or was not the library's";
    EXPECT_FALSE(ServerLock.HeldByThisThread()) << "ServerLock left held";
    Dxl.Reset();
  }

  // Stricter than the check after every test, for the paths that hold the
  // lock throughout: every call, releases and time conversions included,
  // was made holding ServerLock.
  void ExpectEveryCallLocked() const {
    for (const TDxlCall& call : Dxl.Calls())
      EXPECT_TRUE(call.LockHeld) << call.Name << "(" << call.Args << ") without ServerLock";
    EXPECT_FALSE(ServerLock.HeldByThisThread());
  }
};

}  // namespace zarn::test
