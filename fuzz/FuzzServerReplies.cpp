// The client library decoding what a server answers: a fake server in this
// process answers the handshake properly and every other call with the
// input's bytes (after its first byte, which chooses the call). Whatever it
// answers, a call returns a result or fails and drops the link; blocks are
// released; nothing is read beyond what arrived.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/dxlink.h"
#include "platform/wire/FrameIo.h"
#include "platform/wire/Protocol.h"

using namespace zarn;
using namespace zarn::dxlwire;

namespace {

// Guards Answer, which the server's connection threads copy while the fuzzing thread replaces it
// for each new input.
std::mutex AnswerLock;
std::vector<uint8_t> Answer;  // the payload of the next answer
std::string PipeDir;
// The client library's connection, kept from one input to the next; a value of 0 or below means
// there is no link to reuse.
int32_t Handle = 0;

void ServeClient(int fd) {
  for (;;) {
    TFrameHeader header;
    std::vector<uint8_t> payload;
    // One deadline, 60 seconds ahead, bounds both waits of the receive and the send of the reply.
    const TDeadline later = TSteadyClock::now() + std::chrono::seconds(60);
    if (ReceiveFrame(fd, header, payload, later, later) != TIoResult::Ok) break;
    std::vector<uint8_t> reply;
    // The handshake is always answered with the protocol version and 1, so connecting works
    // whatever the input is; only the later calls see the fuzzed bytes.
    if (header.Call == static_cast<uint16_t>(TCall::Hello)) {
      TWireWriter w;
      w.U16(kProtocolVersion);
      w.U32(1);
      reply = w.Bytes;
    } else {
      std::lock_guard<std::mutex> guard(AnswerLock);
      // The answer is copied under the lock, so an assign running at the same time for the next
      // input cannot change it halfway through.
      reply = Answer;
    }
    // The reply keeps the request's call and request id and carries kFlagResponse, so the client
    // can pair it with the call it is waiting on.
    if (SendFrame(fd, header.Call, kFlagResponse, header.RequestId, reply, later) != TIoResult::Ok) break;
  }
  // Reached when either the receive or the send fails, for example after the client has dropped
  // the link.
  close(fd);
}

void ServeForever(int listener) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // Each connection gets its own detached thread, and a reconnect after a dropped link gets a
    // new one.
    std::thread(ServeClient, fd).detach();
  }
}

void EnsureConnected() {
  // The link is reused while it is up, and a dropped one is closed before a new connect.
  if (Handle > 0 && dxlIsConnected(Handle)) return;
  if (Handle > 0) dxlDisconnect(Handle);
  // "." selects the local Unix socket $ZARN_PIPE_DIR/FUZZ, which is the path the listener is bound
  // to.
  Handle = dxlConnect(".", "FUZZ", "fuzz", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietConsole();
  char pattern[] = "/tmp/zarn-fuzz-wire-XXXXXX";
  // mkdtemp fills in the XXXXXX of the pattern in place, so each fuzzing process gets its own
  // socket directory.
  PipeDir = mkdtemp(pattern);
  // This has to be set before the first dxlConnect so that the library looks for the socket in
  // this directory.
  setenv("ZARN_PIPE_DIR", PipeDir.c_str(), 1);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = PipeDir + "/FUZZ";
  // At most sizeof sun_path - 1 bytes are copied, and the zeroed address supplies the terminating
  // NUL.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 16);
  std::thread(ServeForever, listener).detach();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(PipeDir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // An empty input has no first byte to choose a call with.
  if (size == 0) return 0;
  {
    std::lock_guard<std::mutex> guard(AnswerLock);
    // The answer skips the selector byte: for the input {3, 0xAA, 0xBB}, call 3 runs and every
    // reply except the handshake is {0xAA, 0xBB}.
    Answer.assign(data + 1, data + size);
  }
  EnsureConnected();
  if (Handle <= 0) __builtin_trap();  // the fake server always accepts: the harness is broken
  SignalAddress list[4] = {{1, 1, 1}, {1, 1, 2}, {2, 3, 4}, {0, 0, 0}};
  // The first byte modulo 10 picks the call, so 23 runs case 3 and any value ending in 9 runs the
  // default case.
  switch (data[0] % 10) {
    case 0: {
      char text[81] = {0};
      dxlSystemTime(Handle, text, 0);
      break;
    }
    case 1:
      dxlFreeMemory(dxlTMValuesByListEx(Handle, 0x8000, 0, 4, list));
      break;
    case 2: {
      TTechObjRef refs[2] = {};
      dxlFreeMemory(dxlTechObjReadValues(Handle, refs, 2));
      break;
    }
    case 3: {
      TStatusRecord records[4];
      dxlStatusByList(Handle, 4, list, records);
      break;
    }
    case 4: {
      TAnalogRecord records[4];
      dxlAnalogByList(Handle, 4, list, records, 0, 0);
      break;
    }
    case 5: {
      EventPosition position{};
      dxlFreeMemory(dxlEventLogByElix(Handle, &position, 0xFFFF, 0, 0xFFFFFFFF));
      break;
    }
    case 6: {
      uint32_t blockSize = 0;
      dxlFreeMemory(dxlEventLogByIndex(Handle, 1, 2, &blockSize));
      break;
    }
    case 7:
      dxlFreeMemory(dxlGetStatusClassData(Handle, 0, &list[0]));
      break;
    case 8: {
      uint16_t numbers[16];
      dxlEnumObjects(Handle, 0x8000, 16, numbers, 1, 1, 0);
      break;
    }
    default: {
      char name[64];
      dxlGetObjectName(Handle, 0x8000, 1, 1, 1, name, sizeof name);
      break;
    }
  }
  return 0;
}
