// The simulated server's answers: clock, values, names, enumeration,
// properties, class data, technological objects and commands.
#include "tmsim/Simulator.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/UtimeConv.h"

namespace zarn::tmsim {

namespace {

constexpr uint16_t kNoValueFlags = 0xFFFF;

// Returns a pointer to the mapped value, or null. The pointer is const or not according to the map
// passed in.
template <class TMap>
auto* Find(TMap& map, const SignalAddress& a) {
  const auto it = map.find(AddrKey(a));
  return it == map.end() ? nullptr : &it->second;
}

// A missing point gives a zeroed record whose flags mark no value.
TAnalogRecord AnalogOf(const TMeasurePoint* p) {
  TAnalogRecord r{};
  if (p == nullptr) {
    r.Flags = kNoValueFlags;
    return r;
  }
  r.Value = p->Value;
  r.Flags = p->Flags;
  std::memcpy(r.Units, p->Units, sizeof r.Units);
  return r;
}

TCounterRecord CounterOf(const TMeasurePoint* p) {
  TCounterRecord r{};
  if (p == nullptr) {
    r.Flags = kNoValueFlags;
    return r;
  }
  r.Value = p->Value;
  r.Value2 = p->Value2;
  r.Flags = p->Flags;
  std::memcpy(r.Units, p->Units, sizeof r.Units);
  return r;
}

TStatusRecord StatusOf(const TTsPoint* p) {
  // An unknown TS reports state -1 with the no-value flags.
  if (p == nullptr) return TStatusRecord{-1, kNoValueFlags};
  return TStatusRecord{p->State, p->Flags};
}

}  // namespace

// --- Clock -------------------------------------------------------------------------

uint32_t LocalWallClockNow() {
  // Seconds since the epoch, shifted by the local UTC offset, so the number read as UTC shows
  // local time. For example, UTC+3 adds 10800. The result is clamped to [0, UINT32_MAX].
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int64_t value = static_cast<int64_t>(now) + local.tm_gmtoff;
  return value < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
}

TSimClock::TSimClock(uint32_t start) : Start(start), Origin(std::chrono::steady_clock::now()) {}

// Start 0 follows the wall clock. Otherwise the result is Start plus whole seconds of steady time,
// so changes to the system clock do not move it.
uint32_t TSimClock::Now() const {
  if (Start == 0) return LocalWallClockNow();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Origin).count();
  return static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(Start) + elapsed, UINT32_MAX));
}

// --- Construction ----------------------------------------------------------------

TSimulator::TSimulator(TDatabase db, bool frozen, uint32_t startClock)
    : IsFrozen(frozen),
      Clock(startClock),
      Id(static_cast<uint32_t>(std::random_device{}())),
      Db(std::move(db)),
      Random(std::random_device{}()) {
  // Database events enter the log in file order and are numbered from 1. AppendEventLocked trims
  // the log to kMaxLoggedEvents. Db.Events is cleared so the events are not held twice.
  for (const EventLogEntry& e : Db.Events) AppendEventLocked(e);
  Db.Events.clear();
}

// The dynamics thread is joined before the members it uses are destroyed.
TSimulator::~TSimulator() { StopDynamics(); }

// --- Clock and capabilities ------------------------------------------------------

bool TSimulator::SystemTime(std::string& text) const {
  if (Db.Refuse.SystemTime) return false;
  text = FormatUtime(Clock.Now());
  return true;
}

// A value of -1 for first or second matches any. Without the TechObjects capability, the call
// returns 0 with count 0.
int32_t TSimulator::TechObjCount(int32_t first, int32_t second, int32_t& count) const {
  std::lock_guard<std::mutex> lock(Mutex);
  count = 0;
  if (!Db.Capabilities.TechObjects) return 0;
  for (const TTechObject& o : Db.TechObjects) {
    const bool firstOk = first == -1 || o.First == static_cast<uint32_t>(first);
    const bool secondOk = second == -1 || o.Second == static_cast<uint16_t>(second);
    if (firstOk && secondOk) ++count;
  }
  return 1;
}

// --- Values ------------------------------------------------------------------------

bool TSimulator::ExtValues(uint16_t kind, const std::vector<SignalAddress>& list,
                           std::vector<TExtValueRecord>& out) const {
  // Records keep the order of `list`. A kind other than TS, TI or TII gets only Kind and Address
  // filled in. An unknown point leaves Present and ChangeTime zero.
  std::lock_guard<std::mutex> lock(Mutex);
  if (!Db.Capabilities.ExtendedValues) return false;
  out.assign(list.size(), TExtValueRecord{});
  for (std::size_t i = 0; i < list.size(); ++i) {
    TExtValueRecord& r = out[i];
    r.Kind = kind;
    r.Address = list[i];
    if (kind == kObjectTs) {
      const TTsPoint* p = TsIndex.Find(list[i]);
      r.Value.Status = StatusOf(p);
      if (p == nullptr) continue;
      r.Present = p->Present ? 1 : 0;
      r.StateWord = p->StateWord;
      r.ChangeTime = p->Changed;
    } else if (kind == kObjectTi || kind == kObjectTii) {
      const TMeasurePoint* p = (kind == kObjectTi ? TiIndex : TiiIndex).Find(list[i]);
      if (kind == kObjectTi)
        r.Value.Analog = AnalogOf(p);
      else
        r.Value.Counter = CounterOf(p);
      if (p == nullptr) continue;
      r.Present = p->Present ? 1 : 0;
      r.ChangeTime = p->Changed;
    }
  }
  return true;
}

// The output has the same length and order as `list`. Lookups go through the flat index, and
// unknown addresses give no-value records.
void TSimulator::StatusList(const std::vector<SignalAddress>& list, std::vector<TStatusRecord>& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  out.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out[i] = StatusOf(TsIndex.Find(list[i]));
}

void TSimulator::AnalogList(const std::vector<SignalAddress>& list, std::vector<TAnalogRecord>& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  out.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out[i] = AnalogOf(TiIndex.Find(list[i]));
}

void TSimulator::CounterList(const std::vector<SignalAddress>& list, std::vector<TCounterRecord>& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  out.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out[i] = CounterOf(TiiIndex.Find(list[i]));
}

// Returns 1 when the TI exists; otherwise 0 with a no-value record.
int32_t TSimulator::AnalogFull(const SignalAddress& a, TAnalogRecord& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  const TMeasurePoint* p = Find(Db.Ti, a);
  out = AnalogOf(p);
  return p ? 1 : 0;
}

// The first tech object matching all three numbers is used. One without texts leaves State and
// Texts at their defaults, as does a reference with no match. The echoed Zero is cleared.
bool TSimulator::TechObjValues(const std::vector<TTechObjRef>& refs, std::vector<TTechObjAnswer>& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  if (!Db.Capabilities.TechObjects) return false;
  out.assign(refs.size(), TTechObjAnswer{});
  for (std::size_t i = 0; i < refs.size(); ++i) {
    TTechObjAnswer& answer = out[i];
    answer.Ref = refs[i];
    answer.Ref.Zero = 0;
    for (const TTechObject& o : Db.TechObjects) {
      if (o.First != refs[i].First || o.Second != refs[i].Second || o.Third != refs[i].Third) continue;
      if (o.HasTexts) {
        answer.State = static_cast<int32_t>(o.Texts.size());
        answer.Texts = o.Texts;
      }
      break;
    }
  }
  return true;
}

// --- Database structure ----------------------------------------------------------

std::vector<uint16_t> TSimulator::Enumerate(uint16_t kind, uint16_t capacity, uint16_t channel, uint16_t rtu,
                                            uint16_t start) const {
  // Numbers come out ascending from `start`, at most `capacity` of them; a capacity of 0 gives an
  // empty list.
  std::lock_guard<std::mutex> lock(Mutex);
  std::vector<uint16_t> numbers;
  if (kind == kObjectChannel) {
    for (auto it = Db.Channels.lower_bound(start); it != Db.Channels.end() && numbers.size() < capacity; ++it)
      numbers.push_back(it->first);
  } else if (kind == kObjectRtu) {
    // The channel sits above bit 16 of an RTU key, and the walk stops at the first key of another
    // channel. For example, channel 2 with start 5 lists channel 2's RTUs numbered 5 and up.
    for (auto it = Db.Rtus.lower_bound(RtuKey(channel, start));
         it != Db.Rtus.end() && (it->first >> 16) == channel && numbers.size() < capacity; ++it)
      numbers.push_back(static_cast<uint16_t>(it->first));
  } else if (kind == kObjectTs || kind == kObjectTi || kind == kObjectTii) {
    auto walk = [&](const auto& map) {
      // Point keys share their bits above the low 16 within one channel and RTU. Masking compares
      // that group, and the low 16 bits are the point number returned.
      const TAddrKey group = AddrKey(channel, rtu, 0);
      for (auto it = map.lower_bound(AddrKey(channel, rtu, start));
           it != map.end() && (it->first & ~TAddrKey{0xFFFF}) == group && numbers.size() < capacity; ++it)
        numbers.push_back(static_cast<uint16_t>(it->first));
    };
    if (kind == kObjectTs) walk(Db.Ts);
    if (kind == kObjectTi) walk(Db.Ti);
    if (kind == kObjectTii) walk(Db.Tii);
  }
  return numbers;
}

// Returns false for an unknown object or an absent name. A limit name needs `withNumber` and is
// looked up by `number` among the TI's limits.
bool TSimulator::ObjectName(uint16_t kind, const SignalAddress& a, bool withNumber, uint16_t number,
                            std::string& name) const {
  std::lock_guard<std::mutex> lock(Mutex);
  const TOptionalName* found = nullptr;
  switch (kind) {
    case kObjectChannel: {
      const auto it = Db.Channels.find(a.Channel);
      if (it != Db.Channels.end()) found = &it->second;
      break;
    }
    case kObjectRtu: {
      const auto it = Db.Rtus.find(RtuKey(a.Channel, a.Rtu));
      if (it != Db.Rtus.end()) found = &it->second;
      break;
    }
    case kObjectTs:
      if (const TTsPoint* p = Find(Db.Ts, a)) found = &p->Name;
      break;
    case kObjectTi:
      if (const TMeasurePoint* p = Find(Db.Ti, a)) found = &p->Name;
      break;
    case kObjectTii:
      if (const TMeasurePoint* p = Find(Db.Tii, a)) found = &p->Name;
      break;
    case kObjectTiLimit: {
      const TMeasurePoint* p = withNumber ? Find(Db.Ti, a) : nullptr;
      if (p == nullptr) return false;
      const auto it = p->Limits.find(number);
      if (it == p->Limits.end()) return false;
      name = it->second;
      return true;
    }
    default: break;
  }
  if (found == nullptr || !found->Present) return false;
  name = found->Text;
  return true;
}

// Only TS have properties. Returns 0 for a missing point, one without properties, or a refused
// address.
int32_t TSimulator::Properties(uint16_t kind, const SignalAddress& a, std::string& text) const {
  std::lock_guard<std::mutex> lock(Mutex);
  if (kind != kObjectTs) return 0;
  const TTsPoint* p = Find(Db.Ts, a);
  if (p == nullptr || !p->HasProperties || Db.Refuse.Properties.count(AddrKey(a))) return 0;
  text = p->Properties;
  return 1;
}

// Pairs are joined with CRLF in map order, so {a:1, b:2} gives "a=1\r\nb=2". HasClassData with no
// pairs gives true and empty text.
bool TSimulator::ClassData(const SignalAddress& a, std::string& text) const {
  std::lock_guard<std::mutex> lock(Mutex);
  const TTsPoint* p = Find(Db.Ts, a);
  if (p == nullptr || !p->HasClassData) return false;
  text.clear();
  for (const auto& [name, value] : p->ClassData) {
    if (!text.empty()) text += "\r\n";
    text += name + "=" + value;
  }
  return true;
}

// --- Commands ------------------------------------------------------------------------

int16_t TSimulator::Status(const SignalAddress& a) const {
  std::lock_guard<std::mutex> lock(Mutex);
  const TTsPoint* p = Find(Db.Ts, a);
  return p ? p->State : static_cast<int16_t>(-1);
}

// The command result is the point's own; in live mode a successful command
// switches the TS a moment later, as a real device would, and logs it.
uint16_t TSimulator::Control(const SignalAddress& a, uint16_t value) {
  std::lock_guard<std::mutex> lock(Mutex);
  const TTsPoint* p = Find(Db.Ts, a);
  if (p == nullptr) return 0;
  if (!IsFrozen && p->ControlResult == 1 && value <= 1)
    Pending.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(800), AddrKey(a),
                       static_cast<int16_t>(value)});
  return p->ControlResult;
}

int32_t TSimulator::SetStatusFlags(const SignalAddress& a, uint16_t flags) {
  std::lock_guard<std::mutex> lock(Mutex);
  TTsPoint* p = Find(Db.Ts, a);
  if (p == nullptr) return 0;
  p->Flags |= flags;
  return 1;
}

int32_t TSimulator::ClrStatusFlags(const SignalAddress& a, uint16_t flags) {
  std::lock_guard<std::mutex> lock(Mutex);
  TTsPoint* p = Find(Db.Ts, a);
  if (p == nullptr || Db.Refuse.ClrStatusFlags.count(AddrKey(a))) return 0;
  p->Flags &= static_cast<uint16_t>(~flags);
  return 1;
}

int32_t TSimulator::SetAnalogFlags(const SignalAddress& a, uint16_t flags) {
  std::lock_guard<std::mutex> lock(Mutex);
  TMeasurePoint* p = Find(Db.Ti, a);
  if (p == nullptr) return 0;
  p->Flags |= flags;
  // Recording in live mode makes the archive show the new flags from this second on.
  if (!IsFrozen) RecordLocked(AddrKey(a), *p);
  return 1;
}

// All records or none: a refused or unknown address fails the whole call
// before anything changes.
int32_t TSimulator::SetValues(const std::vector<TSetValueRecord>& records) {
  std::lock_guard<std::mutex> lock(Mutex);
  for (const TSetValueRecord& r : records) {
    const SignalAddress a = r.Address;
    if (Find(Db.Ts, a) == nullptr || Db.Refuse.SetValues.count(AddrKey(a))) return 0;
  }
  const uint32_t now = Clock.Now();
  for (const TSetValueRecord& r : records) {
    const SignalAddress a = r.Address;
    TTsPoint* p = Find(Db.Ts, a);
    p->State = static_cast<int16_t>(r.Value);
    p->Changed = now;
    HeldTs.insert(AddrKey(a));
  }
  return 1;
}

// The TI joins HeldTi, so the wave stops moving it. In live mode the new value is recorded for the
// archive.
int32_t TSimulator::SetAnalog(const SignalAddress& a, float value) {
  std::lock_guard<std::mutex> lock(Mutex);
  TMeasurePoint* p = Find(Db.Ti, a);
  if (p == nullptr || Db.Refuse.SetAnalog.count(AddrKey(a))) return 0;
  p->Value = value;
  p->Changed = Clock.Now();
  HeldTi.insert(AddrKey(a));
  if (!IsFrozen) RecordLocked(AddrKey(a), *p);
  return 1;
}

}  // namespace zarn::tmsim
