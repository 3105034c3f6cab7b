// The templates catalogues, template lookup, titles and view template
// documents, on small fixture trees with Cyrillic names.
#include <gtest/gtest.h>

#include <filesystem>

#include "content/UTemplates.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "tests/content/ContentTestKit.h"

namespace zarn::test {
namespace {

// The switch kind has a sub folder and a top-level file. The view kind has an upper-case .TXT,
// Cyrillic and Latin names, and a .md file. secret.txt lies outside both kind folders.
class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("templates/switch/Подстанция 1/Вывод в ремонт.txt", "MESSAGE 1\r\n");
    Dir.Write("templates/switch/Общий.txt", "");
    Dir.Write("templates/view/Схема.TXT", "#TC1:2:3\r\n");
    Dir.Write("templates/view/Район.txt", "");
    Dir.Write("templates/view/Test new.txt", "");
    Dir.Write("templates/view/notes.md", "");
    Dir.Write("templates/secret.txt", "outside the kind folders");
  }
  TWebClientDir Dir;
};

// Switch entries carry "tcid" and view entries carry "tvid", each a lower-case transliteration
// such as "Общий" to "obshijj". The view list puts "Test new" before the Cyrillic names and omits
// notes.md.
TEST_F(TemplatesTest, CataloguesOfBothKinds) {
  EXPECT_EQ(TemplatesCatalogueText(TTemplateKind::Switch),
            "[{\"dir\":\"podstancija 1\",\"files\":[{\"tcid\":\"vyvod v remont\",\"name\":\"" + J("Вывод в ремонт") +
                "\"}],\"name\":\"" + J("Подстанция 1") + "\"},{\"tcid\":\"obshijj\",\"name\":\"" + J("Общий") + "\"}]");
  EXPECT_EQ(TemplatesCatalogueText(TTemplateKind::View),
            "[{\"tvid\":\"test new\",\"name\":\"Test new\"},{\"tvid\":\"rajjon\",\"name\":\"" + J("Район") +
                "\"},{\"tvid\":\"skhema\",\"name\":\"" + J("Схема") + "\"}]");
}

// A link to ".." inside a sub folder must not change the catalogue.
TEST_F(TemplatesTest, LinkBackToAFolderAboveIsNotEntered) {
  std::string before = TemplatesCatalogueText(TTemplateKind::Switch);
  std::filesystem::create_directory_symlink("..", Dir.Root() + "templates/switch/Подстанция 1/Вверх");
  EXPECT_EQ(TemplatesCatalogueText(TTemplateKind::Switch), before);
}

TEST_F(TemplatesTest, MissingKindFolderGivesEmptyCatalogueAndFindsNothing) {
  Dir.Remove("templates/view");
  EXPECT_EQ(TemplatesCatalogueText(TTemplateKind::View), "[]");
  std::string path;
  EXPECT_FALSE(FindTemplateFile(TTemplateKind::View, "skhema", path));
}

// Only the top-level "Общий" appears; the sub folder's template is left out.
TEST_F(TemplatesTest, FlatListHoldsOnlyTheTopFolder) {
  JsonValue list = ListTemplatesFlat(TTemplateKind::Switch);
  EXPECT_EQ(JsonWriteCompactA(list), "[{\"id\":\"obshijj\",\"name\":\"" + J("Общий") + "\"}]");
}

// Switch requests may carry "folder/name" identifiers or Windows-1251 names in any case. The view
// kind resolves identifiers that exist only in its flat list. Anything leaving the kind's folder,
// or an absolute path, fails.
TEST_F(TemplatesTest, LookupByNameIdentifierAndLetterCase) {
  struct TCase {
    TTemplateKind Kind;
    std::string Request;
    std::string Expected;  // relative UTF-8 path, empty: not found
  };
  const TCase cases[] = {
      {TTemplateKind::Switch, "podstancija 1/vyvod v remont", "templates/switch/Подстанция 1/Вывод в ремонт.txt"},
      {TTemplateKind::Switch, A("ПОДСТАНЦИЯ 1/вывод в ремонт"), "templates/switch/Подстанция 1/Вывод в ремонт.txt"},
      {TTemplateKind::Switch, "obshijj", "templates/switch/Общий.txt"},
      {TTemplateKind::View, "skhema", "templates/view/Схема.TXT"},
      {TTemplateKind::View, "rajjon", "templates/view/Район.txt"},  // does not turn back: the flat list
      {TTemplateKind::View, "TEST NEW", "templates/view/Test new.txt"},
      {TTemplateKind::Switch, "rajjon", ""},  // named in the view list, absent from switch/
      {TTemplateKind::View, "", ""},
      {TTemplateKind::View, "unknown", ""},
      {TTemplateKind::View, "../secret", ""},
      {TTemplateKind::View, "../switch/obshijj", ""},
      {TTemplateKind::View, Dir.AnsiPath("templates/secret"), ""},
  };
  for (const TCase& c : cases) {
    std::string path;
    bool found = FindTemplateFile(c.Kind, c.Request, path);
    EXPECT_EQ(found, !c.Expected.empty()) << c.Request;
    if (found) {
      EXPECT_EQ(path, Dir.AnsiPath(c.Expected)) << c.Request;
    }
  }
}

// The title is the file's stem as stored on disk, so the lower-case "схема.txt" yields "Схема".
// For paths that do not exist, the given stem is returned, "/" and "\" both act as separators, and
// a name without an extension is kept whole.
TEST_F(TemplatesTest, TitleIsTheStoredNameWithoutExtension) {
  EXPECT_EQ(TemplateTitle(Dir.AnsiPath("templates/view/схема.txt")), A("Схема"));
  EXPECT_EQ(TemplateTitle(Dir.AnsiPath("templates/view/Схема.TXT")), A("Схема"));
  EXPECT_EQ(TemplateTitle(A("/nowhere/Бланк.txt")), A("Бланк"));
  EXPECT_EQ(TemplateTitle(A("C:\\dir\\Бланк.txt")), A("Бланк"));
  EXPECT_EQ(TemplateTitle("/nowhere/name"), "name");
}

// Only lines starting with a marker count: #TC goes to ts, #TT to ti, and #PU and #TI both go to
// tii. Duplicates appear once, and text after the address is ignored. "01:2:7" is kept as "1:2:7",
// the two-part "#TT1:2" and the space-led line are dropped, and line endings are mixed.
TEST_F(TemplatesTest, ViewTemplateCollectsDistinctAddressesByMarker) {
  Dir.Write("templates/view/Схема.TXT",
            "#TC1:2:3\r\n#TC1:2:3\r\n#TT1:2:4\r\n#PU1:5:1\r\n#TI1:5:2\r\nfree text\r\n #TC9:9:9\r\n"
            "#TC01:2:7 switch\n#TT1:2\r#PU1:5:1");
  // Opening by the lower-case spelling still gives the stored title "Схема".
  EXPECT_EQ(ReadViewTemplate(Dir.AnsiPath("templates/view/схема.txt")),
            "{\"tii\":[\"1:5:1\",\"1:5:2\"],\"ts\":[\"1:2:3\",\"1:2:7\"],\"ti\":[\"1:2:4\"],\"title\":\"" + J("Схема") +
                "\"}");
}

TEST_F(TemplatesTest, UnreadableViewTemplateFails) {
  // A missing file raises EGateError rather than producing an empty document.
  EXPECT_THROW(ReadViewTemplate(Dir.AnsiPath("templates/view/none.txt")), EGateError);
}

}  // namespace
}  // namespace zarn::test
