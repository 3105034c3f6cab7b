// Console output of the host services: e_printf, m_printf, d_printf. Each
// call formats one line itself (%d, %s, %%), converts it from Windows-1251 to
// UTF-8, stamps it with the local time and the level, and writes it with one
// write() under a lock, so lines of different threads never interleave.
// ZARN_LOG_LEVEL (debug | message | error, default debug) hides the lower
// levels; any other value is reported and leaves debug. When standard output is the systemd journal (JOURNAL_STREAM names
// its device and inode) every line starts with the journal priority <3>,
// <5> or <7>.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/hostkit/HkInternal.h"
#include "support/CodePage.h"
#include "support/Posix.h"

namespace zarn {

namespace {

struct TLogTarget {
  int Fd = 1;
  HkLevel Threshold = HkLevel::Debug;
  bool Journal = false;
  bool Ready = false;
};

std::mutex LogMutex;
TLogTarget Target;
// The threshold of Target once it is ready, -1 before: lines below it are
// dropped without taking LogMutex (a busy server writes debug lines for
// every request from all its threads, mostly with debug hidden).
std::atomic<int> ReadyThreshold{-1};

// The threshold named by ZARN_LOG_LEVEL; `invalid` receives a value that
// names no level (which leaves the default, debug).
HkLevel ThresholdFromEnvironment(std::string& invalid) {
  const char* text = std::getenv("ZARN_LOG_LEVEL");
  if (text == nullptr || text[0] == '\0') return HkLevel::Debug;
  const std::string level = AsciiLowerText(text);
  if (level == "debug") return HkLevel::Debug;
  if (level == "message") return HkLevel::Message;
  if (level == "error") return HkLevel::Error;
  invalid = text;
  return HkLevel::Debug;
}

// JOURNAL_STREAM is "device:inode" of the stream systemd connected to the
// journal; the descriptor writes to the journal when its fstat matches.
bool IsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

// Caller holds LogMutex. A ZARN_LOG_LEVEL that names no level is reported
// once, as the first line, at error level (which every threshold shows).
TLogTarget& CurrentTarget() {
  if (Target.Ready) return Target;
  std::string invalid;
  Target.Threshold = ThresholdFromEnvironment(invalid);
  Target.Journal = IsJournal(Target.Fd);
  Target.Ready = true;
  ReadyThreshold.store(static_cast<int>(Target.Threshold));
  if (!invalid.empty()) {
    const std::string text = "Неизвестный уровень журнала ZARN_LOG_LEVEL=\""_w + Utf8ToAnsi(invalid) +
                             "\", допустимы debug, message, error; принят debug"_w;
    WriteAll(Target.Fd, HkComposeLine(HkLevel::Error, Target.Journal, text));
  }
  return Target;
}

void AppendValueAsText(std::string& out, const HkValue& value) {
  if (value.Text != nullptr)
    out += value.Text;
  else if (value.Int == 0)
    out += "(null)";
  else
    out += std::to_string(value.Int);
}

const char* LevelWord(HkLevel level) {
  switch (level) {
    case HkLevel::Error:
      return "ERROR";
    case HkLevel::Message:
      return "INFO ";
    default:
      return "DEBUG";
  }
}

const char* JournalPrefix(HkLevel level) {
  switch (level) {
    case HkLevel::Error:
      return "<3>";
    case HkLevel::Message:
      return "<5>";
    default:
      return "<7>";
  }
}

std::string TimeStamp() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_nsec / 1000000));
  return text;
}

int WriteLine(HkLevel level, const char* format, const HkValue (&values)[5]) {
  const int threshold = ReadyThreshold.load();
  if (threshold >= 0 && static_cast<int>(level) < threshold) return 0;
  std::lock_guard<std::mutex> guard(LogMutex);
  TLogTarget& target = CurrentTarget();
  if (level < target.Threshold) return 0;
  const std::string line = HkComposeLine(level, target.Journal, HkFormat(format, values));
  WriteAll(target.Fd, line);  // nowhere to report a failing console
  return static_cast<int>(line.size());
}

}  // namespace

std::string HkFormat(const char* format, const HkValue (&values)[5]) {
  std::string out;
  if (format == nullptr) return out;
  std::size_t next = 0;
  const HkValue absent;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char conversion = p[1];
    if (conversion == '%') {
      out += '%';
      ++p;
    } else if (conversion == 'd' || conversion == 's') {
      const HkValue& value = next < 5 ? values[next] : absent;
      ++next;
      if (conversion == 'd')
        out += std::to_string(value.Int);
      else
        AppendValueAsText(out, value);
      ++p;
    } else {
      out += '%';  // anything else stays as written
    }
  }
  return out;
}

std::string HkComposeLine(HkLevel level, bool journal, const std::string& ansiText) {
  std::string text = ansiText;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string line;
  if (journal) line += JournalPrefix(level);
  line += TimeStamp();
  line += ' ';
  line += LevelWord(level);
  line += ' ';
  line += AnsiToUtf8(text);
  line += '\n';
  return line;
}

void HkSetLogTarget(int fd) {
  std::lock_guard<std::mutex> guard(LogMutex);
  ReadyThreshold.store(-1);
  Target = TLogTarget{};
  Target.Fd = fd;
  CurrentTarget();
}

int e_printf(const char* format, HkValue v1, HkValue v2, HkValue v3, HkValue v4, HkValue v5) {
  const HkValue values[5] = {v1, v2, v3, v4, v5};
  return WriteLine(HkLevel::Error, format, values);
}

int m_printf(const char* format, HkValue v1, HkValue v2, HkValue v3, HkValue v4, HkValue v5) {
  const HkValue values[5] = {v1, v2, v3, v4, v5};
  return WriteLine(HkLevel::Message, format, values);
}

int d_printf(const char* format, HkValue v1, HkValue v2, HkValue v3, HkValue v4, HkValue v5) {
  const HkValue values[5] = {v1, v2, v3, v4, v5};
  return WriteLine(HkLevel::Debug, format, values);
}

}  // namespace zarn
