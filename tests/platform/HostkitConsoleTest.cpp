// Console lines of the host services: the formatter, the level threshold,
// UTF-8 output, journal priorities and whole lines under concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostkit/HkInternal.h"
#include "support/CodePage.h"

using namespace zarn;

namespace {

// "YYYY-MM-DD hh:mm:ss.mmm " followed by the level word and a blank.
bool HasStampAndLevel(const std::string& line) {
  // Each 'd' stands for one digit, and every other character must match exactly: 24 characters in
  // all.
  const std::string pattern = "dddd-dd-dd dd:dd:dd.ddd ";
  // The stamp plus the six characters of the padded level word means at least 30 characters.
  if (line.size() < pattern.size() + 6) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (pattern[i] == 'd' ? !digit : line[i] != pattern[i]) return false;
  }
  const std::string level = line.substr(pattern.size(), 6);
  // Level words are padded to six characters, so INFO carries two blanks.
  return level == "DEBUG " || level == "INFO  " || level == "ERROR ";
}

struct FormatCase {
  const char* Name;
  const char* Format;  // UTF-8 source text, narrowed before the call
  std::vector<HkValue> Values;
  std::string Expected;  // UTF-8
};

// Converts UTF-8 into the narrow code page that the formatter's texts use.
std::string Narrow(const std::string& utf8) { return Utf8ToAnsi(utf8); }

TEST(HostkitFormat, ExpandsConversionsWithFiveValues) {
  // Conversions take values in order. A null text pointer prints nothing, while no value at all
  // prints (null), and %d of a text prints 0. %% prints one percent sign. Conversions other than
  // %d and %s, %5d included, stay as written and use no value, and a lone % at the end stays.
  const std::vector<FormatCase> cases = {
      {"request line", "[#%d] ЗАПРОС %s", {HkValue(12), HkValue("{\"q\":1}")}, "[#12] ЗАПРОС {\"q\":1}"},
      {"five values", "%d %s %d %s %d", {1, "два", 3, "четыре", 5}, "1 два 3 четыре 5"},
      {"sixth conversion gets nothing", "%d %d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5 0"},
      {"absent text", "<%s>", {}, "<(null)>"},
      {"null text pointer", "<%s>", {HkValue(static_cast<const char*>(nullptr))}, "<>"},
      {"integer where text is wanted", "<%s>", {HkValue(42)}, "<42>"},
      {"text where integer is wanted", "<%d>", {HkValue("x")}, "<0>"},
      {"percent", "100%% done", {HkValue(1)}, "100% done"},
      {"unknown conversions stay and take no value", "%x %5d %u %d", {HkValue(9)}, "%x %5d %u 9"},
      {"lone percent at end", "50%", {}, "50%"},
      {"negative extreme", "%d", {HkValue(static_cast<int>(-2147483647 - 1))}, "-2147483648"},
  };
  for (const FormatCase& c : cases) {
    // Slots past a case's values keep their default, and the cases with fewer values test exactly
    // that.
    HkValue values[5];
    for (std::size_t i = 0; i < c.Values.size() && i < 5; ++i) values[i] = c.Values[i];
    // Texts given as UTF-8 literals are narrowed like every text of the system.
    std::vector<std::string> narrowed;
    // Reserving five keeps the strings from moving, so the pointers already stored in values stay
    // valid while more strings are added.
    narrowed.reserve(5);
    for (HkValue& value : values)
      if (value.Text != nullptr) {
        narrowed.push_back(Narrow(value.Text));
        value.Text = narrowed.back().c_str();
      }
    const std::string format = Narrow(c.Format);
    // The output comes back narrow and is widened to UTF-8 for the comparison.
    EXPECT_EQ(AnsiToUtf8(HkFormat(format.c_str(), values)), c.Expected) << c.Name;
  }
}

// Collects what the console functions write, through a temporary file set as
// the log target.
class ConsoleCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the Xs with a unique name and opens the file.
    char name[] = "/tmp/zarn-console-XXXXXX";
    Fd = mkstemp(name);
    ASSERT_GE(Fd, 0);
    Path = name;
    // Both variables change the output, so each test starts without them.
    unsetenv("JOURNAL_STREAM");
    unsetenv("ZARN_LOG_LEVEL");
  }
  void TearDown() override {
    // Points logging back at standard output before the file is closed and removed.
    HkSetLogTarget(1);
    close(Fd);
    unlink(Path.c_str());
    unsetenv("JOURNAL_STREAM");
    unsetenv("ZARN_LOG_LEVEL");
  }
  // Sends the console functions' lines to the temporary file.
  void Target() { HkSetLogTarget(Fd); }
  std::vector<std::string> Lines() const {
    std::ifstream in(Path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string All() const {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int Fd = -1;
  std::string Path;
};

TEST_F(ConsoleCapture, WritesStampedUtf8Lines) {
  Target();
  const std::string format = Narrow("[#%d] Ответ отправлен %s\n");
  const std::string text = Narrow("кВ\r\nвторая строка");
  // Every call passes five value slots, and the unused ones are 0.
  d_printf(format.c_str(), 7, text.c_str(), 0, 0, 0);
  m_printf(Narrow("Шлюз запущен\n").c_str(), 0, 0, 0, 0, 0);
  e_printf(Narrow("Нет связи с сервером\n").c_str(), 0, 0, 0, 0, 0);

  const auto lines = Lines();
  // The CR LF inside the text becomes two blanks, so the line stays whole.
  ASSERT_EQ(lines.size(), 3u) << "embedded line breaks must not split a line: " << All();
  for (const std::string& line : lines) EXPECT_TRUE(HasStampAndLevel(line)) << line;
  EXPECT_NE(lines[0].find("DEBUG [#7] Ответ отправлен кВ  вторая строка"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("INFO  Шлюз запущен"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("ERROR Нет связи с сервером"), std::string::npos) << lines[2];
  // The file ends with a line break.
  EXPECT_EQ(All().back(), '\n');
}

TEST_F(ConsoleCapture, ThresholdHidesLowerLevels) {
  struct Case {
    const char* Setting;  // nullptr: unset
    std::vector<std::string> Shown;
  };
  // An empty setting acts like no setting at all. "ERROR" shows that names match regardless of
  // case, and "message" hides debug lines.
  const std::vector<Case> cases = {
      {nullptr, {"DEBUG", "INFO ", "ERROR"}},
      {"debug", {"DEBUG", "INFO ", "ERROR"}},
      {"message", {"INFO ", "ERROR"}},
      {"ERROR", {"ERROR"}},
      {"", {"DEBUG", "INFO ", "ERROR"}},
      // A value that names no level is reported first, and debug stands.
      {"nonsense", {"ERROR", "DEBUG", "INFO ", "ERROR"}},
  };
  for (const Case& c : cases) {
    // Truncating alone would leave the file offset at the old end; the seek brings the next write
    // back to the start.
    ASSERT_EQ(ftruncate(Fd, 0), 0);
    ASSERT_EQ(lseek(Fd, 0, SEEK_SET), 0);
    if (c.Setting)
      setenv("ZARN_LOG_LEVEL", c.Setting, 1);
    else
      unsetenv("ZARN_LOG_LEVEL");
    // The target is set again after the variable changes, in every case.
    Target();
    d_printf("d\n", 0, 0, 0, 0, 0);
    m_printf("m\n", 0, 0, 0, 0, 0);
    e_printf("e\n", 0, 0, 0, 0, 0);
    std::vector<std::string> shown;
    // The level word starts at 24, right after the stamp.
    for (const std::string& line : Lines()) shown.push_back(line.substr(24, 5));
    EXPECT_EQ(shown, c.Shown) << (c.Setting ? c.Setting : "(unset)");
    // Only the nonsense case may begin with the report line.
    const bool reported = Lines().front().find("Неизвестный уровень журнала ZARN_LOG_LEVEL=\"nonsense\"") !=
                          std::string::npos;
    EXPECT_EQ(reported, c.Setting != nullptr && std::string(c.Setting) == "nonsense") << Lines().front();
  }
}

TEST_F(ConsoleCapture, JournalGetsPriorityPrefixes) {
  struct stat info {};
  ASSERT_EQ(fstat(Fd, &info), 0);
  // The journal variable holds a device and an inode joined by ':'; here they are the temporary
  // file's own.
  const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  setenv("JOURNAL_STREAM", stream.c_str(), 1);
  Target();
  e_printf("e\n", 0, 0, 0, 0, 0);
  m_printf("m\n", 0, 0, 0, 0, 0);
  d_printf("d\n", 0, 0, 0, 0, 0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  // Error, info and debug lines get <3>, <5> and <7>, the syslog priorities.
  EXPECT_EQ(lines[0].substr(0, 3), "<3>");
  EXPECT_EQ(lines[1].substr(0, 3), "<5>");
  EXPECT_EQ(lines[2].substr(0, 3), "<7>");

  // Another stream (inode differs): no prefixes.
  setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1)).c_str(), 1);
  ASSERT_EQ(ftruncate(Fd, 0), 0);
  ASSERT_EQ(lseek(Fd, 0, SEEK_SET), 0);
  Target();
  e_printf("e\n", 0, 0, 0, 0, 0);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0][0], '<');
}

TEST_F(ConsoleCapture, LinesOfThreadsNeverInterleave) {
  Target();
  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  // The 300-character padding makes every line long enough that a split write would show up as a
  // broken line.
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The padding has no blanks, so a single %s reads it whole.
      for (int i = 0; i < kLines; ++i) d_printf("thread %d line %d %s\n", t, i, padding.c_str(), 0, 0);
    });
  for (auto& thread : threads) thread.join();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    ASSERT_TRUE(HasStampAndLevel(line)) << line;
    int thread = -1, number = -1;
    char tail[400] = {};
    // The message starts at 30: the 24-character stamp plus the six-character level word.
    ASSERT_EQ(std::sscanf(line.c_str() + 30, "thread %d line %d %399s", &thread, &number, tail), 3) << line;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    // Each thread's numbers must appear in rising order, from 0 to 399.
    EXPECT_EQ(number, next[thread]++) << "lines of one thread stay in order";
    ASSERT_EQ(std::string(tail), padding) << line;
  }
}

TEST(HostkitEvents, ManualResetEventsWaitAndStaySignalled) {
  HkEventHandle event = HkCreateEvent();
  // Nothing has signalled the event yet, so a short wait times out.
  EXPECT_FALSE(HkWaitEvent(event, 20));
  std::thread signaller([&] { HkSignalEvent(event); });
  EXPECT_TRUE(HkWaitEvent(event, 5000));
  signaller.join();
  EXPECT_TRUE(HkWaitEvent(event, 0)) << "manual reset: stays signalled";
  HkResetEvent(event);
  EXPECT_FALSE(HkWaitEvent(event, 0));
  // A null handle neither waits nor signals.
  EXPECT_FALSE(HkWaitEvent(nullptr, 0));
  EXPECT_FALSE(HkSignalEvent(nullptr));
  HkDestroyEvent(event);
}

}  // namespace
