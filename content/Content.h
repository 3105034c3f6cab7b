// The web-content operations that the request router calls: switching forms
// (save, delete, log) and the page bootstrap of HTML pages. Texts are
// Windows-1251 unless named otherwise.
#pragma once

#include <string>

namespace zarn {

// Raise EGateError with a Russian message on failure.
void SaveSwitchForm(const std::string& folder, const std::string& formName, const std::string& index,
                    const std::string& content);
void DeleteSwitchForm(const std::string& folder, const std::string& formName);
// `rawValue` is the tempslog value as received; `line` is already Windows-1251.
void AppendSwitchLog(const std::string& rawValue, const std::string& peerIp, const std::string& line);

// The page text of an HTML file of the web client with its script block.
std::string BuildBootstrapPage(const std::string& filePath, const std::string& schemeName,
                               const std::string& viewTemplateName, const std::string& switchTemplateName);

}  // namespace zarn
