// The text rules of the HTTP facility: parameters, Basic credentials, the
// request head, status texts and dates.
#include "http/HttpCodec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/Base64.h"
#include "support/TextParts.h"

namespace zarn {

namespace {

// Only A-Z are folded, so bytes 0x80 and above compare exactly as they are, whatever the locale.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only blanks and tabs are stripped; CR and LF stay. The head parser removes the CR of each line
// before any value reaches here.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A header name is a token: visible ASCII without separators.
bool IsTokenChar(char c) {
  // Where char is signed, bytes 0x80 and above are negative and fail the first test; where it is
  // unsigned, they fail the second. Either way they are never token characters.
  if (c <= ' ' || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

// Texts of different length never match, so the loop may index both texts with the same position.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string AsciiUpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// Hexadecimal digit values, -1 for every other byte.
constexpr std::array<signed char, 256> MakeHexTable() {
  // The table is built at compile time. The lower-case and upper-case letters of one digit share a
  // value, so "%aF" and "%Af" decode alike.
  std::array<signed char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = -1;
  for (int d = 0; d < 10; ++d) table['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) table['a' + d] = table['A' + d] = static_cast<signed char>(10 + d);
  return table;
}
constexpr std::array<signed char, 256> kHexValue = MakeHexTable();

}  // namespace

namespace {
// The end of a long run of characters that stand for themselves (a JSON
// query posted as it is, tens of kilobytes): the next '%' or '+', or n.
std::size_t LongRunEnd(const char* in, std::size_t from, std::size_t n) {
  // The search for '+' stops at the first '%'. The result is therefore whichever of the two comes
  // first: in "abc+d%41" from 0 it is 3.
  const void* percent = std::memchr(in + from, '%', n - from);
  const std::size_t percentAt = percent ? static_cast<std::size_t>(static_cast<const char*>(percent) - in) : n;
  const void* plus = std::memchr(in + from, '+', percentAt - from);
  return plus ? static_cast<std::size_t>(static_cast<const char*>(plus) - in) : percentAt;
}
}  // namespace

std::string DecodeParameter(std::string_view piece) {
  if (piece.empty()) return {};
  // Decoding never makes the text longer (an escape turns three characters into at most one), so
  // the output is sized once and cut to length at the end.
  std::string out(piece.size(), '\0');
  char* p = out.data();
  const char* in = piece.data();
  const std::size_t n = piece.size();
  // Characters that stand for themselves are copied one by one (a query in
  // an address has an escape every few characters); after 32 in a row the
  // rest of the run is found with memchr and copied at once.
  constexpr std::size_t kWalked = 32;
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = in[i];
    // A '%' needs two characters after it to be an escape; i + 2 < n keeps
    // every read inside the piece.
    if (c != '%' || i + 2 >= n) {
      *p++ = c == '+' ? ' ' : c;
      if (++run < kWalked) continue;
      // The run's characters are neither '%' nor '+', so they need no translation and are copied
      // at once. The loop then resumes at `end`, the next '%' or '+' (or the end of the piece).
      const std::size_t end = LongRunEnd(in, i + 1, n);
      std::memcpy(p, in + i + 1, end - i - 1);
      p += end - i - 1;
      i = end - 1;
      run = 0;
      continue;
    }
    run = 0;
    // '+' has become a blank before the pairs are read, so "%+1" is a bad
    // pair (a blank is no hexadecimal digit) and vanishes.
    const int high = kHexValue[static_cast<unsigned char>(in[i + 1])];
    const int low = kHexValue[static_cast<unsigned char>(in[i + 2])];
    if (high >= 0 && low >= 0) {
      const int value = high * 16 + low;
      if (value != 0) *p++ = static_cast<char>(value);
    }
    i += 2;
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::string ParameterText(std::string_view queryPart, std::string_view body) {
  if (body.empty()) return std::string(queryPart);
  if (queryPart.empty()) return std::string(body);
  std::string text;
  // The body comes first and the query part last, with CR LF between them and not an '&'.
  text.reserve(body.size() + 2 + queryPart.size());
  text.append(body).append("\r\n").append(queryPart);
  return text;
}

std::size_t CountParameters(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t count = 1;
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) ++count;
  // One piece more than there are '&' separators, less one for a trailing '&'. For "a&&b" that is
  // 3 ("a", "", "b"); for "&" it is 1, which matches SplitParameters.
  return text.back() == '&' ? count - 1 : count;
}

std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> params;
  std::size_t start = 0;
  // When the text ends in '&', start becomes text.size() after the last separator and the loop
  // stops, so no empty trailing piece is added.
  while (start < text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    params.push_back(DecodeParameter(text.substr(start, end - start)));
    start = end + 1;
  }
  return params;
}

std::optional<std::string> FindParameter(const std::vector<std::string>& params, std::string_view name) {
  for (const std::string& piece : params) {
    std::size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    // The name is compared exactly, letter case included, with the already decoded piece. Pieces
    // without '=' are skipped, and the first match wins.
    if (std::string_view(piece).substr(0, eq) == name) return piece.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view headerValue) {
  std::string_view value = Trim(headerValue);
  std::size_t wordEnd = 0;
  while (wordEnd < value.size() && !IsBlank(value[wordEnd])) ++wordEnd;
  // An empty or blank header gives an empty first word, which is not "Basic", so such a header
  // also yields nullopt.
  if (!EqualsNoCase(value.substr(0, wordEnd), "Basic")) return std::nullopt;
  std::optional<std::string> decoded = Base64Decode(Trim(value.substr(wordEnd)));
  TBasicCredentials credentials;
  if (!decoded) return credentials;
  // Only the first ':' splits, so a password may itself contain colons. Text without a colon is
  // all user name, with an empty password.
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) {
    credentials.UserName = *decoded;
  } else {
    credentials.UserName = decoded->substr(0, colon);
    credentials.Password = decoded->substr(colon + 1);
  }
  return credentials;
}

std::optional<TRequestHead> ParseRequestHead(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    // Lines are cut at LF and lose one trailing CR, so CR LF and bare LF endings both work.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::size_t index = 0;
  while (index < lines.size() && lines[index].empty()) ++index;
  if (index == lines.size()) return std::nullopt;

  TRequestHead result;
  std::string_view requestLine = lines[index++];
  std::size_t sp1 = requestLine.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  std::size_t sp2 = requestLine.find(' ', sp1 + 1);
  // Method and target must be non-empty. Everything after the second blank is the version, so "GET
  // /a b HTTP/1.1" gives the version "b HTTP/1.1", which fails the length check below.
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
  std::string_view version = requestLine.substr(sp2 + 1);
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") return std::nullopt;
  if (version[7] < '0' || version[7] > '9') return std::nullopt;
  result.Method = std::string(requestLine.substr(0, sp1));
  result.Target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  result.Version = std::string(version);

  for (; index < lines.size(); ++index) {
    std::string_view line = lines[index];
    if (line.empty()) break;  // the end of the head
    if (IsBlank(line.front())) return std::nullopt;  // folded lines are not accepted
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!IsTokenChar(c)) return std::nullopt;
    // Duplicate names are all kept in arrival order; FindHeader returns the first of them.
    result.Headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return result;
}

std::size_t FindHeadEnd(std::string_view buffer, std::size_t from) {
  // The head ends with an empty line: LF followed by LF, or by CR LF. Empty
  // lines before the request line do not end it.
  std::size_t i = 0;
  while (i < buffer.size() && (buffer[i] == '\r' || buffer[i] == '\n')) ++i;
  // Callers pass `from` a few bytes before the newest data so that a terminator split across two
  // reads is still found. It is raised past the leading empty lines so that their LFs are never
  // taken for the end.
  if (from < i) from = i;
  for (std::size_t p = buffer.find('\n', from); p != std::string_view::npos; p = buffer.find('\n', p + 1)) {
    // Example "GET / HTTP/1.0\n\n": the first LF is at 14, another LF follows at 15, and the
    // result is 16.
    if (p + 1 < buffer.size() && buffer[p + 1] == '\n') return p + 2;
    if (p + 2 < buffer.size() && buffer[p + 1] == '\r' && buffer[p + 2] == '\n') return p + 3;
  }
  return std::string_view::npos;
}

const std::string* FindHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name) {
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return &value;
  return nullptr;
}

void SplitTarget(std::string_view target, std::string& path, std::string& queryPart) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && EqualsNoCase(target.substr(0, scheme.size()), scheme)) {
      std::string_view rest = target.substr(scheme.size());
      std::size_t slash = rest.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      break;
    }
  }
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) {
    path = std::string(target);
    queryPart.clear();
  } else {
    path = std::string(target.substr(0, mark));
    queryPart = std::string(target.substr(mark + 1));
  }
}

std::optional<std::size_t> ParseContentLength(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  // from_chars alone would stop at the first non-digit and leave a partial number; this loop
  // rejects any such text outright. Leading zeros pass ("007" is 7).
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for size_t makes from_chars report result_out_of_range, which gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* StatusText(int code) {
  // The returned texts are string literals with static lifetime; the caller owns nothing.
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string HttpDate(std::time_t moment) {
  // Spelled out here rather than with strftime, whose names follow the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  // gmtime_r works in UTC, which the "GMT" suffix requires. The modulo on weekday and month keeps
  // both table indexes in range.
  gmtime_r(&moment, &parts);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7],
                             parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour,
                             parts.tm_min, parts.tm_sec);
  // A negative snprintf result (a formatting failure) gives an empty string rather than a negative
  // length.
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace zarn
