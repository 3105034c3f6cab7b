// The text rules of the HTTP facility that need no socket: the parameter text
// and its decoding, the Basic authorization header, the request head parser,
// status texts and the Date header. Pure functions, so they can be tested as
// tables.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

// Compares two ASCII texts without regard to the case of A-Z.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Upper-cases ASCII a-z only.
std::string AsciiUpperText(std::string_view text);

// One parameter piece as it arrives: every '+' becomes a blank, then every
// '%' followed by two characters becomes the byte they spell in hexadecimal
// when that byte is 01..FF; for %00 and for a pair that is not two
// hexadecimal digits the '%' and both characters vanish. A '%' that has
// fewer than two characters after it (at the very end of the piece) is not
// an escape: it stays as it is, together with the one character after it.
std::string DecodeParameter(std::string_view piece);

// The parameter text of a request: the body, then CR LF, then the query part,
// when both are non-empty; otherwise whichever of the two is non-empty.
std::string ParameterText(std::string_view queryPart, std::string_view body);

// Splits the parameter text at every '&' and decodes each piece. An empty
// text gives no pieces; a trailing '&' adds no empty piece; empty pieces in
// the middle stay.
std::vector<std::string> SplitParameters(std::string_view text);

// How many pieces SplitParameters makes of the text, counted without
// splitting it.
std::size_t CountParameters(std::string_view text);

// The value of the first piece "name=..." whose name (the text before its
// first '=') equals `name` exactly; nullopt when there is none.
std::optional<std::string> FindParameter(const std::vector<std::string>& params, std::string_view name);

// The credentials of an Authorization header.
struct TBasicCredentials {
  std::string UserName;
  std::string Password;
};
// nullopt when the header's first word is not "Basic" (any letter case):
// such a request is closed without a reply. Text that is not valid Base64
// gives empty credentials (the request then is simply not authorized).
std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view headerValue);

// The parts of a request head (request line and header lines).
struct TRequestHead {
  std::string Method;   // as sent
  std::string Target;   // as sent
  std::string Version;  // "HTTP/1.0", "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> Headers;  // in order, values trimmed
};
// Parses a head that ends at its empty line (CR LF or LF line ends; empty
// lines before the request line are skipped). nullopt when malformed: a
// request line that is not three words, a version that is not HTTP/1.x, a
// header line without a name and ':', or a folded header line.
std::optional<TRequestHead> ParseRequestHead(std::string_view head);

// Where the head ends in `buffer`: the offset of the first byte after its
// empty line, or std::string_view::npos when the head is not complete yet.
// Scanning starts at `from` (a few bytes before the data last added).
std::size_t FindHeadEnd(std::string_view buffer, std::size_t from = 0);

// The value of the first header of that name (letter case ignored).
const std::string* FindHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name);

// Splits a request target into the path (up to the first '?') and the query
// part (after it). An absolute-form target "http://host/path" is reduced to
// its path first.
void SplitTarget(std::string_view target, std::string& path, std::string& queryPart);

// A Content-Length value: decimal digits only (surrounding blanks allowed);
// nullopt for anything else or for a value that does not fit.
std::optional<std::size_t> ParseContentLength(std::string_view text);

// "OK", "Not Found", ...; "Unknown" for codes without a text here.
const char* StatusText(int code);

// An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t moment);

}  // namespace zarn
