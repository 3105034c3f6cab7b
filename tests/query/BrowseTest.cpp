// Browsing the database: argument checks, paging of point lists, holes for
// objects without a name, units of TI and TII pages.
#include <vector>

#include "tests/query/QueryWorld.h"

namespace zarn::test {
namespace {

// The fixture scripts the server behind Dxl so each test chooses how many points the server lists
// and which of them have no name.
class BrowseTest : public QueryWorld {
 protected:
  // Points 1..count of every RTU, named "P<n>" except those in `unnamed`.
  void ScriptPoints(int count, std::vector<uint16_t> unnamed = {}) {
    // Works like one server page: numbers from max(start, 1) up to count, at most capacity per
    // call, returning how many were written, so a start past count gives an empty page.
    Dxl.Script.EnumObjects = [count](int32_t, uint16_t, uint16_t capacity, uint16_t* numbers, uint16_t,
                                     uint16_t, uint16_t start) {
      int written = 0;
      for (int p = std::max<int>(start, 1); p <= count && written < capacity; ++p) numbers[written++] = p;
      return written;
    };
    Dxl.Script.GetObjectName = [unnamed](int32_t, uint16_t, uint16_t channel, uint16_t rtu, uint16_t point,
                                         char* buffer, int32_t size) {
      // The name comes from the deepest nonzero address part, so channel, RTU and point lists
      // share one numbering, and a result of 0 stands for an object without a name.
      uint16_t number = point ? point : rtu ? rtu : channel;
      for (uint16_t u : unnamed)
        if (u == number) return 0;
      std::string name = "P" + std::to_string(number);
      snprintf(buffer, size, "%s", name.c_str());
      return static_cast<int32_t>(name.size());
    };
  }
};

// Each query fails with one message: the kind of every member is checked before any range, so ch
// 300 with rtu 1.5 reports the rtu, while a string, a negative number or 256 for ch or rtu, and
// 65536 or a string for from, are refused.
TEST_F(BrowseTest, ArgumentChecks) {
  const char* channel = "Номер канала базы телеметрии отсутствует или является некорректным";
  const char* rtu = "Номер КП базы телеметрии отсутствует или является некорректным";
  const char* from = "Некорректный стартовый номер объекта базы телеметрии";
  const std::pair<const char*, const char*> cases[] = {
      {R"({"query":"tms-rtu"})", channel},
      {R"({"query":"tms-rtu","ch":256})", channel},
      {R"({"query":"tms-rtu","ch":-1})", channel},
      {R"({"query":"tms-rtu","ch":"1"})", channel},
      {R"({"query":"tms-ts","rtu":1})", channel},
      {R"({"query":"tms-ts","ch":1})", rtu},
      {R"({"query":"tms-ts","ch":300,"rtu":1.5})", rtu},  // kinds before ranges
      {R"({"query":"tms-ti","ch":300,"rtu":1})", channel},
      {R"({"query":"tms-tii","ch":1,"rtu":256})", rtu},
      {R"({"query":"tms-ts","ch":1,"rtu":1,"from":65536})", from},
      {R"({"query":"tms-ts","ch":1,"rtu":1,"from":"1"})", from},
  };
  for (const auto& [query, message] : cases) EXPECT_EQ(RunQuery(query).Answer(), message) << query;
}

// A page holds 255 items, so 300 points need two queries: the first ends at P255 and has no from
// member, but its total, firstId and lastId already cover all 300 points.
TEST_F(BrowseTest, ThreeHundredPointsInTwoPages) {
  ScriptPoints(300);
  TReply first = RunQuery(R"({"query":"tms-ts","ch":1,"rtu":0})");
  ASSERT_TRUE(first.Ok) << first.Answer();
  EXPECT_NE(first.Answer().find(R"("total":300)"), std::string::npos);
  EXPECT_NE(first.Answer().find(R"("firstId":1)"), std::string::npos);
  EXPECT_NE(first.Answer().find(R"("lastId":300)"), std::string::npos);
  EXPECT_EQ(first.Answer().find(R"("from")"), std::string::npos);
  EXPECT_NE(first.Answer().find(R"({"n":"P255","id":255}],)"), std::string::npos) << first.Answer();

  // The second page starts at the given from, echoes it, and runs from P256 to P300.
  TReply second = RunQuery(R"({"query":"tms-ts","ch":1,"rtu":1,"from":256})");
  EXPECT_NE(second.Answer().find(R"("from":256)"), std::string::npos);
  EXPECT_NE(second.Answer().find(R"("items":[{"n":"P256","id":256},)"), std::string::npos) << second.Answer();
  EXPECT_NE(second.Answer().find(R"({"n":"P300","id":300}])"), std::string::npos);
}

// 255 points fill exactly one page, and a full page cannot show that it is the last, so counting
// has to ask for one more page, which comes back empty.
TEST_F(BrowseTest, ExactlyOneFullPageTakesASecondEmptyOne) {
  ScriptPoints(255);
  TReply result = RunQuery(R"({"query":"tms-ts","ch":1,"rtu":1})");
  EXPECT_NE(result.Answer().find(R"("total":255)"), std::string::npos);
  EXPECT_NE(result.Answer().find(R"("lastId":255)"), std::string::npos);
  // two counting pages and one listing page
  EXPECT_EQ(Dxl.CallCount("dxlEnumObjects"), 3u);
}

// With no points the answer still carries an empty items array and all three counters at 0.
TEST_F(BrowseTest, EmptyRtu) {
  ScriptPoints(0);
  EXPECT_EQ(RunQuery(R"({"query":"tms-ti","ch":1,"rtu":1})").Answer(),
            R"({"items":[],"firstId":0,"lastId":0,"total":0})");
}

// An unnamed object inside the list becomes null so positions still match ids, while an unnamed
// last object is left out of items yet still counted in lastId and total.
TEST_F(BrowseTest, ChannelsWithAHoleAndAMissingLastName) {
  ScriptPoints(3, {2});
  EXPECT_EQ(RunQuery(R"({"query":"tms-ch"})").Answer(),
            R"({"items":[{"n":"P1","id":1},null,{"n":"P3","id":3}],"lastId":3,"total":3})");
  ScriptPoints(3, {3});
  EXPECT_EQ(RunQuery(R"({"query":"tms-rtu","ch":0})").Answer(),
            R"({"items":[{"n":"P1","id":1},{"n":"P2","id":2}],"lastId":3,"total":3})");
}

// Units for the whole TI page come from a single list call over every address on it, and they are
// read back from the eight-byte field without the trailing blanks.
TEST_F(BrowseTest, TiPageCarriesUnitsFromOneListCall) {
  ScriptPoints(2);
  Dxl.Script.AnalogByList = [](int32_t, uint16_t n, const SignalAddress*, TAnalogRecord* records, int32_t,
                               int32_t) {
    for (int i = 0; i < n; ++i) memcpy(records[i].Units, i == 0 ? "kV     \x27" : "A      \x17", 8);
    return 1;
  };
  TReply result = RunQuery(R"({"query":"tms-ti","ch":2,"rtu":3})");
  EXPECT_NE(result.Answer().find(R"("items":[{"u":"kV","n":"P1","id":1},{"u":"A","n":"P2","id":2}])"),
            std::string::npos)
      << result.Answer();
  ASSERT_EQ(Dxl.CallCount("dxlAnalogByList"), 1u);
  auto call = Dxl.Calls("dxlAnalogByList")[0];
  ASSERT_EQ(call.Addresses.size(), 2u);
  // Unary plus promotes the small integer fields to int, so gtest compares and prints them as
  // numbers, not characters.
  EXPECT_EQ(+call.Addresses[1].Channel, 2);
  EXPECT_EQ(+call.Addresses[1].Rtu, 3);
  EXPECT_EQ(+call.Addresses[1].Point, 2);
}

// This server returns the same full page 1..capacity whatever start is asked for, so the paging
// must stop on its own; fewer than ten calls shows that it does.
TEST_F(BrowseTest, ServerThatIgnoresTheStartDoesNotLoopForever) {
  Dxl.Script.EnumObjects = [](int32_t, uint16_t, uint16_t capacity, uint16_t* numbers, uint16_t, uint16_t,
                              uint16_t) {
    for (int i = 0; i < capacity; ++i) numbers[i] = static_cast<uint16_t>(i + 1);
    return static_cast<int32_t>(capacity);
  };
  TReply result = RunQuery(R"({"query":"tms-ts","ch":1,"rtu":1})");
  EXPECT_TRUE(result.Ok);
  EXPECT_LT(Dxl.CallCount("dxlEnumObjects"), 10u);
}

}  // namespace
}  // namespace zarn::test
