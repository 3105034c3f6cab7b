// Line splitting and the ".." guard.
#include "support/TextParts.h"

namespace zarn {

// CR, LF and CRLF each end a line; empty text gives no lines and a final break adds no empty line:
// "a\r\rb\n" gives "a", "", "b".
std::vector<std::string> SplitLinesAtAnyBreak(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Only LF ends a line and one CR before it is dropped, so a lone CR stays in the line: "a\rb\r\n"
// gives "a\rb".
std::vector<std::string> SplitLinesAtLf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool HasDotDotPart(std::string_view path) {
  std::size_t start = 0;
  // The <= also checks the part after the last slash, empty or not: "a/.." is true, while "a/..b"
  // and "..." are false.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace zarn
