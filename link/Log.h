// The console log wrappers: printf-style lines (%d and %s) at three levels,
// always handed to the host services with exactly five values.
#pragma once

#include <initializer_list>

#include "platform/hostkit.h"

namespace zarn {

enum TLogLevel { LogLevelDebug = 1, LogLevelMessage = 2, LogLevelError = 3 };

void WriteLog(int level, const char* format, std::initializer_list<HkValue> values);
void LogDebug(const char* format, std::initializer_list<HkValue> values = {});
void LogMessage(const char* format, std::initializer_list<HkValue> values = {});
void LogError(const char* format, std::initializer_list<HkValue> values = {});

// The operating-system id of the calling thread ("[#%d] " of request lines).
int ThreadId();

}  // namespace zarn
