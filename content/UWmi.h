// WMI requests of the administration page, answered by the agent program.
#pragma once

#include <string>

namespace zarn {

// Runs the agent with the request text and returns its output (a JSON text).
std::string RunWmiAgent(const std::string& requestText);

}  // namespace zarn
