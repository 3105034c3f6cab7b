// The handle table. It is created on first use and never destroyed, so that
// connections still open when the process ends do not race with the
// destruction of static objects.
#include "platform/dxlink/Handles.h"

#include <map>
#include <mutex>

namespace zarn::dxlwire {

namespace {

struct THandleTable {
  std::mutex Mutex;
  int32_t LastHandle = 0;
  std::map<int32_t, std::shared_ptr<TDxlConnection>> Connections;
};

THandleTable& Table() {
  static THandleTable* table = new THandleTable;
  return *table;
}

}  // namespace

int32_t AddConnection(std::shared_ptr<TDxlConnection> connection) {
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Mutex);
  if (t.LastHandle == INT32_MAX) return 0;
  const int32_t handle = ++t.LastHandle;
  t.Connections[handle] = std::move(connection);
  return handle;
}

std::shared_ptr<TDxlConnection> FindConnection(int32_t handle) {
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Mutex);
  const auto it = t.Connections.find(handle);
  return it == t.Connections.end() ? nullptr : it->second;
}

std::shared_ptr<TDxlConnection> RemoveConnection(int32_t handle) {
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Mutex);
  const auto it = t.Connections.find(handle);
  if (it == t.Connections.end()) return nullptr;
  auto connection = std::move(it->second);
  t.Connections.erase(it);
  return connection;
}

}  // namespace zarn::dxlwire
