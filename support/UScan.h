// The formatted scanner: a format string of literals, white space and %
// conversions drives the reading of one single-byte text into caller targets.
// No state between calls; safe from any thread.
//
// Targets by conversion (size letters: h makes integers 16-bit, L floats long):
//   d u i o x       int32_t*   (with h: int16_t*)
//   p               int32_t*   (always 32-bit)
//   s [             std::string*
//   c               char* buffer of at least the width (no terminator written)
//   e f g m         double*    (with L: long double*)
//   n               int32_t*   (with h: int16_t*)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace zarn {

// Results: -1 input or format absent (null); -2 more assigning conversions
// than targets; otherwise the number of fields assigned.
int ScanText(const char* input, const char* format, std::initializer_list<void*> targets);
// The engine; when `consumedOut` is given it receives the count of input
// characters consumed when the scan ends.
int ScanBuffer(const char* input, const char* format, std::initializer_list<void*> targets,
               int* consumedOut);

// The format "%d<separator>%d<separator>..." with `count` fields (1 to 8),
// read without walking a format: the same result and the same fields as
// ScanText with that format on the text up to its first NUL. Signal
// addresses are read this way, hundreds to thousands per request.
int ScanSeparatedIntegers(std::string_view input, char separator, int count, int32_t* fields);

}  // namespace zarn
