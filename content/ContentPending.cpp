// Placeholder of the web-content operations until their real implementation
// lands: HTML pages are sent as they are, the other operations refuse.
#include <fstream>
#include <sstream>

#include "content/Content.h"
#include "content/UWmi.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {

void SaveSwitchForm(const std::string&, const std::string&, const std::string&, const std::string&) {
  RaiseError("Сохранение бланков пока недоступно"_w);
}
void DeleteSwitchForm(const std::string&, const std::string&) {
  RaiseError("Удаление бланков пока недоступно"_w);
}
void AppendSwitchLog(const std::string&, const std::string&, const std::string&) {
  RaiseError("Лог бланков пока недоступен"_w);
}
std::string BuildBootstrapPage(const std::string& filePath, const std::string&, const std::string&,
                               const std::string&) {
  std::ifstream in(filePath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
std::string RunWmiAgent(const std::string&) { RaiseError("Запросы WMI пока недоступны"_w); }

}  // namespace zarn
