// GateSettings: the process-wide settings record, filled once from defaults
// and the command line before any other thread exists; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct TGateSettings {
  std::string ServerName;   // Windows-1251
  std::string PipeName;
  int32_t HttpPort = 0;
  int32_t FtpPort = 0;
  int32_t MaxThreads = 0;
  int32_t CommandKey = 0;
  std::string WebClientDir;  // ends with kPathDelimiter when not empty
  std::string WebAdminDir;
};

extern TGateSettings GateSettings;

// The path delimiter of this platform, appended to the two directories.
inline constexpr char kPathDelimiter = '/';

// The argument list kept for the host services registration.
inline constexpr int kMaxArgs = 10;
extern uint16_t ArgCount;
extern char* ArgList[kMaxArgs];

void LoadDefaults();
// Arguments as the platform split them (argv[0] is the program path).
void ParseCommandLine(int argc, char** argv);
void ReportSettings();

}  // namespace zarn
