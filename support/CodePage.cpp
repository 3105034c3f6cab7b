// Run-time code-page conversions: Windows-1251 <-> UTF-16, UTF-16 <-> UTF-8,
// the OEM code page 866 of event-record operator texts, and the 8-bit
// lower-casing of Windows-1251 texts.
#include "support/CodePage.h"

#include <array>

namespace zarn {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Code points of the code page 866 bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp866High = {
    // 0x80..0x9F: А..Я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xA0..0xAF: а..п
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0..0xDF: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0..0xEF: р..я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0..0xFF: Ё ё Є є Ї ї Ў ў ° ∙ · √ № ¤ ■ NBSP
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

char16_t OemToWideChar(unsigned char c) {
  if (c < 0x80) return c;
  return kCp866High[c - 0x80];
}

// Byte tables between the two single-byte code pages, built once.
struct TOemTables {
  std::array<char, 256> AnsiToOem{};
  std::array<char, 256> OemToAnsi{};
};

TOemTables BuildOemTables() {
  TOemTables t;
  t.AnsiToOem.fill(kAnsiDefaultChar);
  t.OemToAnsi.fill(kAnsiDefaultChar);
  for (int oem = 0; oem < 256; ++oem) {
    const char16_t u = OemToWideChar(static_cast<unsigned char>(oem));
    const char ansi = WideToAnsiChar(u);
    // '?' is the default character; only the byte '?' itself really maps to it.
    if (ansi == kAnsiDefaultChar && u != static_cast<char16_t>(kAnsiDefaultChar)) continue;
    t.OemToAnsi[oem] = ansi;
    t.AnsiToOem[static_cast<unsigned char>(ansi)] = static_cast<char>(oem);
  }
  return t;
}

const TOemTables& OemTables() {
  static const TOemTables tables = BuildOemTables();
  return tables;
}

// Reads one code point of UTF-16 at `i`, advancing `i`; lone surrogates
// give U+FFFD.
char32_t NextCodePoint(std::u16string_view wide, std::size_t& i) {
  const char16_t u = wide[i++];
  if (IsHighSurrogate(u)) {
    if (i < wide.size() && IsLowSurrogate(wide[i])) {
      const char16_t low = wide[i++];
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  if (IsLowSurrogate(u)) return kReplacement;
  return u;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The shape of a well-formed UTF-8 sequence that starts with `lead`: the
// number of continuation bytes and the allowed range of the first one (which
// excludes overlong forms, UTF-16 surrogates and code points above U+10FFFF).
struct TUtf8Lead {
  int Continuations = -1;  // -1: the byte cannot start a sequence
  unsigned char Lower = 0x80, Upper = 0xBF;
};

TUtf8Lead Utf8Lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  return {};
}

}  // namespace

namespace {

// AnsiToWideChar of every byte: one load per character for long texts (a
// query of 3000 addresses is 30 KB).
constexpr std::array<char16_t, 256> MakeAnsiToWideTable() {
  std::array<char16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = AnsiToWideChar(static_cast<unsigned char>(c));
  return table;
}
constexpr std::array<char16_t, 256> kAnsiToWide = MakeAnsiToWideTable();

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out(ansi.size(), u'\0');
  char16_t* p = out.data();
  for (char c : ansi) *p++ = kAnsiToWide[static_cast<unsigned char>(c)];
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  std::string out(wide.size(), '\0');
  std::size_t n = 0;
  for (std::size_t i = 0; i < wide.size();) {
    const char16_t u = wide[i];
    if (u < 0x80) {  // the common case: taken as it is
      out[n++] = static_cast<char>(u);
      ++i;
      continue;
    }
    // A surrogate pair is one character outside the code page: one default byte.
    out[n++] = WideToAnsiChar(NextCodePoint(wide, i));
  }
  out.resize(n);
  return out;
}

// Each maximal part of an ill-formed sequence becomes one U+FFFD; the byte
// that breaks a sequence is read again as the start of the next one.
std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    }
    const TUtf8Lead shape = Utf8Lead(lead);
    if (shape.Continuations < 0) {
      out.push_back(kReplacement);
      continue;
    }
    char32_t cp = lead & (0x3F >> shape.Continuations);
    bool complete = true;
    for (int k = 0; k < shape.Continuations; ++k) {
      const unsigned char lower = k == 0 ? shape.Lower : 0x80;
      const unsigned char upper = k == 0 ? shape.Upper : 0xBF;
      if (i >= utf8.size()) {
        complete = false;
        break;
      }
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < lower || c > upper) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      ++i;
    }
    if (complete)
      AppendUtf16(out, cp);
    else
      out.push_back(kReplacement);
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size();) AppendUtf8(out, NextCodePoint(wide, i));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) { return WideToAnsi(Utf8ToWide(utf8)); }

std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return 1;
  const TUtf8Lead shape = Utf8Lead(lead);
  if (shape.Continuations < 0) return 0;
  const std::size_t length = 1 + static_cast<std::size_t>(shape.Continuations);
  if (text.size() - pos < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    const unsigned char lower = k == 1 ? shape.Lower : 0x80;
    const unsigned char upper = k == 1 ? shape.Upper : 0xBF;
    if (c < lower || c > upper) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string AnsiToUtf8(std::string_view ansi) { return WideToUtf8(AnsiToWide(ansi)); }

std::string AnsiToOem(std::string_view ansi) {
  const auto& table = OemTables().AnsiToOem;
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) out.push_back(table[static_cast<unsigned char>(c)]);
  return out;
}

std::string OemToAnsi(std::string_view oem) {
  const auto& table = OemTables().OemToAnsi;
  std::string out;
  out.reserve(oem.size());
  for (char c : oem) out.push_back(table[static_cast<unsigned char>(c)]);
  return out;
}

char AnsiLower(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 0x20);
  if (b >= 0xC0 && b <= 0xDF) return static_cast<char>(b + 0x20);  // А..Я
  switch (b) {
    case 0x80: return static_cast<char>(0x90);  // Ђ
    case 0x81: return static_cast<char>(0x83);  // Ѓ
    case 0x8A: return static_cast<char>(0x9A);  // Љ
    case 0x8C: return static_cast<char>(0x9C);  // Њ
    case 0x8D: return static_cast<char>(0x9D);  // Ќ
    case 0x8E: return static_cast<char>(0x9E);  // Ћ
    case 0x8F: return static_cast<char>(0x9F);  // Џ
    case 0xA1: return static_cast<char>(0xA2);  // Ў
    case 0xA3: return static_cast<char>(0xBC);  // Ј
    case 0xA5: return static_cast<char>(0xB4);  // Ґ
    case 0xA8: return static_cast<char>(0xB8);  // Ё
    case 0xAA: return static_cast<char>(0xBA);  // Є
    case 0xAF: return static_cast<char>(0xBF);  // Ї
    case 0xB2: return static_cast<char>(0xB3);  // І
    case 0xBD: return static_cast<char>(0xBE);  // Ѕ
    default: return c;
  }
}

std::string AnsiLowerText(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) c = AnsiLower(c);
  return out;
}

std::string AsciiLowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return out;
}

}  // namespace zarn
