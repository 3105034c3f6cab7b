// The folders of the web client directory that the content units read and
// write, and the small text helpers they share.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// The web client directory (ends with "/" when set).
std::string WebClientRoot();
// <webclient>schemes/
std::string SchemesRoot();

// A name from a request or the command line, as Windows-1251: a text that is
// well-formed UTF-8 with non-ASCII characters (a browser's own encoding of a
// Cyrillic address, a directory given on the command line) is decoded, any
// other text is taken as Windows-1251 already.
std::string RequestNameToAnsi(std::string_view request);
// True when the bytes are well-formed UTF-8 holding at least one non-ASCII
// character.
bool IsNonAsciiUtf8(std::string_view bytes);

}  // namespace zarn
