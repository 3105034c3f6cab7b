// Wire protocol between the telemetry client library (zarn_dxlink) and the
// telemetry server simulator (zarn-tmsim). Header-only: both sides include it.
//
// A connection carries frames. Every frame is a 16-byte header followed by a
// payload of `Length` bytes, all integers little-endian:
//
//   offset 0  u32  magic 0x4C58445A (the bytes "ZDXL")
//   offset 4  u32  payload length, at most kMaxPayload
//   offset 8  u16  call id (TCall)
//   offset 10 u16  flags: kFlagResponse on answers, kFlagUnknownCall when the
//                  server does not know the call (empty payload)
//   offset 12 u32  request id, chosen by the client, echoed by the server
//
// The client sends one request and waits for its answer (same call id, same
// request id) before it sends the next one. The first request on a new
// connection is THello. Records that the library hands to its callers
// (addresses, value records, samples, event entries, positions) travel as
// their packed little-endian bytes; everything that a caller sees through a
// pointer (technological object texts, event chains, class data, stored
// messages) travels without pointers and the library rebuilds the block.
//
// Payloads, request -> answer (text = u32 length + bytes, no NUL):
//   Hello              u16 version, text client        -> u16 version, u32 server id
//   SystemTime         -                                -> u16 result, text clock
//   GetCurrentElix     -                                -> i32 result, 16 bytes position
//   TechObjEnumValues  i32 first, i32 second, i32 res.  -> i32 result, i32 count
//   TMValuesByListEx   u16 kind, i32 res., u32 n, n x 6 -> u8 has block, u32 n, n x compact
//                        record (ExtValues.h: 14, 26 or 28 bytes for TS, TI, TII)
//   TechObjReadValues  u32 n, n x 11                    -> u8 has block, u32 n, n x
//                        (11 bytes head: 0, first, second, i32 state; u32 texts, texts)
//   StatusByList       u32 n, n x 6                     -> i32 result, u32 n, n x 4
//   AnalogByList       u32 n, n x 6, i32, i32           -> i32 result, u32 n, n x 16
//   AccumByList        u32 n, n x 6, i32                -> i32 result, u32 n, n x 18
//   AnalogFull         6 addr, i32, i32                 -> i32 result, 16 bytes
//   TakeRetroTit       6 addr, u32 start, i32, u32 n, u32 step -> i32 result, u32 n, n x 6
//   EventLogByElix     16 pos, u16 mask, u32 start, u32 end -> 16 pos, u32 n, n x 56
//   EventLogByIndex    u32 index, u32 time              -> u8 has block, text message block
//   GetStatusClassData i32 mode, 6 addr                 -> u8 has block, text class data
//   EnumObjects        u16 kind, u16 capacity, u16 ch, u16 rtu, u16 start -> u32 n, n x u16
//   GetObjectName      u16 kind, 6 addr, u32 size       -> i32 result, text name
//   GetObjectNameEx    u16 kind, 6 addr, u16 number, u32 size -> i32 result, text name
//   GetObjectProperties u16 kind, 6 addr, u32 size      -> i32 result, text properties
//   Status             6 addr                           -> i32 state
//   ControlByStatus    6 addr, u16 value                -> i32 result
//   SetStatusFlags, ClrStatusFlags, SetAnalogFlags
//                      6 addr, u16 flags                -> i32 result
//   SetValues          u32 n, n x 13                    -> i32 result
//   SetAnalog          6 addr, f32 value, i32 res.      -> i32 result
//   RegEvent           56 bytes entry                   -> i32 result
//
// Every count and length read from a peer is checked against the bounds below
// and against the bytes actually present; a frame that does not parse exactly
// (short, long, bad magic, oversized) ends the connection.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::dxlwire {

// Records are copied as their in-memory bytes, which are little-endian only on
// a little-endian host.
static_assert(std::endian::native == std::endian::little, "the wire records are little-endian");

inline constexpr uint32_t kFrameMagic = 0x4C58445A;  // "ZDXL"
// 2: compact records of TMValuesByListEx.
inline constexpr uint16_t kProtocolVersion = 2;
inline constexpr std::size_t kHeaderSize = 16;
// Largest payload either side accepts: 65535 extended records (66 bytes each)
// fit with room to spare.
inline constexpr uint32_t kMaxPayload = 8u * 1024u * 1024u;
// Largest list count in one request (the callers' counts are 16-bit or at
// most a few thousand).
inline constexpr uint32_t kMaxListCount = 65535;
// Largest text a server sends (names, properties, class data, value texts).
inline constexpr uint32_t kMaxTextSize = 256u * 1024u;
// Events in one chain of dxlEventLogByElix.
inline constexpr uint32_t kMaxChainLength = 256;
// Value texts of one technological object.
inline constexpr uint32_t kMaxTechObjTexts = 64;

inline constexpr uint16_t kFlagResponse = 0x0001;
inline constexpr uint16_t kFlagUnknownCall = 0x0002;

enum class TCall : uint16_t {
  Hello = 1,
  SystemTime = 2,
  GetCurrentElix = 3,
  TechObjEnumValues = 4,
  TMValuesByListEx = 5,
  TechObjReadValues = 6,
  StatusByList = 7,
  AnalogByList = 8,
  AccumByList = 9,
  AnalogFull = 10,
  TakeRetroTit = 11,
  EventLogByElix = 12,
  EventLogByIndex = 13,
  GetStatusClassData = 14,
  EnumObjects = 15,
  GetObjectName = 16,
  GetObjectNameEx = 17,
  GetObjectProperties = 18,
  Status = 19,
  ControlByStatus = 20,
  SetStatusFlags = 21,
  ClrStatusFlags = 22,
  SetAnalogFlags = 23,
  SetValues = 24,
  SetAnalog = 25,
  RegEvent = 26,
};
inline constexpr uint16_t kFirstCall = 1;
inline constexpr uint16_t kLastCall = 26;

// Sizes of the packed records as they travel (checked against dxlink.h by
// the code that copies them).
inline constexpr std::size_t kAddressSize = 6;
inline constexpr std::size_t kStatusSize = 4;
inline constexpr std::size_t kAnalogSize = 16;
inline constexpr std::size_t kCounterSize = 18;
inline constexpr std::size_t kExtValueSize = 66;
inline constexpr std::size_t kTechObjRefSize = 11;
inline constexpr std::size_t kSampleSize = 6;
inline constexpr std::size_t kPositionSize = 16;
inline constexpr std::size_t kEventSize = 56;
inline constexpr std::size_t kSetValueSize = 13;

struct TFrameHeader {
  uint32_t Magic = kFrameMagic;
  uint32_t Length = 0;
  uint16_t Call = 0;
  uint16_t Flags = 0;
  uint32_t RequestId = 0;
};

// --- Little-endian writer ------------------------------------------------------
class TWireWriter {
 public:
  TWireWriter() { Bytes.reserve(256); }
  void U8(uint8_t v) { Bytes.push_back(v); }
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
  void Raw(const void* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t at = Bytes.size();
    Bytes.resize(at + size);
    std::memcpy(Bytes.data() + at, data, size);
  }
  void Zeros(std::size_t size) { Bytes.resize(Bytes.size() + size); }
  void Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    Raw(text.data(), text.size());
  }
  std::vector<uint8_t> Bytes;

 private:
  void Put(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

// --- Bounds-checked little-endian reader -----------------------------------------
// Every read past the end (or a text longer than its bound) sets Failed and
// yields zeros from then on, so a decoder reads on and checks Ok() once.
class TWireReader {
 public:
  TWireReader(const uint8_t* data, std::size_t size) : Data(data), Left(size) {}
  explicit TWireReader(const std::vector<uint8_t>& bytes) : TWireReader(bytes.data(), bytes.size()) {}

  uint8_t U8() { return static_cast<uint8_t>(Get(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Get(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
  uint64_t U64() { return Get(8); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  float F32() { return std::bit_cast<float>(U32()); }
  // Pointer to `size` bytes inside the frame, or null (and Failed) when they
  // are not there.
  const uint8_t* Raw(std::size_t size) {
    if (Failed || size > Left) {
      Failed = true;
      return nullptr;
    }
    const uint8_t* p = Data;
    Data += size;
    Left -= size;
    return p;
  }
  bool RawInto(void* out, std::size_t size) {
    const uint8_t* p = Raw(size);
    if (p == nullptr) {
      std::memset(out, 0, size);
      return false;
    }
    std::memcpy(out, p, size);
    return true;
  }
  std::string Text(uint32_t maxSize = kMaxTextSize) {
    const uint32_t size = U32();
    if (Failed || size > maxSize) {
      Failed = true;
      return {};
    }
    const uint8_t* p = Raw(size);
    return p ? std::string(reinterpret_cast<const char*>(p), size) : std::string();
  }
  // A count that must not exceed `maxCount` and whose `recordSize`-byte
  // records must all be present.
  uint32_t Count(uint32_t maxCount, std::size_t recordSize) {
    const uint32_t n = U32();
    if (Failed || n > maxCount || static_cast<uint64_t>(n) * recordSize > Left) {
      Failed = true;
      return 0;
    }
    return n;
  }
  bool Ok() const { return !Failed; }
  // True when everything was read without a fault and nothing is left over.
  bool Done() const { return !Failed && Left == 0; }

 private:
  uint64_t Get(int size) {
    const uint8_t* p = Raw(static_cast<std::size_t>(size));
    if (p == nullptr) return 0;
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
  }
  const uint8_t* Data;
  std::size_t Left;
  bool Failed = false;
};

// --- Header coding ---------------------------------------------------------------
inline void EncodeHeader(const TFrameHeader& h, uint8_t out[kHeaderSize]) {
  TWireWriter w;
  w.U32(h.Magic);
  w.U32(h.Length);
  w.U16(h.Call);
  w.U16(h.Flags);
  w.U32(h.RequestId);
  std::memcpy(out, w.Bytes.data(), kHeaderSize);
}

// False for a header that no well-behaved peer sends.
inline bool DecodeHeader(const uint8_t in[kHeaderSize], TFrameHeader& h) {
  TWireReader r(in, kHeaderSize);
  h.Magic = r.U32();
  h.Length = r.U32();
  h.Call = r.U16();
  h.Flags = r.U16();
  h.RequestId = r.U32();
  return h.Magic == kFrameMagic && h.Length <= kMaxPayload;
}

}  // namespace zarn::dxlwire
