// The one link to the telemetry server: connecting, the link test, the
// server clock, the event position, the start-up capability probes, and the
// re-entrant lock that serialises every call into the client library.
#include "link/ServerLink.h"

#include <cstring>

#include "link/Settings.h"

namespace zarn {

TServerLock ServerLock;
int32_t ServerHandle = -1;
TServerTrace ServerTrace = {};
char ServerTimeText[81] = {};

bool EventsArchiveSupported = false;
bool TechObjectsSupported = false;
bool NewDataRequestSupported = false;

namespace {
// How deep the calling thread holds ServerLock (one lock in the process).
thread_local int tLockDepth = 0;

const char kClientName[] = "<Http-Gate>";
}  // namespace

void TServerLock::lock() {
  Mutex.lock();
  ++tLockDepth;
}

void TServerLock::unlock() {
  --tLockDepth;
  Mutex.unlock();
}

bool TServerLock::try_lock() {
  if (!Mutex.try_lock()) return false;
  ++tLockDepth;
  return true;
}

bool TServerLock::HeldByThisThread() const { return tLockDepth > 0; }

bool Connect() {
  ServerHandle = -1;
  ServerHandle = dxlConnect(GateSettings.ServerName.c_str(), GateSettings.PipeName.c_str(), kClientName, 0, 0);
  if (ServerHandle <= 0 || dxlIsConnected(ServerHandle) == 0) return false;
  strac_SetServerState(&ServerTrace, 1);
  return true;
}

void Disconnect() {
  strac_SetServerState(&ServerTrace, 2);
  if (ServerHandle > 0 && dxlIsConnected(ServerHandle) != 0) dxlDisconnect(ServerHandle);
}

bool IsConnected() {
  if (dxlIsConnected(ServerHandle) != 0) return true;
  return ReadServerTime();
}

bool ReadServerTime() {
  std::lock_guard<TServerLock> guard(ServerLock);
  uint16_t result = static_cast<uint16_t>(dxlSystemTime(ServerHandle, ServerTimeText, 0));
  ServerTimeText[80] = '\0';  // the client library never gets to leave it open
  if (result != 0) return true;
  std::memset(ServerTimeText, 0, sizeof ServerTimeText);
  return false;
}

std::string ServerTimeCopy() {
  std::lock_guard<TServerLock> guard(ServerLock);
  return std::string(ServerTimeText, strnlen(ServerTimeText, sizeof ServerTimeText));
}

void ReadCurrentEventPosition(EventPosition& position) {
  std::lock_guard<TServerLock> guard(ServerLock);
  dxlGetCurrentElix(ServerHandle, &position);
}

bool ProbeEventsArchive() {
  EventPosition position{};
  std::lock_guard<TServerLock> guard(ServerLock);
  return dxlGetCurrentElix(ServerHandle, &position) != 0;
}

bool ProbeTechObjects() {
  int32_t count = 0;
  int32_t result = dxlTechObjEnumValues(ServerHandle, -1, -1, 0, &count);
  return result != 0 && count != 0;
}

bool ProbeNewDataRequest() {
  SignalAddress list[1] = {};
  list[0].Channel = 100;
  list[0].Rtu = 101;
  list[0].Point = 101;
  void* block = dxlTMValuesByListEx(ServerHandle, kObjectTs, 0, 1, list);
  if (block == nullptr) return false;
  dxlFreeMemory(block);
  return true;
}

}  // namespace zarn
