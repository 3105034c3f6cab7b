// The simulated telemetry server: the database in memory, its clock, its
// event log, the answers to every client call, and (in live mode) the
// dynamics that make values move. All state sits behind one lock; every
// public operation takes it for its own duration, so any number of client
// threads may call at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dxlink.h"
#include "tmsim/Database.h"
#include "tmsim/PointIndex.h"

namespace zarn::tmsim {

// The server clock as a server time value (local wall-clock seconds since
// 1970, no time zone applied). Started at a given value it runs on in real
// time from there; started at 0 it follows the host's local wall clock.
class TSimClock {
 public:
  explicit TSimClock(uint32_t start = 0);
  uint32_t Now() const;

 private:
  uint32_t Start;
  std::chrono::steady_clock::time_point Origin;
};

// The host's local wall clock as a server time value.
uint32_t LocalWallClockNow();

// Events kept in memory; older ones are dropped (their numbers stay used).
inline constexpr std::size_t kMaxLoggedEvents = 100000;
// Recorded TI values kept per point in live mode (one a second or so).
inline constexpr std::size_t kMaxHistory = 3600;

struct TTechObjAnswer {
  TTechObjRef Ref{};
  int32_t State = -1;
  std::vector<std::string> Texts;
};

class TSimulator {
 public:
  TSimulator(TDatabase db, bool frozen, uint32_t startClock);
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  bool Frozen() const { return IsFrozen; }
  uint32_t Now() const { return Clock.Now(); }
  uint32_t ServerId() const { return Id; }

  // Live mode: starts and stops the thread that moves values.
  void StartDynamics();
  void StopDynamics();
  // One step of the dynamics (values, counters, random TS changes, pending
  // telecontrol); the dynamics thread calls it, tests may too.
  void DynamicsStep(bool moveValues);

  // --- Calls -------------------------------------------------------------------------
  bool SystemTime(std::string& text) const;
  int32_t CurrentPosition(EventPosition& position) const;
  int32_t TechObjCount(int32_t first, int32_t second, int32_t& count) const;
  bool ExtValues(uint16_t kind, const std::vector<SignalAddress>& list, std::vector<TExtValueRecord>& out) const;
  bool TechObjValues(const std::vector<TTechObjRef>& refs, std::vector<TTechObjAnswer>& out) const;
  void StatusList(const std::vector<SignalAddress>& list, std::vector<TStatusRecord>& out) const;
  void AnalogList(const std::vector<SignalAddress>& list, std::vector<TAnalogRecord>& out) const;
  void CounterList(const std::vector<SignalAddress>& list, std::vector<TCounterRecord>& out) const;
  int32_t AnalogFull(const SignalAddress& a, TAnalogRecord& out) const;
  void Archive(const SignalAddress& a, uint32_t start, uint32_t count, uint32_t step,
               std::vector<TSampleRecord>& out) const;
  void ReadEvents(EventPosition& position, uint16_t typeMask, uint32_t start, uint32_t end,
                  std::vector<EventLogEntry>& out) const;
  bool StoredMessage(uint32_t index, std::string& block) const;
  bool ClassData(const SignalAddress& a, std::string& text) const;
  std::vector<uint16_t> Enumerate(uint16_t kind, uint16_t capacity, uint16_t channel, uint16_t rtu,
                                  uint16_t start) const;
  bool ObjectName(uint16_t kind, const SignalAddress& a, bool withNumber, uint16_t number,
                  std::string& name) const;
  int32_t Properties(uint16_t kind, const SignalAddress& a, std::string& text) const;
  int16_t Status(const SignalAddress& a) const;
  uint16_t Control(const SignalAddress& a, uint16_t value);
  int32_t SetStatusFlags(const SignalAddress& a, uint16_t flags);
  int32_t ClrStatusFlags(const SignalAddress& a, uint16_t flags);
  int32_t SetAnalogFlags(const SignalAddress& a, uint16_t flags);
  int32_t SetValues(const std::vector<TSetValueRecord>& records);
  int32_t SetAnalog(const SignalAddress& a, float value);
  int32_t RegEvent(const EventLogEntry& entry);

  // Number of the newest event (0 with an empty log).
  int64_t LastEventNumber() const;

 private:
  struct TLoggedEvent {
    int64_t Number = 0;
    uint32_t Time = 0;
    EventLogEntry Entry{};
  };
  struct THistorySample {
    uint32_t Time = 0;
    float Value = 0;
    uint16_t Flags = 0;
  };
  struct TPendingControl {
    std::chrono::steady_clock::time_point Due;
    TAddrKey Key = 0;
    int16_t State = 0;
  };

  // Lock held by the caller for all of these.
  void AppendEventLocked(const EventLogEntry& entry);
  void LogTsChangeLocked(TAddrKey key, const TTsPoint& point);
  void RecordLocked(TAddrKey key, const TMeasurePoint& point);
  TSampleRecord SampleLocked(TAddrKey key, const TMeasurePoint& point, uint64_t time, uint32_t now) const;
  void MoveValuesLocked(uint32_t now);
  void DynamicsLoop();

  const bool IsFrozen;
  const TSimClock Clock;
  const uint32_t Id;

  mutable std::mutex Mutex;
  TDatabase Db;
  // Lookups of the list calls (built from Db, which they point into).
  const TPointIndex<TTsPoint> TsIndex{Db.Ts};
  const TPointIndex<TMeasurePoint> TiIndex{Db.Ti};
  const TPointIndex<TMeasurePoint> TiiIndex{Db.Tii};
  std::deque<TLoggedEvent> Log;
  int64_t LastNumber = 0;
  std::map<TAddrKey, std::deque<THistorySample>> History;  // live mode: TI values as they were
  std::set<TAddrKey> HeldTs;                               // set by hand: no random changes
  std::set<TAddrKey> HeldTi;                               // set by hand: no wandering
  std::vector<TPendingControl> Pending;
  std::mt19937 Random;

  std::mutex StopMutex;
  std::condition_variable StopWake;
  bool Stopping = false;
  std::thread Dynamics;
};

// Deterministic wandering value of a TI between min and max at a time.
double SynthesizedValue(TAddrKey key, double min, double max, uint64_t time);

}  // namespace zarn::tmsim
