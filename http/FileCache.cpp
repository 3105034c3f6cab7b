// The cache of static file contents: lookup by name and version, reading a
// version, and keeping it within the memory bounds.
#include "http/FileCache.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/Posix.h"

namespace zarn {

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

TFileCache::TStamp TFileCache::TStamp::Of(const struct stat& info) {
  return TStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool TFileCache::TStamp::operator==(const TStamp& other) const {
  return Device == other.Device && Inode == other.Inode && Size == other.Size &&
         SameTime(Modified, other.Modified) && SameTime(Changed, other.Changed);
}

TFileCache::TFileCache(std::size_t maxFileBytes, std::size_t maxTotalBytes, std::size_t maxFiles, int settleSeconds)
    : MaxFileBytes(maxFileBytes), MaxTotalBytes(maxTotalBytes), MaxFiles(maxFiles), SettleSeconds(settleSeconds) {}

// Changed so recently that another change may come within the same stamp
// (a time in the future, after the clock was set back, counts as recent).
bool TFileCache::RecentlyChanged(const struct stat& info) const {
  if (SettleSeconds <= 0) return false;
  const std::time_t settled = std::time(nullptr) - SettleSeconds;
  return info.st_mtim.tv_sec >= settled || info.st_ctim.tv_sec >= settled;
}

std::shared_ptr<const std::string> TFileCache::Get(const std::string& fileName, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > MaxFileBytes)
    return nullptr;
  const TStamp stamp = TStamp::Of(info);
  if (auto bytes = Lookup(fileName, stamp)) return bytes;
  std::shared_ptr<const std::string> bytes = ReadVersion(fileName, stamp);
  if (bytes && !RecentlyChanged(info)) Keep(fileName, stamp, bytes);
  return bytes;
}

std::shared_ptr<const std::string> TFileCache::Lookup(const std::string& fileName, const TStamp& stamp) {
  std::lock_guard<std::mutex> guard(Lock);
  auto entry = Entries.find(fileName);
  if (entry == Entries.end()) return nullptr;
  if (!(entry->second.Stamp == stamp)) {
    Forget(entry);
    return nullptr;
  }
  entry->second.LastUse = ++Uses;
  return entry->second.Bytes;
}

// The file is opened and checked against the stamp before and after the
// read: bytes of another version (replaced or written meanwhile) are never
// passed on as this one.
std::shared_ptr<const std::string> TFileCache::ReadVersion(const std::string& fileName, const TStamp& stamp) {
  TFd file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat before {};
  if (!file.Valid() || fstat(file.Get(), &before) != 0 || !(TStamp::Of(before) == stamp)) return nullptr;
  auto bytes = std::make_shared<std::string>();
  bytes->resize(static_cast<std::size_t>(stamp.Size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    ssize_t got = ReadSome(file.Get(), bytes->data() + done, bytes->size() - done);
    if (got <= 0) return nullptr;
    done += static_cast<std::size_t>(got);
  }
  struct stat after {};
  if (fstat(file.Get(), &after) != 0 || !(TStamp::Of(after) == stamp)) return nullptr;
  return bytes;
}

void TFileCache::Keep(const std::string& fileName, const TStamp& stamp, std::shared_ptr<const std::string> bytes) {
  std::lock_guard<std::mutex> guard(Lock);
  if (auto old = Entries.find(fileName); old != Entries.end()) Forget(old);
  if (bytes->size() > MaxTotalBytes || MaxFiles == 0) return;
  while (!Entries.empty() && (TotalBytes + bytes->size() > MaxTotalBytes || Entries.size() >= MaxFiles))
    ForgetLeastRecentlyUsed();
  TotalBytes += bytes->size();
  Entries.emplace(fileName, TEntry{stamp, std::move(bytes), ++Uses});
}

void TFileCache::Forget(std::unordered_map<std::string, TEntry>::iterator entry) {
  TotalBytes -= entry->second.Bytes->size();
  Entries.erase(entry);
}

// A linear search: the table is small, and eviction is rare once the web
// client's files are in.
void TFileCache::ForgetLeastRecentlyUsed() {
  auto oldest = Entries.begin();
  for (auto entry = Entries.begin(); entry != Entries.end(); ++entry)
    if (entry->second.LastUse < oldest->second.LastUse) oldest = entry;
  Forget(oldest);
}

std::size_t TFileCache::CachedFiles() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Entries.size();
}

std::size_t TFileCache::CachedBytes() const {
  std::lock_guard<std::mutex> guard(Lock);
  return TotalBytes;
}

}  // namespace zarn
