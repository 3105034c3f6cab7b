// Switching forms: their text format read into the document a page receives,
// the document the web client sends written back as text, deletion, and the
// per-client log of actions. Save, delete and log are declared with the
// router's other calls in content/Content.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "content/Content.h"

namespace zarn {

// The log of form actions is bounded: an entry (one line) of at most 4 KiB,
// a log file of at most 16 MiB, the log folder at most 256 MiB in at most
// 4096 files. An append beyond a bound fails with its own message and
// leaves everything already written as it was.
inline constexpr std::size_t kMaxSwitchLogLine = 4096;
inline constexpr uint64_t kMaxSwitchLogFileBytes = 16ull * 1024 * 1024;
inline constexpr uint64_t kMaxSwitchLogFolderBytes = 256ull * 1024 * 1024;
inline constexpr std::size_t kMaxSwitchLogFiles = 4096;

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
