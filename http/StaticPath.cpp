// Decoding and checking the path of a static-file request.
#include "http/StaticPath.h"

#include "http/HttpCodec.h"
#include "support/TextParts.h"

namespace zarn {

std::optional<std::string> DecodeStaticPath(std::string_view rawPath) {
  std::string path;
  path.reserve(rawPath.size());
  for (std::size_t i = 0; i < rawPath.size(); ++i) {
    char c = rawPath[i];
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    // A '%' needs two characters after it: in "/a%2" (size 4) the '%' is at 2 and 2+2 >= 4, so the
    // path is refused.
    if (i + 2 >= rawPath.size()) return std::nullopt;
    int high = HexDigitValue(rawPath[i + 1]);
    int low = HexDigitValue(rawPath[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4*16+1 = 65, the byte 'A'; i then skips both hex digits.
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }

  // The checks run on the decoded text, so an encoded "%2e%2e" segment or "%5C" is refused like
  // its plain form.
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  if (HasDotDotPart(path)) return std::nullopt;
  return path;
}

std::string JoinRootAndPath(std::string_view root, std::string_view path) {
  std::string name(root);
  // "/srv/web/" and "/index.html" give "/srv/web/index.html" rather than a doubled slash.
  if (!name.empty() && name.back() == '/' && !path.empty() && path.front() == '/') path.remove_prefix(1);
  name.append(path);
  return name;
}

}  // namespace zarn
