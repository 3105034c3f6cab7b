// The one link to the telemetry server: connecting, the link test, the
// server clock, the event position, the start-up capability probes, and the
// re-entrant lock that serialises every call into the client library.
#include "link/ServerLink.h"

#include <atomic>
#include <cstring>

#include "link/Log.h"
#include "link/Settings.h"
#include "support/CodePage.h"
#include "support/SystemError.h"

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

// The link as the last check saw it: unknown before a connection and after
// the disconnection, so that neither start nor shutdown counts as a change.
enum TLinkSeen : int { LinkUnknown, LinkUp, LinkDown };
std::atomic<int> LinkSeen{LinkUnknown};

// Exactly one thread logs a change, however many checks see it at once.
void NoteLink(bool up) {
  int expected = up ? LinkDown : LinkUp;
  if (!LinkSeen.compare_exchange_strong(expected, up ? LinkUp : LinkDown)) return;
  const TGateSettings& s = GateSettings;
  if (up)
    LogMessage("Связь с сервером \"%s\\%s\" восстановлена"_w, {s.ServerName, s.PipeName});
  else
    LogMessage("Связь с сервером \"%s\\%s\" потеряна"_w, {s.ServerName, s.PipeName});
  strac_SetServerState(&ServerTrace, up ? 1 : 2);
}

std::string ConnectReason(int32_t error) {
  switch (error) {
    case kDxlConnectUnresolvedHost:
      return "имя узла не найдено"_w;
    case kDxlConnectNoGreeting:
      return "сервер телеметрии не ответил на приветствие"_w;
    case kDxlConnectBadNames:
      return "имена сервера и канала не задают адрес"_w;
    default:
      return SystemErrorText(error);
  }
}
}  // namespace

void TFreeBlockUnderLock::operator()(void* block) const {
  std::lock_guard<TServerLock> guard(ServerLock);
  dxlFreeMemory(block);
}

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
  LinkSeen = LinkUp;
  return true;
}

std::string DescribeConnectFailure() {
  char where[512] = {};
  const int32_t error = dxlLastConnectError(where, sizeof where);
  if (error == 0) return {};
  const bool local = GateSettings.ServerName == "." || GateSettings.ServerName.empty();
  std::string text = local ? "сокет "_w : "адрес TCP "_w;
  text += Utf8ToAnsi(where);
  text += ": ";
  text += ConnectReason(error);
  return text;
}

void Disconnect() {
  LinkSeen = LinkUnknown;
  strac_SetServerState(&ServerTrace, 2);
  if (ServerHandle > 0 && dxlIsConnected(ServerHandle) != 0) dxlDisconnect(ServerHandle);
}

bool IsConnected() {
  const bool up = dxlIsConnected(ServerHandle) != 0 || ReadServerTime();
  NoteLink(up);
  return up;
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
