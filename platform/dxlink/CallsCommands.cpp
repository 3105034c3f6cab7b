// Commands: reading one TS state, telecontrol, value flags, setting TS states
// and TI values by hand.
#include <vector>

#include "platform/dxlink/Transact.h"

using namespace zarn;
using namespace zarn::dxlwire;

namespace {

// A call whose answer is one i32; `failed` when the call does not go through.
int32_t ResultCall(int32_t handle, TCall call, const TWireWriter& request, int32_t failed) {
  // The reply bytes live in this local vector for the whole transaction; only the decoded i32
  // leaves this function.
  std::vector<uint8_t> answer;
  int32_t result = failed;
  // The reader takes one i32 and reports whether the reader is still in a good state, so a reply
  // too short to hold the i32 counts as a failed call.
  const bool ok = Transact(handle, call, request, answer, [&](TWireReader& r) {
    result = r.I32();
    return r.Ok();
  });
  // Even if the reader stored a value before a later check failed, a failed transaction yields
  // `failed`, so a partly read answer is never returned.
  return ok ? result : failed;
}

// Shared by the three flag calls, which differ only in the call code; the request is the address
// followed by the flags, and 0 means failure.
int32_t FlagsCall(int32_t handle, TCall call, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  TWireWriter request;
  PutAddress(request, channel, rtu, point);
  request.U16(flags);
  return ResultCall(handle, call, request, 0);
}

}  // namespace

extern "C" {

// Failure gives -1 so it cannot be mistaken for state 0; the server's i32 is cut to its low 16
// bits by the cast.
int16_t dxlStatus(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point) {
  TWireWriter request;
  PutAddress(request, channel, rtu, point);
  return static_cast<int16_t>(ResultCall(handle, TCall::Status, request, -1));
}

uint16_t dxlControlByStatus(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t value) {
  TWireWriter request;
  PutAddress(request, channel, rtu, point);
  request.U16(value);
  // The cast to uint16_t turns a negative server result into a large value, e.g. -1 into 65535.
  return static_cast<uint16_t>(ResultCall(handle, TCall::ControlByStatus, request, 0));
}

int32_t dxlSetStatusFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  return FlagsCall(handle, TCall::SetStatusFlags, channel, rtu, point, flags);
}

int32_t dxlClrStatusFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  return FlagsCall(handle, TCall::ClrStatusFlags, channel, rtu, point, flags);
}

int32_t dxlSetAnalogFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  return FlagsCall(handle, TCall::SetAnalogFlags, channel, rtu, point, flags);
}

int32_t dxlSetValues(int32_t handle, int32_t count, const TSetValueRecord* records) {
  // Bad counts and a null record pointer with a nonzero count are refused before anything is sent;
  // count 0 is allowed and sends only the count, so `records` may then be null.
  if (count < 0 || static_cast<uint32_t>(count) > kMaxListCount || (count > 0 && records == nullptr)) return 0;
  TWireWriter request;
  request.U32(static_cast<uint32_t>(count));
  // Records go out in their in-memory layout, count times the record size, with no per-field
  // encoding.
  if (count > 0) request.Raw(records, static_cast<std::size_t>(count) * sizeof(TSetValueRecord));
  return ResultCall(handle, TCall::SetValues, request, 0);
}

int32_t dxlSetAnalog(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, float value,
                     int32_t reserved) {
  TWireWriter request;
  PutAddress(request, channel, rtu, point);
  request.F32(value);
  // `reserved` is passed through unchanged after the float.
  request.I32(reserved);
  return ResultCall(handle, TCall::SetAnalog, request, 0);
}

}  // extern "C"
