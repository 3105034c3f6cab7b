// The inside of a host services event, shared by the event functions and the
// process registration (which attaches its wake-up descriptor).
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/hostkit.h"

namespace zarn {

struct HkEvent {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Signalled = false;
  int WakeFd = -1;  // written once per signal when not -1
};

}  // namespace zarn
