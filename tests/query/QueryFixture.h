// A query run against the test double of the client library: the reply text,
// or the Russian message of the failure (converted to UTF-8 for readable
// test output).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "link/ServerLink.h"
#include "link/Settings.h"
#include "platform/dxlink_double.h"
#include "query/CommandPassword.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn::test {

struct TQueryResult {
  bool Ok = false;
  std::string Text;  // reply text, or the error message in UTF-8
};

inline TQueryResult RunQuery(const std::string& queryUtf8, uint16_t rights = 0xFFFF,
                             const std::string& user = "") {
  TQueryResult result;
  try {
    std::string reply;
    TQuery query(Utf8ToAnsi(queryUtf8), reply, rights, user);
    result.Ok = true;
    result.Text = reply;
  } catch (const EGateError& error) {
    result.Text = AnsiToUtf8(error.what());
  }
  return result;
}

class QueryTest : public ::testing::Test {
 protected:
  TDxlDouble& Dxl = DxlDouble();

  void SetUp() override {
    Dxl.Reset();
    Dxl.SetServerLockProbe([] { return ServerLock.HeldByThisThread(); });
    LoadDefaults();
    ServerHandle = 1;
    ResetUsedDigests();
  }

  void TearDown() override {
    EXPECT_TRUE(Dxl.CallsWithoutLock().empty()) << Dxl.CallsWithoutLock()[0].Name << " without ServerLock";
    EXPECT_EQ(Dxl.LiveBlockCount(), 0u);
    EXPECT_EQ(Dxl.BadFreeCount(), 0u);
  }
};

}  // namespace zarn::test
