// The table of open connections, by the handle that dxlConnect hands out.
// Handles are positive and never reused within a process.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dxlink/Connection.h"

namespace zarn::dxlwire {

// Registers an open connection; its new handle.
int32_t AddConnection(std::shared_ptr<TDxlConnection> connection);
// The connection of a handle, or null.
std::shared_ptr<TDxlConnection> FindConnection(int32_t handle);
// Takes the connection out of the table (null when there is none).
std::shared_ptr<TDxlConnection> RemoveConnection(int32_t handle);

}  // namespace zarn::dxlwire
