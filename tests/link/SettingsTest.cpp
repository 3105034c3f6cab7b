// The command line: options read through the formatted scanner, with every
// consequence of that (case, prefixes, partial numbers, later wins, the
// nine-argument limit) and the trailing delimiter of the directories.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "link/Settings.h"
#include "support/CodePage.h"

namespace zarn {
namespace {

void Parse(std::vector<std::string> args) {
  // argv[0] is a program path, as in a real command line, so the options start at index 1.
  args.insert(args.begin(), "/usr/bin/zarn-gate");
  std::vector<char*> argv;
  // argv points into the strings of args, which is the function's own copy and lives until the
  // parse is done.
  for (std::string& a : args) argv.push_back(a.data());
  // Defaults are restored before every parse, so settings from an earlier case do not carry over.
  LoadDefaults();
  ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(Settings, Defaults) {
  Parse({});
  EXPECT_EQ(GateSettings.ServerName, ".");
  EXPECT_EQ(GateSettings.PipeName, "TMS");
  EXPECT_EQ(GateSettings.HttpPort, 88);
  EXPECT_EQ(GateSettings.FtpPort, 0);
  EXPECT_EQ(GateSettings.MaxThreads, 10);
  EXPECT_EQ(GateSettings.CommandKey, 0);
  EXPECT_EQ(GateSettings.WebClientDir, "");
  EXPECT_EQ(GateSettings.WebAdminDir, "");
  // Only the program name was counted.
  EXPECT_EQ(ArgCount, 1);
}

// One row of the table: the arguments after the program name, and every setting expected once they
// are parsed.
struct TOptionCase {
  std::vector<std::string> Args;
  std::string Server, Pipe;
  int HttpPort, Threads, CommandKey;
  std::string WebClient, WebAdmin;
};

TEST(Settings, OptionsTable) {
  // Partial numbers: "8080x" keeps 8080, while "x" yields no number and leaves 88. The directory
  // options keep their blanks, unlike the server name. They gain one trailing '/' unless they
  // already end in one, and an empty directory stays empty.
  const TOptionCase cases[] = {
      {{"/server=host", "/pipe=P1"}, "host", "P1", 88, 10, 0, "", ""},
      {{"/Server=host"}, ".", "TMS", 88, 10, 0, "", ""},               // case-sensitive
      {{"x/server=host"}, ".", "TMS", 88, 10, 0, "", ""},              // must start the argument
      {{"/server=  spaced name"}, "spaced", "TMS", 88, 10, 0, "", ""},  // %s stops at a blank
      {{"/httpport=8080x"}, ".", "TMS", 8080, 10, 0, "", ""},
      {{"/httpport=x"}, ".", "TMS", 88, 10, 0, "", ""},
      {{"/httpport=-3"}, ".", "TMS", -3, 10, 0, "", ""},
      {{"/threads=1", "/threads=7"}, ".", "TMS", 88, 7, 0, "", ""},  // the later wins
      {{"/commandkey=-5"}, ".", "TMS", 88, 10, -5, "", ""},
      {{"/webclient=/srv/web client"}, ".", "TMS", 88, 10, 0, "/srv/web client/", ""},
      {{"/webclient=/srv/web/", "/webadmin=/srv/adm"}, ".", "TMS", 88, 10, 0, "/srv/web/", "/srv/adm/"},
      {{"/webclient="}, ".", "TMS", 88, 10, 0, "", ""},
      {{"/pipe="}, ".", "TMS", 88, 10, 0, "", ""},  // nothing to read: unchanged
  };
  for (const TOptionCase& c : cases) {
    Parse(c.Args);
    // The first argument labels a failing case.
    std::string label = c.Args[0];
    EXPECT_EQ(GateSettings.ServerName, c.Server) << label;
    EXPECT_EQ(GateSettings.PipeName, c.Pipe) << label;
    EXPECT_EQ(GateSettings.HttpPort, c.HttpPort) << label;
    EXPECT_EQ(GateSettings.MaxThreads, c.Threads) << label;
    EXPECT_EQ(GateSettings.CommandKey, c.CommandKey) << label;
    EXPECT_EQ(GateSettings.WebClientDir, c.WebClient) << label;
    EXPECT_EQ(GateSettings.WebAdminDir, c.WebAdmin) << label;
  }
}

TEST(Settings, BindAddressAndHelp) {
  Parse({});
  EXPECT_EQ(GateSettings.BindAddress, "") << "all addresses by default";
  Parse({"/bind=127.0.0.1"});
  EXPECT_EQ(GateSettings.BindAddress, "127.0.0.1");
  // An empty /bind= reads nothing, so the earlier address stays.
  Parse({"/bind=::1", "/bind="});
  EXPECT_EQ(GateSettings.BindAddress, "::1") << "nothing to read: unchanged";

  // Only the exact texts --help and -h mean help, in any position. /help, --helpme and the
  // upper-case -H do not.
  const std::pair<std::vector<std::string>, bool> helpCases[] = {
      {{"--help"}, true}, {{"/httpport=1", "-h"}, true}, {{"/help"}, false},
      {{"--helpme"}, false}, {{"-H"}, false}, {{}, false},
  };
  // Builds argv the same way Parse does, but calls HelpRequested directly, without defaults or
  // parsing.
  for (const auto& [args, wanted] : helpCases) {
    std::vector<std::string> all = args;
    all.insert(all.begin(), "zarn-gate");
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    EXPECT_EQ(HelpRequested(static_cast<int>(argv.size()), argv.data()), wanted) << (args.empty() ? "" : args.back());
  }
}

TEST(Settings, CommandLineTextsBecomeWindows1251) {
  // The first text is UTF-8 and is converted; the two bytes of the second are not valid UTF-8 and
  // pass through unchanged, with '/' still appended.
  Parse({"/webclient=/srv/веб клиент", "/webadmin=/srv/\xff\xfe"});
  EXPECT_EQ(GateSettings.WebClientDir, std::string("/srv/веб клиент/"_w));
  EXPECT_EQ(GateSettings.WebAdminDir, "/srv/\xff\xfe/");  // not UTF-8: kept as it came
}

TEST(Settings, OnlyTheFirstNineArgumentsAreRead) {
  // The program name plus nine options make the first ten entries; the port and thread options
  // come after them.
  std::vector<std::string> args(9, "/ignored");
  args.push_back("/httpport=1");  // tenth argument
  args.push_back("/threads=2");   // eleventh
  Parse(args);
  // ArgCount covers the program name and the nine arguments read, not all twelve entries given.
  EXPECT_EQ(ArgCount, 10);
  EXPECT_EQ(GateSettings.HttpPort, 88);
  EXPECT_EQ(GateSettings.MaxThreads, 10);
  EXPECT_STREQ(ArgList[0], "/usr/bin/zarn-gate");
  // ArgList keeps the texts as read: index 0 is the program path and index 9 is the ninth
  // argument.
  EXPECT_STREQ(ArgList[9], "/ignored");
}

}  // namespace
}  // namespace zarn
