// In-process test double of the telemetry client library (zarn_dxlink_double).
// It defines every call of platform/dxlink.h; a test links it instead of the
// socket client and steers it through DxlDouble():
//
//   auto& dxl = zarn::DxlDouble();
//   dxl.Reset();
//   dxl.SetServerLockProbe([] { return zarn::ServerLock.HeldByThisThread(); });
//   dxl.Script.TMValuesByListEx = [&](int32_t, uint16_t, int32_t, int32_t n, const zarn::SignalAddress*) {
//     return dxl.MakeExtValues(std::vector<zarn::TExtValueRecord>(n));
//   };
//   ... run the code under test ...
//   EXPECT_EQ(dxl.CallCount("dxlTMValuesByListEx"), 1);
//   EXPECT_TRUE(dxl.Calls("dxlTMValuesByListEx")[0].LockHeld);
//   EXPECT_EQ(dxl.LiveBlockCount(), 0u);   // every block was released
//   EXPECT_EQ(dxl.BadFreeCount(), 0u);     // nothing released twice
//
// Every call is logged (name, readable arguments, copies of the input lists
// and records, whether the calling thread held ServerLock). Then, in order:
// a call named in FailCall, or any call while the link is down
// (SetLinkUp(false)), gives its failure answer (0 / null / -1 for dxlStatus,
// output buffers zeroed); a script set in `Script` gives the answer (it may
// also throw, to model a call that fails with an error); otherwise the
// default answer below.
//
// Default answers: dxlConnect 1; dxlIsConnected 1 for a positive handle;
// dxlSystemTime writes "01.01.2024 12:00:00" and gives 1; dxlGetCurrentElix
// zeroes the position and gives 1; dxlTechObjEnumValues count 0, result 1;
// dxlTMValuesByListEx a block of n zeroed records (no value present; Kind
// and Address echo the request); dxlTechObjReadValues a block of n records
// with State -1 and no texts; the list and full calls zero their records and
// give 1; event, stored message and class data calls give null;
// dxlEnumObjects 0; name and property lookups 0 (buffer untouched);
// dxlStatus 0; dxlControlByStatus 1; flag, set and register calls 1;
// Utime2Str / String2Utime convert for real.
//
// Blocks: every block handed out (by the defaults, or built by the Make*
// helpers inside scripts) is tracked; dxlFreeMemory releases tracked blocks
// only and counts a release of anything else (double release, foreign or
// interior pointer) as a bad free without touching it.
//
// Thread-safe: calls may come from several threads at once. Set scripts and
// the probe while no call is in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dxlink.h"

namespace zarn {

// One logged call.
struct TDxlCall {
  std::string Name;                      // e.g. "dxlAnalogByList"
  std::string Args;                      // readable dump of every argument
  std::vector<int64_t> Ints;             // the scalar arguments in order (handle first)
  std::vector<std::string> Texts;        // text arguments in order (null: "")
  std::vector<SignalAddress> Addresses;  // copy of an address list / single address
  std::vector<TTechObjRef> Refs;         // dxlTechObjReadValues
  std::vector<TSetValueRecord> Values;   // dxlSetValues
  std::optional<EventLogEntry> Event;    // dxlRegEvent
  std::optional<EventPosition> Position; // position as passed in (before the call)
  const void* Block = nullptr;           // dxlFreeMemory
  bool LockHeld = false;                 // what the ServerLock probe said
  std::thread::id Thread;
};

// Scripted answers, one per call, with the call's own signature (handle first).
struct TDxlScript {
  std::function<int32_t(const char*, const char*, const char*, int32_t, int32_t)> Connect;
  std::function<int32_t(int32_t)> Disconnect;
  std::function<int32_t(int32_t)> IsConnected;
  std::function<uint16_t(int32_t, char*, int32_t)> SystemTime;
  std::function<int32_t(int32_t, EventPosition*)> GetCurrentElix;
  std::function<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t*)> TechObjEnumValues;
  std::function<TExtValueRecord*(int32_t, uint16_t, int32_t, int32_t, const SignalAddress*)> TMValuesByListEx;
  std::function<TTechObjResult*(int32_t, const TTechObjRef*, int32_t)> TechObjReadValues;
  std::function<int32_t(int32_t, uint16_t, const SignalAddress*, TStatusRecord*)> StatusByList;
  std::function<int32_t(int32_t, uint16_t, const SignalAddress*, TAnalogRecord*, int32_t, int32_t)> AnalogByList;
  std::function<int32_t(int32_t, uint16_t, const SignalAddress*, TCounterRecord*, int32_t)> AccumByList;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, TAnalogRecord*, int32_t, int32_t)> AnalogFull;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint32_t, int32_t, uint16_t, uint32_t, TSampleRecord*)>
      TakeRetroTit;
  std::function<TEventChainNode*(int32_t, EventPosition*, uint16_t, uint32_t, uint32_t)> EventLogByElix;
  std::function<TStoredMessageHeader*(int32_t, uint32_t, uint32_t, uint32_t*)> EventLogByIndex;
  std::function<TClassDataBlock*(int32_t, int32_t, const SignalAddress*)> GetStatusClassData;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t*, uint16_t, uint16_t, uint16_t)> EnumObjects;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t, char*, int32_t)> GetObjectName;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, char*, int32_t)> GetObjectNameEx;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t, char*, int32_t)> GetObjectProperties;
  std::function<int16_t(int32_t, uint16_t, uint16_t, uint16_t)> Status;
  std::function<uint16_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t)> ControlByStatus;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t)> SetStatusFlags;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t)> ClrStatusFlags;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, uint16_t)> SetAnalogFlags;
  std::function<int32_t(int32_t, int32_t, const TSetValueRecord*)> SetValues;
  std::function<int32_t(int32_t, uint16_t, uint16_t, uint16_t, float, int32_t)> SetAnalog;
  std::function<int32_t(int32_t, const EventLogEntry*)> RegEvent;
};

// Value texts of one technological object for MakeTechObjResults.
struct TTechObjAnswer {
  TTechObjRef Ref{};
  int32_t State = 0;                              // -1: no value texts
  std::optional<std::vector<std::string>> Texts;  // nullopt: null texts pointer
};

class TDxlDouble {
 public:
  TDxlScript Script;

  // Back to the defaults: scripts, failing calls and the log cleared, link up,
  // probe removed, blocks still held released (check LiveBlockCount first),
  // block counters zeroed.
  void Reset();

  void SetServerLockProbe(std::function<bool()> probe);
  // Link down: dxlConnect gives 0, dxlIsConnected 0, every other call its
  // failure answer.
  void SetLinkUp(bool up);
  // The named call (e.g. "dxlSetValues") gives its failure answer.
  void FailCall(const std::string& name, bool fail = true);

  // --- The log ---
  std::vector<TDxlCall> Calls() const;
  std::vector<TDxlCall> Calls(const std::string& name) const;
  std::size_t CallCount(const std::string& name) const;
  // Names of the calls in order, e.g. {"dxlSetValues", "dxlSetStatusFlags"}.
  std::vector<std::string> CallNames() const;
  // Calls (other than dxlIsConnected, dxlConnect, dxlDisconnect, dxlFreeMemory
  // and the two time conversions) made without ServerLock held.
  std::vector<TDxlCall> CallsWithoutLock() const;
  void ClearLog();

  // --- Blocks ---
  // A zeroed block of `size` bytes (at least 1) tracked for dxlFreeMemory.
  void* AllocBlock(std::size_t size);
  TExtValueRecord* MakeExtValues(const std::vector<TExtValueRecord>& records);
  TTechObjResult* MakeTechObjResults(const std::vector<TTechObjAnswer>& answers);
  // Null for an empty list.
  TEventChainNode* MakeEventChain(const std::vector<EventLogEntry>& entries);
  // Header, then the message block (code, text1 NUL, text2 NUL) and one more
  // NUL; *blockSize (when given) receives the block size.
  TStoredMessageHeader* MakeStoredMessage(uint32_t index, uint32_t time, uint32_t code,
                                          const std::string& text1, const std::string& text2,
                                          uint32_t* blockSize = nullptr);
  TClassDataBlock* MakeClassData(const std::string& text);

  std::size_t LiveBlockCount() const;   // handed out, not yet released
  std::size_t FreedBlockCount() const;  // released correctly
  std::size_t BadFreeCount() const;     // releases of untracked pointers
  bool IsLiveBlock(const void* block) const;

  // --- Used by the exported calls ---
  // Logs the call; fills LockHeld and Thread.
  void Log(TDxlCall call);
  // True when the call must give its failure answer.
  bool Failing(const std::string& name) const;
  bool LinkUp() const;
  void Release(void* block);
  // A copy of one script, taken under the double's lock.
  template <class F>
  F ScriptOf(F TDxlScript::*member) const {
    std::lock_guard<std::mutex> guard(Mutex);
    return Script.*member;
  }

 private:
  mutable std::mutex Mutex;
  std::function<bool()> LockProbe;
  std::vector<TDxlCall> Log_;
  std::set<std::string> Failing_;
  bool LinkUp_ = true;
  std::map<const void*, std::size_t> Live;
  std::size_t Freed = 0;
  std::size_t BadFrees = 0;
};

// The one double of the process.
TDxlDouble& DxlDouble();

// An event record with time text, importance, type and address; the rest zero.
EventLogEntry MakeEventEntry(const std::string& timeText, uint16_t importance, uint16_t type,
                             SignalAddress address);

}  // namespace zarn
