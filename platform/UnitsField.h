// The units field of the TI and TII value records, both ways: the units text
// padded with blanks to 7 bytes, then a byte 16 x decimals + 7. Header-only:
// the telemetry model reads the field, the simulator writes it.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr int kUnitsFieldSize = 8;
inline constexpr int kUnitsTextSize = kUnitsFieldSize - 1;

// The characters of the field up to the first blank or NUL, at most 8.
inline std::string UnitsText(const void* unitsField) {
  const char* field = static_cast<const char*>(unitsField);
  std::size_t length = 0;
  while (length < kUnitsFieldSize && field[length] != ' ' && field[length] != '\0') ++length;
  return std::string(field, length);
}

// (eighth byte - 7) / 16, truncated toward zero: 0..15 digits after the point.
inline int UnitsDecimals(const void* unitsField) {
  const int eighth = static_cast<const unsigned char*>(unitsField)[kUnitsFieldSize - 1];
  return (eighth - 7) / 16;  // C++ division truncates toward zero: 0..22 give 0
}

// The field for a units text (cut to 7 bytes) and 0..15 decimals.
inline void MakeUnitsField(std::string_view units, int decimals, char out[kUnitsFieldSize]) {
  std::memset(out, ' ', kUnitsTextSize);
  std::memcpy(out, units.data(), units.size() < kUnitsTextSize ? units.size() : kUnitsTextSize);
  out[kUnitsTextSize] = static_cast<char>(16 * decimals + 7);
}

}  // namespace zarn
