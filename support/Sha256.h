// SHA-256 (FIPS 180-4).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

std::array<uint8_t, 32> Sha256(std::string_view data);
// 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);

}  // namespace zarn
