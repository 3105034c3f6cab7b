// Registration of the process with its supervisor: hands out the start and
// stop events. A watcher thread waits on a self-pipe; the SIGTERM handler
// only writes a byte to it (async-signal-safe), and the watcher then signals
// the stop event and tells systemd "STOPPING=1". Readiness ("READY=1") is
// not the start event: the process reports it itself once it serves
// (hktPmonReportState), so that a service manager starts what depends on
// it only then.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/hostkit/HkInternal.h"
#include "support/CodePage.h"
#include "support/Posix.h"

namespace zarn {

namespace {

constexpr char kTermByte = 't';

std::mutex RegisterMutex;
HkEventHandle StartEvent = nullptr;
HkEventHandle StopEvent = nullptr;
bool Registered = false;
int WakePipe[2] = {-1, -1};

void OnTerminate(int) {
  const int savedErrno = errno;
  [[maybe_unused]] ssize_t ignored = write(WakePipe[1], &kTermByte, 1);
  errno = savedErrno;
}

void Watch() {
  bool stopSent = false;
  for (;;) {
    if (WaitReadable(WakePipe[0], TDeadline::max()) != TWaitResult::Ready) return;
    char bytes[64];
    const ssize_t count = ReadSome(WakePipe[0], bytes, sizeof bytes);
    if (count == 0) return;
    for (ssize_t i = 0; i < count; ++i) {
      if (bytes[i] == kTermByte && !stopSent) {
        HkSignalEvent(StopEvent);
        HkSdNotify("STOPPING=1");
        stopSent = true;
      }
    }
  }
}

bool StartWatcher() {
  // Non-blocking: the handler never blocks on a full pipe, and the watcher
  // reads only after the wait reported data.
  if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  try {
    std::thread(Watch).detach();
  } catch (...) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int hktPmonReportState(HkServiceState state, const char* statusText) {
  std::string message = state == HkServiceState::Serving ? "READY=1" : "STOPPING=1";
  if (statusText != nullptr && statusText[0] != '\0') message += "\nSTATUS=" + AnsiToUtf8(statusText);
  return HkSdNotify(message) ? 1 : 0;
}

int hktPmonLocalRegisterProcess(uint16_t argCount, char** argList, HkEventHandle* startEvent,
                                HkEventHandle* stopEvent) {
  (void)argCount;
  (void)argList;
  std::lock_guard<std::mutex> guard(RegisterMutex);
  if (!Registered) {
    if (StartEvent == nullptr) {
      StartEvent = HkCreateEvent();
      StopEvent = HkCreateEvent();
    }
    if (!StartWatcher()) {
      if (startEvent) *startEvent = nullptr;
      if (stopEvent) *stopEvent = nullptr;
      return 0;
    }
    Registered = true;
  }
  if (startEvent) *startEvent = StartEvent;
  if (stopEvent) *stopEvent = StopEvent;
  return 1;
}

}  // namespace zarn
