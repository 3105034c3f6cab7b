// Small fixture trees for the content tests: a temporary web client
// directory (GateSettings.WebClientDir points at it while the fixture
// lives), files written by their UTF-8 names, and helpers for expected texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::test {

class TWebClientDir {
 public:
  TWebClientDir();
  ~TWebClientDir();
  TWebClientDir(const TWebClientDir&) = delete;
  TWebClientDir& operator=(const TWebClientDir&) = delete;

  // The directory, ending with "/" (ASCII, so the same in both code pages).
  const std::string& Root() const { return RootDir; }
  // Writes a file under the root (parents created); `relative` is UTF-8.
  void Write(const std::string& relative, const std::string& bytes) const;
  void MakeDir(const std::string& relative) const;
  void Remove(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::string Read(const std::string& relative) const;
  // Names in a directory, sorted (UTF-8).
  std::vector<std::string> List(const std::string& relative) const;
  // The full Windows-1251 path of a UTF-8 relative name.
  std::string AnsiPath(const std::string& relative) const;

 private:
  std::string RootDir;
};

// Windows-1251 text of a UTF-8 literal.
std::string A(const std::string& utf8);
// The text of a JSON string as the gateway's writer spells it: characters
// above 0x7F as \u escapes (lowercase hex), "/" as "\/".
std::string J(const std::string& utf8);

}  // namespace zarn::test
