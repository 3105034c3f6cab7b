// The JSON document model: value construction and access, the lenient parser
// and the compact writer (escaping on for every text that leaves the gateway,
// escaping off for JsonAsText of non-string values).
//
// What the parser accepts beyond RFC 8259, on purpose:
//   - a byte-order mark (U+FEFF) before the first value;
//   - raw control characters (below 0x20) inside strings, taken as they are;
//   - \u escapes of lone surrogates, kept as the code units they name
//     (strings are sequences of UTF-16 code units, not of characters).
// Everything after the first complete value is ignored. Comments, single
// quotes, unquoted keys, trailing commas, leading zeros ("01"), a bare point
// ("1.", ".5") and the words NaN/Infinity are refused.
//
// Numbers: digits only give an integer; an integer too large for 64 bits
// becomes a double (so no digits are silently lost). A point with one to four
// fraction digits and no exponent gives a currency value; a currency value
// too large for 64 bits of ten-thousandths also becomes a double. Anything
// else is a double; a double beyond the binary64 range becomes +-infinity
// (written as null), one below it becomes zero.
//
// Spelling of numbers by the writer:
//   - double: 15 significant digits in the general form (fixed notation when
//     the decimal exponent is from -4 to 14, otherwise exponent notation);
//     trailing zeros are dropped, there is never a trailing point (so the
//     text stays valid JSON: 100 is written "100"), and the exponent has a
//     sign and at least three digits, "1e+020", "1.5e-007". Negative zero is
//     written "0". Infinity and NaN, which JSON cannot express, are written
//     as null.
//   - currency: its exact decimal value with trailing fraction zeros dropped
//     but at least one fraction digit kept ("1.5", "2.0", "-0.0001"), so the
//     text parses back to the same currency value.
#include "support/UJson.h"

#include <cstdint>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "support/CodePage.h"
#include "support/TextParts.h"

namespace zarn {

// --- Keys ----------------------------------------------------------------------

uint32_t JsonKeyHash(std::u16string_view key) {
  uint32_t hash = 0;
  for (char16_t c : key) hash = hash * 129u + c + 0x9E370001u;
  return hash;
}

bool TJsonKeyOrder::operator()(const std::u16string& a, const std::u16string& b) const {
  uint32_t ha = JsonKeyHash(a);
  uint32_t hb = JsonKeyHash(b);
  if (ha != hb) return ha > hb;
  return a < b;  // char16_t is unsigned: unit by unit, shorter first on a prefix
}

namespace {

std::u16string WidenKey(std::string_view key) {
  std::u16string wide;
  wide.resize(key.size());
  for (std::size_t i = 0; i < key.size(); ++i)
    wide[i] = AnsiToWideChar(static_cast<unsigned char>(key[i]));
  return wide;
}

// Nodes of one parsed document come from blocks of their own instead of one
// heap allocation each: a query of 3000 addresses is 3000 nodes, and
// malloc/free of each cost more than reading the text. Every node keeps its
// own reference count (any of them may outlive the root); the arena counts
// its live nodes and is deleted with the last one. Only the parser allocates
// from an arena, on its own thread, so allocations are counted without
// atomics and added once when the parse ends; a node may be freed on any
// thread, so frees are atomic. Until the parse ends, a bias keeps the count
// from reaching zero.
class TNodeArena {
 public:
  void* Allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > Left) NewBlock(size);
    void* p = Next;
    Next += size;
    Left -= size;
    ++Allocated;
    return p;
  }
  // One node is gone; the arena goes with the last one.
  static void Release(TNodeArena* arena) {
    if (arena->Live.fetch_sub(1, std::memory_order_acq_rel) == 1) delete arena;
  }
  // The parse has ended: from now on only the nodes hold the arena.
  static void EndParse(TNodeArena* arena) {
    const int64_t change = arena->Allocated - kParseBias;
    if (arena->Live.fetch_add(change, std::memory_order_acq_rel) + change == 0) delete arena;
  }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kFirstBlock = 2048;
  static constexpr std::size_t kLargestBlock = 64 * 1024;  // below the allocator's own mappings
  static constexpr int64_t kParseBias = int64_t{1} << 62;

  void NewBlock(std::size_t size) {
    BlockSize = std::min(BlockSize * 2, kLargestBlock);
    const std::size_t bytes = std::max(size, BlockSize);
    Blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    Next = Blocks.back().get();
    Left = bytes;
  }

  std::vector<std::unique_ptr<std::byte[]>> Blocks;
  std::byte* Next = nullptr;
  std::size_t Left = 0;
  std::size_t BlockSize = kFirstBlock / 2;
  int64_t Allocated = 0;
  std::atomic<int64_t> Live{kParseBias};
};

// The allocator of a node and its reference count inside an arena.
template <class T>
struct TArenaAllocator {
  using value_type = T;
  TNodeArena* Arena;
  explicit TArenaAllocator(TNodeArena* arena) : Arena(arena) {}
  template <class U>
  TArenaAllocator(const TArenaAllocator<U>& other) : Arena(other.Arena) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(Arena->Allocate(n * sizeof(T))); }
  void deallocate(T*, std::size_t) { TNodeArena::Release(Arena); }
  template <class U>
  bool operator==(const TArenaAllocator<U>& other) const { return Arena == other.Arena; }
};

// A new node, from `arena` when there is one.
JsonValue MakeNode(TJsonKind kind, TNodeArena* arena = nullptr) {
  auto node = arena ? std::allocate_shared<TJsonNode>(TArenaAllocator<TJsonNode>(arena))
                    : std::make_shared<TJsonNode>();
  node->Kind = kind;
  return node;
}

bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool JsonKeyBefore(std::string_view asciiA, std::string_view asciiB) {
  return TJsonKeyOrder()(WidenKey(asciiA), WidenKey(asciiB));
}

// --- Construction ------------------------------------------------------------

JsonValue JsonNewObject() { return MakeNode(TJsonKind::Object); }
JsonValue JsonNewArray() { return MakeNode(TJsonKind::Array); }
JsonValue JsonNull() { return MakeNode(TJsonKind::Null); }

JsonValue JsonBool(bool value) {
  JsonValue node = MakeNode(TJsonKind::Boolean);
  node->Bool = value;
  return node;
}

JsonValue JsonInteger(int64_t value) {
  JsonValue node = MakeNode(TJsonKind::Integer);
  node->Int = value;
  return node;
}

JsonValue JsonDouble(double value) {
  JsonValue node = MakeNode(TJsonKind::Double);
  node->Real = value;
  return node;
}

JsonValue JsonCurrency(int64_t tenThousandths) {
  JsonValue node = MakeNode(TJsonKind::Currency);
  node->Int = tenThousandths;
  return node;
}

JsonValue JsonString(std::u16string_view text) {
  JsonValue node = MakeNode(TJsonKind::String);
  node->Text.assign(text);
  return node;
}

JsonValue JsonStringA(std::string_view ansi) {
  JsonValue node = MakeNode(TJsonKind::String);
  node->Text = AnsiToWide(ansi);
  return node;
}

// --- Parser --------------------------------------------------------------------

namespace {

bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recursive descent over UTF-16 text. Every container entered raises the
// depth; past kJsonMaxDepth the parse fails, which bounds the recursion.
// A failure anywhere gives nullptr; a JSON null is a Null node, never nullptr.
class TJsonParser {
 public:
  TJsonParser(std::u16string_view text, std::size_t maxValues)
      : Pos(text.data()), End(text.data() + text.size()), ValuesLeft(maxValues), Arena(new TNodeArena) {}
  ~TJsonParser() { TNodeArena::EndParse(Arena); }
  TJsonParser(const TJsonParser&) = delete;
  TJsonParser& operator=(const TJsonParser&) = delete;

  bool TooManyValues = false;

  JsonValue ParseDocument() {
    if (Pos != End && *Pos == 0xFEFF) ++Pos;
    return ParseValue(0);
  }

 private:
  const char16_t* Pos;
  const char16_t* End;
  std::size_t ValuesLeft;  // each value costs a node: the bound on memory
  TNodeArena* Arena;       // where the nodes of this document live

  JsonValue Node(TJsonKind kind) { return MakeNode(kind, Arena); }

  void SkipBlanks() {
    while (Pos != End && IsBlank(*Pos)) ++Pos;
  }

  // Skips blanks and takes `c` when it comes next.
  bool Take(char16_t c) {
    SkipBlanks();
    if (Pos == End || *Pos != c) return false;
    ++Pos;
    return true;
  }

  JsonValue ParseValue(int depth) {
    SkipBlanks();
    if (Pos == End) return nullptr;
    if (ValuesLeft == 0) {
      TooManyValues = true;
      return nullptr;
    }
    --ValuesLeft;
    switch (*Pos) {
      case '{': return ParseObject(depth + 1);
      case '[': return ParseArray(depth + 1);
      case '"': {
        JsonValue node = Node(TJsonKind::String);
        if (!ParseString(node->Text)) return nullptr;
        return node;
      }
      case 't': return TakeWord(u"true") ? Boolean(true) : nullptr;
      case 'f': return TakeWord(u"false") ? Boolean(false) : nullptr;
      case 'n': return TakeWord(u"null") ? Node(TJsonKind::Null) : nullptr;
      default:
        if (*Pos == '-' || IsDigit(*Pos)) return ParseNumber();
        return nullptr;
    }
  }

  JsonValue Boolean(bool value) {
    JsonValue node = Node(TJsonKind::Boolean);
    node->Bool = value;
    return node;
  }
  JsonValue Number(TJsonKind kind, int64_t value) {
    JsonValue node = Node(kind);
    node->Int = value;
    return node;
  }

  bool TakeWord(std::u16string_view word) {
    if (static_cast<std::size_t>(End - Pos) < word.size()) return false;
    if (std::u16string_view(Pos, word.size()) != word) return false;
    Pos += word.size();
    return true;
  }

  JsonValue ParseObject(int depth) {
    if (depth > kJsonMaxDepth) return nullptr;
    ++Pos;  // '{'
    JsonValue object = Node(TJsonKind::Object);
    if (Take('}')) return object;
    for (;;) {
      SkipBlanks();
      if (Pos == End || *Pos != '"') return nullptr;
      std::u16string key;
      if (!ParseString(key)) return nullptr;
      if (!Take(':')) return nullptr;
      JsonValue value = ParseValue(depth);
      if (!value) return nullptr;
      object->Members.insert_or_assign(std::move(key), std::move(value));
      if (Take(',')) continue;
      if (Take('}')) return object;
      return nullptr;
    }
  }

  JsonValue ParseArray(int depth) {
    if (depth > kJsonMaxDepth) return nullptr;
    ++Pos;  // '['
    JsonValue array = Node(TJsonKind::Array);
    if (Take(']')) return array;
    for (;;) {
      JsonValue value = ParseValue(depth);
      if (!value) return nullptr;
      array->Items.push_back(std::move(value));
      if (Take(',')) continue;
      if (Take(']')) return array;
      return nullptr;
    }
  }

  // At the opening quotation mark; fills `out` with the unescaped units.
  bool ParseString(std::u16string& out) {
    ++Pos;  // '"'
    const char16_t* plain = Pos;
    while (Pos != End && *Pos != '"' && *Pos != '\\') ++Pos;
    out.append(plain, static_cast<std::size_t>(Pos - plain));
    while (Pos != End) {
      char16_t c = *Pos++;
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (Pos == End) return false;
      char16_t e = *Pos++;
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back(0x08); break;
        case 'f': out.push_back(0x0C); break;
        case 'n': out.push_back(0x0A); break;
        case 'r': out.push_back(0x0D); break;
        case 't': out.push_back(0x09); break;
        case 'u': {
          if (End - Pos < 4) return false;
          unsigned unit = 0;
          for (int i = 0; i < 4; ++i) {
            int h = HexDigitValue(Pos[i]);
            if (h < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(h);
          }
          Pos += 4;
          out.push_back(static_cast<char16_t>(unit));
          break;
        }
        default: return false;
      }
    }
    return false;  // unterminated
  }

  // Number grammar of RFC 8259; the kind follows from its form.
  JsonValue ParseNumber() {
    const char16_t* start = Pos;
    bool negative = *Pos == '-';
    if (negative) ++Pos;
    const char16_t* intStart = Pos;
    if (Pos == End || !IsDigit(*Pos)) return nullptr;
    if (*Pos == '0') {
      ++Pos;
      if (Pos != End && IsDigit(*Pos)) return nullptr;  // leading zero
    } else {
      while (Pos != End && IsDigit(*Pos)) ++Pos;
    }
    const char16_t* intEnd = Pos;
    const char16_t* fracStart = Pos;
    const char16_t* fracEnd = Pos;
    bool hasPoint = false;
    bool hasExponent = false;
    if (Pos != End && *Pos == '.') {
      hasPoint = true;
      fracStart = ++Pos;
      while (Pos != End && IsDigit(*Pos)) ++Pos;
      fracEnd = Pos;
      if (fracStart == fracEnd) return nullptr;
    }
    if (Pos != End && (*Pos == 'e' || *Pos == 'E')) {
      hasExponent = true;
      ++Pos;
      if (Pos != End && (*Pos == '+' || *Pos == '-')) ++Pos;
      if (Pos == End || !IsDigit(*Pos)) return nullptr;
      while (Pos != End && IsDigit(*Pos)) ++Pos;
    }
    if (!hasExponent && !hasPoint) {
      int64_t value = 0;
      if (ReadScaled(negative, intStart, intEnd, nullptr, nullptr, 0, value))
        return Number(TJsonKind::Integer, value);
    } else if (!hasExponent && fracEnd - fracStart <= 4) {
      int64_t value = 0;
      if (ReadScaled(negative, intStart, intEnd, fracStart, fracEnd, 4, value))
        return Number(TJsonKind::Currency, value);
    }
    JsonValue node = Node(TJsonKind::Double);
    node->Real = ReadDouble(start, Pos);
    return node;
  }

  // value = (int digits . frac digits) * 10^scale, with the fraction padded to
  // `scale` digits; false when it does not fit in 64 bits.
  static bool ReadScaled(bool negative, const char16_t* intBegin, const char16_t* intEnd,
                         const char16_t* fracBegin, const char16_t* fracEnd, int scale,
                         int64_t& result) {
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    auto push = [&](unsigned digit) {
      if (magnitude > (limit - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      return true;
    };
    for (const char16_t* p = intBegin; p != intEnd; ++p)
      if (!push(static_cast<unsigned>(*p - '0'))) return false;
    const char16_t* p = fracBegin;
    for (int i = 0; i < scale; ++i) {
      unsigned digit = (p != fracEnd) ? static_cast<unsigned>(*p++ - '0') : 0;
      if (!push(digit)) return false;
    }
    result = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  // The number text [begin, end) is already checked against the grammar.
  static double ReadDouble(const char16_t* begin, const char16_t* end) {
    std::string ascii(begin, end);  // digits, sign, point and 'e' only
    double value = 0;
    auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    (void)ptr;
    if (ec == std::errc()) return value;
    bool negative = ascii[0] == '-';
    double limit = DecimalMagnitude(ascii) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -limit : limit;
  }

  // Power of ten of the first significant digit of a number text that has a
  // nonzero digit (it fell outside the double range, so it has one).
  static long DecimalMagnitude(const std::string& text) {
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa(text.data(), e == std::string::npos ? text.size() : e);
    long exponent = 0;
    if (e != std::string::npos) {
      std::size_t i = e + 1;
      bool negative = false;
      if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
      for (; i < text.size(); ++i)
        if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
      if (negative) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return -1;
    long position = first < point ? static_cast<long>(point - first - 1)
                                  : -static_cast<long>(first - point);
    return position + exponent;
  }
};

}  // namespace

JsonValue JsonParse(std::u16string_view text) {
  TJsonParser parser(text, SIZE_MAX);
  return parser.ParseDocument();
}

JsonValue JsonParseBounded(std::u16string_view text, std::size_t maxValues, bool& tooManyValues) {
  TJsonParser parser(text, maxValues);
  JsonValue value = parser.ParseDocument();
  tooManyValues = parser.TooManyValues;
  return value;
}

// --- Writer ----------------------------------------------------------------------

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// For units below 0x80 with escaping on: 0 = written as itself, 'u' = \u00xx,
// any other letter = backslash and that letter.
constexpr std::array<char, 128> MakeEscapeTable() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table[0x08] = 'b';
  table[0x09] = 't';
  table[0x0A] = 'n';
  table[0x0C] = 'f';
  table[0x0D] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  return table;
}
constexpr std::array<char, 128> kEscape = MakeEscapeTable();

std::size_t EscapedLength(char16_t c) {
  if (c >= 0x80) return 6;
  char e = kEscape[c];
  return e == 0 ? 1 : e == 'u' ? 6 : 2;
}

// Writes one code unit with escaping on; returns the position after it.
template <class TChar>
TChar* PutEscaped(char16_t c, TChar* p) {
  char e = c < 0x80 ? kEscape[c] : 'u';
  if (e == 0) {
    *p++ = static_cast<TChar>(c);
  } else if (e != 'u') {
    *p++ = '\\';
    *p++ = static_cast<TChar>(e);
  } else {
    *p++ = '\\';
    *p++ = 'u';
    *p++ = static_cast<TChar>(kHexDigits[(c >> 12) & 0xF]);
    *p++ = static_cast<TChar>(kHexDigits[(c >> 8) & 0xF]);
    *p++ = static_cast<TChar>(kHexDigits[(c >> 4) & 0xF]);
    *p++ = static_cast<TChar>(kHexDigits[c & 0xF]);
  }
  return p;
}

// Formats a double (see the top of the file); returns the length written.
std::size_t FormatDouble(double value, char* out) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  if (value == 0) value = 0;  // no "-0"
  char digits[40];
  auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 15);
  std::size_t length = static_cast<std::size_t>(result.ptr - digits);
  const char* e = static_cast<const char*>(std::memchr(digits, 'e', length));
  if (e == nullptr) {
    std::memcpy(out, digits, length);
    return length;
  }
  std::size_t head = static_cast<std::size_t>(e - digits) + 2;  // mantissa, 'e', sign
  std::size_t exponentDigits = length - head;
  std::memcpy(out, digits, head);
  std::size_t n = head;
  for (std::size_t i = exponentDigits; i < 3; ++i) out[n++] = '0';
  std::memcpy(out + n, digits + head, exponentDigits);
  return n + exponentDigits;
}

// Formats ten-thousandths as a decimal with at least one fraction digit.
std::size_t FormatCurrency(int64_t value, char* out) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::size_t n = 0;
  if (value < 0) out[n++] = '-';
  n = static_cast<std::size_t>(std::to_chars(out + n, out + 32, magnitude / 10000).ptr - out);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  out[n++] = '.';
  unsigned divisor = 1000;
  do {
    out[n++] = static_cast<char>('0' + fraction / divisor);
    fraction %= divisor;
    divisor /= 10;
  } while (fraction != 0);
  return n;
}

// Writes the compact form into a std::string (ASCII, escaping on) or a
// std::u16string (escaping on or off).
template <class TOut>
class TJsonWriter {
 public:
  using TChar = typename TOut::value_type;

  TJsonWriter(TOut& out, bool escape) : Out(out), Escape(escape) {}

  void Write(const JsonValue& value) {
    if (!value) {
      Append("null");
      return;
    }
    const TJsonNode& node = *value;
    switch (node.Kind) {
      case TJsonKind::Null: Append("null"); break;
      case TJsonKind::Boolean: Append(node.Bool ? "true" : "false"); break;
      case TJsonKind::Integer: {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, node.Int);
        Append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
        break;
      }
      case TJsonKind::Double: {
        char digits[48];
        Append(std::string_view(digits, FormatDouble(node.Real, digits)));
        break;
      }
      case TJsonKind::Currency: {
        char digits[48];
        Append(std::string_view(digits, FormatCurrency(node.Int, digits)));
        break;
      }
      case TJsonKind::String: WriteString(node.Text); break;
      case TJsonKind::Array: WriteArray(node); break;
      case TJsonKind::Object: WriteObject(node); break;
      case TJsonKind::Written: Out.append(node.Text.begin(), node.Text.end()); break;
    }
  }

 private:
  TOut& Out;
  bool Escape;

  void Append(std::string_view ascii) { Out.append(ascii.begin(), ascii.end()); }

  void WriteArray(const TJsonNode& node) {
    Out.push_back('[');
    bool first = true;
    for (const JsonValue& item : node.Items) {
      if (!first) Out.push_back(',');
      first = false;
      Write(item);
    }
    Out.push_back(']');
  }

  void WriteObject(const TJsonNode& node) {
    Out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : node.Members) {
      if (!first) Out.push_back(',');
      first = false;
      WriteString(key);
      Out.push_back(':');
      Write(item);
    }
    Out.push_back('}');
  }

  void WriteString(std::u16string_view text) {
    if (Escape)
      WriteEscaped(text);
    else
      WriteUnescaped(text);
  }

  // Sizes the output once, then fills it unit by unit.
  void WriteEscaped(std::u16string_view text) {
    std::size_t length = 2;
    for (char16_t c : text) length += EscapedLength(c);
    std::size_t old = Out.size();
    Out.resize(old + length);
    TChar* p = Out.data() + old;
    *p++ = '"';
    for (char16_t c : text) p = PutEscaped(c, p);
    *p = '"';
  }

  // Escaping off: only NUL, quotation mark, solidus and backslash.
  void WriteUnescaped(std::u16string_view text) {
    Out.push_back('"');
    for (char16_t c : text) {
      if (c == 0) {
        Append("\\u0000");
        continue;
      }
      if (c == '"' || c == '/' || c == '\\') Out.push_back('\\');
      Out.push_back(static_cast<TChar>(c));
    }
    Out.push_back('"');
  }
};

}  // namespace

std::u16string JsonWriteCompact(const JsonValue& value) {
  std::u16string out;
  TJsonWriter<std::u16string>(out, true).Write(value);
  return out;
}

std::string JsonWriteCompactA(const JsonValue& value) {
  std::string out;
  TJsonWriter<std::string>(out, true).Write(value);
  return out;
}

// --- Text written directly -------------------------------------------------------

// The text grows in a buffer whose size is its room; Used bytes of it are
// written. Each piece asks for its room once and is then written through a
// pointer, so a short entry costs a few stores, not a string append per
// character group.
void TJsonTextWriter::Grow(std::size_t bytes) { Out.resize(std::max(Out.size() * 2, Used + bytes)); }

void TJsonTextWriter::Open(char c) {
  char* p = Room(2);
  if (NeedComma) *p++ = ',';
  *p++ = c;
  NeedComma = false;
  Used = static_cast<std::size_t>(p - Out.data());
}

void TJsonTextWriter::Close(char c) {
  *Room(1) = c;
  ++Used;
  NeedComma = true;
}

void TJsonTextWriter::Key(std::string_view asciiKey) {
  StringA(asciiKey);
  *Room(1) = ':';
  ++Used;
  NeedComma = false;
}

namespace {
// Whether a byte of a Windows-1251 text is written other than as itself.
bool NeedsEscape(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || kEscape[u] != 0;
}
}  // namespace

void TJsonTextWriter::ObjectA(std::span<const TTextMember> members) {
  std::size_t length = members.empty() ? 2 : 1 + members.size();  // braces and commas
  for (const TTextMember& member : members) length += member.Key.size() + member.Ansi.size() + 5;  // "key":"text"
  // Written as it stands while no text needs an escape; the text counts as
  // written only at the end (Used), so an escape found on the way leaves
  // nothing behind for the member-by-member writing that follows.
  char* p = Room(length + 1);
  if (NeedComma) *p++ = ',';
  *p++ = '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, members[i].Key.data(), members[i].Key.size());
    p += members[i].Key.size();
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    for (char c : members[i].Ansi) {
      if (NeedsEscape(c)) return ObjectEscaped(members);
      *p++ = c;
    }
    *p++ = '"';
  }
  *p++ = '}';
  NeedComma = true;
  Used = static_cast<std::size_t>(p - Out.data());
}

void TJsonTextWriter::ObjectEscaped(std::span<const TTextMember> members) {
  BeginObject();
  for (const TTextMember& member : members) {
    Key(member.Key);
    StringA(member.Ansi);
  }
  EndObject();
}

void TJsonTextWriter::StringA(std::string_view ansi) {
  // Most texts (numbers, flag letters, times) need no escape at all: they
  // are copied as they are, with the comma and the quotation marks.
  char* const start = Room(ansi.size() + 3);
  char* p = start;
  if (NeedComma) *p++ = ',';
  *p++ = '"';
  for (char c : ansi) {
    if (NeedsEscape(c)) return StringEscaped(ansi, start);
    *p++ = c;
  }
  *p++ = '"';
  NeedComma = true;
  Used = static_cast<std::size_t>(p - Out.data());
}

// The text again from `start` (where the plain copy began), escaped.
void TJsonTextWriter::StringEscaped(std::string_view ansi, char* start) {
  std::size_t length = (NeedComma ? 1 : 0) + 2;
  for (char c : ansi) length += EscapedLength(AnsiToWideChar(static_cast<unsigned char>(c)));
  Used = static_cast<std::size_t>(start - Out.data());
  char* p = Room(length);
  if (NeedComma) *p++ = ',';
  *p++ = '"';
  for (char c : ansi) p = PutEscaped(AnsiToWideChar(static_cast<unsigned char>(c)), p);
  *p++ = '"';
  NeedComma = true;
  Used = static_cast<std::size_t>(p - Out.data());
}

void TJsonTextWriter::Reserve(std::size_t bytes) {
  if (Out.size() < Used + bytes) Out.resize(Used + bytes);
}

std::string TJsonTextWriter::Take() {
  Out.resize(Used);
  std::string text = std::move(Out);
  Out.clear();
  Used = 0;
  NeedComma = false;
  return text;
}

// Held in Text (a node has no other room for it: every node of a parsed
// query would pay for one more member).
JsonValue JsonWritten(std::string compactText) {
  JsonValue node = MakeNode(TJsonKind::Written);
  node->Text.assign(compactText.begin(), compactText.end());
  return node;
}

// --- Access --------------------------------------------------------------------

TJsonKind JsonKind(const JsonValue& value) { return value ? value->Kind : TJsonKind::Null; }

namespace {

bool IsKind(const JsonValue& value, TJsonKind kind) { return value && value->Kind == kind; }

}  // namespace

JsonValue JsonGet(const JsonValue& object, std::u16string_view key) {
  if (!IsKind(object, TJsonKind::Object)) return nullptr;
  auto it = object->Members.find(std::u16string(key));
  return it == object->Members.end() ? nullptr : it->second;
}

JsonValue JsonGet(const JsonValue& object, std::string_view asciiKey) {
  if (!IsKind(object, TJsonKind::Object)) return nullptr;
  auto it = object->Members.find(WidenKey(asciiKey));
  return it == object->Members.end() ? nullptr : it->second;
}

JsonValue JsonGetPresent(const JsonValue& object, std::string_view asciiKey) {
  JsonValue value = JsonGet(object, asciiKey);
  return JsonKind(value) == TJsonKind::Null ? nullptr : value;
}

// Putting into something that is no object (or no array below) does nothing.
void JsonPut(const JsonValue& object, std::u16string_view key, JsonValue value) {
  if (!IsKind(object, TJsonKind::Object)) return;
  object->Members.insert_or_assign(std::u16string(key), std::move(value));
}

void JsonPut(const JsonValue& object, std::string_view asciiKey, JsonValue value) {
  if (!IsKind(object, TJsonKind::Object)) return;
  object->Members.insert_or_assign(WidenKey(asciiKey), std::move(value));
}

void JsonPutA(const JsonValue& object, std::string_view asciiKey, std::string_view ansi) {
  JsonPut(object, asciiKey, JsonStringA(ansi));
}

void JsonAppend(const JsonValue& array, JsonValue value) {
  if (!IsKind(array, TJsonKind::Array)) return;
  array->Items.push_back(std::move(value));
}

void JsonAppendA(const JsonValue& array, std::string_view ansi) {
  JsonAppend(array, JsonStringA(ansi));
}

void JsonPutAt(const JsonValue& array, std::size_t index, JsonValue value) {
  if (!IsKind(array, TJsonKind::Array)) return;
  if (index >= array->Items.size()) array->Items.resize(index + 1);
  array->Items[index] = std::move(value);
}

std::size_t JsonLength(const JsonValue& value) {
  return IsKind(value, TJsonKind::Array) ? value->Items.size() : 0;
}

JsonValue JsonAt(const JsonValue& array, std::size_t index) {
  if (!IsKind(array, TJsonKind::Array) || index >= array->Items.size()) return nullptr;
  return array->Items[index];
}

// --- Conversions ---------------------------------------------------------------

std::u16string JsonAsText(const JsonValue& value) {
  if (IsKind(value, TJsonKind::String)) return value->Text;
  std::u16string out;
  TJsonWriter<std::u16string>(out, false).Write(value);
  return out;
}

std::string JsonAsTextA(const JsonValue& value) { return WideToAnsi(JsonAsText(value)); }

namespace {

// Nearest integer, halves to even, clamped to the 64-bit range; NaN gives 0.
int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  double below = std::floor(value);
  double rest = value - below;
  double rounded = below;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0)) rounded = below + 1;
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (rounded < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

int64_t RoundCurrency(int64_t tenThousandths) {
  int64_t whole = tenThousandths / 10000;
  int64_t rest = tenThousandths % 10000;  // carries the sign of the value
  bool odd = whole % 2 != 0;
  if (rest > 5000 || (rest == 5000 && odd)) return whole + 1;
  if (rest < -5000 || (rest == -5000 && odd)) return whole - 1;
  return whole;
}

// A decimal integer: optional blanks (space, tab) around it, an optional sign
// '+' or '-', one or more digits; 0 for anything else, an empty text or a
// number beyond the 64-bit range.
int64_t ReadDecimalInteger(std::u16string_view text) {
  auto isSpace = [](char16_t c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) return 0;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

int64_t JsonAsInteger(const JsonValue& value) {
  switch (JsonKind(value)) {
    case TJsonKind::Integer: return value->Int;
    case TJsonKind::Boolean: return value->Bool ? 1 : 0;
    case TJsonKind::Double: return RoundHalfEven(value->Real);
    case TJsonKind::Currency: return RoundCurrency(value->Int);
    case TJsonKind::String: return ReadDecimalInteger(value->Text);
    default: return 0;
  }
}

// Integer, currency and double give their value, a boolean 0 or 1; other
// kinds 0.
double JsonAsReal(const JsonValue& value) {
  switch (JsonKind(value)) {
    case TJsonKind::Integer: return static_cast<double>(value->Int);
    case TJsonKind::Currency: return static_cast<double>(value->Int) / 10000.0;
    case TJsonKind::Double: return value->Real;
    case TJsonKind::Boolean: return value->Bool ? 1 : 0;
    default: return 0;
  }
}

}  // namespace zarn
