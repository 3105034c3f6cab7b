// Fixture trees and expected-text helpers of the content tests.
#include "tests/content/ContentTestKit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/Settings.h"
#include "support/CodePage.h"

namespace zarn::test {

namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in place, so `pattern` becomes the name of the new
// directory. RootDir gets a trailing "/" so that callers can append relative names directly. The
// settings point at it for as long as the fixture lives.
TWebClientDir::TWebClientDir() {
  std::string pattern = (fs::temp_directory_path() / "zarn-content-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  RootDir = pattern + "/";
  GateSettings.WebClientDir = RootDir;
}

// The error_code overload swallows removal errors, because a destructor must not throw. The
// setting is cleared so that later code never sees the deleted directory.
TWebClientDir::~TWebClientDir() {
  std::error_code ignored;
  fs::remove_all(RootDir, ignored);
  GateSettings.WebClientDir.clear();
}

void TWebClientDir::Write(const std::string& relative, const std::string& bytes) const {
  fs::path path = fs::path(RootDir) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after the insert, so a failed open and a failed write both raise, rather
  // than leaving a short or empty file behind.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void TWebClientDir::MakeDir(const std::string& relative) const { fs::create_directories(fs::path(RootDir) / relative); }

void TWebClientDir::Remove(const std::string& relative) const { fs::remove_all(fs::path(RootDir) / relative); }

bool TWebClientDir::Exists(const std::string& relative) const { return fs::exists(fs::path(RootDir) / relative); }

std::string TWebClientDir::Read(const std::string& relative) const {
  std::ifstream in(fs::path(RootDir) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TWebClientDir::List(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(RootDir) / relative))
    names.push_back(entry.path().filename().string());
  // directory_iterator yields entries in unspecified order, and sorting makes comparisons with
  // expected vectors deterministic.
  std::sort(names.begin(), names.end());
  return names;
}

std::string TWebClientDir::AnsiPath(const std::string& relative) const { return Utf8ToAnsi(RootDir + relative); }

std::string A(const std::string& utf8) { return Utf8ToAnsi(utf8); }

std::string J(const std::string& utf8) {
  std::string out;
  for (char16_t unit : Utf8ToWide(utf8)) {
    if (unit == '/') {
      out += "\\/";
    } else if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out;
}

}  // namespace zarn::test
