// The folders of the web client directory and the request-name helpers.
#include "content/ContentDirs.h"

#include "link/Settings.h"
#include "support/CodePage.h"

namespace zarn {

// The directory comes from the command line, which this platform spells in
// UTF-8; names inside are Windows-1251.
std::string WebClientRoot() { return RequestNameToAnsi(GateSettings.WebClientDir); }

std::string SchemesRoot() { return WebClientRoot() + "schemes/"; }

bool IsNonAsciiUtf8(std::string_view bytes) {
  bool nonAscii = false;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) nonAscii = true;
  return nonAscii && IsValidUtf8(bytes);
}

std::string RequestNameToAnsi(std::string_view request) {
  if (IsNonAsciiUtf8(request)) return Utf8ToAnsi(request);
  return std::string(request);
}

}  // namespace zarn
