// Value calls: the extended value-list request, the per-family list requests,
// the full TI record, the TI archive and the technological objects.
//
// When a list call fails, its records are marked "no value" (TS state -1,
// flags 0xFFFF; TI and TII flags 0xFFFF, units zero; samples flags 0xFFFF)
// rather than left as zeros, which a reader would take for valid values.
#include <string>
#include <string_view>
#include <vector>

#include "platform/dxlink/Transact.h"
#include "platform/wire/ExtValues.h"

using namespace zarn;
using namespace zarn::dxlwire;

namespace {

constexpr uint16_t kNoValueFlags = 0xFFFF;

// Overwrites every record with state -1 and the no-value flags, whatever the caller's buffer held
// before.
void MarkNoStatus(TStatusRecord* records, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) records[i] = TStatusRecord{-1, kNoValueFlags};
}
void MarkNoAnalog(TAnalogRecord* records, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Zeroing the whole record first clears units and every other field the caller passed in, so
    // only Flags is left non-zero.
    std::memset(&records[i], 0, sizeof(TAnalogRecord));
    records[i].Flags = kNoValueFlags;
  }
}
void MarkNoCounter(TCounterRecord* records, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::memset(&records[i], 0, sizeof(TCounterRecord));
    records[i].Flags = kNoValueFlags;
  }
}
void MarkNoSamples(TSampleRecord* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) samples[i] = TSampleRecord{0.0f, kNoValueFlags};
}

// The wire form is a u32 count followed by the raw address bytes; with n zero only the count is
// written, so a null list is never read. The raw copy relies on SignalAddress having exactly the
// wire size, which the static_assert in Transact.h checks.
void PutAddressList(TWireWriter& w, const SignalAddress* list, std::size_t n) {
  w.U32(static_cast<uint32_t>(n));
  if (n > 0) w.Raw(list, n * sizeof(SignalAddress));
}

// A list call whose answer is (i32 result, u32 n, n records of `size` bytes):
// the records go straight into `records` when the answer is sound.
template <class TRecord>
bool ListCall(int32_t handle, TCall call, const TWireWriter& request, std::size_t n, TRecord* records,
              int32_t& result) {
  // `raw` points into `answer`, which lives until this function returns, so the copy below still
  // reads valid bytes after Transact.
  std::vector<uint8_t> answer;
  const uint8_t* raw = nullptr;
  const bool ok = Transact(handle, call, request, answer, [&](TWireReader& r) {
    result = r.I32();
    // The record count must equal the number asked for; for example, asking for 3 and getting 2
    // fails the decode, Transact drops the link and the caller marks all 3 records as no value.
    if (r.Count(kMaxListCount, sizeof(TRecord)) != n) return false;
    raw = r.Raw(n * sizeof(TRecord));
    return r.Ok();
  });
  // On failure `records` is left untouched; each caller marks it as no value itself.
  if (!ok) return false;
  // With n zero nothing is copied, so a null `raw` or `records` is never touched.
  if (n > 0) std::memcpy(records, raw, n * sizeof(TRecord));
  return true;
}

// Head and Texts point into the answer buffer, so an entry is only usable while that buffer lives.
struct TTechObjAnswer {
  const uint8_t* Head = nullptr;  // 7 bytes: zero, first, second
  int32_t State = -1;
  std::vector<std::string_view> Texts;
};

}  // namespace

extern "C" {

TExtValueRecord* dxlTMValuesByListEx(int32_t handle, uint16_t kind, int32_t reserved, int32_t count,
                                     const SignalAddress* list) {
  // Rejected before the cast: a negative count, a count above kMaxListCount, or a null list with a
  // non-zero count.
  if (count < 0 || static_cast<uint32_t>(count) > kMaxListCount || (count > 0 && list == nullptr))
    return nullptr;
  const std::size_t n = static_cast<std::size_t>(count);
  TWireWriter request;
  request.U16(kind);
  request.I32(reserved);
  PutAddressList(request, list, n);
  std::vector<uint8_t> answer;
  bool hasBlock = false;
  const uint8_t* raw = nullptr;
  // The record size on the wire depends on `kind` and differs from sizeof(TExtValueRecord);
  // ReadExtValues converts each record.
  const std::size_t wireSize = ExtValueWireSize(kind);
  const bool ok = Transact(handle, TCall::TMValuesByListEx, request, answer, [&](TWireReader& r) {
    hasBlock = r.U8() != 0;
    const uint32_t got = r.Count(kMaxListCount, wireSize);
    // When the server says it has no block, it must send zero records; with a block it must send
    // exactly n. For example, n = 5 with no block needs got = 0, and the call then returns null.
    if (got != (hasBlock ? n : 0)) return false;
    raw = r.Raw(got * wireSize);
    return r.Ok();
  });
  if (!ok || !hasBlock) return nullptr;
  // The block is not zero-filled, so it relies on ReadExtValues writing each of the n records. For
  // n = 0 one byte is still allocated.
  auto* block = static_cast<TExtValueRecord*>(AllocateBlockToFill(n * sizeof(TExtValueRecord)));
  if (block != nullptr) ReadExtValues(raw, kind, list, n, block);
  return block;
}

int32_t dxlStatusByList(int32_t handle, uint16_t count, const SignalAddress* list, TStatusRecord* records) {
  // Without an output buffer there is nothing to mark, so the call just gives 0.
  if (records == nullptr) return 0;
  int32_t result = 0;
  TWireWriter request;
  // A null list with a non-zero count sends no request and goes straight to marking the records. A
  // count of 0 sends only the zero count.
  if (list != nullptr || count == 0) {
    PutAddressList(request, list, count);
    if (ListCall(handle, TCall::StatusByList, request, count, records, result)) return result;
  }
  MarkNoStatus(records, count);
  return 0;
}

int32_t dxlAnalogByList(int32_t handle, uint16_t count, const SignalAddress* list, TAnalogRecord* records,
                        int32_t reserved1, int32_t reserved2) {
  if (records == nullptr) return 0;
  int32_t result = 0;
  TWireWriter request;
  if (list != nullptr || count == 0) {
    PutAddressList(request, list, count);
    // The two reserved values follow the address list on the wire, so the order of these writes is
    // fixed.
    request.I32(reserved1);
    request.I32(reserved2);
    if (ListCall(handle, TCall::AnalogByList, request, count, records, result)) return result;
  }
  MarkNoAnalog(records, count);
  return 0;
}

int32_t dxlAccumByList(int32_t handle, uint16_t count, const SignalAddress* list, TCounterRecord* records,
                       int32_t reserved) {
  if (records == nullptr) return 0;
  int32_t result = 0;
  TWireWriter request;
  if (list != nullptr || count == 0) {
    PutAddressList(request, list, count);
    request.I32(reserved);
    if (ListCall(handle, TCall::AccumByList, request, count, records, result)) return result;
  }
  MarkNoCounter(records, count);
  return 0;
}

int32_t dxlAnalogFull(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, TAnalogRecord* record,
                      int32_t reserved1, int32_t reserved2) {
  if (record == nullptr) return 0;
  TWireWriter request;
  PutAddress(request, channel, rtu, point);
  request.I32(reserved1);
  request.I32(reserved2);
  std::vector<uint8_t> answer;
  int32_t result = 0;
  // The answer is decoded into a local record, so *record is overwritten only after the whole
  // answer is sound.
  TAnalogRecord got{};
  const bool ok = Transact(handle, TCall::AnalogFull, request, answer, [&](TWireReader& r) {
    result = r.I32();
    return r.RawInto(&got, sizeof got);
  });
  if (!ok) {
    MarkNoAnalog(record, 1);
    return 0;
  }
  *record = got;
  return result;
}

int32_t dxlTakeRetroTit(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint32_t start,
                        int32_t reserved, uint16_t count, uint32_t step, TSampleRecord* samples) {
  if (samples == nullptr) return 0;
  TWireWriter request;
  PutAddress(request, channel, rtu, point);
  request.U32(start);
  request.I32(reserved);
  // The u16 count goes on the wire as a u32, and ListCall then expects exactly that many samples
  // back.
  request.U32(count);
  request.U32(step);
  int32_t result = 0;
  if (ListCall(handle, TCall::TakeRetroTit, request, count, samples, result)) return result;
  MarkNoSamples(samples, count);
  return 0;
}

int32_t dxlTechObjEnumValues(int32_t handle, int32_t first, int32_t second, int32_t reserved, int32_t* count) {
  // *count is zeroed first, so every failure path leaves it at 0.
  if (count != nullptr) *count = 0;
  TWireWriter request;
  request.I32(first);
  request.I32(second);
  request.I32(reserved);
  std::vector<uint8_t> answer;
  int32_t result = 0, got = 0;
  const bool ok = Transact(handle, TCall::TechObjEnumValues, request, answer, [&](TWireReader& r) {
    result = r.I32();
    got = r.I32();
    return r.Ok();
  });
  if (!ok) return 0;
  if (count != nullptr) *count = got;
  return result;
}

// The block: `count` result records, then for each record that carries texts
// its texts, each with its NUL, and one more NUL ending its list.
TTechObjResult* dxlTechObjReadValues(int32_t handle, const TTechObjRef* refs, int32_t count) {
  if (count < 0 || static_cast<uint32_t>(count) > kMaxListCount || (count > 0 && refs == nullptr))
    return nullptr;
  const std::size_t n = static_cast<std::size_t>(count);
  TWireWriter request;
  request.U32(static_cast<uint32_t>(n));
  if (n > 0) request.Raw(refs, n * sizeof(TTechObjRef));
  std::vector<uint8_t> answer;
  bool hasBlock = false;
  std::vector<TTechObjAnswer> records;
  std::size_t textBytes = 0;
  const bool ok = Transact(handle, TCall::TechObjReadValues, request, answer, [&](TWireReader& r) {
    hasBlock = r.U8() != 0;
    // Each record takes at least 15 bytes: the 7-byte head, the i32 state and the u32 text count.
    const uint32_t got = r.Count(kMaxListCount, 7 + 4 + 4);
    if (got != (hasBlock ? n : 0)) return false;
    records.resize(got);
    for (TTechObjAnswer& rec : records) {
      rec.Head = r.Raw(7);
      rec.State = r.I32();
      const uint32_t texts = r.Count(kMaxTechObjTexts, 4);
      if (!r.Ok()) return false;
      for (uint32_t t = 0; t < texts; ++t) {
        const uint32_t size = r.U32();
        // A size above kMaxTextSize is rejected before any bytes are read.
        const uint8_t* p = (size <= kMaxTextSize) ? r.Raw(size) : nullptr;
        if (p == nullptr) return false;
        const std::string_view text(reinterpret_cast<const char*>(p), size);
        // An embedded NUL would break the NUL-separated text list in the block, so such an answer
        // is refused.
        if (text.find('\0') != std::string_view::npos) return false;
        rec.Texts.push_back(text);
        // Each text needs its size plus one byte for its NUL; for example, texts "ab" and "c" add
        // 3 + 2 bytes.
        textBytes += size + 1;
      }
      // Only records whose texts are copied (State not -1) get the NUL that ends the list, which
      // matches the copy loop below. For the example above the total is 6 bytes.
      if (rec.State != -1) textBytes += 1;
    }
    return r.Ok();
  });
  if (!ok || !hasBlock) return nullptr;
  const std::size_t recordBytes = n * sizeof(TTechObjResult);
  // The block is zero-filled, so every NUL separator and list terminator is already in place
  // without being written.
  auto* base = static_cast<uint8_t*>(AllocateBlock(recordBytes + textBytes));
  if (base == nullptr) return nullptr;
  auto* block = reinterpret_cast<TTechObjResult*>(base);
  char* texts = reinterpret_cast<char*>(base + recordBytes);
  for (std::size_t i = 0; i < n; ++i) {
    const TTechObjAnswer& rec = records[i];
    // Only the 7 head bytes are copied to the front of the record; State and Texts are set
    // separately.
    std::memcpy(&block[i], rec.Head, 7);
    block[i].State = rec.State;
    // A state of -1 gives a null Texts pointer and takes no bytes from the text area.
    if (rec.State == -1) {
      block[i].Texts = nullptr;
      continue;
    }
    block[i].Texts = texts;
    for (std::string_view text : rec.Texts) {
      std::memcpy(texts, text.data(), text.size());
      texts += text.size() + 1;  // the block is zero-filled: the NUL is there
    }
    texts += 1;  // the empty text that ends the list
  }
  return block;
}

}  // extern "C"
