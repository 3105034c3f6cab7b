// What every fuzz target shares: the entry point that libFuzzer (or the
// plain replay driver) calls with one input, and small helpers to take the
// input apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace zarn::fuzz {

inline std::string_view AsText(const uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits the input at its first NUL byte: two independent texts from one
// input (the second empty when there is no NUL).
inline std::pair<std::string, std::string> SplitAtNul(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, nul)), std::string(text.substr(nul + 1))};
}

// The console lines of the gateway would drown the fuzzer's own output.
void QuietConsole();

}  // namespace zarn::fuzz
