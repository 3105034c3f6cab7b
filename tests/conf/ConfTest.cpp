// Configuration transfer: the export through the host services (a stand-in
// saver and the real one), concurrent exports, and the refused import.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "conf/UConf.h"
#include "link/Settings.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a failed export shows up as a content
// mismatch.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs each test in a fresh current directory, where exports are written.
class ConfTest : public ::testing::Test {
 protected:
  // mkdtemp makes a unique directory. The previous working directory is saved first so that
  // TearDown can return to it before removing the temporary one.
  void SetUp() override {
    Saved = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "zarn-conf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    fs::current_path(Dir);
  }
  void TearDown() override {
    // Clearing the saver makes later tests use the real host services again. The environment
    // variable set by the real-host test is also removed.
    SetMachineConfigSaver(nullptr);
    fs::current_path(Saved);
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
    ::unsetenv("ZARN_CONF_DIR");
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir)) names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path Saved;
  std::string Dir;
};

TEST_F(ConfTest, FailedExportGivesTheMessageWithTheLibraryText) {
  SetMachineConfigSaver([](int32_t, const char*, const char* fileName, char* errorText, int32_t size) {
    std::ofstream(fileName) << "partial";
    std::snprintf(errorText, static_cast<std::size_t>(size), "%s", "нет доступа"_w);
    return 0;
  });
  try {
    ExportConfiguration();
    FAIL() << "no error";
  } catch (const EGateError& error) {
    EXPECT_EQ(std::string(error.what()), std::string("Ошибка при экспорте конфигурации нет доступа"_w));
  }
  EXPECT_TRUE(Files().empty());  // nothing left behind
}

TEST_F(ConfTest, ExportCallsTheHostWithModeServerAndBuffer) {
  GateSettings.ServerName = "tms-host";
  // These are static so the captureless lambda can reach them.
  static std::string seenServer;
  static int seenMode = 0, seenSize = 0;
  SetMachineConfigSaver([](int32_t mode, const char* server, const char* fileName, char*, int32_t size) {
    seenMode = mode;
    seenServer = server;
    seenSize = size;
    std::ofstream(fileName) << "archive";
    return 1;
  });
  std::string name = ExportConfiguration();
  EXPECT_NE(name.find(".cfim"), std::string::npos);
  EXPECT_EQ(ReadFile(name), "archive");
  EXPECT_EQ(seenMode, 1);
  EXPECT_EQ(seenServer, "tms-host");
  // The host is handed a 512-byte buffer for its error text.
  EXPECT_EQ(seenSize, 512);
  EXPECT_STREQ(kExportDownloadName, "conf.cfim");
}

TEST_F(ConfTest, ConcurrentExportsWriteFilesOfTheirOwn) {
  // Each export writes its file name into its file, slowly, so that the
  // exports overlap.
  SetMachineConfigSaver([](int32_t, const char*, const char* fileName, char*, int32_t) {
    std::ofstream out(fileName);
    for (int i = 0; i < 20; ++i) {
      out << fileName << "\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
  });
  // Eight exports run at once. Distinct names, and files holding only their own name 20 times,
  // show that no two exports shared or interleaved a file.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i) threads.emplace_back([&names, i] { names[i] = ExportConfiguration(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string& name : names) {
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += name + "\n";
    EXPECT_EQ(ReadFile(name), expected);
  }
}

TEST_F(ConfTest, RealHostServicesWriteAnArchiveOrSayWhyNot) {
  fs::create_directories(Dir + "/conf-source");
  std::ofstream(Dir + "/conf-source/gate.conf") << "threads=10\n";
  ::setenv("ZARN_CONF_DIR", (Dir + "/conf-source").c_str(), 1);
  std::string name = ExportConfiguration();
  std::string archive = ReadFile(name);
  // A tar archive is at least one 512-byte header block, with the "ustar" magic at offset 257.
  ASSERT_GE(archive.size(), 512u);
  EXPECT_EQ(archive.substr(257, 5), "ustar");
  EXPECT_NE(archive.find("threads=10"), std::string::npos);

  ::setenv("ZARN_CONF_DIR", (Dir + "/missing").c_str(), 1);
  try {
    ExportConfiguration();
    FAIL() << "no error";
  } catch (const EGateError& error) {
    std::string prefix = "Ошибка при экспорте конфигурации "_w;
    std::string message = error.what();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size());
  }
}

TEST_F(ConfTest, ImportIsRefusedEveryTimeAndTouchesNothing) {
  // The import is tried twice to show the refusal repeats. The reply stays empty and no file
  // appears.
  for (int i = 0; i < 2; ++i) {
    std::string reply;
    try {
      StartConfigurationImport(reply);
      FAIL() << "no error";
    } catch (const EGateError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Импорт конфигурации временно закрыт для использования"_w));
    }
    EXPECT_EQ(reply, "");
  }
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace zarn::test
