// The strict JSON syntax check: a recursive descent over the bytes that
// tracks line and column and stops at the first fault.
#include "tmsim/JsonSyntax.h"

#include <cstdint>

#include "support/CodePage.h"
#include "support/TextParts.h"

namespace zarn::tmsim {

namespace {

// Value refuses any depth above this, so very deeply nested input fails with a message instead of
// recursing without bound.
constexpr int kMaxDepth = 256;

// One pass over the bytes with Pos. At the first fault a method sets Problem and returns false,
// every caller passes that false straight up, and Run builds the message from the Pos where the
// fault was found.
class TChecker {
 public:
  explicit TChecker(std::string_view text) : Text(text) {}

  bool Run(std::string& error) {
    // A UTF-8 byte order mark is skipped only at the very start.
    if (Text.substr(0, 3) == "\xEF\xBB\xBF") Pos = 3;  // byte order mark
    SkipSpace();
    if (!Value(0)) return Fail(error);
    SkipSpace();
    // Only whitespace may follow the top value, so "{} {}" fails here.
    if (Pos != Text.size()) {
      Problem = "unexpected text after the end of the document";
      return Fail(error);
    }
    return true;
  }

 private:
  bool Fail(std::string& error) {
    // Line and column (in characters) of the fault.
    int line = 1, column = 1;
    // Lines are counted by '\n', and columns by bytes that are not UTF-8 continuation bytes
    // (10xxxxxx). So "é", which is two bytes, moves the column by one.
    for (std::size_t i = 0; i < Pos && i < Text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(Text[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + Problem;
    return false;
  }
  bool Error(const char* what) {
    Problem = what;
    return false;
  }
  bool AtEnd() const { return Pos >= Text.size(); }
  // At the end this gives '\0', which matches none of the characters the checks expect, so peeking
  // past the last byte is harmless.
  char Peek() const { return AtEnd() ? '\0' : Text[Pos]; }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++Pos;
  }

  bool Value(int depth) {
    if (AtEnd()) return Error("unexpected end of the document");
    // The top value is depth 0, and each object or array adds one.
    if (depth > kMaxDepth) return Error("nesting too deep");
    switch (Peek()) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return Number();
        return Error("expected a value");
    }
  }

  bool Word(std::string_view word) {
    // Only an exact match passes, so "tru" at the end fails. In "trueX", the word passes here and
    // the 'X' fails in the caller.
    if (Text.substr(Pos, word.size()) != word) return Error("expected a value");
    Pos += word.size();
    return true;
  }

  bool Digits() {
    if (AtEnd() || Peek() < '0' || Peek() > '9') return Error("expected a digit");
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++Pos;
    return true;
  }

  bool Number() {
    if (Peek() == '-') ++Pos;
    // A 0 may only stand alone as the first digit: "0.5" passes and "01" fails. A '-' with no
    // digit after it fails in Digits.
    if (Peek() == '0') {
      ++Pos;
      if (Peek() >= '0' && Peek() <= '9') return Error("a number must not start with 0");
    } else if (!Digits()) {
      return false;
    }
    // A fraction and an exponent each need at least one digit, so "1." and "1e" fail.
    if (Peek() == '.') {
      ++Pos;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++Pos;
      if (Peek() == '+' || Peek() == '-') ++Pos;
      if (!Digits()) return false;
    }
    return true;
  }

  // One UTF-8 sequence starting at Pos (not ASCII).
  bool Utf8Sequence() {
    const std::size_t length = Utf8SequenceLength(Text, Pos);
    if (length == 0) return Error("invalid UTF-8");
    Pos += length;
    return true;
  }

  bool String() {
    ++Pos;  // opening quote
    for (;;) {
      if (AtEnd()) return Error("unterminated string");
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++Pos;
        return true;
      }
      if (c < 0x20) return Error("control character in a string");
      if (c == '\\') {
        ++Pos;
        const char e = Peek();
        if (e == 'u') {
          ++Pos;
          for (int k = 0; k < 4; ++k, ++Pos)
            if (HexDigitValue(static_cast<unsigned char>(Peek())) < 0) return Error("bad \\u escape");
          continue;
        }
        // Only the JSON escapes are allowed. A backslash at the very end sees '\0' and fails.
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
          return Error("bad escape in a string");
        ++Pos;
        continue;
      }
      // A byte of 0x80 or more must start a valid UTF-8 sequence. Utf8SequenceLength gives its
      // whole length, or 0 when it is invalid.
      if (c >= 0x80) {
        if (!Utf8Sequence()) return false;
        continue;
      }
      ++Pos;
    }
  }

  bool Object(int depth) {
    ++Pos;
    SkipSpace();
    if (Peek() == '}') {
      ++Pos;
      return true;
    }
    for (;;) {
      SkipSpace();
      // After a comma another member must follow, so a trailing comma before '}' fails here.
      if (Peek() != '"') return Error("expected a member name in double quotes");
      if (!String()) return false;
      SkipSpace();
      if (Peek() != ':') return Error("expected ':'");
      ++Pos;
      SkipSpace();
      if (!Value(depth)) return false;
      SkipSpace();
      if (Peek() == ',') {
        ++Pos;
        continue;
      }
      if (Peek() == '}') {
        ++Pos;
        return true;
      }
      return Error("expected ',' or '}'");
    }
  }

  bool Array(int depth) {
    ++Pos;
    SkipSpace();
    if (Peek() == ']') {
      ++Pos;
      return true;
    }
    for (;;) {
      SkipSpace();
      // Likewise, "[1,]" fails in Value with "expected a value".
      if (!Value(depth)) return false;
      SkipSpace();
      if (Peek() == ',') {
        ++Pos;
        continue;
      }
      if (Peek() == ']') {
        ++Pos;
        return true;
      }
      return Error("expected ',' or ']'");
    }
  }

  std::string_view Text;
  std::size_t Pos = 0;
  const char* Problem = "";
};

}  // namespace

bool CheckJsonSyntax(std::string_view text, std::string& error) {
  TChecker checker(text);
  return checker.Run(error);
}

}  // namespace zarn::tmsim
