// The schemes catalogue: aliases, the tree, the flat list and the lookup of
// a requested scheme, on small fixture trees with Cyrillic names.
#include <gtest/gtest.h>

#include <filesystem>

#include "content/USchemes.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "tests/content/ContentTestKit.h"

namespace zarn::test {
namespace {

// The aliases file mixes good lines with a line without a bar, an empty alias, a duplicated name,
// an empty name, an alias padded with spaces and an LF-only ending. The tree adds a sub folder, an
// empty folder, an upper-case extension, a non-JSON file and a JSON file outside schemes/.
class SchemesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("schemes/scheme_aliases.txt",
              "ПС 110|Подстанция 110 кВ\r\n"
              "без черты\r\n"
              "пусто|\r\n"
              "ПС 110|Второе имя\r\n"
              "|нет имени\r\n"
              "Схема ТП-1| Схема с пробелом \n");
    Dir.Write("schemes/Подстанции/ПС 110.json", "{\"sub\":1}\r\nsecond line");
    Dir.MakeDir("schemes/Подстанции/Пусто");
    Dir.Write("schemes/ПС 110.json", "{\"top\":1}");
    Dir.Write("schemes/ПС-10 kV.json", "{}");
    Dir.Write("schemes/Схема ТП-1.JSON", "{}");
    Dir.Write("schemes/readme.txt", "not a scheme");
    Dir.Write("secret.json", "outside schemes/");
  }
  TWebClientDir Dir;
};

// The expected text lists folders before files and keeps the empty folder with an empty "files".
// For the duplicated name, the first alias wins over "Второе имя", and where no alias exists the
// file's own name is used. readme.txt is absent, and ids are lower-case transliterations.
TEST_F(SchemesTest, CatalogueHoldsFoldersFirstWithAliasesAndIdentifiers) {
  std::string expected = "[{\"dir\":\"podstancii\",\"files\":["
                         "{\"dir\":\"pusto\",\"files\":[],\"name\":\"" + J("Пусто") + "\"},"
                         "{\"id\":\"ps 110\",\"name\":\"" + J("Подстанция 110 кВ") + "\"}],"
                         "\"name\":\"" + J("Подстанции") + "\"},"
                         "{\"id\":\"ps 110\",\"name\":\"" + J("Подстанция 110 кВ") + "\"},"
                         "{\"id\":\"ps-10 kv\",\"name\":\"" + J("ПС-10 kV") + "\"},"
                         "{\"id\":\"skhema tp-1\",\"name\":\"" + J(" Схема с пробелом ") + "\"}]";
  EXPECT_EQ(SchemesCatalogueText(), expected);
}

// Links to "." and ".." would make the walk loop, so the catalogue must equal the one taken before
// they existed. The flat list must still hold exactly the four real schemes.
TEST_F(SchemesTest, LinkBackToAFolderAboveIsNotEntered) {
  std::string before = SchemesCatalogueText();
  std::filesystem::create_directory_symlink("..", Dir.Root() + "schemes/Подстанции/Назад");
  std::filesystem::create_directory_symlink(".", Dir.Root() + "schemes/Сюда");
  EXPECT_EQ(SchemesCatalogueText(), before);
  JsonValue list = JsonNewArray();
  ListSchemesFlat("", list);
  EXPECT_EQ(JsonLength(list), 4u);
}

// Of six lines, three survive: the lines with no bar, an empty alias or an empty name are dropped.
// The second "ПС 110" stays as its own entry, and the spaces around the last alias are kept.
TEST_F(SchemesTest, AliasLinesWithoutNameOrAliasAreSkippedAndDuplicatesKept) {
  JsonValue aliases = ReadSchemeAliases();
  ASSERT_EQ(JsonLength(aliases), 3u);
  EXPECT_EQ(JsonAsTextA(JsonGet(JsonAt(aliases, 0), "name")), A("ПС 110"));
  EXPECT_EQ(JsonAsTextA(JsonGet(JsonAt(aliases, 0), "alias")), A("Подстанция 110 кВ"));
  EXPECT_EQ(JsonAsTextA(JsonGet(JsonAt(aliases, 1), "alias")), A("Второе имя"));
  EXPECT_EQ(JsonAsTextA(JsonGet(JsonAt(aliases, 2), "alias")), A(" Схема с пробелом "));
}

// The file is rewritten starting with the UTF-8 byte order mark, and the first name must still
// compare equal to the plain spelling.
TEST_F(SchemesTest, ByteOrderMarkOfTheAliasesFileIsNotPartOfTheFirstName) {
  Dir.Write("schemes/scheme_aliases.txt", "\xEF\xBB\xBFПС 110|Первая\r\n");
  JsonValue aliases = ReadSchemeAliases();
  ASSERT_EQ(JsonLength(aliases), 1u);
  EXPECT_EQ(JsonAsTextA(JsonGet(JsonAt(aliases, 0), "name")), A("ПС 110"));
}

// The catalogue needs the aliases file and throws without it, while lookup works from file names
// alone.
TEST_F(SchemesTest, MissingAliasesFileFailsTheCatalogueButNotTheLookup) {
  Dir.Remove("schemes/scheme_aliases.txt");
  EXPECT_THROW(SchemesCatalogueText(), EGateError);
  std::string path;
  EXPECT_TRUE(FindSchemeFile(A("ПС 110"), path));
}

// Building from an empty prefix over a missing folder yields an empty array rather than an error.
TEST_F(SchemesTest, MissingSchemesFolderGivesEmptyCatalogueAndFindsNothing) {
  Dir.Remove("schemes");
  EXPECT_EQ(JsonWriteCompactA(BuildSchemesCatalogue("", JsonNewArray())), "[]");
  std::string path;
  EXPECT_FALSE(FindSchemeFile("ps 110", path));
}

// The sub folder's scheme comes first, with its folder joined by "/". Names are Windows-1251 and
// identifiers are plain ASCII.
TEST_F(SchemesTest, FlatListPutsSubFoldersFirst) {
  JsonValue list = JsonNewArray();
  ListSchemesFlat("", list);
  std::vector<std::string> names, identifiers;
  for (std::size_t i = 0; i < JsonLength(list); ++i) {
    names.push_back(JsonAsTextA(JsonGet(JsonAt(list, i), "name")));
    identifiers.push_back(JsonAsTextA(JsonGet(JsonAt(list, i), "transliteratedName")));
  }
  EXPECT_EQ(names, (std::vector<std::string>{A("Подстанции/ПС 110"), A("ПС 110"), A("ПС-10 kV"), A("Схема ТП-1")}));
  EXPECT_EQ(identifiers, (std::vector<std::string>{"podstancii/ps 110", "ps 110", "ps-10 kv", "skhema tp-1"}));
}

// A request may be Windows-1251 or UTF-8, in any letter case, a name or a transliterated
// identifier. Anything that resolves to a folder, escapes schemes/ or is absolute must fail.
TEST_F(SchemesTest, LookupByNameIdentifierAndLetterCase) {
  struct TCase {
    std::string Request;
    std::string Expected;  // relative UTF-8 path, empty: not found
  };
  const TCase cases[] = {
      {A("ПС 110|x"), "schemes/ПС 110.json"},             // part after the bar cut off
      {A("пс 110"), "schemes/ПС 110.json"},               // letter case of the file system ignored
      {"ПС 110", "schemes/ПС 110.json"},                  // a browser's UTF-8 spelling
      {"podstancii/ps 110", "schemes/Подстанции/ПС 110.json"},  // identifier turned back into Cyrillic
      {"PODSTANCII/PS 110", "schemes/Подстанции/ПС 110.json"},
      {"ps-10 kv", "schemes/ПС-10 kV.json"},              // Latin letters in the name: the flat list
      {"skhema tp-1", "schemes/Схема ТП-1.JSON"},         // extension in another case
      {"", ""},
      {"|ps 110", ""},
      {"nothing", ""},
      {"podstancii", ""},                                 // a folder is no scheme
      {"../secret", ""},                                  // outside schemes/
      {"podstancii/../../secret", ""},
      {Dir.AnsiPath("secret"), ""},                       // absolute
      {"..\\secret", ""},
  };
  for (const TCase& c : cases) {
    std::string path = "untouched";
    bool found = FindSchemeFile(c.Request, path);
    EXPECT_EQ(found, !c.Expected.empty()) << c.Request;
    if (found) {
      // The found path is the full Windows-1251 path in the spelling stored on disk. For example,
      // "пс 110" yields ".../ПС 110.json", and "skhema tp-1" yields the upper-case ".JSON".
      EXPECT_EQ(path, Dir.AnsiPath(c.Expected)) << c.Request;
    }
  }
}

}  // namespace
}  // namespace zarn::test
