// The simulator's telemetry database as loaded from its JSON file: channels,
// RTUs, TS/TI/TII points, technological objects, stored messages, the seeded
// event log, the server's capabilities and the calls it refuses. Texts are
// held in Windows-1251, as they travel to clients.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dxlink.h"

namespace zarn::tmsim {

// Channel, RTU and point packed into one ordered key, so that the points of
// one RTU are neighbours in a map.
using TAddrKey = uint64_t;
constexpr TAddrKey AddrKey(uint16_t channel, uint16_t rtu, uint16_t point) {
  return (static_cast<uint64_t>(channel) << 32) | (static_cast<uint64_t>(rtu) << 16) | point;
}
inline TAddrKey AddrKey(const SignalAddress& a) { return AddrKey(a.Channel, a.Rtu, a.Point); }
inline SignalAddress KeyAddress(TAddrKey key) {
  return SignalAddress{static_cast<uint16_t>(key >> 32), static_cast<uint16_t>(key >> 16),
                       static_cast<uint16_t>(key)};
}

// A name that may be absent: an absent name makes the name lookup fail while
// the object is still enumerated.
struct TOptionalName {
  bool Present = false;
  std::string Text;
};

struct TTsPoint {
  TOptionalName Name;
  int16_t State = 0;
  uint16_t Flags = 0;
  uint32_t Changed = 0;  // server time value, 0: none
  bool Present = true;   // false: the extended request reports no value
  uint16_t StateWord = 0;
  bool Alarm = false;
  bool HasProperties = false;
  std::string Properties;  // lines joined by CR LF
  bool HasClassData = false;
  std::vector<std::pair<std::string, std::string>> ClassData;
  uint16_t ControlResult = 1;
};

// A TI or a TII.
struct TMeasurePoint {
  TOptionalName Name;
  float Value = 0;
  float Value2 = 0;  // TII only
  uint16_t Flags = 0;
  uint32_t Changed = 0;
  bool Present = true;
  char Units[8] = {};  // units text padded to 7 bytes, then 16 x decimals + 7
  bool HasArchive = false;
  float ArchiveValue = 0;
  uint16_t ArchiveFlags = 0;
  std::map<uint16_t, std::string> Limits;  // alarm limit names by number (TI)
  bool HasBounds = false;                  // live wandering bounds (TI)
  double Min = 0;
  double Max = 0;
};

struct TTechObject {
  uint32_t First = 0;
  uint16_t Second = 0;
  uint32_t Third = 0;
  bool HasTexts = false;  // false: the result record carries no value texts
  std::vector<std::string> Texts;
};

struct TStoredMessage {
  uint32_t Code = 0;
  std::string Text1;
  std::string Text2;
};

struct TCapabilities {
  bool EventsArchive = true;
  bool TechObjects = true;
  bool ExtendedValues = true;
};

// Calls that answer with a result other than 1 for the listed addresses.
struct TRefusals {
  bool SystemTime = false;
  std::set<TAddrKey> SetValues;
  std::set<TAddrKey> SetAnalog;
  std::set<TAddrKey> ClrStatusFlags;
  std::set<TAddrKey> RegEvent;
  std::set<TAddrKey> Properties;
};

struct TDatabase {
  bool HasClock = false;
  uint32_t Clock = 0;  // start clock for the frozen mode
  TCapabilities Capabilities;
  TRefusals Refuse;
  std::map<uint16_t, TOptionalName> Channels;  // by channel number
  std::map<uint32_t, TOptionalName> Rtus;      // by channel << 16 | RTU
  std::map<TAddrKey, TTsPoint> Ts;
  std::map<TAddrKey, TMeasurePoint> Ti;
  std::map<TAddrKey, TMeasurePoint> Tii;
  std::vector<TTechObject> TechObjects;
  std::map<uint32_t, TStoredMessage> Messages;  // by index
  std::vector<EventLogEntry> Events;            // oldest first, numbered from 1
};

constexpr uint32_t RtuKey(uint16_t channel, uint16_t rtu) { return (static_cast<uint32_t>(channel) << 16) | rtu; }

}  // namespace zarn::tmsim
