// Switching forms: the text format read into the form document, the
// document written back as text, deletion, names that would leave the
// folder, and the log of actions (also under concurrent writers).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "content/USwitchForms.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "tests/content/ContentTestKit.h"

namespace zarn::test {
namespace {

// Many cases compare EGateError::what() against these exact Windows-1251 texts, so rewording a
// message in the code under test breaks them.
const std::string kWriteError = A("Ошибка при записи файла");
const std::string kNotFound = A("Невозможно удалить - бланк переключений не найден в базе");

// The message of the EGateError that `call` raises; "" when it raises none.
template <typename F>
std::string ErrorOf(F call) {
  // Only EGateError is caught; any other exception escapes and fails the test outright.
  try {
    call();
  } catch (const EGateError& error) {
    return error.what();
  }
  return "";
}

// Each test starts from an empty root; folders under templates/ come either from the test or from
// the code under test.
class SwitchFormsTest : public ::testing::Test {
 protected:
  TWebClientDir Dir;
};

// The save turns the steps into Windows-1251 lines under templates/switch/<folder>/<name>.txt,
// headed "N <index>". ts addresses get "#TC" and ti addresses get "#TT". A LOOKUP triple's third
// item picks the operator: 1 gives "=", and 2 gives ">", so ["1:2:4","10",2] becomes
// "#TT1:2:4>10".
TEST_F(SwitchFormsTest, SaveWritesTheLinesAndReadingGivesTheDocumentBack) {
  // The content as the web client sends it: UTF-8 bytes.
  std::string content =
      "{\"steps\":[{\"cmd\":\"MESSAGE\",\"msg\":\"Проверить отсутствие напряжения\"},"
      "{\"cmd\":\"SWITCH\",\"ts\":\"1:2:3\",\"v\":\"0\"},"
      "{\"cmd\":\"LOOKUP\",\"ts\":[[\"1:2:3\",0,1]],\"ti\":[[\"1:2:4\",\"10\",2]]},"
      "{\"cmd\":\"STOPCONTROL\",\"ts\":[\"1:2:3\"]},"
      "{\"cmd\":\"ADDPLACARD\",\"ts\":\"1:2:3\",\"index\":\"2\"}]}";
  SaveSwitchForm(A("Подстанция 1"), A("Вывод"), "7", content);
  EXPECT_EQ(Dir.Read("templates/switch/Подстанция 1/Вывод.txt"),
            A("N 7\r\nMESSAGE Проверить отсутствие напряжения\r\nSWITCH #TC1:2:3=0\r\n"
              "LOOKUP #TC1:2:3=0,#TT1:2:4>10\r\nSTOPCONTROL #TC1:2:3\r\nADDPLACARD #TC1:2:3=2\r\n"));

  // Reading back gathers the distinct ts and ti addresses into top-level arrays and takes the
  // folder and title from the path. The numeric LOOKUP value 0 comes back as the string "0", and
  // member order differs from the input.
  EXPECT_EQ(ReadSwitchForm(Dir.AnsiPath("templates/switch/Подстанция 1/Вывод.txt")),
            "{\"tii\":[],\"index\":\"7\",\"ts\":[\"1:2:3\"],\"ti\":[\"1:2:4\"],\"folder\":\"" + J("Подстанция 1") +
                "\",\"title\":\"" + J("Вывод") + "\",\"steps\":["
                "{\"msg\":\"" + J("Проверить отсутствие напряжения") + "\",\"cmd\":\"MESSAGE\"},"
                "{\"cmd\":\"SWITCH\",\"v\":\"0\",\"ts\":\"1:2:3\"},"
                "{\"cmd\":\"LOOKUP\",\"ts\":[[\"1:2:3\",\"0\",1]],\"ti\":[[\"1:2:4\",\"10\",2]]},"
                "{\"cmd\":\"STOPCONTROL\",\"ts\":[\"1:2:3\"]},"
                "{\"cmd\":\"ADDPLACARD\",\"index\":\"2\",\"ts\":\"1:2:3\"}]}");

  DeleteSwitchForm(A("Подстанция 1"), A("Вывод"));
  EXPECT_FALSE(Dir.Exists("templates/switch/Подстанция 1/Вывод.txt"));
  // The second delete finds no file and reports the not-found message.
  EXPECT_EQ(ErrorOf([] { DeleteSwitchForm(A("Подстанция 1"), A("Вывод")); }), kNotFound);
}

// Every case rewrites the same top-level f.txt, so the folder is "" and the title "f", and with no
// "N" line there is no "index" member.
TEST_F(SwitchFormsTest, ReadingSkipsLinesThatDoNotFit) {
  struct TCase {
    std::string File;      // UTF-8 form text
    std::string Document;  // expected members after "tii" up to "folder" and the steps
    std::string Steps;
  };
  // Lower-case or unknown commands, a missing "#" prefix and an empty value all drop the line. A
  // LOOKUP holding only "#TI" keeps an empty step, and spaces after "=" stay in the value (" 1").
  // In CONTROL, "junk=1" and the empty item are skipped, and operator 3 stands for "<". A placard
  // index of 100 drops its step, though its address is still listed.
  const TCase cases[] = {
      {"SWITCH #TC1:2:3=2\r\n", "\"ts\":[\"1:2:3\"],\"ti\":[]", ""},  // value out of range, address kept
      {"SWITCH #TC1:2:3=\r\n", "\"ts\":[],\"ti\":[]", ""},
      {"SWITCH 1:2:3=1\r\n", "\"ts\":[],\"ti\":[]", ""},
      {"switch #TC1:2:3=1\r\nFOO bar\r\n\r\n", "\"ts\":[],\"ti\":[]", ""},
      {"LOOKUP\r\nLOOKUP \r\n", "\"ts\":[],\"ti\":[]", ""},
      {"LOOKUP #TI1:2:3\r\n", "\"ts\":[],\"ti\":[]", "{\"cmd\":\"LOOKUP\"}"},
      {"LOOKUP #TC 1:2:3 = 1\r\n", "\"ts\":[\"1:2:3\"],\"ti\":[]",
       "{\"cmd\":\"LOOKUP\",\"ts\":[[\"1:2:3\",\" 1\",1]]}"},
      {"CONTROL #TT1:2:4<5,#TC1:2:3,junk=1,,#TT1:2:4>7\r\n", "\"ts\":[\"1:2:3\"],\"ti\":[\"1:2:4\"]",
       "{\"cmd\":\"CONTROL\",\"ts\":[[\"1:2:3\"]],\"ti\":[[\"1:2:4\",\"5\",3],[\"1:2:4\",\"7\",2]]}"},
      {"STOPCONTROL #TC1:2:3, #TT1:2:4 ,x\r\n", "\"ts\":[\"1:2:3\"],\"ti\":[\"1:2:4\"]",
       "{\"cmd\":\"STOPCONTROL\",\"ts\":[\"1:2:3\"],\"ti\":[\"1:2:4\"]}"},
      {"ADDPLACARD #TC1:2:3=12\r\nREMOVEPLACARD #TC1:2:4=100\r\n", "\"ts\":[\"1:2:3\",\"1:2:4\"],\"ti\":[]",
       "{\"cmd\":\"ADDPLACARD\",\"index\":\"12\",\"ts\":\"1:2:3\"}"},
      {"MESSAGE  два  пробела \r\n", "\"ts\":[],\"ti\":[]",
       "{\"msg\":\"" + J(" два  пробела ") + "\",\"cmd\":\"MESSAGE\"}"},
  };
  for (const TCase& c : cases) {
    Dir.Write("templates/switch/f.txt", A(c.File));
    EXPECT_EQ(ReadSwitchForm(Dir.AnsiPath("templates/switch/f.txt")),
              "{\"tii\":[]," + c.Document + ",\"folder\":\"\",\"title\":\"f\",\"steps\":[" + c.Steps + "]}")
        << c.File;
  }
}

// Both "N" lines are read, and the value of the later one is the index. The folder "A/B" appears
// escaped as "A\/B".
TEST_F(SwitchFormsTest, LaterIndexLineReplacesTheEarlierOne) {
  Dir.Write("templates/switch/A/B/f.txt", "N 1\r\nN 2\r\n");
  EXPECT_EQ(ReadSwitchForm(Dir.AnsiPath("templates/switch/A/B/f.txt")),
            "{\"tii\":[],\"index\":\"2\",\"ts\":[],\"ti\":[],\"folder\":\"A\\/B\",\"title\":\"f\",\"steps\":[]}");
}

TEST_F(SwitchFormsTest, FolderIsThePartBetweenTheSwitchFolderAndTheName) {
  EXPECT_EQ(FormFolder(Dir.AnsiPath("templates/switch/Подстанция 1/Вывод.txt")), A("Подстанция 1"));
  EXPECT_EQ(FormFolder(Dir.AnsiPath("templates/switch/a/b/c.txt")), "a/b");
  EXPECT_EQ(FormFolder(Dir.AnsiPath("templates/switch/c.txt")), "");
}

TEST_F(SwitchFormsTest, SavedLinesOfUnusualSteps) {
  struct TCase {
    std::string Steps;  // JSON of the steps array
    std::string Index;
    std::string File;   // expected UTF-8 text
  };
  const TCase cases[] = {
      {"[{\"cmd\":\"LOOKUP\",\"ts\":[[\"1:2:3\"]]}]", "", "LOOKUP #TC1:2:3\r\n"},
      {"[{\"cmd\":\"LOOKUP\",\"ts\":[[\"1:2:3\",\"1\"]]}]", "", "LOOKUP #TC1:2:3\r\n"},
      {"[{\"cmd\":\"CONTROL\"}]", "", "CONTROL\r\n"},
      {"[{\"cmd\":\"LOOKUP\",\"ts\":null,\"ti\":[[\"1:2:4\",\"2.5\",3]]}]", "", "LOOKUP #TT1:2:4<2.5\r\n"},
      {"[{\"cmd\":\"STOPCONTROL\",\"ts\":[\"1:2:3\"],\"ti\":[\"1:2:4\",\"1:2:5\"]}]", "",
       "STOPCONTROL #TC1:2:3,#TT1:2:4,#TT1:2:5\r\n"},
      {"[{\"cmd\":\"SWITCH\",\"ts\":\"1:2:3\",\"v\":1},{\"cmd\":\"REMOVEPLACARD\",\"ts\":\"1:2:3\",\"index\":\"12\"}]",
       "", "SWITCH #TC1:2:3=1\r\nREMOVEPLACARD #TC1:2:3=12\r\n"},
      {"[{\"cmd\":\"UNKNOWN\"},{\"nocmd\":1}]", "", ""},
      {"[]", A("Бланк 5"), "N Бланк 5\r\n"},
      // A message sent with \u escapes survives as well as one sent in UTF-8.
      {"[{\"cmd\":\"MESSAGE\",\"msg\":\"\\u041f\\u0443\\u0441\\u043a\"},{\"cmd\":\"MESSAGE\",\"msg\":\"Пуск\"}]", "",
       "MESSAGE Пуск\r\nMESSAGE Пуск\r\n"},
  };
  for (const TCase& c : cases) {
    // An empty folder puts f.txt directly under templates/switch, and each iteration overwrites
    // it.
    SaveSwitchForm("", "f", c.Index, "{\"steps\":" + c.Steps + "}");
    EXPECT_EQ(Dir.Read("templates/switch/f.txt"), A(c.File)) << c.Steps;
  }
}

TEST_F(SwitchFormsTest, PlacardOfTwoDigitsSurvivesTheRoundTrip) {
  SaveSwitchForm("", "f", "", "{\"steps\":[{\"cmd\":\"ADDPLACARD\",\"ts\":\"1:2:3\",\"index\":\"42\"}]}");
  EXPECT_NE(ReadSwitchForm(Dir.AnsiPath("templates/switch/f.txt")).find("\"index\":\"42\""), std::string::npos);
}

// Every malformed document must raise the write error and leave the old file byte for byte. Line
// breaks in a message, a value or the index are refused along with structural errors.
TEST_F(SwitchFormsTest, BadDocumentsAreRefusedAndLeaveTheOldFile) {
  const std::string contents[] = {
      "not json",
      "{}",
      "{\"steps\":{}}",
      "[1]",
      "{\"steps\":[5]}",
      "{\"steps\":[{\"cmd\":\"SWITCH\",\"ts\":\"1:2:3\"}]}",
      "{\"steps\":[{\"cmd\":\"SWITCH\",\"ts\":[\"1:2:3\"],\"v\":\"1\"}]}",
      "{\"steps\":[{\"cmd\":\"MESSAGE\"}]}",
      "{\"steps\":[{\"cmd\":\"LOOKUP\",\"ts\":\"1:2:3\"}]}",
      "{\"steps\":[{\"cmd\":\"LOOKUP\",\"ts\":[[]]}]}",
      "{\"steps\":[{\"cmd\":\"LOOKUP\",\"ts\":[[\"1:2:3\",\"1\",9]]}]}",
      "{\"steps\":[{\"cmd\":\"STOPCONTROL\",\"ti\":[[\"1:2:4\"]]}]}",
      // A line break would smuggle a second step into the file.
      "{\"steps\":[{\"cmd\":\"MESSAGE\",\"msg\":\"a\\r\\nSWITCH #TC1:2:3=1\"}]}",
      "{\"steps\":[{\"cmd\":\"SWITCH\",\"ts\":\"1:2:3\",\"v\":\"1\\n\"}]}",
  };
  Dir.Write("templates/switch/f.txt", "MESSAGE old\r\n");
  for (const std::string& content : contents) {
    EXPECT_EQ(ErrorOf([&] { SaveSwitchForm("", "f", "", content); }), kWriteError) << content;
    EXPECT_EQ(Dir.Read("templates/switch/f.txt"), "MESSAGE old\r\n") << content;
  }
  // An index with CR LF would add a forged step line, so the index is checked too.
  EXPECT_EQ(ErrorOf([] { SaveSwitchForm("", "f", "1\r\nSWITCH #TC1:2:3=1", "{\"steps\":[]}"); }), kWriteError);
  // Only f.txt remains, so a refused save leaves no temporary file beside it.
  EXPECT_EQ(Dir.List("templates/switch"), std::vector<std::string>{"f.txt"});
}

// Folder and name must stay under templates/switch. The cases include "..", absolute paths,
// backslashes, separators in the name, empty names, "." and embedded NUL bytes, each refused by
// both save and delete.
TEST_F(SwitchFormsTest, NamesThatLeaveTheFolderAreRefused) {
  Dir.Write("templates/x.txt", "keep");
  struct TCase {
    std::string Folder, Name;
  };
  const TCase cases[] = {
      {"..", "x"},     {"../..", "x"}, {"a/../..", "x"}, {"/tmp", "x"},   {Dir.Root() + "templates", "x"},
      {"a\\..", "x"},  {"", "../x"},   {"", "a/b"},      {"", ".."},      {"", "."},
      {"", ""},        {"", std::string("x\0y", 3)},      {std::string("a\0", 2), "x"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorOf([&] { SaveSwitchForm(c.Folder, c.Name, "", "{\"steps\":[]}"); }), kWriteError) << c.Folder;
    EXPECT_EQ(ErrorOf([&] { DeleteSwitchForm(c.Folder, c.Name); }), kNotFound) << c.Folder;
  }
  // The file one level up is untouched. templates/switch was never created, so refusal happens
  // before any directory is made.
  EXPECT_EQ(Dir.Read("templates/x.txt"), "keep");
  EXPECT_FALSE(Dir.Exists("templates/switch"));
}

// Existing names are matched regardless of letter case, so the save rewrites Вывод.txt in place
// instead of creating a second spelling, and the file's owner-only mode survives the rewrite.
TEST_F(SwitchFormsTest, SaveAndDeleteUseExistingNamesWhateverTheirLetterCase) {
  Dir.Write("templates/switch/Подстанция 1/Вывод.txt", "MESSAGE old\r\n");
  std::filesystem::path file = Dir.Root() + "templates/switch/Подстанция 1/Вывод.txt";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  SaveSwitchForm(A("ПОДСТАНЦИЯ 1"), A("вывод"), "", "{\"steps\":[{\"cmd\":\"MESSAGE\",\"msg\":\"new\"}]}");
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);  // the mode is kept
  EXPECT_EQ(Dir.List("templates/switch"), std::vector<std::string>{"Подстанция 1"});
  EXPECT_EQ(Dir.List("templates/switch/Подстанция 1"), std::vector<std::string>{"Вывод.txt"});
  EXPECT_EQ(Dir.Read("templates/switch/Подстанция 1/Вывод.txt"), "MESSAGE new\r\n");

  // New folders are created with all their parents; no temporary file stays.
  SaveSwitchForm(A("Новая/Глубже"), "f", "", "{\"steps\":[]}");
  // Both missing levels were created, and the listing shows that the new folder holds only the
  // saved file.
  EXPECT_EQ(Dir.List("templates/switch/Новая/Глубже"), std::vector<std::string>{"f.txt"});

  // Delete also matches regardless of case; it removes the file but leaves the emptied folder.
  DeleteSwitchForm(A("подстанция 1"), A("ВЫВОД"));
  EXPECT_TRUE(Dir.List("templates/switch/Подстанция 1").empty());
}

// Logs go to templates/switch-log/<form>_<address with dots turned into dashes>.txt. Each entry
// ends with CR LF, and a CR LF inside an entry becomes two spaces, so one call always adds exactly
// one line.
TEST_F(SwitchFormsTest, LogAppendsOneLinePerEntryToTheFileOfFormAndAddress) {
  Dir.MakeDir("templates");
  AppendSwitchLog("blank1", "192.168.0.10", A("Шаг 1 выполнен"));
  AppendSwitchLog("blank1", "192.168.0.10", A("Шаг 2\r\nподделка"));
  AppendSwitchLog("blank1", "10.0.0.5", "other");
  AppendSwitchLog("Бланк", "10.0.0.5", "utf-8");  // an identifier sent in UTF-8 names the file in Cyrillic
  EXPECT_EQ(Dir.Read("templates/switch-log/blank1_192-168-0-10.txt"), A("Шаг 1 выполнен\r\nШаг 2  подделка\r\n"));
  EXPECT_EQ(Dir.Read("templates/switch-log/blank1_10-0-0-5.txt"), "other\r\n");
  EXPECT_EQ(Dir.Read("templates/switch-log/Бланк_10-0-0-5.txt"), "utf-8\r\n");
}

// Identifiers that contain a separator, are "..", or are empty throw. Without a templates/ folder
// the log refuses as well, and the check below shows that the refusals created nothing.
TEST_F(SwitchFormsTest, LogRefusesIdentifiersThatLeaveTheFolderAndAMissingTemplatesFolder) {
  for (const std::string& form : {std::string("../x"), std::string("a/b"), std::string(".."), std::string(""),
                                  std::string("a\\b")})
    EXPECT_THROW(AppendSwitchLog(form, "1.2.3.4", "x"), EGateError) << form;
  EXPECT_FALSE(Dir.Exists("templates"));
  EXPECT_THROW(AppendSwitchLog("blank1", "1.2.3.4", "x"), EGateError);
}

// Links inside the root lead to a sibling directory outside it. Saves, deletes and log appends
// through them must fail, while reads still follow them.
TEST_F(SwitchFormsTest, WritesNeverGoThroughALinkOutOfTheWebClientDirectory) {
  // A sibling directory outside the root, reached by links placed inside.
  const std::string outside = Dir.Root().substr(0, Dir.Root().size() - 1) + "-outside";
  std::filesystem::create_directories(outside + "/forms");
  std::filesystem::create_directories(outside + "/logs");
  std::filesystem::create_directories(outside + "/templates");
  {
    std::ofstream(outside + "/forms/victim.txt") << "MESSAGE keep\r\n";
    std::ofstream(outside + "/target.txt") << "keep";
  }
  Dir.MakeDir("templates/switch");
  std::filesystem::create_directory_symlink(outside + "/forms", Dir.Root() + "templates/switch/away");
  std::filesystem::create_directory_symlink(outside + "/logs", Dir.Root() + "templates/switch-log");
  // Reads still follow the link: an administrator placed it.
  EXPECT_NE(ReadSwitchForm(Dir.AnsiPath("templates/switch/away/victim.txt")).find("keep"), std::string::npos);

  const std::string content = "{\"steps\":[{\"cmd\":\"MESSAGE\",\"msg\":\"evil\"}]}";
  // A save onto an existing file behind the link, a save that would create folders behind it, and
  // a save using another letter case of the link's name are all refused.
  EXPECT_EQ(ErrorOf([&] { SaveSwitchForm("away", "victim", "", content); }), kWriteError);
  EXPECT_EQ(ErrorOf([&] { SaveSwitchForm("away/new/deeper", "f", "", content); }), kWriteError);
  EXPECT_EQ(ErrorOf([&] { SaveSwitchForm("AWAY", "f", "", content); }), kWriteError);  // any letter case
  EXPECT_EQ(ErrorOf([&] { DeleteSwitchForm("away", "victim"); }), kNotFound);
  EXPECT_EQ(ErrorOf([] { AppendSwitchLog("blank", "1.2.3.4", "x"); }), kWriteError);
  // The victim file still exists, no "new" folder appeared, and the outside logs folder stayed
  // empty.
  EXPECT_TRUE(std::filesystem::exists(outside + "/forms/victim.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside + "/forms/new"));
  EXPECT_TRUE(std::filesystem::is_empty(outside + "/logs"));

  // A log file that is itself a link is not written through either.
  std::filesystem::remove(Dir.Root() + "templates/switch-log");
  Dir.MakeDir("templates/switch-log");
  std::filesystem::create_symlink(outside + "/target.txt", Dir.Root() + "templates/switch-log/blank_1-2-3-4.txt");
  EXPECT_EQ(ErrorOf([] { AppendSwitchLog("blank", "1.2.3.4", "x"); }), kWriteError);
  std::ifstream target(outside + "/target.txt");
  // The link's target keeps its original text, so nothing was appended through it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");

  // Links that stay inside are fine.
  Dir.MakeDir("templates/switch/real");
  std::filesystem::create_directory_symlink(Dir.Root() + "templates/switch/real",
                                            Dir.Root() + "templates/switch/alias");
  SaveSwitchForm("alias", "f", "", content);
  EXPECT_EQ(Dir.List("templates/switch/real"), std::vector<std::string>{"f.txt"});
  // The fixture's destructor removes only the root, so the sibling is removed here.
  std::filesystem::remove_all(outside);
}

// There are three bounds: one entry of at most kMaxSwitchLogLine bytes, one file of at most
// kMaxSwitchLogFileBytes, and the whole folder of at most kMaxSwitchLogFolderBytes. Each refusal
// writes nothing.
TEST_F(SwitchFormsTest, TheLogIsBoundedAndNothingWrittenIsLost) {
  Dir.MakeDir("templates");
  const std::string longest(kMaxSwitchLogLine, 'a');
  AppendSwitchLog("blank", "1.2.3.4", longest);
  // One byte over the line limit is refused, and the file keeps only the first entry.
  EXPECT_EQ(ErrorOf([&] { AppendSwitchLog("blank", "1.2.3.4", longest + "b"); }),
            A("Запись лога бланка переключений длиннее 4 КБ"));
  EXPECT_EQ(Dir.Read("templates/switch-log/blank_1-2-3-4.txt"), longest + "\r\n");

  // A file just below its limit: the entry that would cross it is refused.
  const std::string full = Dir.Root() + "templates/switch-log/full_1-2-3-4.txt";
  {
    std::ofstream grow(full, std::ios::binary);
    grow << std::string(kMaxSwitchLogFileBytes - 5, 'x');
  }
  AppendSwitchLog("full", "1.2.3.4", "abc");  // 5 bytes with CR LF: exactly full
  // Even an empty entry adds CR LF, two bytes, which would cross the limit, so it is refused and
  // the size stays exactly at the limit.
  EXPECT_EQ(ErrorOf([] { AppendSwitchLog("full", "1.2.3.4", ""); }),
            A("Лог бланка переключений достиг предельного размера 16 МБ"));
  EXPECT_EQ(std::filesystem::file_size(full), kMaxSwitchLogFileBytes);

  // The folder as a whole: here made full by a large file beside the logs.
  std::filesystem::resize_file(full, kMaxSwitchLogFolderBytes);  // sparse: no disk used
  EXPECT_EQ(ErrorOf([] { AppendSwitchLog("blank", "1.2.3.4", "more"); }),
            A("Папка логов бланков переключений заполнена"));
  EXPECT_EQ(Dir.Read("templates/switch-log/blank_1-2-3-4.txt"), longest + "\r\n");
}

// With kMaxSwitchLogFiles logs present, starting a new log is refused while appends to an existing
// one still work.
TEST_F(SwitchFormsTest, TheLogFolderHoldsABoundedNumberOfFiles) {
  Dir.MakeDir("templates/switch-log");
  for (std::size_t i = 0; i < kMaxSwitchLogFiles; ++i)
    std::ofstream(Dir.Root() + "templates/switch-log/f" + std::to_string(i) + "_1-2-3-4.txt") << "x\r\n";
  EXPECT_EQ(ErrorOf([] { AppendSwitchLog("new", "1.2.3.4", "x"); }), A("Папка логов бланков переключений заполнена"));
  AppendSwitchLog("f0", "1.2.3.4", "y");  // an existing log still grows
  EXPECT_EQ(Dir.Read("templates/switch-log/f0_1-2-3-4.txt"), "x\r\ny\r\n");
}

// The entry of writer t, line i: lengths differ from line to line.
std::string LogEntry(int t, int i) {
  std::string entry = "t";
  entry += std::to_string(t);
  entry += " i";
  entry += std::to_string(i);
  entry += " ";
  entry.append(static_cast<std::size_t>(i % 97) * 10, 'x');
  return entry;
}

// Eight threads each append 250 entries to one file. Afterwards every line must end with CR LF,
// and all 2000 distinct entries must be present.
TEST_F(SwitchFormsTest, ConcurrentLogWritersNeverSplitALine) {
  Dir.MakeDir("templates");
  constexpr int kThreads = 8, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        AppendSwitchLog("blank", "10.0.0.1", LogEntry(t, i));
    });
  for (std::thread& thread : threads) thread.join();

  std::string text = Dir.Read("templates/switch-log/blank_10-0-0-1.txt");
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // The text must end with CR LF; a trailing fragment fails here.
    ASSERT_NE(end, std::string::npos);
    seen.insert(text.substr(start, end - start));
    start = end + 2;
  }
  // Entries are unique, so a count of 2000 means none was lost or merged, and the loop below
  // checks each one by content.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      ASSERT_TRUE(seen.count(LogEntry(t, i))) << t << " " << i;
}

}  // namespace
}  // namespace zarn::test
