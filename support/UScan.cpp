// The formatted scanner: walks a format of literals, white space and %
// conversions over one single-byte input text and stores each converted field
// into the next caller target.
//
// Choices made here:
// - The end of the input is a state of the reader (kEnd), not a byte value,
//   so a real byte 0xFF in the input (the letter "я" in Windows-1251) is an
//   ordinary character and never ends the scan.
// - %s and %[ store into std::string and take runs of any length; there is
//   no working buffer to cut them.
// - %c without enough input stores the characters that were there (at least
//   one) and never writes past the width.
// - %% and other literal conversions need no target, so they never give -2.
// - A null pointer in the target list takes its place but stores nothing and
//   does not count as an assigned field.
// - The size letter l is accepted and changes nothing.
#include "support/UScan.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <langinfo.h>

#include "support/TextParts.h"

namespace zarn {

namespace {

constexpr int kEnd = -1;            // what the reader gives at the terminator
constexpr int kMaxFloatChars = 50;  // longest float field

bool IsFormatSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters that end a %s run.
bool IsStringStop(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(int c, int base) {
  const int v = c < 0 ? -1 : HexDigitValue(static_cast<char32_t>(c));
  return v < base ? v : -1;
}

// Reads the input one character at a time; remembers how many it consumed.
class TReader {
 public:
  explicit TReader(const char* text) : Text(text) {}

  int Get() {
    if (Text[Pos] == '\0') {
      LastWasEnd = true;
      return kEnd;
    }
    LastWasEnd = false;
    return static_cast<unsigned char>(Text[Pos++]);
  }
  // Steps back over the last character read; over the end marker it stays.
  void Unget() {
    if (!LastWasEnd && Pos > 0) --Pos;
    LastWasEnd = false;
  }
  bool AtEnd() const { return Text[Pos] == '\0'; }
  void SkipSpace() {
    while (IsFormatSpace(static_cast<unsigned char>(Text[Pos]))) ++Pos;
  }
  int Consumed() const { return static_cast<int>(Pos); }

 private:
  const char* Text;
  std::size_t Pos = 0;
  bool LastWasEnd = false;
};

// Limits the characters one field may take; unlimited without a width.
class TBudget {
 public:
  explicit TBudget(long width) : Left(width) {}
  bool Empty() const { return Left == 0; }
  void Take() {
    if (Left > 0) --Left;
  }

 private:
  long Left;  // -1: no limit
};

// One parsed % directive: width, flags and conversion character.
struct TDirective {
  long Width = -1;      // -1: none given
  bool Suppress = false;
  int Size = 0;         // <0 smaller (h), >0 larger (L)
  int Conversion = 0;   // lower-cased conversion character
  int Written = 0;      // the conversion character as written
};

// Parses "%..." at `f` (pointing after the %); returns false when the format
// ends before the conversion character.
bool ParseDirective(const char*& f, TDirective& dir) {
  for (;; ++f) {
    const char c = *f;
    if (c >= '0' && c <= '9') {
      const long digit = c - '0';
      if (dir.Width < 0)
        dir.Width = digit;
      else if (dir.Width < 1000000)  // far beyond any field; keeps it bounded
        dir.Width = dir.Width * 10 + digit;
    } else if (c == '*') {
      dir.Suppress = true;
    } else if (c == 'h') {
      --dir.Size;
    } else if (c == 'L') {
      ++dir.Size;
    } else if (c == 'l') {
      // accepted for familiarity; the sizes stay as they are
    } else {
      break;
    }
  }
  if (*f == '\0') return false;
  dir.Written = static_cast<unsigned char>(*f);
  dir.Conversion = dir.Written >= 'A' && dir.Written <= 'Z' ? dir.Written + 0x20 : dir.Written;
  ++f;
  return true;
}

bool IsAssigning(int conversion) {
  switch (conversion) {
    case 'd': case 'u': case 'i': case 'o': case 'x': case 'p':
    case 's': case '[': case 'c':
    case 'e': case 'f': case 'g': case 'm':
    case 'n':
      return true;
    default:
      return false;
  }
}

void StoreInteger(void* target, const TDirective& dir, uint32_t value) {
  if (dir.Size < 0 && dir.Conversion != 'p')
    *static_cast<int16_t*>(target) = static_cast<int16_t>(value);
  else
    *static_cast<int32_t*>(target) = static_cast<int32_t>(value);
}

// Reads an integer field; false when it holds no digit.
bool ReadInteger(TReader& in, const TDirective& dir, uint32_t& value) {
  TBudget budget(dir.Width);
  int base = 10;
  switch (dir.Conversion) {
    case 'o': base = 8; break;
    case 'x': case 'p': base = 16; break;
    case 'i': base = 0; break;  // decided by the prefix
    default: break;
  }
  bool negative = false;
  int c = in.Get();
  if (c == '+' || c == '-') {
    negative = c == '-';
    budget.Take();
    if (budget.Empty()) return false;
    c = in.Get();
  }
  value = 0;
  int digits = 0;
  const bool prefixAllowed = dir.Conversion == 'x' || dir.Conversion == 'i';
  if (prefixAllowed && c == '0') {
    // A leading 0 is a digit of its own; "0x" switches to hexadecimal and
    // plain "0" to octal for %i.
    digits = 1;
    budget.Take();
    c = budget.Empty() ? kEnd : in.Get();
    if (c == 'x' || c == 'X') {
      base = 16;
      budget.Take();
      c = budget.Empty() ? kEnd : in.Get();
    } else if (base == 0) {
      base = 8;
    }
    if (budget.Empty()) return true;  // the width ends the field here
  }
  if (base == 0) base = 10;
  for (;;) {
    const int d = c == kEnd ? -1 : DigitValue(c, base);
    if (d < 0) {
      in.Unget();
      break;
    }
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    ++digits;
    budget.Take();
    if (budget.Empty()) break;
    c = in.Get();
  }
  if (negative) value = 0u - value;
  return digits > 0;
}

// The set of a %[ conversion: members, parsed from the format.
using TCharSet = std::array<bool, 256>;

// Parses the set at `f` (after '['); false when the format ends before ']'.
bool ParseSet(const char*& f, TCharSet& set) {
  set.fill(false);
  bool invert = false;
  if (*f == '^') {
    invert = true;
    ++f;
  }
  int previous = -1;  // last single member, which may start a range
  for (bool first = true;; first = false) {
    const auto c = static_cast<unsigned char>(*f);
    if (c == '\0') return false;
    if (c == ']' && !first) {
      ++f;
      break;
    }
    const auto next = static_cast<unsigned char>(f[1]);
    if (c == '-' && previous >= 0 && next != ']' && next != '\0') {
      int low = previous, high = next;
      if (low > high) std::swap(low, high);
      for (int m = low; m <= high; ++m) set[m] = true;
      previous = -1;  // a '-' right after a range is a member
      f += 2;
      continue;
    }
    set[c] = true;
    previous = c;
    ++f;
  }
  if (invert)
    for (bool& member : set) member = !member;
  return true;
}

// Takes characters while they belong to the set and the width allows.
bool ReadRun(TReader& in, long width, const TCharSet& set, std::string& text) {
  TBudget budget(width);
  while (!budget.Empty()) {
    const int c = in.Get();
    if (c == kEnd || !set[c]) {
      in.Unget();
      break;
    }
    text.push_back(static_cast<char>(c));
    budget.Take();
  }
  return !text.empty();
}

const TCharSet& StringSet() {
  static const TCharSet set = [] {
    TCharSet s{};
    for (int c = 0; c < 256; ++c) s[c] = !IsStringStop(c);
    return s;
  }();
  return set;
}

const TCharSet& AnySet() {
  static const TCharSet set = [] {
    TCharSet s{};
    s.fill(true);
    return s;
  }();
  return set;
}

// The separators of the LC_NUMERIC locale (the values localeconv() reports;
// nl_langinfo reads them without touching a shared buffer, so it is safe from
// any thread). The thousands separator counts only when it is one byte.
char DecimalSeparator() {
  const char* point = nl_langinfo(RADIXCHAR);
  if (point && point[0] && !point[1]) return point[0];
  return '.';
}

int ThousandsSeparator() {
  const char* sep = nl_langinfo(THOUSEP);
  if (sep && sep[0] && !sep[1]) return static_cast<unsigned char>(sep[0]);
  return kEnd;  // none
}

// Collects the text of a float field; false when it holds no mantissa digit.
bool ReadFloatText(TReader& in, const TDirective& dir, std::string& text) {
  const long limit = dir.Width >= 0 && dir.Width <= kMaxFloatChars ? dir.Width : kMaxFloatChars;
  TBudget budget(limit);
  const int point = static_cast<unsigned char>(DecimalSeparator());
  const int thousands = dir.Conversion == 'm' ? ThousandsSeparator() : kEnd;
  enum { kSign, kInteger, kFraction, kExpSign, kExponent } state = kSign;
  int mantissaDigits = 0;
  bool previousWasDigit = false;
  while (!budget.Empty()) {
    const int c = in.Get();
    bool take = false;
    bool keep = true;  // false: consumed but dropped (thousands separator)
    const bool digit = c >= '0' && c <= '9';
    switch (state) {
      case kSign:
        if (c == '+' || c == '-') {
          take = true;
          state = kInteger;
          break;
        }
        [[fallthrough]];
      case kInteger:
        if (digit) {
          take = true;
          ++mantissaDigits;
          state = kInteger;
        } else if (c == point) {
          take = true;
          state = kFraction;
        } else if (c == thousands && c != kEnd && previousWasDigit && state == kInteger) {
          take = true;
          keep = false;
        } else if ((c == 'e' || c == 'E') && mantissaDigits > 0) {
          take = true;
          state = kExpSign;
        }
        break;
      case kFraction:
        if (digit) {
          take = true;
          ++mantissaDigits;
        } else if ((c == 'e' || c == 'E') && mantissaDigits > 0) {
          take = true;
          state = kExpSign;
        }
        break;
      case kExpSign:
        if (c == '+' || c == '-' || digit) {
          take = true;
          state = kExponent;
        }
        break;
      case kExponent:
        take = digit;
        break;
    }
    if (!take) {
      in.Unget();
      break;
    }
    previousWasDigit = digit;
    budget.Take();
    if (keep) text.push_back(static_cast<char>(c));
  }
  return mantissaDigits > 0;
}

void StoreFloat(void* target, const TDirective& dir, const std::string& text) {
  // strtod reads the same locale's decimal separator that was collected.
  if (dir.Size > 0)
    *static_cast<long double*>(target) = std::strtold(text.c_str(), nullptr);
  else
    *static_cast<double*>(target) = std::strtod(text.c_str(), nullptr);
}

class TScanner {
 public:
  TScanner(const char* input, const char* format, std::initializer_list<void*> targets)
      : In(input), Format(format), Targets(targets) {}

  int Run();
  int Consumed() const { return In.Consumed(); }

 private:
  enum class TStep { Continue, Stop, NoTarget };

  TStep Conversion(const char*& f);
  TStep Convert(const TDirective& dir, const char*& f, void* target);
  TStep FinishAtEnd(const char* f);

  TReader In;
  const char* Format;
  std::initializer_list<void*> Targets;
  std::size_t NextTarget = 0;
  int Assigned = 0;
};

int TScanner::Run() {
  const char* f = Format;
  while (*f != '\0') {
    const auto fc = static_cast<unsigned char>(*f);
    if (IsFormatSpace(fc)) {
      In.SkipSpace();
      while (IsFormatSpace(static_cast<unsigned char>(*f))) ++f;
      continue;
    }
    if (fc != '%') {
      const int c = In.Get();
      if (c != fc) {
        In.Unget();
        break;
      }
      ++f;
      continue;
    }
    ++f;
    const TStep step = Conversion(f);
    if (step == TStep::NoTarget) return -2;
    if (step == TStep::Stop) break;
    if (In.AtEnd()) {
      if (FinishAtEnd(f) == TStep::NoTarget) return -2;
      break;
    }
  }
  return Assigned;
}

// The input has ended after a conversion: only a directly following %n is
// still carried out.
TScanner::TStep TScanner::FinishAtEnd(const char* f) {
  if (*f != '%') return TStep::Stop;
  ++f;
  TDirective dir;
  if (!ParseDirective(f, dir) || dir.Conversion != 'n' || dir.Width == 0) return TStep::Stop;
  if (dir.Suppress) return TStep::Stop;
  if (NextTarget >= Targets.size()) return TStep::NoTarget;
  void* target = Targets.begin()[NextTarget++];
  if (target) StoreInteger(target, dir, static_cast<uint32_t>(In.Consumed()));
  return TStep::Stop;
}

TScanner::TStep TScanner::Conversion(const char*& f) {
  TDirective dir;
  if (!ParseDirective(f, dir)) return TStep::Stop;
  if (dir.Width == 0) return TStep::Stop;
  void* target = nullptr;
  const bool assigns = !dir.Suppress && IsAssigning(dir.Conversion);
  if (assigns) {
    if (NextTarget >= Targets.size()) return TStep::NoTarget;
    target = Targets.begin()[NextTarget++];
  }
  if (dir.Conversion != 'c' && dir.Conversion != '[' && dir.Conversion != 'n') In.SkipSpace();
  return Convert(dir, f, target);
}

// Reads one field; `target` is null when nothing is to be stored.
TScanner::TStep TScanner::Convert(const TDirective& dir, const char*& f, void* target) {
  switch (dir.Conversion) {
    case 'd': case 'u': case 'i': case 'o': case 'x': case 'p': {
      uint32_t value = 0;
      if (!ReadInteger(In, dir, value)) return TStep::Stop;
      if (target) {
        StoreInteger(target, dir, value);
        ++Assigned;
      }
      return TStep::Continue;
    }
    case 's': case '[': case 'c': {
      TCharSet parsed;
      const TCharSet* set = &StringSet();
      long width = dir.Width;
      if (dir.Conversion == '[') {
        if (!ParseSet(f, parsed)) return TStep::Stop;
        set = &parsed;
      } else if (dir.Conversion == 'c') {
        set = &AnySet();
        if (width < 0) width = 1;
      }
      std::string text;
      if (!ReadRun(In, width, *set, text)) return TStep::Stop;
      if (target) {
        if (dir.Conversion == 'c')
          text.copy(static_cast<char*>(target), text.size());
        else
          *static_cast<std::string*>(target) = std::move(text);
        ++Assigned;
      }
      return TStep::Continue;
    }
    case 'e': case 'f': case 'g': case 'm': {
      std::string text;
      if (!ReadFloatText(In, dir, text)) return TStep::Stop;
      if (target) {
        StoreFloat(target, dir, text);
        ++Assigned;
      }
      return TStep::Continue;
    }
    case 'n':
      if (target) StoreInteger(target, dir, static_cast<uint32_t>(In.Consumed()));
      return TStep::Continue;
    default: {
      // '%' and any other character: it must stand in the input.
      const int c = In.Get();
      if (c != dir.Written) {
        In.Unget();
        return TStep::Stop;
      }
      return TStep::Continue;
    }
  }
}

}  // namespace

int ScanBuffer(const char* input, const char* format, std::initializer_list<void*> targets,
               int* consumedOut) {
  if (consumedOut) *consumedOut = 0;
  if (input == nullptr || format == nullptr) return -1;
  TScanner scanner(input, format, targets);
  const int result = scanner.Run();
  if (consumedOut) *consumedOut = scanner.Consumed();
  return result;
}

int ScanText(const char* input, const char* format, std::initializer_list<void*> targets) {
  return ScanBuffer(input, format, targets, nullptr);
}

int ScanSeparatedIntegers(std::string_view input, char separator, int count, int32_t* fields) {
  input = input.substr(0, input.find('\0'));
  std::size_t pos = 0;
  const std::size_t end = input.size();
  for (int field = 0; field < count; ++field) {
    // A literal separator: taken only when it stands there.
    if (field > 0 && (pos == end || input[pos++] != separator)) return field;
    // %d: blanks skipped, an optional sign, digits with 32-bit wrap-around.
    while (pos < end && IsFormatSpace(static_cast<unsigned char>(input[pos]))) ++pos;
    bool negative = false;
    if (pos < end && (input[pos] == '+' || input[pos] == '-')) negative = input[pos++] == '-';
    const std::size_t digitsStart = pos;
    uint32_t value = 0;
    while (pos < end && input[pos] >= '0' && input[pos] <= '9')
      value = value * 10u + static_cast<uint32_t>(input[pos++] - '0');
    if (pos == digitsStart) return field;
    fields[field] = static_cast<int32_t>(negative ? 0u - value : value);
    if (pos == end) return field + 1;  // the input has ended after a conversion
  }
  return count;
}

}  // namespace zarn
