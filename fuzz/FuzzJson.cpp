// The JSON parser and writer: whatever parses is written, and the written
// text parses back to a document that writes the same text again.
#include "fuzz/FuzzTarget.h"
#include "support/CodePage.h"
#include "support/UJson.h"

using namespace zarn;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::u16string text = AnsiToWide(fuzz::AsText(data, size));
  bool tooMany = false;
  JsonParseBounded(text, 1000, tooMany);
  JsonValue value = JsonParse(text);
  if (!value) return 0;
  std::u16string written = JsonWriteCompact(value);
  JsonValue again = JsonParse(written);
  if (!again || JsonWriteCompact(again) != written) __builtin_trap();
  return 0;
}
