// The users of auth.txt: line parsing, loading with its console lines, the
// digest, and the check of credentials.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/HttpCodec.h"
#include "http/UAuth.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/Sha256.h"
#include "tests/http/HttpTestKit.h"

namespace zarn {
namespace {

using test::TLogCapture;
using test::TTempDir;

std::string Line(const std::string& name, const std::string& rights, const std::string& salt,
                 const std::string& password) {
  return name + "|" + rights + "|" + salt + "|" + UserDigest(password, salt);
}

TEST(AuthDigest, IsSha256OfPasswordSaltAndSeal) {
  EXPECT_EQ(UserDigest("secret", "salt"), Sha256Hex("secretsalt*#~Lock-Seal~#*"));
  EXPECT_EQ(UserDigest("", ""), Sha256Hex("*#~Lock-Seal~#*"));
  EXPECT_EQ(UserDigest("secret", "salt").size(), 64u);
}

TEST(AuthLines, ParseByTheFieldRules) {
  struct TCase {
    std::string Line;
    bool Valid;
    std::string Name = "";
    uint16_t Rights = 0;
    std::string Salt = "";
    std::string Digest = "";
  };
  const std::string digest(64, 'a');
  const std::vector<TCase> cases = {
      {"Ivan|17|s1|" + digest, true, "ivan", 17, "s1", digest},
      {"u|+3|s|d", true, "u", 3, "s", "d"},
      {"u|-1|s|d", true, "u", 0xFFFF, "s", "d"},
      {"u|256|s|d", true, "u", 256, "s", "d"},
      {"u|70000|s|d", true, "u", 70000 & 0xFFFF, "s", "d"},
      {"u|1|0123456789abcdefgh|" + digest + "tail", true, "u", 1, "0123456789abcd", digest},
      {"u|1|s|d|with|bars", true, "u", 1, "s", "d|with|bars"},  // the digest is the rest of the line
      {"||1|s|d", true, "|", 1, "s", "d"},                       // a field's first character is always taken
      {"u|1||s|d", true, "u", 1, "|s", "d"},
      {"u|1|s", false},                                          // three fields
      {"u|1|s|", false},                                         // empty digest
      {"u|x1|s|d", false},                                       // rights not a number
      {"u|0x10|s|d", false},                                     // no hexadecimal
      {"u| 1|s|d", false},
      {"u||s|d", false},                                         // rights field "|s"
      {"u|1", false},
      {"u", false},
      {"u|99999999999|s|d", false},                              // beyond 32 bits
  };
  for (const TCase& c : cases) {
    std::optional<TUserEntry> entry = ParseUserLine(c.Line);
    ASSERT_EQ(entry.has_value(), c.Valid) << c.Line;
    if (!entry) continue;
    EXPECT_EQ(entry->Name, c.Name) << c.Line;
    EXPECT_EQ(entry->Rights, c.Rights) << c.Line;
    EXPECT_EQ(entry->Salt, c.Salt) << c.Line;
    EXPECT_EQ(entry->Digest, c.Digest) << c.Line;
  }
}

TEST(AuthLines, FormatIsTheInverseOfParse) {
  std::optional<TUserEntry> entry = ParseUserLine("Operator|19|abc|" + std::string(64, 'f'));
  ASSERT_TRUE(entry);
  EXPECT_EQ(FormatUserLine(*entry), "Operator|19|abc|" + std::string(64, 'f'));
}

TEST(AuthTable, ReportsBadLinesAndKeepsTheOthers) {
  TLogCapture log;
  TUserTable table;
  table.LoadUserLines({"good|1|s|" + UserDigest("p", "s"), "", "bad|1|s", "worse|one|s|d", "Also|16|t|d"});
  ASSERT_EQ(table.Entries().size(), 2u);
  EXPECT_TRUE(table.Enabled());
  EXPECT_EQ(table.Entries()[1].Name, "also");
  EXPECT_TRUE(log.Contains("Файл auth.txt найден, допускаются только следующие пользователи:"));
  EXPECT_TRUE(log.Contains("Некорректная строка в файле auth.txt: bad|1|s"));
  EXPECT_TRUE(log.Contains("Некорректная строка в файле auth.txt: worse|one|s|d"));
  EXPECT_TRUE(log.Contains("- good"));
  EXPECT_TRUE(log.Contains("- Also"));  // the name as written in the file
}

TEST(AuthTable, KeepsTheFirst64UsersAndStopsReading) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 65; ++i) lines.push_back(Line("user" + std::to_string(i), "1", "s", "p"));
  lines.push_back("broken line after the limit");
  TLogCapture log;
  TUserTable table;
  table.LoadUserLines(lines);
  EXPECT_EQ(table.Entries().size(), 64u);
  EXPECT_EQ(table.Entries().back().Name, "user64");
  EXPECT_EQ(log.Count("Слишком много пользователей, допущены только первые 64"), 1);
  EXPECT_FALSE(log.Contains("- user65"));
  EXPECT_FALSE(log.Contains("broken line after the limit"));  // reading stopped
  EXPECT_EQ(table.AuthorizeUser("user65", "p").Rights, 0);
  EXPECT_EQ(table.AuthorizeUser("user64", "p").Rights, 1);
}

TEST(AuthTable, FileMissingEmptyOrUnreadable) {
  TTempDir dir;
  {
    TLogCapture log;
    TUserTable table;
    table.LoadUsers(dir.Path() + "/auth.txt");
    EXPECT_FALSE(table.Enabled());
    EXPECT_TRUE(log.Contains("Файл \"auth.txt\" не найден, все запросы доступны без авторизации"));
  }
  // A file that admits nobody stops the start, naming the file and each
  // refused line: it never leaves the gateway open.
  struct TBroken {
    const char* Name;
    std::string Text;
    std::vector<std::string> Refused;
  } broken[] = {
      {"empty", "", {}},
      {"blank", "\r\n\r\n", {}},
      {"rights not a number", "admin:19:abc\n", {"admin:19:abc"}},
      {"all invalid", "a|b\nc|1|s\n|x\n", {"a|b", "c|1|s"}},
  };
  for (const TBroken& c : broken) {
    TLogCapture log;
    TUserTable table;
    std::string path = dir.Write(std::string(c.Name) + "/auth.txt", c.Text);
    EXPECT_THROW(table.LoadUsers(path), EGateError) << c.Name;
    EXPECT_FALSE(table.Enabled()) << c.Name;
    EXPECT_TRUE(log.Contains("Файл " + path + " не содержит ни одного корректного пользователя")) << c.Name;
    for (const std::string& line : c.Refused)
      EXPECT_TRUE(log.Contains("Некорректная строка в файле auth.txt: " + line)) << c.Name << ": " << line;
  }
  {
    // CR LF line ends are read like LF.
    TUserTable table;
    table.LoadUsers(dir.Write("crlf/auth.txt", Line("a", "1", "s", "p") + "\r\n\r\n" + Line("b", "2", "s", "q") + "\r\n"));
    ASSERT_EQ(table.Entries().size(), 2u);
    EXPECT_EQ(table.AuthorizeUser("b", "q").Rights, 2);
  }
  {
    // A file that is there but cannot be read must not open the gateway to
    // everyone: loading fails.
    TUserTable table;
    std::string directory = dir.MakeDir("dir/auth.txt");
    EXPECT_THROW(table.LoadUsers(directory), EGateError);
  }
  if (geteuid() != 0) {
    std::string path = dir.Write("locked/auth.txt", Line("a", "1", "s", "p"));
    chmod(path.c_str(), 0);
    TUserTable table;
    EXPECT_THROW(table.LoadUsers(path), EGateError);
  }
}

TEST(AuthCheck, MatchesNamesByAsciiCaseAndDigestsExactly) {
  const std::string cyrillic = "Пётр"_w;
  const std::string cyrillicLower = "пётр"_w;
  std::string upperDigestLine = "upper|1|s|" + AsciiUpperText(UserDigest("p", "s"));
  TUserTable table;
  table.LoadUserLines({
      Line("Admin", "16", "salt1", "adminpw"),
      Line("dup", "1", "s1", "first"),
      Line("dup", "3", "s2", "second"),
      Line("twice", "1", "s1", "same"),
      Line("twice", "17", "s2", "same"),
      Line("zero", "0", "s", "p"),
      Line("big", "256", "s", "p"),
      Line("signed", "-1", "s", "p"),
      Line(cyrillic, "1", "s", "p"),
      upperDigestLine,
  });

  struct TCase {
    std::string User;
    std::string Password;
    uint8_t Rights;
  };
  const std::vector<TCase> cases = {
      {"Admin", "adminpw", 16},
      {"ADMIN", "adminpw", 16},  // A-Z without regard to case
      {"admin", "wrong", 0},
      {"admin", "", 0},
      {"", "", 0},
      {"dup", "first", 1},       // either password works
      {"dup", "second", 3},
      {"twice", "same", 17},     // both match: the later line wins
      {"zero", "p", 0},          // rights 0 can never pass
      {"big", "p", 0},           // nor 256 (low 8 bits 0)
      {"signed", "p", 0xFF},
      {cyrillic, "p", 1},
      {cyrillicLower, "p", 0},   // Cyrillic letters must match exactly
      {"upper", "p", 0},         // an upper-case digest never matches
  };
  for (const TCase& c : cases) {
    TAuthorization result = table.AuthorizeUser(c.User, c.Password);
    EXPECT_EQ(result.Rights, c.Rights) << c.User << " / " << c.Password;
    EXPECT_EQ(result.UserName, c.Rights ? c.User : "") << c.User;  // the name as the client sent it
  }
  // Matched tells a right password without rights from a wrong one.
  EXPECT_TRUE(table.AuthorizeUser("zero", "p").Matched);
  EXPECT_FALSE(table.AuthorizeUser("zero", "q").Matched);
  EXPECT_FALSE(table.AuthorizeUser("nobody", "p").Matched);
}

TEST(AuthCheck, PasswordsBeyond256BytesAreRefusedEvenWhenRight) {
  const std::string longest(kMaxPasswordBytes, 'x');
  const std::string tooLong(kMaxPasswordBytes + 1, 'x');
  TUserTable table;
  table.LoadUserLines({Line("a", "1", "s", longest), Line("b", "1", "s", tooLong)});
  EXPECT_EQ(table.AuthorizeUser("a", longest).Rights, 1);
  EXPECT_FALSE(table.AuthorizeUser("b", tooLong).Matched);
}

TEST(AuthCheck, CredentialsInUtf8AreReadAsWindows1251) {
  EXPECT_EQ(CredentialToAnsi("plain"), "plain");
  EXPECT_EQ(CredentialToAnsi("Пётр"), std::string("Пётр"_w));  // the source text is UTF-8
  const std::string ansi = "Пётр"_w;
  EXPECT_EQ(CredentialToAnsi(ansi), ansi);  // not UTF-8: taken as it is
}

}  // namespace
}  // namespace zarn
