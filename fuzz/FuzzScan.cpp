// The formatted scanner with the formats the gateway reads texts with.
#include <cstdint>

#include "fuzz/FuzzTarget.h"
#include "support/UScan.h"

using namespace zarn;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string input(fuzz::AsText(data, size));  // NUL-terminated by std::string
  int32_t a = 0, b = 0, c = 0;
  ScanText(input.c_str(), "%d:%d:%d", {&a, &b, &c});
  ScanText(input.c_str(), "#TC%d:%d:%d", {&a, &b, &c});
  ScanText(input.c_str(), "#TT%d:%d:%d", {&a, &b, &c});
  ScanText(input.c_str(), "%d.%d.%d %d:%d", {&a, &b, &c, &a, &b});
  return 0;
}
