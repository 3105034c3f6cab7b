// Connecting and disconnecting, the link state, the server clock, the time
// text conversions and the release of handed-out blocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/UtimeConv.h"
#include "platform/dxlink/Transact.h"

using namespace zarn;
using namespace zarn::dxlwire;

namespace {

// The failure of the last dxlConnect of each thread.
thread_local int32_t tConnectError = 0;
// Both failure details are thread-local, so connects on different threads never overwrite each
// other's error text.
thread_local std::string tConnectWhere;

// Used on success too, with error 0, so a good connect clears the previous failure of the same
// thread.
int32_t FailConnect(int32_t result, int32_t error, std::string where) {
  tConnectError = error;
  tConnectWhere = std::move(where);
  return result;
}

}  // namespace

extern "C" {

// 0: the names are unusable; -1: the server could not be reached or did not
// answer the greeting in time.
int32_t dxlConnect(const char* serverName, const char* pipeName, const char* clientName, int32_t,
                   int32_t) {
  TEndpoint endpoint;
  if (!ResolveEndpoint(serverName, pipeName, endpoint))
    return FailConnect(0, kDxlConnectBadNames, std::string(serverName ? serverName : "") + "\\" +
                                                   (pipeName ? pipeName : ""));
  auto connection = std::make_shared<TDxlConnection>(endpoint, clientName ? clientName : "");
  if (!connection->Open()) {
    const int error = LastOpenError();
    // An unresolved host gets its own code, no system error (0) means the greeting never came, and
    // any other system error is passed through as it is.
    const int32_t reason = error == kUnresolvedHost ? kDxlConnectUnresolvedHost
                           : error == 0             ? kDxlConnectNoGreeting
                                                    : error;
    return FailConnect(-1, reason, endpoint.Describe());
  }
  const int32_t handle = AddConnection(connection);
  // A nonpositive handle means the connection was not registered, so the opened link is closed;
  // the handle is still returned with error 0.
  if (handle <= 0) connection->Close();
  return FailConnect(handle, 0, endpoint.Describe());
}

// Copies at most whereSize - 1 bytes and then a NUL, e.g. a 12-character text into 5 bytes gives 4
// characters; the error code is returned even when `where` is null.
int32_t dxlLastConnectError(char* where, int32_t whereSize) {
  if (where != nullptr && whereSize > 0) {
    const std::size_t size = std::min<std::size_t>(tConnectWhere.size(), static_cast<std::size_t>(whereSize) - 1);
    std::memcpy(where, tConnectWhere.data(), size);
    where[size] = '\0';
  }
  return tConnectError;
}

int32_t dxlDisconnect(int32_t handle) {
  const auto connection = RemoveConnection(handle);
  // An unknown handle, including one already disconnected, gives 0 and closes nothing.
  if (!connection) return 0;
  connection->Close();
  return 1;
}

int32_t dxlIsConnected(int32_t handle) {
  const auto connection = FindConnection(handle);
  // 1 only when the handle is known and its link reports itself up.
  return connection && connection->IsUp() ? 1 : 0;
}

uint16_t dxlSystemTime(int32_t handle, char* text, int32_t) {
  if (text == nullptr) return 0;
  // `text` must hold kSystemTimeTextSize bytes: it is cleared before the call is tried, and the
  // size argument is ignored.
  std::memset(text, 0, kSystemTimeTextSize);
  TWireWriter request;
  std::vector<uint8_t> answer;
  uint16_t result = 0;
  std::string clock;
  const bool ok = Transact(handle, TCall::SystemTime, request, answer, [&](TWireReader& r) {
    result = r.U16();
    // The clock text is limited to kSystemTimeTextSize - 1 characters, so the NUL written after it
    // stays inside the buffer.
    clock = r.Text(kSystemTimeTextSize - 1);
    return r.Ok();
  });
  // A server result of 0 is treated like a failed call and leaves `text` all zeros.
  if (!ok || result == 0) return 0;
  std::memcpy(text, clock.data(), clock.size());
  text[clock.size()] = '\0';
  return result;
}

// std::free accepts null, so freeing a null block does nothing.
void dxlFreeMemory(void* block) { std::free(block); }

// `buffer` must hold kUtimeTextSize bytes.
char* Utime2Str(uint32_t time, char* buffer) { return FormatUtime(time, buffer, kUtimeTextSize); }

uint32_t String2Utime(const char* text) { return ParseUtime(text); }

}  // extern "C"
