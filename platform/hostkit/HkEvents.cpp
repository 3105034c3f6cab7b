// Manual-reset events of the host services (the start and stop events of the
// process registration): a flag under a mutex with a condition variable.
#include <chrono>

#include "platform/hostkit/HkEventImpl.h"
#include "platform/hostkit/HkInternal.h"

namespace zarn {

HkEventHandle HkCreateEvent() { return new HkEvent; }

void HkDestroyEvent(HkEventHandle event) { delete event; }

bool HkSignalEvent(HkEventHandle event) {
  if (event == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(event->Mutex);
    event->Signalled = true;
  }
  event->Changed.notify_all();
  return true;
}

bool HkWaitEvent(HkEventHandle event, int milliseconds) {
  if (event == nullptr) return false;
  std::unique_lock<std::mutex> lock(event->Mutex);
  if (milliseconds < 0) {
    event->Changed.wait(lock, [&] { return event->Signalled; });
    return true;
  }
  return event->Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return event->Signalled; });
}

void HkResetEvent(HkEventHandle event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> guard(event->Mutex);
  event->Signalled = false;
}

bool HkEventIsSignalled(HkEventHandle event) {
  if (event == nullptr) return false;
  std::lock_guard<std::mutex> guard(event->Mutex);
  return event->Signalled;
}

}  // namespace zarn
