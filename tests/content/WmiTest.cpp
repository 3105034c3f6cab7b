// The WMI agent runner with small shell scripts as agents: large outputs,
// no output, an agent that never ends, arguments with blanks, concurrent
// requests, and where the agent is looked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "content/UWmi.h"
#include "support/CodePage.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

class WmiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zarn-wmi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    SetWmiAgentPath("");
    SetWmiTimeLimit(0);
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  // Writes an executable shell script and makes it the agent.
  std::string Agent(const std::string& name, const std::string& body, bool use = true) {
    std::string path = Dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    if (use) SetWmiAgentPath(path);
    return path;
  }
  static double SecondsOf(const std::function<void()>& call) {
    auto start = TClock::now();
    call();
    return std::chrono::duration<double>(TClock::now() - start).count();
  }
  std::string Dir;
};

TEST_F(WmiTest, OutputOfManyBuffersComesBackWholeAndConverted) {
  // 2999 letters and the OEM byte 0x8E (Cyrillic capital O), 3000 bytes.
  Agent("big", "head -c 2999 /dev/zero | tr '\\000' 'x'\nprintf '\\216'");
  std::string expected = std::string(2999, 'x') + "\xCE";  // the same letter in Windows-1251
  EXPECT_EQ(RunWmiAgent("os"), expected);

  // An exact multiple of the read size, and more than a pipe holds.
  for (std::size_t size : {4800u, 300000u}) {
    Agent("sized", "head -c " + std::to_string(size) + " /dev/zero | tr '\\000' 'y'");
    std::string output;
    EXPECT_LT(SecondsOf([&] { output = RunWmiAgent("os"); }), 5.0) << size;
    EXPECT_EQ(output, std::string(size, 'y'));
  }
}

TEST_F(WmiTest, AgentWithoutOutputGivesEmptyReplyAtOnce) {
  Agent("silent", "exit 3");
  std::string output = "x";
  EXPECT_LT(SecondsOf([&] { output = RunWmiAgent("os"); }), 2.0);
  EXPECT_EQ(output, "");
}

TEST_F(WmiTest, AgentPastTheTimeLimitIsKilledAndWhatItWroteIsTheReply) {
  SetWmiTimeLimit(500);
  // It keeps the pipe open in a child of its own, too.
  Agent("endless", "printf partial\nsleep 30 &\nwhile :; do sleep 1; done");
  std::string output;
  double seconds = SecondsOf([&] { output = RunWmiAgent("os"); });
  EXPECT_EQ(output, "partial");
  EXPECT_GE(seconds, 0.4);
  EXPECT_LT(seconds, 3.0);

  // An agent that closes its output but does not end is stopped the same way.
  Agent("lingering", "printf done\nexec >&-\nsleep 30");
  seconds = SecondsOf([&] { output = RunWmiAgent("os"); });
  EXPECT_EQ(output, "done");
  EXPECT_LT(seconds, 3.0);
}

TEST_F(WmiTest, ArgumentTextIsOneArgumentWithItsBlanks) {
  Agent("echo", "printf '%s|%s' \"$#\" \"$1\"");
  EXPECT_EQ(RunWmiAgent("os  cpu memory"), "1|os  cpu memory");
}

TEST_F(WmiTest, MissingAgentGivesEmptyReply) {
  SetWmiAgentPath(Dir + "/none");
  EXPECT_EQ(RunWmiAgent("os"), "");
}

TEST_F(WmiTest, ConcurrentRequestsEachGetTheirOwnOutput) {
  Agent("echo", "sleep 0.2\nprintf '%s' \"$1\"");
  std::vector<std::string> outputs(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    threads.emplace_back([&outputs, i] { outputs[i] = RunWmiAgent("request " + std::to_string(i)); });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "request " + std::to_string(i));
}

TEST_F(WmiTest, AgentIsLookedForOnThePathWhenNotBesideTheProgram) {
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  std::string ownDir = fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path().string();
  ASSERT_FALSE(fs::exists(ownDir + "/" + kWmiAgentName));

  std::string onPath = Agent(kWmiAgentName, "printf path", false);
  std::string savedPath = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (Dir + ":" + savedPath).c_str(), 1);
  EXPECT_EQ(FindWmiAgent(), onPath);
  EXPECT_EQ(RunWmiAgent("x"), "path");

  // Beside the program comes first.
  std::string beside = ownDir + "/" + kWmiAgentName;
  fs::copy_file(onPath, beside);
  std::ofstream(beside) << "#!/bin/sh\nprintf beside\n";
  ::chmod(beside.c_str(), 0755);
  EXPECT_EQ(FindWmiAgent(), beside);
  EXPECT_EQ(RunWmiAgent("x"), "beside");
  fs::remove(beside);
  ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace zarn::test
