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
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, minimum = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, minimum = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return nonAscii;
}

std::string RequestNameToAnsi(std::string_view request) {
  if (IsNonAsciiUtf8(request)) return Utf8ToAnsi(request);
  return std::string(request);
}

}  // namespace zarn
