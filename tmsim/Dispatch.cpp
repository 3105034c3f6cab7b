// Request decoding and answer encoding for every call of the wire protocol.
// A request must decode to its last byte with every count within its bounds;
// anything else is Malformed and nothing is run.
#include "tmsim/Dispatch.h"

#include <algorithm>
#include <cstring>

#include "platform/wire/Protocol.h"

namespace zarn::tmsim {

using namespace zarn::dxlwire;

namespace {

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
  const uint32_t n = r.Count(kMaxListCount, sizeof(TRecord));
  std::vector<TRecord> records(n);
  if (n > 0) r.RawInto(records.data(), n * sizeof(TRecord));
  return records;
}

template <class TRecord>
void PutRecords(TWireWriter& w, const std::vector<TRecord>& records) {
  w.U32(static_cast<uint32_t>(records.size()));
  if (!records.empty()) w.Raw(records.data(), records.size() * sizeof(TRecord));
}

// A text truncated to what a buffer of `size` bytes holds with its NUL.
std::string_view Fit(const std::string& text, uint32_t size) {
  const std::size_t room = size == 0 ? 0 : std::min<std::size_t>(size - 1, kMaxTextSize);
  return std::string_view(text).substr(0, room);
}

}  // namespace

TDispatchResult Dispatch(TSimulator& sim, uint16_t call, const std::vector<uint8_t>& request,
                         std::vector<uint8_t>& answer) {
  TWireReader r(request);
  TWireWriter w;
  // Runs `act` only when the request decoded exactly.
  auto run = [&](auto act) {
    if (!r.Done()) return false;
    act();
    return true;
  };
  bool ok = false;
  switch (static_cast<TCall>(call)) {
    case TCall::SystemTime:
      ok = run([&] {
        std::string text;
        const bool got = sim.SystemTime(text);
        w.U16(got ? 1 : 0);
        w.Text(got ? text : std::string());
      });
      break;
    case TCall::GetCurrentElix:
      ok = run([&] {
        EventPosition position{};
        const int32_t result = sim.CurrentPosition(position);
        w.I32(result);
        w.Raw(&position, sizeof position);
      });
      break;
    case TCall::TechObjEnumValues: {
      const int32_t first = r.I32();
      const int32_t second = r.I32();
      r.I32();
      ok = run([&] {
        int32_t count = 0;
        const int32_t result = sim.TechObjCount(first, second, count);
        w.I32(result);
        w.I32(count);
      });
      break;
    }
    case TCall::TMValuesByListEx: {
      const uint16_t kind = r.U16();
      r.I32();
      const auto list = ReadRecords<SignalAddress>(r);
      ok = run([&] {
        std::vector<TExtValueRecord> records;
        const bool has = sim.ExtValues(kind, list, records);
        w.U8(has ? 1 : 0);
        PutRecords(w, has ? records : std::vector<TExtValueRecord>());
      });
      break;
    }
    case TCall::TechObjReadValues: {
      const auto refs = ReadRecords<TTechObjRef>(r);
      ok = run([&] {
        std::vector<TTechObjAnswer> values;
        const bool has = sim.TechObjValues(refs, values);
        w.U8(has ? 1 : 0);
        w.U32(has ? static_cast<uint32_t>(values.size()) : 0);
        for (const TTechObjAnswer& v : values) {
          w.Raw(&v.Ref, 7);
          w.I32(v.State);
          w.U32(static_cast<uint32_t>(v.Texts.size()));
          for (const std::string& text : v.Texts) w.Text(text);
        }
      });
      break;
    }
    case TCall::StatusByList: {
      const auto list = ReadRecords<SignalAddress>(r);
      ok = run([&] {
        std::vector<TStatusRecord> records;
        sim.StatusList(list, records);
        w.I32(1);
        PutRecords(w, records);
      });
      break;
    }
    case TCall::AnalogByList: {
      const auto list = ReadRecords<SignalAddress>(r);
      r.I32();
      r.I32();
      ok = run([&] {
        std::vector<TAnalogRecord> records;
        sim.AnalogList(list, records);
        w.I32(1);
        PutRecords(w, records);
      });
      break;
    }
    case TCall::AccumByList: {
      const auto list = ReadRecords<SignalAddress>(r);
      r.I32();
      ok = run([&] {
        std::vector<TCounterRecord> records;
        sim.CounterList(list, records);
        w.I32(1);
        PutRecords(w, records);
      });
      break;
    }
    case TCall::AnalogFull: {
      const SignalAddress a = ReadAddress(r);
      r.I32();
      r.I32();
      ok = run([&] {
        TAnalogRecord record{};
        const int32_t result = sim.AnalogFull(a, record);
        w.I32(result);
        w.Raw(&record, sizeof record);
      });
      break;
    }
    case TCall::TakeRetroTit: {
      const SignalAddress a = ReadAddress(r);
      const uint32_t start = r.U32();
      r.I32();
      const uint32_t count = r.U32();
      const uint32_t step = r.U32();
      ok = count <= kMaxListCount && run([&] {
        std::vector<TSampleRecord> samples;
        sim.Archive(a, start, count, step, samples);
        w.I32(1);
        PutRecords(w, samples);
      });
      break;
    }
    case TCall::EventLogByElix: {
      EventPosition position{};
      r.RawInto(&position, sizeof position);
      const uint16_t mask = r.U16();
      const uint32_t start = r.U32();
      const uint32_t end = r.U32();
      ok = run([&] {
        std::vector<EventLogEntry> events;
        sim.ReadEvents(position, mask, start, end, events);
        w.Raw(&position, sizeof position);
        PutRecords(w, events);
      });
      break;
    }
    case TCall::EventLogByIndex: {
      const uint32_t index = r.U32();
      r.U32();  // the time: messages are found by index alone
      ok = run([&] {
        std::string block;
        const bool has = sim.StoredMessage(index, block);
        w.U8(has ? 1 : 0);
        w.Text(has ? block : std::string());
      });
      break;
    }
    case TCall::GetStatusClassData: {
      r.I32();
      const SignalAddress a = ReadAddress(r);
      ok = run([&] {
        std::string text;
        const bool has = sim.ClassData(a, text);
        w.U8(has ? 1 : 0);
        w.Text(has ? text : std::string());
      });
      break;
    }
    case TCall::EnumObjects: {
      const uint16_t kind = r.U16();
      const uint16_t capacity = r.U16();
      const uint16_t channel = r.U16();
      const uint16_t rtu = r.U16();
      const uint16_t start = r.U16();
      ok = run([&] { PutRecords(w, sim.Enumerate(kind, capacity, channel, rtu, start)); });
      break;
    }
    case TCall::GetObjectName:
    case TCall::GetObjectNameEx: {
      const bool withNumber = static_cast<TCall>(call) == TCall::GetObjectNameEx;
      const uint16_t kind = r.U16();
      const SignalAddress a = ReadAddress(r);
      const uint16_t number = withNumber ? r.U16() : 0;
      const uint32_t size = r.U32();
      ok = run([&] {
        std::string name;
        const bool found = size > 0 && sim.ObjectName(kind, a, withNumber, number, name);
        w.I32(found ? 1 : 0);
        w.Text(found ? Fit(name, size) : std::string_view());
      });
      break;
    }
    case TCall::GetObjectProperties: {
      const uint16_t kind = r.U16();
      const SignalAddress a = ReadAddress(r);
      const uint32_t size = r.U32();
      ok = run([&] {
        std::string text;
        const int32_t result = size > 0 ? sim.Properties(kind, a, text) : 0;
        w.I32(result);
        w.Text(result == 1 ? Fit(text, size) : std::string_view());
      });
      break;
    }
    case TCall::Status: {
      const SignalAddress a = ReadAddress(r);
      ok = run([&] { w.I32(sim.Status(a)); });
      break;
    }
    case TCall::ControlByStatus: {
      const SignalAddress a = ReadAddress(r);
      const uint16_t value = r.U16();
      ok = run([&] { w.I32(sim.Control(a, value)); });
      break;
    }
    case TCall::SetStatusFlags:
    case TCall::ClrStatusFlags:
    case TCall::SetAnalogFlags: {
      const SignalAddress a = ReadAddress(r);
      const uint16_t flags = r.U16();
      ok = run([&] {
        const auto c = static_cast<TCall>(call);
        w.I32(c == TCall::SetStatusFlags   ? sim.SetStatusFlags(a, flags)
              : c == TCall::ClrStatusFlags ? sim.ClrStatusFlags(a, flags)
                                           : sim.SetAnalogFlags(a, flags));
      });
      break;
    }
    case TCall::SetValues: {
      const auto records = ReadRecords<TSetValueRecord>(r);
      ok = run([&] { w.I32(sim.SetValues(records)); });
      break;
    }
    case TCall::SetAnalog: {
      const SignalAddress a = ReadAddress(r);
      const float value = r.F32();
      r.I32();
      ok = run([&] { w.I32(sim.SetAnalog(a, value)); });
      break;
    }
    case TCall::RegEvent: {
      EventLogEntry entry{};
      r.RawInto(&entry, sizeof entry);
      ok = run([&] { w.I32(sim.RegEvent(entry)); });
      break;
    }
    default:
      return TDispatchResult::UnknownCall;
  }
  if (!ok) return TDispatchResult::Malformed;
  answer = std::move(w.Bytes);
  return TDispatchResult::Answered;
}

}  // namespace zarn::tmsim
