// The console log wrappers: every line goes through WriteLog, which always
// hands the host services the format with LF appended and exactly five values.
#include "link/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace zarn {

void WriteLog(int level, const char* format, std::initializer_list<HkValue> values) {
  HkValue v[5];  // positions beyond the list are 0
  int i = 0;
  for (const HkValue& value : values) {
    if (i == 5) break;
    v[i++] = value;
  }
  std::string line = format ? format : "";
  line += '\n';
  switch (level) {
    case LogLevelError:
      e_printf(line.c_str(), v[0], v[1], v[2], v[3], v[4]);
      break;
    case LogLevelMessage:
      m_printf(line.c_str(), v[0], v[1], v[2], v[3], v[4]);
      break;
    default:
      d_printf(line.c_str(), v[0], v[1], v[2], v[3], v[4]);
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

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace zarn
