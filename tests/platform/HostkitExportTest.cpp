// Configuration export of the host services: the ustar archive read back by
// tar, its header bytes, and the failures (texts, no file left behind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hostkit.h"
#include "support/CodePage.h"

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes, or an empty text if it cannot be opened.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Creates the parent folders first, so nested paths can be written in one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Returns the command's standard output; callers append 2>&1 so that tar's complaints are captured
// too.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  // fread returns 0 at end of file or on error, which ends the loop.
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  pclose(pipe);
  return output;
}

// Lists every path beneath root, recursively, sorted so that comparisons do not depend on
// directory order.
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zarn-export-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // Conf's last component, "zarn", is the top folder in the archive's names.
    Root = name;
    Conf = Root / "zarn";
    Out = Root / "out";
    fs::create_directories(Conf);
    fs::create_directories(Out);
    // The export finds the configuration directory through ZARN_CONF_DIR.
    setenv("ZARN_CONF_DIR", Conf.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_CONF_DIR");
    fs::remove_all(Root);
  }
  // Runs the export; returns the result and keeps the error text.
  int Export(const fs::path& file, int32_t size = 512, int32_t mode = 1) {
    // Filling Error with 'x' shows how far the export wrote.
    std::memset(Error, 'x', sizeof Error);
    // Mode 1 is the one these tests expect to succeed; mode 2 is refused.
    return hktSaveMachineConfig(mode, ".", file.c_str(), Error, size);
  }
  std::string ErrorUtf8() const { return AnsiToUtf8(Error); }

  fs::path Root, Conf, Out;
  // Larger than the default size of 512, so a write past the stated size would show.
  char Error[600];
};

TEST_F(ExportTest, ArchiveReadsBackWithTar) {
  WriteFile(Conf / "gate.conf", "port=8080\n");
  WriteFile(Conf / "empty.txt", "");
  // Exactly one block long, so the data needs no padding.
  WriteFile(Conf / "block.bin", std::string(512, 'b'));
  WriteFile(Conf / "sub" / "Подстанция.txt", "кВ");
  std::string big;
  // 70000 bytes are 136 full blocks plus 368 bytes, so the last block is padded.
  for (int i = 0; i < 70000; ++i) big += static_cast<char>('a' + i % 26);
  WriteFile(Conf / "sub" / "big.dat", big);
  // A path longer than 100 characters goes through the ustar prefix field.
  const fs::path deep = Conf / std::string(60, 'd') / std::string(60, 'e') / "deep.txt";
  WriteFile(deep, "deep");
  fs::create_directories(Conf / "emptydir");
  fs::create_symlink("gate.conf", Conf / "link");  // left out

  const fs::path archive = Out / "conf.cfim";
  ASSERT_EQ(Export(archive), 1) << ErrorUtf8();
  // A successful export leaves an empty error text.
  EXPECT_EQ(Error[0], '\0');

  const std::string listing = RunCommand("tar -tvf '" + archive.string() + "' 2>&1");
  EXPECT_NE(listing.find("zarn/sub/Подстанция.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("zarn/emptydir/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("zarn/link"), std::string::npos) << listing;
  // Any "tar:" in the output means tar reported a problem.
  EXPECT_EQ(listing.find("tar:"), std::string::npos) << "tar complained: " << listing;

  const fs::path extracted = Root / "x";
  fs::create_directories(extracted);
  RunCommand("tar -xf '" + archive.string() + "' -C '" + extracted.string() + "' 2>&1");
  EXPECT_EQ(ReadFile(extracted / "zarn" / "gate.conf"), "port=8080\n");
  EXPECT_EQ(ReadFile(extracted / "zarn" / "empty.txt"), "");
  EXPECT_EQ(ReadFile(extracted / "zarn" / "block.bin"), std::string(512, 'b'));
  EXPECT_EQ(ReadFile(extracted / "zarn" / "sub" / "Подстанция.txt"), "кВ");
  EXPECT_EQ(ReadFile(extracted / "zarn" / "sub" / "big.dat"), big);
  EXPECT_EQ(ReadFile(extracted / "zarn" / fs::relative(deep, Conf)), "deep");
  EXPECT_TRUE(fs::is_directory(extracted / "zarn" / "emptydir"));

  EXPECT_EQ(Listing(Out), std::vector<std::string>{archive.string()}) << "no temporary file is left";
}

TEST_F(ExportTest, HeaderBytesFollowUstar) {
  WriteFile(Conf / "a.txt", "hello");
  const fs::path archive = Out / "conf.cfim";
  ASSERT_EQ(Export(archive), 1) << ErrorUtf8();
  const std::string bytes = ReadFile(archive);
  ASSERT_EQ(bytes.size() % 512, 0u);
  // Top folder, one file header, one data block, two zero blocks.
  ASSERT_EQ(bytes.size(), 5u * 512);
  // From byte 1536 on come the two zero blocks that end the archive.
  EXPECT_EQ(bytes.substr(3 * 512), std::string(1024, '\0'));

  for (std::size_t at : {std::size_t{0}, std::size_t{512}}) {
    const std::string header = bytes.substr(at, 512);
    // The magic "ustar" with its NUL sits at 257, and the version "00" at 263.
    EXPECT_EQ(header.substr(257, 6), std::string("ustar\0", 6));
    EXPECT_EQ(header.substr(263, 2), "00");
    unsigned sum = 0;
    // The checksum is the byte sum of the whole header, with its own eight bytes counted as
    // blanks.
    for (std::size_t i = 0; i < 512; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    // The checksum is stored as six octal digits, then a NUL and a blank.
    EXPECT_EQ(std::strtoul(header.substr(148, 6).c_str(), nullptr, 8), sum) << "checksum at " << at;
    EXPECT_EQ(header[154], '\0');
    EXPECT_EQ(header[155], ' ');
  }
  const std::string file = bytes.substr(512, 512);
  EXPECT_EQ(std::string(file.c_str()), "zarn/a.txt");
  // Type '0' marks a regular file; the folder header at offset 0 has '5' in the same place.
  EXPECT_EQ(file[156], '0');
  // The size field holds eleven octal digits and a NUL: 5 bytes.
  EXPECT_EQ(file.substr(124, 12), std::string("00000000005\0", 12));
  EXPECT_EQ(bytes[0 + 156], '5');
  EXPECT_EQ(bytes.substr(1024, 5), "hello");
  // The data block is padded with NULs up to 512.
  EXPECT_EQ(bytes.substr(1029, 512 - 5), std::string(507, '\0'));
}

TEST_F(ExportTest, FailuresExplainThemselvesAndLeaveNoFile) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path& conf)> Prepare;
    fs::path File;  // relative to Out unless absolute
    std::string Expected;  // UTF-8 start of the text
  };
  // Each case rebuilds Conf with one file before Prepare breaks it. A single 120-character name
  // cannot fit: "zarn/" plus 120 is 125, and the only split point leaves 120 characters for the
  // 100-character name field.
  const std::vector<Case> cases = {
      {"configuration directory missing", [](const fs::path& conf) { fs::remove_all(conf); }, "conf.cfim",
       "Каталог конфигурации не найден: " + (Conf).string()},
      {"configuration path is a file",
       [](const fs::path& conf) {
         // Conf becomes a plain file.
         fs::remove_all(conf);
         WriteFile(conf, "x");
       },
       "conf.cfim", "Путь конфигурации не является каталогом: "},
      {"output folder missing", [](const fs::path&) {}, "no/such/dir/conf.cfim",
       "Не удалось создать файл " + (Out / "no/such/dir/conf.cfim").string() + " (не существует)"},
      {"name beyond ustar limits", [](const fs::path& conf) { WriteFile(conf / std::string(120, 'n'), "x"); },
       "conf.cfim", "Слишком длинное имя в каталоге конфигурации: zarn/" + std::string(120, 'n')},
  };
  for (const Case& c : cases) {
    fs::remove_all(Conf);
    fs::create_directories(Conf);
    WriteFile(Conf / "ok.txt", "fine");  // written before the failure is met
    c.Prepare(Conf);
    const fs::path file = c.File.is_absolute() ? c.File : Out / c.File;
    EXPECT_EQ(Export(file), 0) << c.Name;
    // rfind at position 0 checks that the text starts with Expected.
    EXPECT_EQ(ErrorUtf8().rfind(c.Expected, 0), 0u) << c.Name << ": " << ErrorUtf8();
    EXPECT_TRUE(Listing(Out).empty()) << c.Name << ": a failed export leaves nothing";
  }

  // Mode 2 is refused, and the error text names the mode number.
  EXPECT_EQ(Export(Out / "conf.cfim", 512, 2), 0);
  EXPECT_EQ(ErrorUtf8(), "Неизвестный режим экспорта конфигурации: 2");
}

TEST_F(ExportTest, ErrorTextIsCutToTheBuffer) {
  fs::remove_all(Conf);
  // A size of 10 leaves room for nine characters and the terminator.
  EXPECT_EQ(Export(Out / "conf.cfim", 10), 0);
  EXPECT_EQ(std::strlen(Error), 9u);
  EXPECT_EQ(Error[10], 'x') << "nothing written past the buffer";
  // In the single-byte code page each letter is one byte: "Каталог " takes eight and "к" is the
  // ninth.
  EXPECT_EQ(AnsiToUtf8(Error), "Каталог к");
  EXPECT_EQ(hktSaveMachineConfig(1, ".", (Out / "conf.cfim").c_str(), nullptr, 0), 0) << "no buffer: no crash";
}

TEST_F(ExportTest, ExistingArchiveIsReplacedWholeAndNotArchivedIntoItself) {
  WriteFile(Conf / "a.txt", "1");
  // The export file lies inside the configuration directory itself.
  const fs::path archive = Conf / "conf.cfim";
  // A 5000-byte old file stands where the archive will go.
  WriteFile(archive, std::string(5000, 'o'));
  ASSERT_EQ(Export(archive), 1) << ErrorUtf8();
  const std::string listing = RunCommand("tar -tf '" + archive.string() + "' 2>&1");
  EXPECT_EQ(listing, "zarn/\nzarn/a.txt\nzarn/conf.cfim\n") << "the old file is archived, the new one is not";
  // Only a.txt and conf.cfim remain, so no temporary file is left in the folder.
  EXPECT_EQ(Listing(Conf).size(), 2u);
}

}  // namespace
