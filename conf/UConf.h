// Configuration transfer: export of the machine configuration as a download,
// and the import, which this gateway refuses.
#pragma once

#include <string>

namespace zarn {

// Writes the export file and returns its name for the router to send (and
// delete afterwards); raises EGateError with a message on failure.
std::string ExportConfiguration();
// Raises EGateError with the refusal message.
void StartConfigurationImport(std::string& replyText);

}  // namespace zarn
