// The service manager's notification protocol: one datagram of "KEY=value"
// lines ("READY=1", "STATUS=...", "STOPPING=1") to the AF_UNIX socket named
// by NOTIFY_SOCKET. Shared by the gateway's host services and the simulator.
#pragma once

#include <string>

namespace zarn {

// False when NOTIFY_SOCKET is unset or not usable, or the datagram could not
// be sent. The text goes as it is (UTF-8).
bool SdNotify(const std::string& message);

}  // namespace zarn
