// Placeholder of the configuration transfer until its implementation lands.
#include "conf/UConf.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {

std::string ExportConfiguration() { RaiseError("Экспорт конфигурации пока недоступен"_w); }
void StartConfigurationImport(std::string&) { RaiseError("Импорт конфигурации пока недоступен"_w); }

}  // namespace zarn
