// The common road of every call: find the connection, exchange one request
// and answer, and decode the answer strictly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dxlink.h"
#include "platform/dxlink/Handles.h"
#include "platform/wire/Protocol.h"

namespace zarn::dxlwire {

static_assert(sizeof(SignalAddress) == kAddressSize && sizeof(TStatusRecord) == kStatusSize &&
              sizeof(TAnalogRecord) == kAnalogSize && sizeof(TCounterRecord) == kCounterSize &&
              sizeof(TExtValueRecord) == kExtValueSize && sizeof(TTechObjRef) == kTechObjRefSize &&
              sizeof(TSampleRecord) == kSampleSize && sizeof(EventPosition) == kPositionSize &&
              sizeof(EventLogEntry) == kEventSize && sizeof(TSetValueRecord) == kSetValueSize);

// Sends `request` as `call` and hands a reader over the answer to `decode`,
// which reads the whole answer into its own variables (pointers into
// `answer` stay valid while `answer` lives). False when the link is down, the
// exchange fails, or the answer does not decode to its last byte; a
// malformed answer also drops the link.
template <class TDecode>
bool Transact(int32_t handle, TCall call, const TWireWriter& request, std::vector<uint8_t>& answer,
              TDecode&& decode) {
  const auto connection = FindConnection(handle);
  if (!connection) return false;
  if (!connection->Exchange(call, request.Bytes, answer)) return false;
  TWireReader reader(answer);
  const bool ok = decode(reader);
  if (!ok || !reader.Done()) {
    connection->DropLink();
    return false;
  }
  return true;
}

inline void PutAddress(TWireWriter& w, uint16_t channel, uint16_t rtu, uint16_t point) {
  w.U16(channel);
  w.U16(rtu);
  w.U16(point);
}

// A block for the caller, zero-filled; at least one byte so that an empty
// block is still a block.
inline void* AllocateBlock(std::size_t size) { return std::calloc(size == 0 ? 1 : size, 1); }

// A block that the call fills entirely itself, so it is not zero-filled
// first (at least one byte is allocated).
inline void* AllocateBlockToFill(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace zarn::dxlwire
