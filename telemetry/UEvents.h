// Event records and their texts: one event of the server's log (the 56-byte
// EventLogEntry) is composed into the six texts a web client shows for it
// (importance, time, address, event text, state text, kind text), and the
// selection that the event queries pass to the server and apply to the
// composed events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/dxlink.h"
#include "telemetry/Dynam.h"

namespace zarn {

// The texts of one composed event (Windows-1251).
class TEventLogRecord {
 public:
  int32_t Importance = 0;    // "imp"
  int32_t ClassNumber = -1;  // -1 when not looked up
  std::string EventText;     // "n"
  std::string TimeText;      // "dat"
  std::string KindText;      // "t"
  std::string StateText;     // "st"
  std::string AddressText;   // "adr"
};

// Which events an event query wants. The type mask and the time range go to
// the server; the importance mask and the address are applied by the gateway
// to the composed events.
class TEventFilter {
 public:
  uint16_t ImportanceMask = 15;  // one bit per level 0..3; 0 lets every event pass
  uint16_t TypeMask = 0xFFFF;    // a set of event type codes
  uint32_t Start = 0;            // server time values
  uint32_t End = 0xFFFFFFFF;
  SignalAddress Address{0, 0, 0};  // point 0: no address

  // True when the event's importance level is in the mask (a level outside
  // 0..3 always passes) and, with an address set, the event's address text
  // is the status tag of that address (only TS-family events can match).
  bool Passes(const TEventLogRecord& record) const;
};

// What one query has already looked up while composing its events: a log
// names the same few objects again and again, and every lookup is a round
// trip to the server (3000 events would otherwise make up to 9000 of them).
struct TComposeCache {
  std::map<uint64_t, TStatusDynam> Status;   // name and class data of a TS
  std::map<uint64_t, TAnalogDynam> Analog;   // name of a TI
  std::map<uint64_t, std::string> LimitNames;  // by TI and limit number
};

// Composes one event into its texts. Looks up what the texts need (object
// name, class data, limit name, stored message) through the client library,
// each call under ServerLock; never fails on the record's contents. With a
// cache, an object already looked up for an earlier event is not asked again.
std::unique_ptr<TEventLogRecord> ComposeEvent(const EventLogEntry& entry, TComposeCache* cache = nullptr);

}  // namespace zarn
