// StopRequested: the process's stop flag. The program's console handler
// (gate/) sets it; the supervision loop, the router and the query time
// reader read it. It is defined at ground level so that the readers below
// the program never reach up to the program for it.
#pragma once

#include <atomic>

namespace zarn {

inline std::atomic<bool> StopRequested{false};

}  // namespace zarn
