// The page bootstrap: the script block appended to a web client page,
// checked byte for byte, with and without a requested scheme or template.
#include <gtest/gtest.h>

#include "content/UBootstrap.h"
#include "link/ServerLink.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "tests/content/ContentTestKit.h"

namespace zarn::test {
namespace {

class BootstrapTest : public ::testing::Test {
 protected:
  // The page mixes CR LF, LF and bare CR and has no final break. Each of these must come out as CR
  // LF. The alias line maps the scheme file to its display name. The feature switches are global,
  // so SetUp saves them and TearDown restores them.
  void SetUp() override {
    // The page's own bytes (UTF-8 here) are kept; line breaks become CR LF.
    Dir.Write("index.html", "<html>\r\n<body>\nПривет\rlast line without break");
    Dir.Write("schemes/scheme_aliases.txt", "Схема|Главная схема\r\n");
    Dir.Write("schemes/Схема.json", "{\"x\":\"Й\"}\r\nsecond line");
    Dir.Write("templates/view/Вид.txt", "#TC1:2:3\r\n");
    Dir.Write("templates/switch/Бланк.txt", "SWITCH #TC1:1:1=1\r\n");
    SavedEvents = EventsArchiveSupported;
    SavedTechObjects = TechObjectsSupported;
  }
  void TearDown() override {
    EventsArchiveSupported = SavedEvents;
    TechObjectsSupported = SavedTechObjects;
  }
  std::string Page(const std::string& scheme, const std::string& view, const std::string& form) {
    return BuildBootstrapPage(Dir.AnsiPath("index.html"), scheme, view, form);
  }

  TWebClientDir Dir;
  bool SavedEvents = true, SavedTechObjects = true;
  // The catalogue ids come from the file names: "Схема" gives "skhema", "Вид" gives "vid" and
  // "Бланк" gives "blank".
  const std::string SchemesLine = "_schemesList = [{\"id\":\"skhema\",\"name\":\"" + J("Главная схема") + "\"}];";
  const std::string ViewLine = "_templatesViewList = [{\"tvid\":\"vid\",\"name\":\"" + J("Вид") + "\"}];";
  const std::string SwitchLine = "_templatesSwitchList = [{\"tcid\":\"blank\",\"name\":\"" + J("Бланк") + "\"}];";
};

// A feature line appears only when that feature is off, and the page's own line endings are
// normalised before the script block.
TEST_F(BootstrapTest, PageWithoutRequestEndsWithTheCataloguesAndTheMissingFeatures) {
  EventsArchiveSupported = false;
  TechObjectsSupported = false;
  EXPECT_EQ(Page("", "", ""),
            "<html>\r\n<body>\r\nПривет\r\nlast line without break\r\n<script>\r\n" + SchemesLine + "\r\n" + ViewLine +
                "\r\n" + SwitchLine + "\r\nGATE_GET_EVENTS = false;\r\nGATE_GET_TECH_OBJECTS = false;\r\n</script>\r\n");
}

TEST_F(BootstrapTest, RequestedContentAndFeatureLines) {
  struct TCase {
    std::string Scheme, View, Form;
    bool Events, TechObjects;
    std::vector<std::string> Middle;  // lines between the catalogues and "</script>"
  };
  const std::string viewDocument =
      "_templateContent = {\"tii\":[],\"ts\":[\"1:2:3\"],\"ti\":[],\"title\":\"" + J("Вид") + "\"};";
  const std::string formDocument = "_templateContent = {\"tii\":[],\"ts\":[\"1:1:1\"],\"ti\":[],\"folder\":\"\","
                                   "\"title\":\"" + J("Бланк") + "\",\"steps\":[{\"cmd\":\"SWITCH\",\"v\":\"1\","
                                   "\"ts\":\"1:1:1\"}]};";
  // The cases cover: a scheme found by id; a scheme argument in another spelling with a "|1"
  // suffix; view and switch templates rendered as documents; unknown ids; and a view id that
  // climbs into the switch folder with "../". The last three each add no content line.
  const TCase cases[] = {
      {"skhema", "", "", true, true, {"_scheme = {\"x\":\"Й\"};"}},
      {A("СХЕМА|1"), "", "", true, false, {"_scheme = {\"x\":\"Й\"};", "GATE_GET_TECH_OBJECTS = false;"}},
      {"", "vid", "", false, true, {viewDocument, "GATE_GET_EVENTS = false;"}},
      {"", "", "blank", true, true, {formDocument}},
      {"", "unknown", "", true, true, {}},
      {"nothing", "", "nothing", true, true, {}},
      {"", "../switch/blank", "", true, true, {}},
  };
  for (const TCase& c : cases) {
    EventsArchiveSupported = c.Events;
    TechObjectsSupported = c.TechObjects;
    std::vector<std::string> expected = {"<script>", SchemesLine, ViewLine, SwitchLine};
    expected.insert(expected.end(), c.Middle.begin(), c.Middle.end());
    expected.push_back("</script>");
    EXPECT_EQ(BootstrapBlock(c.Scheme, c.View, c.Form), expected) << c.Scheme << c.View << c.Form;
  }
}

// A page that already ends in a break gets no empty line before "<script>".
TEST_F(BootstrapTest, PageEndingInALineBreakGetsNoEmptyLine) {
  Dir.Write("index.html", "<p>\n");
  EventsArchiveSupported = true;
  TechObjectsSupported = true;
  EXPECT_EQ(Page("", "", ""),
            "<p>\r\n<script>\r\n" + SchemesLine + "\r\n" + ViewLine + "\r\n" + SwitchLine + "\r\n</script>\r\n");
}

// An empty scheme file, a missing page and a missing alias list each make the whole page fail
// rather than yield a partial block.
TEST_F(BootstrapTest, FailuresWhileBuildingTheBlockFailThePage) {
  Dir.Write("schemes/Пусто.json", "");
  EXPECT_THROW(Page("pusto", "", ""), EGateError);  // an empty scheme file
  EXPECT_THROW(BuildBootstrapPage(Dir.AnsiPath("none.html"), "", "", ""), EGateError);
  Dir.Remove("schemes/scheme_aliases.txt");
  EXPECT_THROW(Page("", "", ""), EGateError);
}

}  // namespace
}  // namespace zarn::test
