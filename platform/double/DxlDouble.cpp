// State of the client library's test double: call log, failing calls, link
// state, and the bookkeeping of the blocks it hands out.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dxlink_double.h"

namespace zarn {

// Constructed on first use; every call in the process shares this one instance.
TDxlDouble& DxlDouble() {
  static TDxlDouble instance;
  return instance;
}

// Restores the defaults: no script, no probe, empty log and failing set, link up, counters zeroed.
void TDxlDouble::Reset() {
  std::lock_guard<std::mutex> guard(Mutex);
  Script = TDxlScript{};
  LockProbe = nullptr;
  Log_.clear();
  Failing_.clear();
  LinkUp_ = true;
  // Every block still handed out is freed here, so pointers a test kept from before Reset must not
  // be used afterwards.
  for (auto& [block, size] : Live) std::free(const_cast<void*>(block));
  Live.clear();
  Freed = 0;
  BadFrees = 0;
}

void TDxlDouble::SetServerLockProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> guard(Mutex);
  LockProbe = std::move(probe);
}

void TDxlDouble::SetLinkUp(bool up) {
  std::lock_guard<std::mutex> guard(Mutex);
  LinkUp_ = up;
}

// A set, so marking a name twice is harmless and one unmark clears it.
void TDxlDouble::FailCall(const std::string& name, bool fail) {
  std::lock_guard<std::mutex> guard(Mutex);
  if (fail)
    Failing_.insert(name);
  else
    Failing_.erase(name);
}

std::vector<TDxlCall> TDxlDouble::Calls() const {
  std::lock_guard<std::mutex> guard(Mutex);
  // Returns a copy under the lock, so a test can inspect it while calls keep logging.
  return Log_;
}

std::vector<TDxlCall> TDxlDouble::Calls(const std::string& name) const {
  std::lock_guard<std::mutex> guard(Mutex);
  std::vector<TDxlCall> out;
  for (const TDxlCall& call : Log_)
    if (call.Name == name) out.push_back(call);
  return out;
}

std::size_t TDxlDouble::CallCount(const std::string& name) const {
  std::lock_guard<std::mutex> guard(Mutex);
  return static_cast<std::size_t>(
      std::count_if(Log_.begin(), Log_.end(), [&](const TDxlCall& call) { return call.Name == name; }));
}

std::vector<std::string> TDxlDouble::CallNames() const {
  std::lock_guard<std::mutex> guard(Mutex);
  std::vector<std::string> out;
  for (const TDxlCall& call : Log_) out.push_back(call.Name);
  return out;
}

std::vector<TDxlCall> TDxlDouble::CallsWithoutLock() const {
  // Calls exempt from the lock check. Without a probe, LockHeld is false everywhere, so every
  // other logged call is listed.
  static const std::set<std::string> kLockFree = {"dxlConnect",    "dxlDisconnect", "dxlIsConnected",
                                                  "dxlFreeMemory", "Utime2Str",     "String2Utime"};
  std::lock_guard<std::mutex> guard(Mutex);
  std::vector<TDxlCall> out;
  for (const TDxlCall& call : Log_)
    if (!call.LockHeld && kLockFree.count(call.Name) == 0) out.push_back(call);
  return out;
}

void TDxlDouble::ClearLog() {
  std::lock_guard<std::mutex> guard(Mutex);
  Log_.clear();
}

void* TDxlDouble::AllocBlock(std::size_t size) {
  // Memory is zeroed, which the Make... builders rely on for NULs and spare bytes. Size 0 becomes
  // 1 byte, so every block is a distinct non-null pointer, while Live still records the requested
  // 0. Failure throws, because null would read as "no data".
  void* block = std::calloc(1, std::max<std::size_t>(size, 1));
  if (block == nullptr) throw std::bad_alloc();
  std::lock_guard<std::mutex> guard(Mutex);
  Live[block] = size;
  return block;
}

TExtValueRecord* TDxlDouble::MakeExtValues(const std::vector<TExtValueRecord>& records) {
  auto* block = static_cast<TExtValueRecord*>(AllocBlock(records.size() * sizeof(TExtValueRecord)));
  // With no records the block is the 1-byte minimum and nothing is copied.
  if (!records.empty()) std::memcpy(block, records.data(), records.size() * sizeof(TExtValueRecord));
  return block;
}

TTechObjResult* TDxlDouble::MakeTechObjResults(const std::vector<TTechObjAnswer>& answers) {
  // Records first, then every object's texts, each list ending in an extra NUL.
  std::size_t textBytes = 0;
  for (const TTechObjAnswer& answer : answers) {
    if (!answer.Texts) continue;
    // Example: texts {"ab", "c"} need 3 + 2 bytes plus 1 for the closing empty text, 6 in all.
    for (const std::string& text : *answer.Texts) textBytes += text.size() + 1;
    textBytes += 1;
  }
  const std::size_t recordBytes = answers.size() * sizeof(TTechObjResult);
  // One allocation, so one dxlFreeMemory releases records and texts together.
  auto* base = static_cast<char*>(AllocBlock(recordBytes + textBytes));
  auto* records = reinterpret_cast<TTechObjResult*>(base);
  char* texts = base + recordBytes;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const TTechObjAnswer& answer = answers[i];
    // Built locally, then memcpy'd, because the packed slots may be misaligned.
    TTechObjResult record{};
    record.First = answer.Ref.First;
    record.Second = answer.Ref.Second;
    record.State = answer.State;
    record.Texts = nullptr;
    if (answer.Texts) {
      record.Texts = texts;
      for (const std::string& text : *answer.Texts) {
        std::memcpy(texts, text.data(), text.size());
        texts += text.size() + 1;  // the block is zeroed: the NUL is there
      }
      texts += 1;
    }
    std::memcpy(&records[i], &record, sizeof record);
  }
  return records;
}

TEventChainNode* TDxlDouble::MakeEventChain(const std::vector<EventLogEntry>& entries) {
  // An empty list gives no block at all.
  if (entries.empty()) return nullptr;
  auto* nodes = static_cast<TEventChainNode*>(AllocBlock(entries.size() * sizeof(TEventChainNode)));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each node links to the next one in the same block; the last Next is null.
    nodes[i].Next = i + 1 < entries.size() ? &nodes[i + 1] : nullptr;
    std::memcpy(&nodes[i].Entry, &entries[i], sizeof(EventLogEntry));
  }
  return nodes;
}

TStoredMessageHeader* TDxlDouble::MakeStoredMessage(uint32_t index, uint32_t time, uint32_t code,
                                                    const std::string& text1, const std::string& text2,
                                                    uint32_t* blockSize) {
  // Example: text1 "ab" and text2 "" give messageSize 4 + 3 + 1 = 8 and size 12 + 8 + 1 = 21. The
  // extra byte is the second trailing NUL the declaration promises.
  const std::size_t messageSize = sizeof(uint32_t) + text1.size() + 1 + text2.size() + 1;
  const std::size_t size = sizeof(TStoredMessageHeader) + messageSize + 1;
  auto* base = static_cast<char*>(AllocBlock(size));
  const TStoredMessageHeader header{index, time, static_cast<uint32_t>(messageSize)};
  std::memcpy(base, &header, sizeof header);
  char* message = base + sizeof header;
  std::memcpy(message, &code, sizeof code);
  std::memcpy(message + sizeof code, text1.data(), text1.size());
  // text2 starts after text1's NUL; both NULs come from the zeroed block.
  std::memcpy(message + sizeof code + text1.size() + 1, text2.data(), text2.size());
  if (blockSize != nullptr) *blockSize = static_cast<uint32_t>(size);
  return reinterpret_cast<TStoredMessageHeader*>(base);
}

TClassDataBlock* TDxlDouble::MakeClassData(const std::string& text) {
  // The text sits right after the pointer, which points into the same block.
  auto* base = static_cast<char*>(AllocBlock(sizeof(TClassDataBlock) + text.size() + 1));
  char* textAt = base + sizeof(TClassDataBlock);
  std::memcpy(textAt, text.data(), text.size());
  const TClassDataBlock block{textAt};
  std::memcpy(base, &block, sizeof block);
  return reinterpret_cast<TClassDataBlock*>(base);
}

std::size_t TDxlDouble::LiveBlockCount() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return Live.size();
}

std::size_t TDxlDouble::FreedBlockCount() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return Freed;
}

std::size_t TDxlDouble::BadFreeCount() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return BadFrees;
}

bool TDxlDouble::IsLiveBlock(const void* block) const {
  std::lock_guard<std::mutex> guard(Mutex);
  return Live.count(block) != 0;
}

void TDxlDouble::Log(TDxlCall call) {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> guard(Mutex);
    // The probe is copied under the lock and run without it, so a probe that calls back into the
    // double cannot deadlock on this mutex.
    probe = LockProbe;
  }
  call.LockHeld = probe ? probe() : false;
  call.Thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(Mutex);
  Log_.push_back(std::move(call));
}

bool TDxlDouble::Failing(const std::string& name) const {
  std::lock_guard<std::mutex> guard(Mutex);
  // With the link down, every call that checks this takes its failure answer.
  return !LinkUp_ || Failing_.count(name) != 0;
}

bool TDxlDouble::LinkUp() const {
  std::lock_guard<std::mutex> guard(Mutex);
  return LinkUp_;
}

void TDxlDouble::Release(void* block) {
  // Null returns at once and is not counted as a bad free.
  if (block == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(Mutex);
    auto found = Live.find(block);
    if (found == Live.end()) {
      ++BadFrees;  // released twice, never handed out, or not a block's start
      return;
    }
    Live.erase(found);
    ++Freed;
  }
  // The pointer was removed from Live under the lock; it is freed after the lock is released.
  std::free(block);
}

EventLogEntry MakeEventEntry(const std::string& timeText, uint16_t importance, uint16_t type,
                             SignalAddress address) {
  EventLogEntry entry;
  std::memset(&entry, 0, sizeof entry);
  // At most 23 characters are copied, so the zeroed Time always keeps a terminator.
  std::memcpy(entry.Time, timeText.data(), std::min(timeText.size(), sizeof entry.Time - 1));
  entry.Importance = importance;
  entry.Type = type;
  entry.Address = address;
  return entry;
}

}  // namespace zarn
