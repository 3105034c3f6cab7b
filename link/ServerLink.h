// The gateway's one link to the telemetry server: handle, lock, clock,
// event position and the capability flags probed at start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dxlink.h"
#include "platform/hostkit.h"

namespace zarn {

// Re-entrant lock around calls into the client library. Knows whether the
// calling thread holds it (tests check that every call is made under it).
class TServerLock {
 public:
  void lock();
  void unlock();
  bool try_lock();
  bool HeldByThisThread() const;

 private:
  std::recursive_mutex Mutex;
};

extern TServerLock ServerLock;

// Blocks that the client library hands out, freed with dxlFreeMemory when
// their owner goes, also when a handler fails halfway. Two policies, named:
// TBlockFreedUnderLock takes ServerLock for the free (the block is released
// on a path that does not hold the lock); TBlockFreedWithoutLock frees
// without taking it.
struct TFreeBlockUnderLock {
  void operator()(void* block) const;
};
struct TFreeBlockWithoutLock {
  void operator()(void* block) const { dxlFreeMemory(block); }
};
template <class T>
using TBlockFreedUnderLock = std::unique_ptr<T, TFreeBlockUnderLock>;
template <class T>
using TBlockFreedWithoutLock = std::unique_ptr<T, TFreeBlockWithoutLock>;
extern int32_t ServerHandle;
extern TServerTrace ServerTrace;
extern char ServerTimeText[81];

extern bool EventsArchiveSupported;
extern bool TechObjectsSupported;
extern bool NewDataRequestSupported;

bool Connect();
void Disconnect();
// Also notices a change of the link: the first check that finds it lost,
// and the first that finds it back, each write one message-level line and
// set the server-trace state (2 or 1).
bool IsConnected();
// After a failed Connect(): where it tried and why it failed, for example
// "сокет /run/zarn/TMS: нет такого файла или каталога (ENOENT)"
// (Windows-1251); empty when the client library gives no reason.
std::string DescribeConnectFailure();
bool ReadServerTime();
// Copy of ServerTimeText taken under ServerLock (up to its first NUL).
std::string ServerTimeCopy();
void ReadCurrentEventPosition(EventPosition& position);

bool ProbeEventsArchive();
bool ProbeTechObjects();
bool ProbeNewDataRequest();

}  // namespace zarn
