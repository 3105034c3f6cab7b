// Connecting and disconnecting, the link state, the server clock, the time
// text conversions and the release of handed-out blocks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/UtimeConv.h"
#include "platform/dxlink/Transact.h"

using namespace zarn;
using namespace zarn::dxlwire;

extern "C" {

// 0: the names are unusable; -1: the server could not be reached or did not
// answer the greeting in time.
int32_t dxlConnect(const char* serverName, const char* pipeName, const char* clientName, int32_t,
                   int32_t) {
  TEndpoint endpoint;
  if (!ResolveEndpoint(serverName, pipeName, endpoint)) return 0;
  auto connection = std::make_shared<TDxlConnection>(endpoint, clientName ? clientName : "");
  if (!connection->Open()) return -1;
  const int32_t handle = AddConnection(connection);
  if (handle <= 0) connection->Close();
  return handle;
}

int32_t dxlDisconnect(int32_t handle) {
  const auto connection = RemoveConnection(handle);
  if (!connection) return 0;
  connection->Close();
  return 1;
}

int32_t dxlIsConnected(int32_t handle) {
  const auto connection = FindConnection(handle);
  return connection && connection->IsUp() ? 1 : 0;
}

uint16_t dxlSystemTime(int32_t handle, char* text, int32_t) {
  if (text == nullptr) return 0;
  std::memset(text, 0, kSystemTimeTextSize);
  TWireWriter request;
  std::vector<uint8_t> answer;
  uint16_t result = 0;
  std::string clock;
  const bool ok = Transact(handle, TCall::SystemTime, request, answer, [&](TWireReader& r) {
    result = r.U16();
    clock = r.Text(kSystemTimeTextSize - 1);
    return r.Ok();
  });
  if (!ok || result == 0) return 0;
  std::memcpy(text, clock.data(), clock.size());
  text[clock.size()] = '\0';
  return result;
}

void dxlFreeMemory(void* block) { std::free(block); }

char* Utime2Str(uint32_t time, char* buffer) { return FormatUtime(time, buffer, kUtimeTextSize); }

uint32_t String2Utime(const char* text) { return ParseUtime(text); }

}  // extern "C"
