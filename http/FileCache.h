// A small cache of the contents of static files, so that a file asked for
// again and again (the web client's scripts, styles and pictures) is not
// opened and read for every request.
//
// An entry is valid only while the file is the very one that was read: the
// caller passes the stat(2) it has just taken of the name, and the entry is
// used only when device, inode, size, modification and change times all
// match. A file modified within the last few seconds is served from what was
// read but not kept, since a second change within the same time stamp would
// go unseen. Memory is bounded: files above a size are never kept, and the
// least recently used entries make room for new ones.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zarn {

class TFileCache {
 public:
  static constexpr std::size_t kDefaultMaxFileBytes = 256 * 1024;
  static constexpr std::size_t kDefaultMaxTotalBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kDefaultMaxFiles = 1024;
  // A file changed (written, or its times set) less than this many seconds
  // ago is not kept.
  static constexpr int kDefaultSettleSeconds = 2;

  explicit TFileCache(std::size_t maxFileBytes = kDefaultMaxFileBytes,
                      std::size_t maxTotalBytes = kDefaultMaxTotalBytes, std::size_t maxFiles = kDefaultMaxFiles,
                      int settleSeconds = kDefaultSettleSeconds);

  // The bytes of the regular file `fileName`, which `info` describes (a
  // stat taken by the caller just now). Null when the file is larger than
  // the cache takes, cannot be read, or is no longer the file `info`
  // describes: the caller then sends the file the ordinary way.
  std::shared_ptr<const std::string> Get(const std::string& fileName, const struct stat& info);

  std::size_t CachedFiles() const;
  std::size_t CachedBytes() const;

 private:
  // What identifies one version of a file.
  struct TStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    timespec Changed{};

    static TStamp Of(const struct stat& info);
    bool operator==(const TStamp& other) const;
  };
  struct TEntry {
    TStamp Stamp;
    std::shared_ptr<const std::string> Bytes;
    std::uint64_t LastUse = 0;
  };

  std::size_t MaxFileBytes;
  std::size_t MaxTotalBytes;
  std::size_t MaxFiles;
  int SettleSeconds;

  mutable std::mutex Lock;
  std::unordered_map<std::string, TEntry> Entries;
  std::size_t TotalBytes = 0;
  std::uint64_t Uses = 0;

  bool RecentlyChanged(const struct stat& info) const;
  std::shared_ptr<const std::string> Lookup(const std::string& fileName, const TStamp& stamp);
  // Reads the file, provided it is still the version `stamp` names.
  static std::shared_ptr<const std::string> ReadVersion(const std::string& fileName, const TStamp& stamp);
  void Keep(const std::string& fileName, const TStamp& stamp, std::shared_ptr<const std::string> bytes);
  // Caller holds Lock.
  void Forget(std::unordered_map<std::string, TEntry>::iterator entry);
  void ForgetLeastRecentlyUsed();
};

}  // namespace zarn
