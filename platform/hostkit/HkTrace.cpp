// Server-state trace: remembers the trace name, type text and state of the
// process, and under systemd shows the state as the service status line.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/hostkit/HkInternal.h"
#include "support/CodePage.h"

namespace zarn {

namespace {

// Marks a trace record that strac_AllocServer filled (bytes 0..3); bytes
// 4..7 hold the last state, little-endian.
constexpr uint8_t kTraceMark[4] = {'Z', 'T', 'R', 'C'};

std::mutex TraceMutex;
std::string TraceName;  // Windows-1251
std::string TypeText;   // Windows-1251

std::string StateText(int32_t state) {
  switch (state) {
    case 0:
      return "запущен"_w;
    case 1:
      return "связь с сервером телеметрии установлена"_w;
    case 2:
      return "нет связи с сервером телеметрии"_w;
    default:
      return std::string("состояние "_w) + std::to_string(state);
  }
}

bool IsAllocated(const TServerTrace* trace) {
  return trace != nullptr && std::memcmp(trace->Bytes, kTraceMark, sizeof kTraceMark) == 0;
}

}  // namespace

int strac_AllocServer(TServerTrace* trace, int32_t processId, int32_t reserved, const char* traceName,
                      const char* typeText) {
  (void)processId;  // this process; systemd knows it already
  (void)reserved;
  if (trace == nullptr) return 0;
  std::lock_guard<std::mutex> guard(TraceMutex);
  std::memset(trace->Bytes, 0, sizeof trace->Bytes);
  std::memcpy(trace->Bytes, kTraceMark, sizeof kTraceMark);
  TraceName = traceName ? traceName : "";
  TypeText = typeText ? typeText : "";
  return 1;
}

int strac_SetServerState(TServerTrace* trace, int32_t state) {
  if (!IsAllocated(trace)) return 0;
  std::lock_guard<std::mutex> guard(TraceMutex);
  const uint32_t value = static_cast<uint32_t>(state);
  for (int i = 0; i < 4; ++i) trace->Bytes[4 + i] = static_cast<uint8_t>(value >> (8 * i));
  const std::string status = TypeText + " " + TraceName + ": " + StateText(state);
  HkSdNotify("STATUS=" + AnsiToUtf8(status));
  return 1;
}

}  // namespace zarn
