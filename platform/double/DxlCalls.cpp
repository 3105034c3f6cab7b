// The exported calls of the client library's test double: each logs itself,
// then gives the failure answer, the scripted answer or the default answer.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/UtimeConv.h"
#include "platform/dxlink_double.h"

using namespace zarn;

namespace {

// Lists longer than this are neither copied into the log nor answered by the
// defaults (a count from a caller that went wrong must not make the double
// read or allocate wildly).
constexpr int64_t kMaxList = 65535;

// Default answer of dxlSystemTime. It is copied with sizeof, so its NUL comes along (20 bytes),
// and the rest of the caller's buffer is left as it was.
const char kDefaultServerTime[] = "01.01.2024 12:00:00";

// Collects the log entry of one call.
class TCall {
 public:
  // Each setter appends "label=value" to Entry.Args and returns *this so that calls chain. Typed
  // setters also store the raw value in Entry.Ints, Texts or Addresses, so tests can check
  // arguments without parsing the text.
  explicit TCall(const char* name) { Entry.Name = name; }

  // Example: Int("handle", 7) on an empty entry gives Args "handle=7" and Ints {7}.
  TCall& Int(const char* label, int64_t value) {
    Entry.Ints.push_back(value);
    return Add(label, std::to_string(value));
  }
  // The value goes into Ints as given but prints as 64-bit unsigned upper-case hex. Example: kind
  // 0x8001 gives "kind=0x8001". The 24-byte buffer holds "0x", 16 digits and the NUL.
  TCall& Hex(const char* label, int64_t value) {
    Entry.Ints.push_back(value);
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return Add(label, text);
  }
  // A null text is logged as null in Args but as an empty string in Texts, so only Args tells null
  // from "".
  TCall& Text(const char* label, const char* text) {
    Entry.Texts.push_back(text ? text : "");
    return Add(label, text ? "\"" + std::string(text) + "\"" : "null");
  }
  // Only whether the pointer is set is logged; the buffer behind it is never read.
  TCall& Ptr(const char* label, const void* pointer) { return Add(label, pointer ? "buffer" : "null"); }
  // Each address is memcpy'd into a local because packed list elements may be misaligned. Example:
  // count 10 stores all 10 in Addresses but shows only 8, then ", ...". A non-null list with count
  // 0 or above kMaxList logs "[]" and stores nothing.
  TCall& Addresses(const char* label, const SignalAddress* list, int64_t count) {
    std::string dump = list ? "[" : "null";
    if (list != nullptr && count > 0 && count <= kMaxList) {
      for (int64_t i = 0; i < count; ++i) {
        SignalAddress address;
        std::memcpy(&address, &list[i], sizeof address);
        Entry.Addresses.push_back(address);
        if (i < 8) dump += (i ? ", " : "") + AddressText(address);
      }
      if (count > 8) dump += ", ...";
    }
    if (list) dump += "]";
    return Add(label, dump);
  }
  // Adds three entries to Ints and one to Addresses. Example: 1, 2, 3 gives "addr=1:2:3".
  TCall& Address(uint16_t channel, uint16_t rtu, uint16_t point) {
    Entry.Ints.insert(Entry.Ints.end(), {channel, rtu, point});
    Entry.Addresses.push_back(SignalAddress{channel, rtu, point});
    return Add("addr", AddressText(SignalAddress{channel, rtu, point}));
  }
  // Appends preformatted text with no label, for values Int cannot show (a float, several event
  // fields).
  TCall& Note(const std::string& text) {
    Entry.Args += ", " + text;
    return *this;
  }

  // Public so calls can fill the extra fields (Position, Refs, Values, Event, Block). LogAndFail
  // moves it out, so fill it before that call.
  TDxlCall Entry;

 private:
  static std::string AddressText(const SignalAddress& address) {
    return std::to_string(address.Channel) + ":" + std::to_string(address.Rtu) + ":" +
           std::to_string(address.Point);
  }
  TCall& Add(const char* label, const std::string& value) {
    if (!Entry.Args.empty()) Entry.Args += ", ";
    Entry.Args += label;
    Entry.Args += "=";
    Entry.Args += value;
    return *this;
  }
};

// Every call reaches the one process-wide double through this.
TDxlDouble& D() { return DxlDouble(); }

// Logs the call; true when it must give its failure answer.
bool LogAndFail(TCall& call) {
  // The name is copied first because the move leaves Entry.Name unspecified. The call is logged
  // before the failure check, so failing calls still appear in the log.
  const std::string name = call.Entry.Name;
  D().Log(std::move(call.Entry));
  return D().Failing(name);
}

template <class T>
void ZeroRecords(T* records, int64_t count) {
  // Zeroes count records of T; a null buffer or a count of 0 or below does nothing. Example: 10
  // TSampleRecord clear 60 bytes.
  if (records != nullptr && count > 0) std::memset(static_cast<void*>(records), 0, sizeof(T) * count);
}

using TFlagsScript = std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t)> TDxlScript::*;

// Shared body of the three flag calls; `member` picks the script slot. A failure answers 0, and
// the default answer is 1.
int32_t FlagsCall(const char* name, TFlagsScript member, int32_t handle, uint16_t channel, uint16_t rtu,
                  uint16_t point, uint16_t flags) {
  TCall call(name);
  call.Int("handle", handle).Address(channel, rtu, point).Hex("flags", flags);
  if (LogAndFail(call)) return 0;
  // An unset script slot tests false, so the default answer follows.
  if (auto script = D().ScriptOf(member)) return script(handle, channel, rtu, point, flags);
  return 1;
}

}  // namespace

extern "C" {

int32_t dxlConnect(const char* serverName, const char* pipeName, const char* clientName, int32_t flags,
                   int32_t reserved) {
  // Texts holds server, pipe and client in that order, with nulls stored as empty strings. Default
  // handle 1; the failure answer 0 is a failed connect per the declaration.
  TCall call("dxlConnect");
  call.Text("server", serverName).Text("pipe", pipeName).Text("client", clientName);
  call.Int("flags", flags).Int("reserved", reserved);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::Connect)) return script(serverName, pipeName, clientName, flags, reserved);
  return 1;
}

// The double opens no sockets, so it has no reason to give.
int32_t dxlLastConnectError(char* where, int32_t whereSize) {
  // Only the terminator is written, so a caller printing `where` sees empty text. A whereSize of 0
  // or below leaves the buffer untouched. This call is not logged.
  if (where != nullptr && whereSize > 0) where[0] = '\0';
  return 0;
}

int32_t dxlDisconnect(int32_t handle) {
  TCall call("dxlDisconnect");
  call.Int("handle", handle);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::Disconnect)) return script(handle);
  return 1;
}

int32_t dxlIsConnected(int32_t handle) {
  TCall call("dxlIsConnected");
  call.Int("handle", handle);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::IsConnected)) return script(handle);
  // Example: handle 1 from the default connect reads as connected, while handles 0 or below, which
  // connect returns on failure, read as not connected.
  return handle > 0 ? 1 : 0;
}

uint16_t dxlSystemTime(int32_t handle, char* text, int32_t reserved) {
  TCall call("dxlSystemTime");
  call.Int("handle", handle).Ptr("text", text).Int("reserved", reserved);
  if (LogAndFail(call)) {
    // On failure all kSystemTimeTextSize (81) bytes are cleared, so the caller sees an empty clock
    // text.
    if (text) std::memset(text, 0, kSystemTimeTextSize);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::SystemTime)) return script(handle, text, reserved);
  if (text) std::memcpy(text, kDefaultServerTime, sizeof kDefaultServerTime);
  return 1;
}

int32_t dxlGetCurrentElix(int32_t handle, EventPosition* position) {
  TCall call("dxlGetCurrentElix");
  call.Int("handle", handle).Ptr("position", position);
  // The position is recorded as the caller passed it in, before any answer overwrites it.
  if (position) call.Entry.Position = *position;
  if (LogAndFail(call)) {
    if (position) std::memset(position, 0, sizeof *position);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::GetCurrentElix)) return script(handle, position);
  // The default position is all zero, the same as a position built by hand.
  if (position) std::memset(position, 0, sizeof *position);
  return 1;
}

int32_t dxlTechObjEnumValues(int32_t handle, int32_t first, int32_t second, int32_t reserved, int32_t* count) {
  TCall call("dxlTechObjEnumValues");
  call.Int("handle", handle).Int("first", first).Int("second", second).Int("reserved", reserved).Ptr("count", count);
  if (LogAndFail(call)) {
    // The count is zeroed on both the failure and default paths, so the caller never reads an
    // unset count.
    if (count) *count = 0;
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::TechObjEnumValues)) return script(handle, first, second, reserved, count);
  if (count) *count = 0;
  return 1;
}

TExtValueRecord* dxlTMValuesByListEx(int32_t handle, uint16_t kind, int32_t reserved, int32_t count,
                                     const SignalAddress* list) {
  TCall call("dxlTMValuesByListEx");
  call.Int("handle", handle).Hex("kind", kind).Int("reserved", reserved).Int("count", count);
  call.Addresses("list", list, count);
  if (LogAndFail(call)) return nullptr;
  if (auto script = D().ScriptOf(&TDxlScript::TMValuesByListEx)) return script(handle, kind, reserved, count, list);
  // This check runs after the script, so a script also sees out-of-range counts. Count 0 still
  // yields a 1-byte tracked block (see AllocBlock), which must be freed.
  if (count < 0 || count > kMaxList) return nullptr;
  auto* block = static_cast<TExtValueRecord*>(D().AllocBlock(sizeof(TExtValueRecord) * count));
  // The block comes back zeroed, so Present is 0 and every record reads as carrying no value. Only
  // Kind and Address echo the request. With a null list the loop is skipped and Kind stays 0 too.
  for (int32_t i = 0; i < count && list != nullptr; ++i) {
    block[i].Kind = kind;
    std::memcpy(&block[i].Address, &list[i], sizeof(SignalAddress));
  }
  return block;
}

TTechObjResult* dxlTechObjReadValues(int32_t handle, const TTechObjRef* refs, int32_t count) {
  TCall call("dxlTechObjReadValues");
  call.Int("handle", handle).Ptr("refs", refs).Int("count", count);
  // References are copied into the log only for counts 1..kMaxList.
  if (refs != nullptr && count > 0 && count <= kMaxList) call.Entry.Refs.assign(refs, refs + count);
  if (LogAndFail(call)) return nullptr;
  if (auto script = D().ScriptOf(&TDxlScript::TechObjReadValues)) return script(handle, refs, count);
  if (count < 0 || count > kMaxList) return nullptr;
  std::vector<TTechObjAnswer> answers(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (refs != nullptr) std::memcpy(&answers[i].Ref, &refs[i], sizeof(TTechObjRef));
    // Per the declaration, State -1 means the record carries no value texts.
    answers[i].State = -1;
  }
  // Records and their text area come back as one block, released by a single dxlFreeMemory.
  return D().MakeTechObjResults(answers);
}

int32_t dxlStatusByList(int32_t handle, uint16_t count, const SignalAddress* list, TStatusRecord* records) {
  TCall call("dxlStatusByList");
  // count is 16-bit, so it never exceeds kMaxList and every non-empty list is stored in full.
  call.Int("handle", handle).Int("count", count).Addresses("list", list, count).Ptr("records", records);
  if (LogAndFail(call)) {
    // Records are zeroed on failure too, so a caller never reads stale data. The default answer is
    // the same zeroed records with result 1.
    ZeroRecords(records, count);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::StatusByList)) return script(handle, count, list, records);
  ZeroRecords(records, count);
  return 1;
}

int32_t dxlAnalogByList(int32_t handle, uint16_t count, const SignalAddress* list, TAnalogRecord* records,
                        int32_t reserved1, int32_t reserved2) {
  TCall call("dxlAnalogByList");
  call.Int("handle", handle).Int("count", count).Addresses("list", list, count).Ptr("records", records);
  call.Int("reserved1", reserved1).Int("reserved2", reserved2);
  if (LogAndFail(call)) {
    ZeroRecords(records, count);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::AnalogByList))
    return script(handle, count, list, records, reserved1, reserved2);
  // Default TI records: value 0.0, flags 0, units all NUL.
  ZeroRecords(records, count);
  return 1;
}

int32_t dxlAccumByList(int32_t handle, uint16_t count, const SignalAddress* list, TCounterRecord* records,
                       int32_t reserved) {
  TCall call("dxlAccumByList");
  call.Int("handle", handle).Int("count", count).Addresses("list", list, count).Ptr("records", records);
  call.Int("reserved", reserved);
  if (LogAndFail(call)) {
    ZeroRecords(records, count);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::AccumByList)) return script(handle, count, list, records, reserved);
  ZeroRecords(records, count);
  return 1;
}

int32_t dxlAnalogFull(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, TAnalogRecord* record,
                      int32_t reserved1, int32_t reserved2) {
  TCall call("dxlAnalogFull");
  call.Int("handle", handle).Address(channel, rtu, point).Ptr("record", record);
  call.Int("reserved1", reserved1).Int("reserved2", reserved2);
  if (LogAndFail(call)) {
    // Only the one record is cleared.
    ZeroRecords(record, 1);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::AnalogFull))
    return script(handle, channel, rtu, point, record, reserved1, reserved2);
  ZeroRecords(record, 1);
  return 1;
}

int32_t dxlTakeRetroTit(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint32_t start,
                        int32_t reserved, uint16_t count, uint32_t step, TSampleRecord* samples) {
  TCall call("dxlTakeRetroTit");
  // Int widens to int64_t, so a 32-bit start above 2^31 logs as positive.
  call.Int("handle", handle).Address(channel, rtu, point).Int("start", start).Int("reserved", reserved);
  call.Int("count", count).Int("step", step).Ptr("samples", samples);
  if (LogAndFail(call)) {
    // Zeroed samples have Flags 0, not 0xFFFF, so they read as value 0 rather than "no value".
    ZeroRecords(samples, count);
    return 0;
  }
  if (auto script = D().ScriptOf(&TDxlScript::TakeRetroTit))
    return script(handle, channel, rtu, point, start, reserved, count, step, samples);
  ZeroRecords(samples, count);
  return 1;
}

TEventChainNode* dxlEventLogByElix(int32_t handle, EventPosition* position, uint16_t typeMask, uint32_t start,
                                   uint32_t end) {
  TCall call("dxlEventLogByElix");
  call.Int("handle", handle).Ptr("position", position);
  if (position) {
    call.Entry.Position = *position;
    // The event number enters Ints only when a position is given. Ints is then handle, event,
    // typeMask, start, end; without a position, handle, typeMask, start, end.
    call.Int("event", position->EventNumber);
  }
  call.Hex("typeMask", typeMask).Int("start", start).Int("end", end);
  if (LogAndFail(call)) return nullptr;
  if (auto script = D().ScriptOf(&TDxlScript::EventLogByElix)) return script(handle, position, typeMask, start, end);
  // No chain means "nothing more", so a reading loop ends after one call.
  return nullptr;
}

TStoredMessageHeader* dxlEventLogByIndex(int32_t handle, uint32_t index, uint32_t time, uint32_t* blockSize) {
  TCall call("dxlEventLogByIndex");
  call.Int("handle", handle).Int("index", index).Int("time", time).Ptr("blockSize", blockSize);
  if (LogAndFail(call)) {
    // Size 0 goes with the null block, as the declaration pairs them.
    if (blockSize) *blockSize = 0;
    return nullptr;
  }
  if (auto script = D().ScriptOf(&TDxlScript::EventLogByIndex)) return script(handle, index, time, blockSize);
  if (blockSize) *blockSize = 0;
  return nullptr;
}

TClassDataBlock* dxlGetStatusClassData(int32_t handle, int32_t mode, const SignalAddress* address) {
  TCall call("dxlGetStatusClassData");
  // Logged as a one-element list: one address, or "null".
  call.Int("handle", handle).Int("mode", mode).Addresses("address", address, 1);
  if (LogAndFail(call)) return nullptr;
  if (auto script = D().ScriptOf(&TDxlScript::GetStatusClassData)) return script(handle, mode, address);
  return nullptr;
}

int32_t dxlEnumObjects(int32_t handle, uint16_t kind, uint16_t capacity, uint16_t* numbers, uint16_t channel,
                       uint16_t rtu, uint16_t start) {
  TCall call("dxlEnumObjects");
  call.Int("handle", handle).Hex("kind", kind).Int("capacity", capacity).Ptr("numbers", numbers);
  call.Int("channel", channel).Int("rtu", rtu).Int("start", start);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::EnumObjects))
    return script(handle, kind, capacity, numbers, channel, rtu, start);
  // Nothing is written to numbers and zero objects are reported.
  return 0;
}

int32_t dxlGetObjectName(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point,
                         char* buffer, int32_t size) {
  TCall call("dxlGetObjectName");
  call.Int("handle", handle).Hex("kind", kind).Address(channel, rtu, point).Ptr("buffer", buffer).Int("size", size);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::GetObjectName))
    return script(handle, kind, channel, rtu, point, buffer, size);
  // 0 means no name, and the buffer is left untouched.
  return 0;
}

int32_t dxlGetObjectNameEx(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point,
                           uint16_t number, char* buffer, int32_t size) {
  TCall call("dxlGetObjectNameEx");
  call.Int("handle", handle).Hex("kind", kind).Address(channel, rtu, point).Int("number", number);
  call.Ptr("buffer", buffer).Int("size", size);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::GetObjectNameEx))
    return script(handle, kind, channel, rtu, point, number, buffer, size);
  return 0;
}

int32_t dxlGetObjectProperties(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point,
                               char* buffer, int32_t size) {
  TCall call("dxlGetObjectProperties");
  call.Int("handle", handle).Hex("kind", kind).Address(channel, rtu, point).Ptr("buffer", buffer).Int("size", size);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::GetObjectProperties))
    return script(handle, kind, channel, rtu, point, buffer, size);
  // The default is 0, and the buffer is left untouched.
  return 0;
}

int16_t dxlStatus(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point) {
  TCall call("dxlStatus");
  call.Int("handle", handle).Address(channel, rtu, point);
  // The failure answer is -1, an unknown state, unlike the 0 of the other calls. The default state
  // is 0.
  if (LogAndFail(call)) return -1;
  if (auto script = D().ScriptOf(&TDxlScript::Status)) return script(handle, channel, rtu, point);
  return 0;
}

uint16_t dxlControlByStatus(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t value) {
  TCall call("dxlControlByStatus");
  call.Int("handle", handle).Address(channel, rtu, point).Int("value", value);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::ControlByStatus)) return script(handle, channel, rtu, point, value);
  return 1;
}

int32_t dxlSetStatusFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  return FlagsCall("dxlSetStatusFlags", &TDxlScript::SetStatusFlags, handle, channel, rtu, point, flags);
}

int32_t dxlClrStatusFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  return FlagsCall("dxlClrStatusFlags", &TDxlScript::ClrStatusFlags, handle, channel, rtu, point, flags);
}

int32_t dxlSetAnalogFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, uint16_t flags) {
  return FlagsCall("dxlSetAnalogFlags", &TDxlScript::SetAnalogFlags, handle, channel, rtu, point, flags);
}

int32_t dxlSetValues(int32_t handle, int32_t count, const TSetValueRecord* records) {
  TCall call("dxlSetValues");
  call.Int("handle", handle).Int("count", count).Ptr("records", records);
  // Records are packed 13-byte values copied in one memcpy. Example: count 3 copies 39 bytes into
  // Values.
  if (records != nullptr && count > 0 && count <= kMaxList) {
    call.Entry.Values.resize(static_cast<std::size_t>(count));
    std::memcpy(call.Entry.Values.data(), records, sizeof(TSetValueRecord) * count);
  }
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::SetValues)) return script(handle, count, records);
  return 1;
}

int32_t dxlSetAnalog(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, float value,
                     int32_t reserved) {
  TCall call("dxlSetAnalog");
  // The float goes through Note, since Int would truncate it. to_string gives six decimals, e.g.
  // 1.5f logs "value=1.500000".
  call.Int("handle", handle).Address(channel, rtu, point).Note("value=" + std::to_string(value));
  call.Int("reserved", reserved);
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::SetAnalog)) return script(handle, channel, rtu, point, value, reserved);
  return 1;
}

int32_t dxlRegEvent(int32_t handle, const EventLogEntry* entry) {
  TCall call("dxlRegEvent");
  call.Int("handle", handle).Ptr("entry", entry);
  if (entry != nullptr) {
    // The entry is memcpy'd to a local first, so its packed fields are read by value.
    EventLogEntry copy;
    std::memcpy(&copy, entry, sizeof copy);
    call.Entry.Event = copy;
    call.Note("imp=" + std::to_string(copy.Importance) + ", type=" + std::to_string(copy.Type) + ", addr=" +
              std::to_string(copy.Address.Channel) + ":" + std::to_string(copy.Address.Rtu) + ":" +
              std::to_string(copy.Address.Point));
  }
  if (LogAndFail(call)) return 0;
  if (auto script = D().ScriptOf(&TDxlScript::RegEvent)) return script(handle, entry);
  return 1;
}

// This call never consults the failure state: freeing works even with the link down. Release
// counts unknown or repeated blocks instead of freeing them.
void dxlFreeMemory(void* block) {
  TCall call("dxlFreeMemory");
  call.Ptr("block", block);
  call.Entry.Block = block;
  D().Log(std::move(call.Entry));
  D().Release(block);
}

char* Utime2Str(uint32_t time, char* buffer) {
  TCall call("Utime2Str");
  call.Int("time", time).Ptr("buffer", buffer);
  D().Log(std::move(call.Entry));
  // The time conversions are logged but never failed. They do the real conversion, so they work
  // with the link down.
  return FormatUtime(time, buffer, kUtimeTextSize);
}

uint32_t String2Utime(const char* text) {
  TCall call("String2Utime");
  call.Text("text", text);
  D().Log(std::move(call.Entry));
  return ParseUtime(text);
}

}  // extern "C"
