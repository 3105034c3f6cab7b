// The time expressions of queries ("T-1.T.T T:T" and absolute dates).
#include "fuzz/FuzzTarget.h"
#include "query/QueryTime.h"

using namespace zarn;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  TDateTime result = 0;
  const TDateTime now = 45322.5;  // 01.02.2024 12:00
  ReadQueryTimeAt(text, now, result);
  ReadAbsoluteTime(text, result);
  return 0;
}
