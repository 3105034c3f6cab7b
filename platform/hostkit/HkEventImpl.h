// The inside of a host services event.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/hostkit.h"

namespace zarn {

struct HkEvent {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Signalled = false;
};

}  // namespace zarn
