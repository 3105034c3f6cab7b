// Host services: server-state trace, process registration with start and stop
// events, console output at three levels, machine configuration export.
// Our own implementation for Linux lives in platform/hostkit/.
#pragma once

#include <cstdint>
#include <string>

// The two text buffers that the host may read; defined by the gateway's
// executable (exported as data symbols), 204 bytes each, zero-terminated.
extern "C" char lpszServerTypeString[204];
extern "C" char lpszServerTraceName[204];

namespace zarn {

// One value of a console line: a 32-bit integer or a zero-terminated
// Windows-1251 text. The console functions format %d and %s themselves, so a
// mismatch between format and value never reads wild memory.
struct HkValue {
  int32_t Int = 0;
  const char* Text = nullptr;  // non-null: the value is a text
  HkValue() = default;
  HkValue(int value) : Int(value) {}
  HkValue(unsigned value) : Int(static_cast<int32_t>(value)) {}
  HkValue(long value) : Int(static_cast<int32_t>(value)) {}
  HkValue(const char* text) : Text(text ? text : "") {}
  HkValue(const std::string& text) : Text(text.c_str()) {}
};

// A manual-reset event (the start and stop events of the registration).
struct HkEvent;
using HkEventHandle = HkEvent*;
bool HkSignalEvent(HkEventHandle event);
// Waits up to `milliseconds`; true when the event is signalled.
bool HkWaitEvent(HkEventHandle event, int milliseconds);

// The gateway's server-trace record (8 bytes, owned by the caller).
struct TServerTrace {
  uint8_t Bytes[8];
};

int strac_AllocServer(TServerTrace* trace, int32_t processId, int32_t reserved,
                      const char* traceName, const char* typeText);
int strac_SetServerState(TServerTrace* trace, int32_t state);

// Registers the process: start event to signal once started, stop event
// signalled by SIGTERM (which also tells systemd "STOPPING=1").
int hktPmonLocalRegisterProcess(uint16_t argCount, char** argList, HkEventHandle* startEvent,
                                HkEventHandle* stopEvent);

// Tells the service manager (systemd, when NOTIFY_SOCKET is set) that the
// process now serves ("READY=1") or is stopping ("STOPPING=1"), with the
// Windows-1251 `statusText` as its status line. Non-zero when told.
enum class HkServiceState { Serving, Stopping };
int hktPmonReportState(HkServiceState state, const char* statusText);

// One console line each (the format already ends in LF), Windows-1251 in,
// UTF-8 out, with a time stamp and the level. ZARN_LOG_LEVEL sets the
// threshold: debug (default), message or error.
int e_printf(const char* format, HkValue v1, HkValue v2, HkValue v3, HkValue v4, HkValue v5);
int m_printf(const char* format, HkValue v1, HkValue v2, HkValue v3, HkValue v4, HkValue v5);
int d_printf(const char* format, HkValue v1, HkValue v2, HkValue v3, HkValue v4, HkValue v5);
// Where the console lines go (default: standard output, fd 1); tests point
// them at a pipe to read them. Re-reads ZARN_LOG_LEVEL and JOURNAL_STREAM and
// checks whether `fd` is the journal.
void HkSetLogTarget(int fd);

// Writes an archive of the configuration directory (ZARN_CONF_DIR, default
// /etc/zarn) to `fileName` as a POSIX ustar file (regular files and
// sub-directories). Non-zero on success; zero with a Russian text in
// `errorText` (truncated to the buffer) and no file left behind.
int hktSaveMachineConfig(int32_t mode, const char* serverName, const char* fileName,
                         char* errorText, int32_t errorTextSize);

}  // namespace zarn
