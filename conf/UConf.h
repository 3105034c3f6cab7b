// Configuration transfer: export of the machine configuration as a download,
// and the import, which this gateway refuses.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// Writes the export file and returns its name for the router to send (and
// delete afterwards); raises EGateError with a message on failure.
std::string ExportConfiguration();
// Raises EGateError with the refusal message.
void StartConfigurationImport(std::string& replyText);

// The name under which the browser receives every export.
inline constexpr const char* kExportDownloadName = "conf.cfim";

// The host call that writes the export (hktSaveMachineConfig unless a test
// puts another in its place; nullptr restores it).
using TMachineConfigSaver = int (*)(int32_t mode, const char* serverName, const char* fileName, char* errorText,
                                    int32_t errorTextSize);
void SetMachineConfigSaver(TMachineConfigSaver saver);

}  // namespace zarn
