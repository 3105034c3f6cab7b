// The settings record: defaults, the command line read through the formatted
// scanner, and the settings report written at start.
#include "link/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "link/Log.h"
#include "support/CodePage.h"
#include "support/UScan.h"

namespace zarn {

TGateSettings GateSettings;
uint16_t ArgCount = 0;
char* ArgList[kMaxArgs] = {};

namespace {

const char* const kVersionText = "1.13 19-Фев-2015"_w;

// The command line of this platform arrives in UTF-8, while the settings
// hold Windows-1251 like every text of the system. A text that is not valid
// UTF-8 is kept as it came.
void TextFromCommandLine(std::string& text) {
  if (WideToUtf8(Utf8ToWide(text)) == text) text = Utf8ToAnsi(text);
}

void EnsureTrailingDelimiter(std::string& dir) {
  if (!dir.empty() && dir.back() != kPathDelimiter) dir += kPathDelimiter;
}

// Each option scans straight into its field; a format that does not match,
// or a conversion that finds nothing, leaves the field as it was.
void ScanOption(const char* argument) {
  ScanText(argument, "/server=%s", {&GateSettings.ServerName});
  ScanText(argument, "/pipe=%s", {&GateSettings.PipeName});
  ScanText(argument, "/httpport=%d", {&GateSettings.HttpPort});
  ScanText(argument, "/ftpport=%d", {&GateSettings.FtpPort});
  ScanText(argument, "/threads=%d", {&GateSettings.MaxThreads});
  ScanText(argument, "/commandkey=%d", {&GateSettings.CommandKey});
  ScanText(argument, "/webclient=%[^\r]", {&GateSettings.WebClientDir});
  ScanText(argument, "/webadmin=%[^\r]", {&GateSettings.WebAdminDir});
  ScanText(argument, "/bind=%s", {&GateSettings.BindAddress});
}

bool IsHelpArgument(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

}  // namespace

void LoadDefaults() {
  GateSettings = TGateSettings{};
  GateSettings.ServerName = ".";
  GateSettings.PipeName = "TMS";
  GateSettings.HttpPort = 88;
  GateSettings.FtpPort = 0;
  GateSettings.MaxThreads = 10;
  GateSettings.CommandKey = 0;
}

void ParseCommandLine(int argc, char** argv) {
  ArgCount = static_cast<uint16_t>(std::min(std::max(argc, 1), kMaxArgs));
  for (int i = 0; i < ArgCount; ++i) {
    // The strings stay alive for the whole run (the host services keep them).
    const char* argument = i < argc && argv[i] ? argv[i] : "";
    std::free(ArgList[i]);  // a second parse (tests) replaces the first
    ArgList[i] = strdup(argument);
    ScanOption(ArgList[i]);
  }
  for (std::string* text : {&GateSettings.ServerName, &GateSettings.PipeName, &GateSettings.WebClientDir,
                            &GateSettings.WebAdminDir})
    TextFromCommandLine(*text);
  EnsureTrailingDelimiter(GateSettings.WebClientDir);
  EnsureTrailingDelimiter(GateSettings.WebAdminDir);
}

void ReportSettings() {
  const TGateSettings& s = GateSettings;
  LogMessage("Задача HTTP-Gate запущена, версия %s"_w, {kVersionText});
  LogMessage("- сервер = %s\\%s"_w, {s.ServerName, s.PipeName});
  LogMessage("- порт HTTP = %d"_w, {s.HttpPort});
  LogMessage("- максимум потоков = %d"_w, {s.MaxThreads});
  if (s.FtpPort > 0) LogMessage("- порт FTP = %d"_w, {s.FtpPort});
  if (s.CommandKey > 0) LogMessage("- выполнение команд разрешено, пароль задан"_w);
  if (!s.WebClientDir.empty()) LogMessage("- веб-клиент = %s"_w, {s.WebClientDir});
  if (!s.WebAdminDir.empty()) LogMessage("- веб-администрирование = %s"_w, {s.WebAdminDir});
  if (!s.BindAddress.empty()) LogMessage("- адрес HTTP = %s"_w, {s.BindAddress});
}

void WarnForeignStyleArguments() {
  for (int i = 1; i < ArgCount; ++i) {
    std::string argument = ArgList[i];
    if (argument.empty() || argument[0] != '-') continue;
    TextFromCommandLine(argument);
    LogMessage("Параметр \"%s\" пропущен: параметры задаются в виде /имя=значение (zarn-gate --help)"_w,
               {argument});
  }
}

bool HelpRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && IsHelpArgument(argv[i])) return true;
  return false;
}

}  // namespace zarn
