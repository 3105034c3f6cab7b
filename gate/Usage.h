// The text of zarn-gate --help: options, environment, files, exit status.
#pragma once

namespace zarn {

// UTF-8, laid out like a manual page (the build turns it into one).
const char* GateUsageText();

}  // namespace zarn
