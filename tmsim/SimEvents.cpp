// The simulated server's event log: numbering, registration, the current
// position, chains filtered by type and time, and stored messages.
#include <cstring>

#include "platform/UtimeConv.h"
#include "platform/wire/Protocol.h"
#include "tmsim/Simulator.h"

namespace zarn::tmsim {

namespace {

// Bytes 0-7 of a position: the server's id, so a position can be told apart
// from one built by hand.
void StampPosition(EventPosition& position, uint32_t serverId) {
  std::memset(position.ServerData, 0, sizeof position.ServerData);
  std::memcpy(position.ServerData, &serverId, sizeof serverId);
}

}  // namespace

void TSimulator::AppendEventLocked(const EventLogEntry& entry) {
  TLoggedEvent e;
  e.Number = ++LastNumber;
  e.Entry = entry;
  e.Entry.Time[sizeof e.Entry.Time - 1] = '\0';
  if (e.Entry.Time[0] == '\0') {
    const std::string now = FormatUtime(Clock.Now());
    std::memcpy(e.Entry.Time, now.c_str(), now.size() + 1);
  }
  e.Time = ParseUtime(e.Entry.Time);
  Log.push_back(e);
  while (Log.size() > kMaxLoggedEvents) Log.pop_front();
}

void TSimulator::LogTsChangeLocked(TAddrKey key, const TTsPoint& point) {
  EventLogEntry e{};
  e.Importance = point.Alarm ? (point.State == 1 ? 3 : 2) : 1;
  e.Type = kEventTsChange;
  e.Address = KeyAddress(key);
  e.TsChange.State = static_cast<uint8_t>(point.State);
  e.TsChange.Alarm = point.Alarm ? 1 : 0;
  AppendEventLocked(e);
}

int64_t TSimulator::LastEventNumber() const {
  std::lock_guard<std::mutex> lock(Mutex);
  return LastNumber;
}

int32_t TSimulator::CurrentPosition(EventPosition& position) const {
  std::lock_guard<std::mutex> lock(Mutex);
  position = EventPosition{};
  if (!Db.Capabilities.EventsArchive) return 0;
  StampPosition(position, Id);
  position.EventNumber = LastNumber;
  return 1;
}

// Events numbered after the position, oldest first, whose type is in the
// mask and whose time is in [start, end]; at most one chain's worth. The
// position moves to the last event looked at, so the next call goes on from
// there; an empty answer means the log holds nothing more.
void TSimulator::ReadEvents(EventPosition& position, uint16_t typeMask, uint32_t start, uint32_t end,
                            std::vector<EventLogEntry>& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  out.clear();
  if (!Db.Capabilities.EventsArchive || Log.empty()) return;
  const int64_t after = position.EventNumber;
  if (after >= LastNumber) return;
  const int64_t first = Log.front().Number;
  std::size_t index = after < first ? 0 : static_cast<std::size_t>(after - first + 1);
  for (; index < Log.size() && out.size() < dxlwire::kMaxChainLength; ++index) {
    const TLoggedEvent& e = Log[index];
    position.EventNumber = e.Number;
    if ((e.Entry.Type & typeMask) != 0 && e.Time >= start && e.Time <= end) out.push_back(e.Entry);
  }
  StampPosition(position, Id);
}

int32_t TSimulator::RegEvent(const EventLogEntry& entry) {
  std::lock_guard<std::mutex> lock(Mutex);
  const SignalAddress a = entry.Address;
  if (Db.Refuse.RegEvent.count(AddrKey(a))) return 0;
  AppendEventLocked(entry);
  return 1;
}

// The message block: code, first text, NUL, second text, NUL.
bool TSimulator::StoredMessage(uint32_t index, std::string& block) const {
  std::lock_guard<std::mutex> lock(Mutex);
  const auto it = Db.Messages.find(index);
  if (it == Db.Messages.end()) return false;
  const TStoredMessage& m = it->second;
  block.assign(reinterpret_cast<const char*>(&m.Code), sizeof m.Code);
  block += m.Text1;
  block += '\0';
  block += m.Text2;
  block += '\0';
  return true;
}

}  // namespace zarn::tmsim
