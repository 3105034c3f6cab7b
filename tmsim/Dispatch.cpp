// Request decoding and answer encoding for every call of the wire protocol.
// A request must decode to its last byte with every count within its bounds;
// anything else is Malformed and nothing is run.
#include "tmsim/Dispatch.h"

#include <algorithm>
#include <cstring>

#include "platform/wire/ExtValues.h"
#include "platform/wire/Protocol.h"

namespace zarn::tmsim {

using namespace zarn::dxlwire;

namespace {

// Channel, RTU and point are read as three u16 values in that order.
SignalAddress ReadAddress(TWireReader& r) {
  SignalAddress a{};
  a.Channel = r.U16();
  a.Rtu = r.U16();
  a.Point = r.U16();
  return a;
}

// u32 n, then n packed records.
template <class TRecord>
std::vector<TRecord> ReadRecords(TWireReader& r) {
  // The vector is sized only from the count that Count returns, bounded by kMaxListCount. The
  // records are then copied in as raw bytes, so the memory layout of TRecord must be its wire
  // layout.
  const uint32_t n = r.Count(kMaxListCount, sizeof(TRecord));
  std::vector<TRecord> records(n);
  if (n > 0) r.RawInto(records.data(), n * sizeof(TRecord));
  return records;
}

template <class TRecord>
void PutRecords(TWireWriter& w, const std::vector<TRecord>& records) {
  // This mirrors ReadRecords: a u32 count, then the raw bytes of the records.
  w.U32(static_cast<uint32_t>(records.size()));
  if (!records.empty()) w.Raw(records.data(), records.size() * sizeof(TRecord));
}

// A text truncated to what a buffer of `size` bytes holds with its NUL.
std::string_view Fit(const std::string& text, uint32_t size) {
  // One byte is kept for the terminating NUL, and the length is also capped at kMaxTextSize. A
  // size of 0 gives nothing, and "Pump" with size 3 gives "Pu".
  const std::size_t room = size == 0 ? 0 : std::min<std::size_t>(size - 1, kMaxTextSize);
  return std::string_view(text).substr(0, room);
}

// Every handler decodes its request, then answers only when the request
// decoded to its last byte (false: malformed, nothing was run).
using THandler = bool (*)(TSimulator& sim, TWireReader& r, TWireWriter& w);

bool SystemTime(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  // This call has no request payload, so any byte present makes it malformed.
  if (!r.Done()) return false;
  std::string text;
  const bool got = sim.SystemTime(text);
  // A u16 flag, 1 or 0, comes before the text. When the simulator gives no time, the text is
  // empty.
  w.U16(got ? 1 : 0);
  w.Text(got ? text : std::string());
  return true;
}

bool GetCurrentElix(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  if (!r.Done()) return false;
  EventPosition position{};
  const int32_t result = sim.CurrentPosition(position);
  w.I32(result);
  // The position is written whatever the result is, so this answer always has the same layout.
  w.Raw(&position, sizeof position);
  return true;
}

bool TechObjEnumValues(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const int32_t first = r.I32();
  const int32_t second = r.I32();
  // The third integer is read only to consume it. Its value never reaches the simulator.
  r.I32();
  if (!r.Done()) return false;
  int32_t count = 0;
  const int32_t result = sim.TechObjCount(first, second, count);
  w.I32(result);
  w.I32(count);
  return true;
}

bool TMValuesByListEx(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const uint16_t kind = r.U16();
  // This integer is consumed and ignored, so that Done can test that the whole request was read.
  r.I32();
  const auto list = ReadRecords<SignalAddress>(r);
  if (!r.Done()) return false;
  std::vector<TExtValueRecord> records;
  const bool has = sim.ExtValues(kind, list, records);
  w.U8(has ? 1 : 0);
  // When has is false, the count passed is 0, so no records are encoded.
  PutExtValues(w, kind, records.data(), has ? records.size() : 0);
  return true;
}

bool TechObjReadValues(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const auto refs = ReadRecords<TTechObjRef>(r);
  if (!r.Done()) return false;
  std::vector<TTechObjAnswer> values;
  const bool has = sim.TechObjValues(refs, values);
  w.U8(has ? 1 : 0);
  w.U32(has ? static_cast<uint32_t>(values.size()) : 0);
  for (const TTechObjAnswer& v : values) {
    // Each answer holds the first 7 bytes of Ref, the state, and then the texts with their count
    // in front.
    w.Raw(&v.Ref, 7);
    w.I32(v.State);
    w.U32(static_cast<uint32_t>(v.Texts.size()));
    for (const std::string& text : v.Texts) w.Text(text);
  }
  return true;
}

bool StatusByList(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const auto list = ReadRecords<SignalAddress>(r);
  if (!r.Done()) return false;
  std::vector<TStatusRecord> records;
  sim.StatusList(list, records);
  // These list calls always answer with result 1, followed by whatever records the simulator
  // filled.
  w.I32(1);
  PutRecords(w, records);
  return true;
}

bool AnalogByList(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const auto list = ReadRecords<SignalAddress>(r);
  // Both integers after the list are consumed and ignored.
  r.I32();
  r.I32();
  if (!r.Done()) return false;
  std::vector<TAnalogRecord> records;
  sim.AnalogList(list, records);
  w.I32(1);
  PutRecords(w, records);
  return true;
}

bool AccumByList(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const auto list = ReadRecords<SignalAddress>(r);
  r.I32();
  if (!r.Done()) return false;
  std::vector<TCounterRecord> records;
  sim.CounterList(list, records);
  w.I32(1);
  PutRecords(w, records);
  return true;
}

bool AnalogFull(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const SignalAddress a = ReadAddress(r);
  r.I32();
  r.I32();
  if (!r.Done()) return false;
  TAnalogRecord record{};
  const int32_t result = sim.AnalogFull(a, record);
  w.I32(result);
  w.Raw(&record, sizeof record);
  return true;
}

bool TakeRetroTit(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const SignalAddress a = ReadAddress(r);
  const uint32_t start = r.U32();
  r.I32();
  const uint32_t count = r.U32();
  const uint32_t step = r.U32();
  // The count here is a plain u32 and not a Count read, so it is checked against kMaxListCount
  // before it reaches the simulator.
  if (count > kMaxListCount || !r.Done()) return false;
  std::vector<TSampleRecord> samples;
  sim.Archive(a, start, count, step, samples);
  w.I32(1);
  PutRecords(w, samples);
  return true;
}

bool EventLogByElix(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  EventPosition position{};
  // The position is read as raw bytes. The answer echoes it as it stands after ReadEvents, ahead
  // of the events.
  r.RawInto(&position, sizeof position);
  const uint16_t mask = r.U16();
  const uint32_t start = r.U32();
  const uint32_t end = r.U32();
  if (!r.Done()) return false;
  std::vector<EventLogEntry> events;
  sim.ReadEvents(position, mask, start, end, events);
  w.Raw(&position, sizeof position);
  PutRecords(w, events);
  return true;
}

bool EventLogByIndex(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const uint32_t index = r.U32();
  r.U32();  // the time: messages are found by index alone
  if (!r.Done()) return false;
  std::string block;
  const bool has = sim.StoredMessage(index, block);
  w.U8(has ? 1 : 0);
  w.Text(has ? block : std::string());
  return true;
}

bool GetStatusClassData(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  // The leading integer is consumed and ignored. Only the address is used.
  r.I32();
  const SignalAddress a = ReadAddress(r);
  if (!r.Done()) return false;
  std::string text;
  const bool has = sim.ClassData(a, text);
  w.U8(has ? 1 : 0);
  w.Text(has ? text : std::string());
  return true;
}

bool EnumObjects(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const uint16_t kind = r.U16();
  const uint16_t capacity = r.U16();
  const uint16_t channel = r.U16();
  const uint16_t rtu = r.U16();
  const uint16_t start = r.U16();
  if (!r.Done()) return false;
  // The request is five u16 fields in this order. The answer is only the record list that
  // Enumerate returns.
  PutRecords(w, sim.Enumerate(kind, capacity, channel, rtu, start));
  return true;
}

// The name call, with or without the object number of the extended form.
bool ObjectName(TSimulator& sim, TWireReader& r, TWireWriter& w, bool withNumber) {
  const uint16_t kind = r.U16();
  const SignalAddress a = ReadAddress(r);
  // Only the extended form carries an object number. The plain form passes 0 with withNumber
  // false.
  const uint16_t number = withNumber ? r.U16() : 0;
  const uint32_t size = r.U32();
  if (!r.Done()) return false;
  std::string name;
  // A buffer size of 0 answers "not found" without asking the simulator. Otherwise the name is cut
  // by Fit to the caller's buffer.
  const bool found = size > 0 && sim.ObjectName(kind, a, withNumber, number, name);
  w.I32(found ? 1 : 0);
  w.Text(found ? Fit(name, size) : std::string_view());
  return true;
}

bool GetObjectName(TSimulator& sim, TWireReader& r, TWireWriter& w) { return ObjectName(sim, r, w, false); }

bool GetObjectNameEx(TSimulator& sim, TWireReader& r, TWireWriter& w) { return ObjectName(sim, r, w, true); }

bool GetObjectProperties(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const uint16_t kind = r.U16();
  const SignalAddress a = ReadAddress(r);
  const uint32_t size = r.U32();
  if (!r.Done()) return false;
  std::string text;
  // In the same way, size 0 gives result 0. The text is sent only when the result is exactly 1;
  // any other result sends an empty text.
  const int32_t result = size > 0 ? sim.Properties(kind, a, text) : 0;
  w.I32(result);
  w.Text(result == 1 ? Fit(text, size) : std::string_view());
  return true;
}

bool Status(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const SignalAddress a = ReadAddress(r);
  if (!r.Done()) return false;
  w.I32(sim.Status(a));
  return true;
}

bool ControlByStatus(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const SignalAddress a = ReadAddress(r);
  const uint16_t value = r.U16();
  if (!r.Done()) return false;
  w.I32(sim.Control(a, value));
  return true;
}

// The three flag calls: an address and a flags word, answered with a result.
template <int32_t (TSimulator::*Change)(const SignalAddress&, uint16_t)>
bool ChangeFlags(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const SignalAddress a = ReadAddress(r);
  const uint16_t flags = r.U16();
  if (!r.Done()) return false;
  // The member pointer chosen in kHandlers selects SetStatusFlags, ClrStatusFlags or
  // SetAnalogFlags.
  w.I32((sim.*Change)(a, flags));
  return true;
}

bool SetValues(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const auto records = ReadRecords<TSetValueRecord>(r);
  if (!r.Done()) return false;
  w.I32(sim.SetValues(records));
  return true;
}

bool SetAnalog(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  const SignalAddress a = ReadAddress(r);
  // The float comes first. The integer after it is consumed and ignored.
  const float value = r.F32();
  r.I32();
  if (!r.Done()) return false;
  w.I32(sim.SetAnalog(a, value));
  return true;
}

bool RegEvent(TSimulator& sim, TWireReader& r, TWireWriter& w) {
  EventLogEntry entry{};
  // The whole request is read as the raw bytes of one EventLogEntry.
  r.RawInto(&entry, sizeof entry);
  if (!r.Done()) return false;
  w.I32(sim.RegEvent(entry));
  return true;
}

// Pairs a call code with the handler that decodes and answers it.
struct TCallHandler {
  TCall Call;
  THandler Run;
};

// Every call the simulator answers (the greeting is the server's own).
constexpr TCallHandler kHandlers[] = {
    {TCall::SystemTime, SystemTime},
    {TCall::GetCurrentElix, GetCurrentElix},
    {TCall::TechObjEnumValues, TechObjEnumValues},
    {TCall::TMValuesByListEx, TMValuesByListEx},
    {TCall::TechObjReadValues, TechObjReadValues},
    {TCall::StatusByList, StatusByList},
    {TCall::AnalogByList, AnalogByList},
    {TCall::AccumByList, AccumByList},
    {TCall::AnalogFull, AnalogFull},
    {TCall::TakeRetroTit, TakeRetroTit},
    {TCall::EventLogByElix, EventLogByElix},
    {TCall::EventLogByIndex, EventLogByIndex},
    {TCall::GetStatusClassData, GetStatusClassData},
    {TCall::EnumObjects, EnumObjects},
    {TCall::GetObjectName, GetObjectName},
    {TCall::GetObjectNameEx, GetObjectNameEx},
    {TCall::GetObjectProperties, GetObjectProperties},
    {TCall::Status, Status},
    {TCall::ControlByStatus, ControlByStatus},
    {TCall::SetStatusFlags, ChangeFlags<&TSimulator::SetStatusFlags>},
    {TCall::ClrStatusFlags, ChangeFlags<&TSimulator::ClrStatusFlags>},
    {TCall::SetAnalogFlags, ChangeFlags<&TSimulator::SetAnalogFlags>},
    {TCall::SetValues, SetValues},
    {TCall::SetAnalog, SetAnalog},
    {TCall::RegEvent, RegEvent},
};

// Searches the table in order by numeric call code. An unknown code gives nullptr, which Dispatch
// turns into UnknownCall.
THandler FindHandler(uint16_t call) {
  for (const TCallHandler& handler : kHandlers)
    if (static_cast<uint16_t>(handler.Call) == call) return handler.Run;
  return nullptr;
}

}  // namespace

TDispatchResult Dispatch(TSimulator& sim, uint16_t call, const std::vector<uint8_t>& request,
                         std::vector<uint8_t>& answer) {
  const THandler handler = FindHandler(call);
  if (handler == nullptr) return TDispatchResult::UnknownCall;
  TWireReader r(request);
  TWireWriter w;
  // Swapping hands the caller's buffer, with its capacity, to the writer. clear then drops the old
  // bytes but keeps the room.
  w.Bytes.swap(answer);  // the last answer's room is used again
  w.Bytes.clear();
  // On a malformed request, answer is not assigned the writer's bytes.
  if (!handler(sim, r, w)) return TDispatchResult::Malformed;
  // The encoded answer is moved back to the caller.
  answer = std::move(w.Bytes);
  return TDispatchResult::Answered;
}

}  // namespace zarn::tmsim
