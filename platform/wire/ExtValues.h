// The records of dxlTMValuesByListEx as they travel: without what the client
// already knows or what is always zero. Kind and address echo the request,
// the spare bytes are zero, and of the 32-byte value part only the kind's own
// record travels (4 bytes TS, 16 TI, 18 TII; all 32 for any other kind):
//
//   u32 present, u16 state word, u32 change time, value part
//
// A TI record is 26 bytes on the wire instead of 66, so an answer of 3000 TI
// is 78 KB, not 198 KB. The client rebuilds the full records, byte for byte
// what the server filled, straight into the block it hands to its caller.
// Header-only: shared by the client library and the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dxlink.h"
#include "platform/wire/Protocol.h"

namespace zarn::dxlwire {

inline constexpr std::size_t kExtValueHeadSize = 10;  // present, state word, change time

// Bytes of the value part that travel for `kind`.
inline std::size_t ExtValuePartSize(uint16_t kind) {
  switch (kind) {
    case kObjectTs: return sizeof(TStatusRecord);
    case kObjectTi: return sizeof(TAnalogRecord);
    case kObjectTii: return sizeof(TCounterRecord);
    default: return sizeof(TValuePart);
  }
}

// Bytes of one record on the wire for `kind`.
inline std::size_t ExtValueWireSize(uint16_t kind) { return kExtValueHeadSize + ExtValuePartSize(kind); }

// One kind's records each way, the value part's size known at compile time
// so that every copy is a few moves.
namespace detail {

template <std::size_t kPart>
void ReadExtValuesOf(const uint8_t* wire, uint16_t kind, const SignalAddress* addresses, std::size_t n,
                     TExtValueRecord* out) {
  for (std::size_t i = 0; i < n; ++i) {
    auto* r = reinterpret_cast<uint8_t*>(&out[i]);
    std::memset(r, 0, sizeof(TExtValueRecord));
    std::memcpy(r + offsetof(TExtValueRecord, Kind), &kind, 2);
    std::memcpy(r + offsetof(TExtValueRecord, Address), &addresses[i], sizeof(SignalAddress));
    std::memcpy(r + offsetof(TExtValueRecord, Present), wire, 4);
    std::memcpy(r + offsetof(TExtValueRecord, StateWord), wire + 4, 2);
    std::memcpy(r + offsetof(TExtValueRecord, ChangeTime), wire + 6, 4);
    std::memcpy(r + offsetof(TExtValueRecord, Value), wire + kExtValueHeadSize, kPart);
    wire += kExtValueHeadSize + kPart;
  }
}

template <std::size_t kPart>
void PutExtValuesOf(uint8_t* out, const TExtValueRecord* records, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto* r = reinterpret_cast<const uint8_t*>(&records[i]);
    std::memcpy(out, r + offsetof(TExtValueRecord, Present), 4);
    std::memcpy(out + 4, r + offsetof(TExtValueRecord, StateWord), 2);
    std::memcpy(out + 6, r + offsetof(TExtValueRecord, ChangeTime), 4);
    std::memcpy(out + kExtValueHeadSize, r + offsetof(TExtValueRecord, Value), kPart);
    out += kExtValueHeadSize + kPart;
  }
}

}  // namespace detail

// Appends the records (u32 n, then the compact records of `kind`) to `w`.
inline void PutExtValues(TWireWriter& w, uint16_t kind, const TExtValueRecord* records, std::size_t n) {
  w.U32(static_cast<uint32_t>(n));
  const std::size_t at = w.Bytes.size();
  w.Bytes.resize(at + n * ExtValueWireSize(kind));
  uint8_t* out = w.Bytes.data() + at;
  switch (kind) {
    case kObjectTs: return detail::PutExtValuesOf<sizeof(TStatusRecord)>(out, records, n);
    case kObjectTi: return detail::PutExtValuesOf<sizeof(TAnalogRecord)>(out, records, n);
    case kObjectTii: return detail::PutExtValuesOf<sizeof(TCounterRecord)>(out, records, n);
    default: return detail::PutExtValuesOf<sizeof(TValuePart)>(out, records, n);
  }
}

// Rebuilds n full records from `wire` (n compact records of `kind`, sizes
// already checked by the caller) into `out`, with the kind and addresses of
// the request.
inline void ReadExtValues(const uint8_t* wire, uint16_t kind, const SignalAddress* addresses, std::size_t n,
                          TExtValueRecord* out) {
  switch (kind) {
    case kObjectTs: return detail::ReadExtValuesOf<sizeof(TStatusRecord)>(wire, kind, addresses, n, out);
    case kObjectTi: return detail::ReadExtValuesOf<sizeof(TAnalogRecord)>(wire, kind, addresses, n, out);
    case kObjectTii: return detail::ReadExtValuesOf<sizeof(TCounterRecord)>(wire, kind, addresses, n, out);
    default: return detail::ReadExtValuesOf<sizeof(TValuePart)>(wire, kind, addresses, n, out);
  }
}

}  // namespace zarn::dxlwire
