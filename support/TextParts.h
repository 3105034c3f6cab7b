// Small text mechanisms that several modules share, each written once: the
// value of a hexadecimal digit, the two ways of splitting a text into lines,
// and the guard against ".." in names taken from requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// 0..15 for '0'-'9', 'a'-'f', 'A'-'F'; -1 for anything else.
constexpr int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Lines of a text file of the content folders and of class data: a line
// ends at CR LF, at LF, or at a lone CR. A final line break adds no empty
// line, so an empty text has no lines. The bytes of each line are kept.
std::vector<std::string> SplitLinesAtAnyBreak(std::string_view text);

// Lines of auth.txt: a line ends at LF; one CR at the end of a line (before
// its LF, or at the end of the text) belongs to the line break, a CR anywhere
// else is part of the line. A final line break adds no empty line, so an
// empty text has no lines.
std::vector<std::string> SplitLinesAtLf(std::string_view text);

// True when one of the '/'-separated parts of `path` is "..": such a name
// from a request could climb out of the folder it is meant for.
bool HasDotDotPart(std::string_view path);

}  // namespace zarn
