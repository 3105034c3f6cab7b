// Signal addresses, object kinds, names, units, value flags and the text
// forms the gateway writes for them: reading an address text, the plain and
// tagged address texts, the name lookup through the client library, the
// units field of value records, the flag letters shown to web clients, the
// text of a server time value and the fixed-notation number formatter.
//
// Everything here works on its arguments only, except LookupObjectName
// (one client call under ServerLock) and UtimeText (a conversion of the
// client library that needs no connection). Nothing raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UnitsField.h"  // UnitsText, UnitsDecimals
#include "platform/dxlink.h"

namespace zarn {

// --- Addresses -------------------------------------------------------------------
// SignalAddress (channel, RTU, point; 6 bytes packed) and the object kind
// codes kObjectTs, kObjectTi, kObjectTii, kObjectChannel, kObjectRtu and
// kObjectTiLimit come with the client library's declarations.

// Reads "ch:rtu:point" or "ch.rtu.point" (channel 0..255, RTU 1..255,
// point 1..65535); characters after the third number are not looked at.
// On false `address` is left untouched.
bool ParseAddress(std::string_view text, SignalAddress& address);

// "5:12:7", "#TC5:12:7" (a TS-family object), "#TT5:12:7" (a TI).
std::string AddressText(const SignalAddress& address);
std::string StatusTagText(const SignalAddress& address);
std::string AnalogTagText(const SignalAddress& address);

// --- Names -----------------------------------------------------------------------

// The object's name as the server gives it (Windows-1251, untrimmed); empty
// when the server knows no such object or the link is down. Takes ServerLock
// for the one call.
std::string LookupObjectName(uint16_t kind, const SignalAddress& address);

// --- Value flags ---------------------------------------------------------------------

inline bool HasAllBits(uint16_t value, uint16_t mask) { return (value & mask) == mask; }

// The flag letters, in the fixed order E R M Z N U 1 2 3 4 B F I, of the rows
// each value family shows.
std::string StatusFlagsTextWithState(uint16_t flags, uint16_t state);  // TS, extended request
std::string StatusFlagsText(uint16_t flags);                           // TS, older request
std::string AnalogFlagsText(uint16_t flags);                           // TI
std::string AccumFlagsText(uint16_t flags);                            // TII

// The flags word of a value that the server marks as not valid.
inline constexpr uint16_t kInvalidFlags = 0xFFFF;

// A TI or TII value is shown when it is at most 1e20 (compared after widening,
// so NaN and the float nearest to 1e20, which lies above it, are not) and its
// flags word is not kInvalidFlags.
bool IsValidMeasurement(float value, uint16_t flags);

// --- Times ---------------------------------------------------------------------------

// Server time value (seconds) as the client library writes it; 0 gives "".
std::string UtimeText(uint32_t serverTime);

// --- Numbers -------------------------------------------------------------------------

// Fixed notation with `decimals` digits after the separator (clamped to
// 0..15), no grouping, "-" for negative values. The float is widened and
// taken to 18 significant digits, which are then rounded half away from
// zero: 0.125 with 2 gives "0.13", 2.5 with 0 gives "3". A value that rounds
// to zero is written without a sign. NaN and infinities give "NAN", "INF" and
// "-INF" (callers show such values as not valid before formatting).
std::string FormatFixed(double value, int decimals, char separator);
// FormatFixed's first step: the 18 significant digits of a finite
// magnitude (>= 0), rounded to nearest with halves to even from its exact
// binary value, and the power of ten of the first digit (all zeros and 0
// for zero).
inline constexpr int kSignificantDigits = 18;
void SignificantDigits(double magnitude, char (&digits)[kSignificantDigits], int& exponent);
// The same with the decimal separator of the environment's numeric locale
// (the radix character of LC_NUMERIC; a dot in the C locale).
std::string FormatFixed(double value, int decimals);
// The numeric locale's decimal separator as one Windows-1251 character; a
// dot when the code page has no such character.
char DecimalSeparator();

}  // namespace zarn
