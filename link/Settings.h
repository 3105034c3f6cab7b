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
  // The one address to listen on (IPv4 or IPv6 literal); empty: all
  // addresses. For a gateway behind a reverse proxy on the same machine.
  std::string BindAddress;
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
// Arguments of another style ("--httpport=8080", "-h") are ignored like
// every unknown argument, but each gets a message-level line saying so.
void WarnForeignStyleArguments();
// True when an argument asks for the help text ("--help" or "-h").
bool HelpRequested(int argc, char** argv);

}  // namespace zarn
