// Event-log calls: the current position, chains of events, stored messages,
// the class data of a TS and the registration of an event.
#include <string>
#include <vector>

#include "platform/dxlink/Transact.h"

using namespace zarn;
using namespace zarn::dxlwire;

namespace {

// Longest stored message block (code and both texts) accepted from a server.
constexpr uint32_t kMaxMessageBlock = 4096;

// The time text of an entry is read up to its NUL: make sure there is one.
void TerminateTime(EventLogEntry& entry) { entry.Time[sizeof entry.Time - 1] = '\0'; }

}  // namespace

extern "C" {

int32_t dxlGetCurrentElix(int32_t handle, EventPosition* position) {
  if (position == nullptr) return 0;
  TWireWriter request;
  std::vector<uint8_t> answer;
  int32_t result = 0;
  EventPosition got{};
  const bool ok = Transact(handle, TCall::GetCurrentElix, request, answer, [&](TWireReader& r) {
    result = r.I32();
    return r.RawInto(&got, sizeof got);
  });
  *position = ok ? got : EventPosition{};
  return ok ? result : 0;
}

// All nodes live in one block; each node's Next points to the node after it.
TEventChainNode* dxlEventLogByElix(int32_t handle, EventPosition* position, uint16_t typeMask,
                                   uint32_t start, uint32_t end) {
  if (position == nullptr) return nullptr;
  TWireWriter request;
  request.Raw(position, sizeof(EventPosition));
  request.U16(typeMask);
  request.U32(start);
  request.U32(end);
  std::vector<uint8_t> answer;
  EventPosition advanced{};
  uint32_t n = 0;
  const uint8_t* raw = nullptr;
  const bool ok = Transact(handle, TCall::EventLogByElix, request, answer, [&](TWireReader& r) {
    r.RawInto(&advanced, sizeof advanced);
    n = r.Count(kMaxChainLength, sizeof(EventLogEntry));
    raw = r.Raw(n * sizeof(EventLogEntry));
    return r.Ok();
  });
  if (!ok) return nullptr;
  *position = advanced;
  if (n == 0) return nullptr;
  auto* nodes = static_cast<TEventChainNode*>(AllocateBlock(n * sizeof(TEventChainNode)));
  if (nodes == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    nodes[i].Next = (i + 1 < n) ? &nodes[i + 1] : nullptr;
    std::memcpy(&nodes[i].Entry, raw + i * sizeof(EventLogEntry), sizeof(EventLogEntry));
    TerminateTime(nodes[i].Entry);
  }
  return nodes;
}

// The block: the header, the message block as the server sent it, and two
// NULs so that both texts end inside the block.
TStoredMessageHeader* dxlEventLogByIndex(int32_t handle, uint32_t index, uint32_t time, uint32_t* blockSize) {
  if (blockSize != nullptr) *blockSize = 0;
  TWireWriter request;
  request.U32(index);
  request.U32(time);
  std::vector<uint8_t> answer;
  bool hasBlock = false;
  std::string message;
  const bool ok = Transact(handle, TCall::EventLogByIndex, request, answer, [&](TWireReader& r) {
    hasBlock = r.U8() != 0;
    message = r.Text(kMaxMessageBlock);
    return r.Ok() && (hasBlock ? message.size() >= sizeof(uint32_t) : message.empty());
  });
  if (!ok || !hasBlock) return nullptr;
  const std::size_t size = sizeof(TStoredMessageHeader) + message.size() + 2;
  auto* header = static_cast<TStoredMessageHeader*>(AllocateBlock(size));
  if (header == nullptr) return nullptr;
  header->Index = index;
  header->Time = time;
  header->MessageSize = static_cast<uint32_t>(message.size());
  std::memcpy(reinterpret_cast<uint8_t*>(header) + sizeof(TStoredMessageHeader), message.data(),
              message.size());
  if (blockSize != nullptr) *blockSize = static_cast<uint32_t>(size);
  return header;
}

// The block: the pointer, then the text with its NUL.
TClassDataBlock* dxlGetStatusClassData(int32_t handle, int32_t mode, const SignalAddress* address) {
  if (address == nullptr) return nullptr;
  TWireWriter request;
  request.I32(mode);
  request.Raw(address, sizeof(SignalAddress));
  std::vector<uint8_t> answer;
  bool hasBlock = false;
  std::string text;
  const bool ok = Transact(handle, TCall::GetStatusClassData, request, answer, [&](TWireReader& r) {
    hasBlock = r.U8() != 0;
    text = r.Text();
    return r.Ok();
  });
  if (!ok || !hasBlock) return nullptr;
  auto* base = static_cast<uint8_t*>(AllocateBlock(sizeof(TClassDataBlock) + text.size() + 1));
  if (base == nullptr) return nullptr;
  char* copy = reinterpret_cast<char*>(base + sizeof(TClassDataBlock));
  std::memcpy(copy, text.data(), text.size());
  auto* block = reinterpret_cast<TClassDataBlock*>(base);
  block->Text = copy;
  return block;
}

int32_t dxlRegEvent(int32_t handle, const EventLogEntry* entry) {
  if (entry == nullptr) return 0;
  TWireWriter request;
  request.Raw(entry, sizeof(EventLogEntry));
  std::vector<uint8_t> answer;
  int32_t result = 0;
  const bool ok = Transact(handle, TCall::RegEvent, request, answer, [&](TWireReader& r) {
    result = r.I32();
    return r.Ok();
  });
  return ok ? result : 0;
}

}  // extern "C"
