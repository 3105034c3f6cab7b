// Switching forms: their text format read into the document a page receives,
// the document the web client sends written back as text, deletion, and the
// per-client log of actions. Save, delete and log are declared with the
// router's other calls in content/Content.h.
#pragma once

#include <string>

#include "content/Content.h"

namespace zarn {

// The form document {"tii","index","ts","ti","folder","title","steps"}
// written compactly.
std::string ReadSwitchForm(const std::string& fullPath);
// The form's sub-folder relative to templates/switch/ ("" at the top).
std::string FormFolder(const std::string& fullPath);
// The file text (lines ended by CR LF) that SaveSwitchForm writes for a form
// document; raises EGateError "Ошибка при записи файла" when the document
// does not fit.
std::string SwitchFormText(const std::string& index, const std::string& content);

}  // namespace zarn
