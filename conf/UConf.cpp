// Configuration transfer. The export is written by the host services into a
// file of its own in the current directory (conf-<pid>-<n>.cfim), so exports
// running at the same moment never overwrite or delete each other's file;
// the router sends it under the name conf.cfim and deletes it. The import is
// closed and refused before anything is opened.
#include "conf/UConf.h"

#include <unistd.h>

#include <atomic>

#include "link/Settings.h"
#include "platform/hostkit.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {

namespace {

std::atomic<TMachineConfigSaver> Saver{nullptr};
std::atomic<unsigned> ExportCounter{0};

constexpr int32_t kErrorTextSize = 512;

std::string NextExportName() {
  return "conf-" + std::to_string(::getpid()) + "-" + std::to_string(ExportCounter.fetch_add(1)) + ".cfim";
}

}  // namespace

void SetMachineConfigSaver(TMachineConfigSaver saver) { Saver = saver; }

std::string ExportConfiguration() {
  TMachineConfigSaver saver = Saver.load();
  if (!saver) saver = &hktSaveMachineConfig;
  std::string fileName = NextExportName();
  char errorText[kErrorTextSize] = {};
  int result = saver(1, GateSettings.ServerName.c_str(), fileName.c_str(), errorText, kErrorTextSize);
  if (result != 0) return fileName;
  ::unlink(fileName.c_str());  // whatever a failed export left behind
  errorText[kErrorTextSize - 1] = '\0';
  RaiseError(std::string("Ошибка при экспорте конфигурации "_w) + errorText);
}

void StartConfigurationImport(std::string&) {
  RaiseError("Импорт конфигурации временно закрыт для использования"_w);
}

}  // namespace zarn
