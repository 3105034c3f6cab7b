// The console log wrappers: every line goes through WriteLog, which always
// hands the host services the format with LF appended and exactly five values.
#include "link/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace zarn {

void WriteLog(int level, const char* format, std::initializer_list<HkValue> values) {
  HkValue v[5];  // positions beyond the list are 0
  int i = 0;
  for (const HkValue& value : values) {
    if (i == 5) break;
    v[i++] = value;
  }
  // The format with LF appended: on the stack when it fits (every format
  // of the gateway does), so a hidden debug line allocates nothing.
  const std::string_view text = format ? format : "";
  char shortLine[256];
  std::string longLine;
  const char* line = shortLine;
  if (text.size() < sizeof shortLine - 1) {
    std::memcpy(shortLine, text.data(), text.size());
    shortLine[text.size()] = '\n';
    shortLine[text.size() + 1] = '\0';
  } else {
    longLine.assign(text).push_back('\n');
    line = longLine.c_str();
  }
  switch (level) {
    case LogLevelError:
      e_printf(line, v[0], v[1], v[2], v[3], v[4]);
      break;
    case LogLevelMessage:
      m_printf(line, v[0], v[1], v[2], v[3], v[4]);
      break;
    default:
      d_printf(line, v[0], v[1], v[2], v[3], v[4]);
      break;
  }
}

void LogDebug(const char* format, std::initializer_list<HkValue> values) {
  WriteLog(LogLevelDebug, format, values);
}
void LogMessage(const char* format, std::initializer_list<HkValue> values) {
  WriteLog(LogLevelMessage, format, values);
}
void LogError(const char* format, std::initializer_list<HkValue> values) {
  WriteLog(LogLevelError, format, values);
}

// Asked of the system once per thread: every request writes several lines.
int ThreadId() {
  thread_local const int id = static_cast<int>(syscall(SYS_gettid));
  return id;
}

}  // namespace zarn
