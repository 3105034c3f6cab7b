// WMI requests of the administration page, answered by the agent program.
#pragma once

#include <cstddef>
#include <string>

namespace zarn {

// Runs the agent with the request text and returns its output (a JSON text).
std::string RunWmiAgent(const std::string& requestText);

// The agent program's name. It is looked for beside the gateway's own
// executable first, then on PATH.
inline constexpr const char* kWmiAgentName = "ZarnHttpWmi";
// An agent still running after this time is killed (with everything it
// started) and the reply is what it had written by then.
inline constexpr int kDefaultWmiTimeLimitMs = 10000;
// Output beyond this size is not collected: the agent is killed and the
// reply is the first kWmiMaxOutput bytes.
inline constexpr std::size_t kWmiMaxOutput = 4 * 1024 * 1024;

// For tests and special installations: an explicit agent path (empty: the
// usual search) and the time limit in milliseconds (0 or less: the default).
void SetWmiAgentPath(const std::string& path);
void SetWmiTimeLimit(int milliseconds);
// The agent that RunWmiAgent would start now; empty when there is none.
std::string FindWmiAgent();

}  // namespace zarn
