// Code pages of the gateway. Inside the system every text is single-byte
// Windows-1251; this file owns the tables and the conversions at the edges:
// Windows-1251 <-> UTF-16 (JSON strings), Windows-1251 <-> UTF-8 (console,
// file names, HTTP parameters), OEM 866 <-> Windows-1251 (operator texts of
// event records), and the system's 8-bit lower-casing.
//
// Russian texts in the sources are written in UTF-8 and turned into
// Windows-1251 at compile time by the literal suffix _w:
//     LogError("Нет связи с сервером"_w);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// Unicode code points of the Windows-1251 bytes 0x80..0xBF (0xC0..0xFF are
// U+0410..U+044F in order). The byte 0x98 is unassigned in the code page; it
// maps to U+0098 so that every byte survives a round trip.
inline constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// The byte written for a character that Windows-1251 lacks.
inline constexpr char kAnsiDefaultChar = '?';

constexpr char16_t AnsiToWideChar(unsigned char c) {
  if (c < 0x80) return c;
  if (c >= 0xC0) return static_cast<char16_t>(0x0410 + (c - 0xC0));
  return kCp1251High[c - 0x80];
}

// Returns the Windows-1251 byte of a code point, or kAnsiDefaultChar.
constexpr char WideToAnsiChar(char32_t u) {
  if (u < 0x80) return static_cast<char>(u);
  if (u >= 0x0410 && u <= 0x044F) return static_cast<char>(0xC0 + (u - 0x0410));
  for (std::size_t i = 0; i < kCp1251High.size(); ++i)
    if (kCp1251High[i] == u) return static_cast<char>(0x80 + i);
  return kAnsiDefaultChar;
}

// --- Run-time conversions (CodePage.cpp) -----------------------------------

std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
// Invalid UTF-8 sequences decode to U+FFFD (which narrows to kAnsiDefaultChar).
std::u16string Utf8ToWide(std::string_view utf8);
// Lone surrogates encode as U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// The one UTF-8 validator. Bytes of the well-formed sequence that starts at
// text[pos] (1 for ASCII); 0 when the bytes there are not one: overlong
// forms, UTF-16 surrogates, code points above U+10FFFF and cut sequences are
// not.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);
// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// OEM code page 866 (the operator texts of event records).
std::string AnsiToOem(std::string_view ansi);
std::string OemToAnsi(std::string_view oem);
// The system's 8-bit lower-casing of Windows-1251: Latin A-Z, Cyrillic
// capitals (Ё and the other letters of the 0x80..0xBF range included).
char AnsiLower(char c);
std::string AnsiLowerText(std::string_view ansi);
// Lower-cases ASCII A-Z only.
std::string AsciiLowerText(std::string_view text);

// --- Compile-time literals --------------------------------------------------

namespace detail {

template <std::size_t N>
struct Utf8Literal {
  char bytes[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
  }
};

// Decodes the UTF-8 literal and narrows it; the result is never longer than
// the literal, so an array of the same size (zero-padded) holds it.
template <std::size_t N>
constexpr std::array<char, N> NarrowLiteral(const char (&s)[N]) {
  std::array<char, N> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i + 1 < N;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t u = 0;
    std::size_t len = 1;
    if (c < 0x80) {
      u = c;
    } else if ((c & 0xE0) == 0xC0) {
      u = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      u = c & 0x0F;
      len = 3;
    } else {
      u = c & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len; ++k)
      u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out[o++] = WideToAnsiChar(u);
    i += len;
  }
  return out;
}

template <Utf8Literal S>
struct AnsiLiteral {
  static constexpr auto value = NarrowLiteral(S.bytes);
};

}  // namespace detail

// "текст"_w: the Windows-1251 form of a UTF-8 source literal, NUL-terminated,
// with static storage.
template <detail::Utf8Literal S>
constexpr const char* operator""_w() {
  return detail::AnsiLiteral<S>::value.data();
}

}  // namespace zarn
