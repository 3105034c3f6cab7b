// Database calls: enumeration of channels, RTUs and points, object names and
// properties.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/dxlink/Transact.h"

using namespace zarn;
using namespace zarn::dxlwire;

namespace {

// Copies a text into a caller's buffer of `size` bytes, truncated and
// NUL-terminated; the number of characters written.
int32_t CopyText(const std::string& text, char* buffer, int32_t size) {
  // `size` must be at least 1, which every caller checks first; e.g. "Pump7" into 4 bytes writes
  // "Pum" and a NUL and returns 3.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// A name or properties request: answer (i32 result, text).
bool TextCall(int32_t handle, TCall call, const TWireWriter& request, int32_t& result, std::string& text) {
  std::vector<uint8_t> answer;
  // The text is copied into a std::string, so nothing refers to the reply bytes after this
  // returns.
  return Transact(handle, call, request, answer, [&](TWireReader& r) {
    result = r.I32();
    text = r.Text();
    return r.Ok();
  });
}

// A found name answers its length, at least 1 (an empty name is still a name).
int32_t NameResult(int32_t result, const std::string& name, char* buffer, int32_t size) {
  // Zero and negative results from the server pass through unchanged; a positive result is
  // replaced by the copied length, and an empty name gives 1 instead of 0.
  if (result <= 0) return result;
  return std::max(CopyText(name, buffer, size), 1);
}

}  // namespace

extern "C" {

int32_t dxlEnumObjects(int32_t handle, uint16_t kind, uint16_t capacity, uint16_t* numbers, uint16_t channel,
                       uint16_t rtu, uint16_t start) {
  if (numbers == nullptr) return 0;
  TWireWriter request;
  request.U16(kind);
  // `capacity` is sent so the server knows the room, and it also bounds the count accepted from
  // the reply, so the copy below never writes past `capacity` entries.
  request.U16(capacity);
  request.U16(channel);
  request.U16(rtu);
  request.U16(start);
  std::vector<uint8_t> answer;
  uint32_t n = 0;
  const uint8_t* raw = nullptr;
  const bool ok = Transact(handle, TCall::EnumObjects, request, answer, [&](TWireReader& r) {
    n = r.Count(capacity, sizeof(uint16_t));
    raw = r.Raw(n * sizeof(uint16_t));
    return r.Ok();
  });
  if (!ok) {
    // On failure every one of the `capacity` entries is zeroed; on success only the first n are
    // written and the rest keep their old contents.
    std::memset(numbers, 0, capacity * sizeof(uint16_t));
    return 0;
  }
  if (n > 0) std::memcpy(numbers, raw, n * sizeof(uint16_t));
  return static_cast<int32_t>(n);
}

int32_t dxlGetObjectName(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point,
                         char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  TWireWriter request;
  request.U16(kind);
  PutAddress(request, channel, rtu, point);
  // The buffer size is sent to the server, but the copy still truncates locally in case the name
  // is longer.
  request.U32(static_cast<uint32_t>(size));
  int32_t result = 0;
  std::string name;
  // A transport failure gives 0, the same as a zero result from the server.
  if (!TextCall(handle, TCall::GetObjectName, request, result, name)) return 0;
  return NameResult(result, name, buffer, size);
}

int32_t dxlGetObjectNameEx(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point,
                           uint16_t number, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  TWireWriter request;
  request.U16(kind);
  PutAddress(request, channel, rtu, point);
  request.U16(number);
  request.U32(static_cast<uint32_t>(size));
  int32_t result = 0;
  std::string name;
  if (!TextCall(handle, TCall::GetObjectNameEx, request, result, name)) return 0;
  return NameResult(result, name, buffer, size);
}

int32_t dxlGetObjectProperties(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point,
                               char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Emptied first, so every failure and every result other than 1 leaves an empty string.
  buffer[0] = '\0';
  TWireWriter request;
  request.U16(kind);
  PutAddress(request, channel, rtu, point);
  request.U32(static_cast<uint32_t>(size));
  int32_t result = 0;
  std::string text;
  if (!TextCall(handle, TCall::GetObjectProperties, request, result, text)) return 0;
  // Only a result of exactly 1 copies the text; any other result is returned as it is.
  if (result == 1) CopyText(text, buffer, size);
  return result;
}

}  // extern "C"
