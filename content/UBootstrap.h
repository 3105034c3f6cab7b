// The script block appended to the HTML pages of the web client. The entry
// the router calls, BuildBootstrapPage, is declared in content/Content.h.
#pragma once

#include <string>
#include <vector>

#include "content/Content.h"

namespace zarn {

// The block's lines (without line breaks), from "<script>" to "</script>".
std::vector<std::string> BootstrapBlock(const std::string& schemeName, const std::string& viewTemplateName,
                                        const std::string& switchTemplateName);

}  // namespace zarn
