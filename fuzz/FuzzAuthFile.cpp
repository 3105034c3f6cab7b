// auth.txt: the lines of the file, and a check of credentials against what
// was loaded. The input is the file, a NUL, then "name:password".
#include "fuzz/FuzzTarget.h"
#include "http/UAuth.h"
#include "support/TextParts.h"

using namespace zarn;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [file, credentials] = fuzz::SplitAtNul(fuzz::AsText(data, size));
  TUserTable table;
  table.LoadUserLines(SplitLinesAtLf(file));
  for (const TUserEntry& entry : table.Entries()) {
    std::optional<TUserEntry> again = ParseUserLine(FormatUserLine(entry));
    if (!again || again->Name != entry.Name) __builtin_trap();  // formatting is the inverse of parsing
  }
  std::size_t colon = credentials.find(':');
  std::string name = credentials.substr(0, colon);
  std::string password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
  table.AuthorizeUser(CredentialToAnsi(name), CredentialToAnsi(password));
  return 0;
}
