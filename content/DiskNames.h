// File names on disk. Inside the gateway every name is a Windows-1251 text;
// this platform stores file names as UTF-8. Every access of the content
// directories (stat, list, open, write, remove) goes through this file, which
// converts the names in one place.
//
// The content lookups compare names without regard to letter case (Latin and
// Cyrillic), as the web client expects: ResolvePath tries the exact name
// first and lists a directory only for a part of the path that misses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// The UTF-8 form of a Windows-1251 path.
std::string DiskName(std::string_view ansiPath);

// Which directory a path is, whatever the links leading to it.
struct TDirIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TDirIdentity&) const = default;
};

struct TDirEntry {
  std::string Name;  // Windows-1251
  bool IsDirectory = false;
  bool IsFile = false;  // a regular file (symbolic links are followed)
  TDirIdentity Identity;
};

// The identity of a directory; nothing when it is none.
std::optional<TDirIdentity> DirectoryIdentity(const std::string& ansiDir);

// The chain of directories a catalogue walk has entered, so that a link
// pointing back to one of them is not entered again (it would never end).
class TFolderChain {
 public:
  explicit TFolderChain(const std::string& ansiTop);
  // True when the entry is a directory not yet on the chain; then it is
  // pushed, and Leave() must follow.
  bool Enter(const TDirEntry& entry);
  void Leave() { Chain.pop_back(); }

 private:
  std::vector<TDirIdentity> Chain;
};

// The entries of a directory other than "." and "..", sorted by their bytes.
// Names that Windows-1251 cannot spell are left out (nothing could address
// them). A missing or unreadable directory gives an empty list.
std::vector<TDirEntry> ListDirectory(const std::string& ansiDir);

bool FileExists(const std::string& ansiPath);       // a regular file
bool DirectoryExists(const std::string& ansiPath);  // a directory

// The path as it is stored on disk, matching every part of `ansiPath`
// without regard to letter case; nothing when no such entry exists. An exact
// hit costs one stat; a part that misses costs a listing of its directory.
std::optional<std::string> ResolvePath(const std::string& ansiPath);
// Like ResolvePath, but only a regular file counts.
std::optional<std::string> ResolveFile(const std::string& ansiPath);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> ReadDiskFile(const std::string& ansiPath);
// The lines of a text file, split at CR, LF or CR LF (a final line break adds
// no empty line); the bytes of each line are kept. Raises EGateError when the
// file cannot be opened.
std::vector<std::string> LoadLines(const std::string& ansiPath);

// Creates one directory level; true when it exists after.
bool MakeDirectory(const std::string& ansiDir);
// Creates the directory and every missing parent. A part that exists in
// another letter case is used as it is stored; returns the directory's
// stored path, or nothing when a part cannot be created (or is a file).
std::optional<std::string> ResolveOrMakeDirectories(const std::string& ansiDir);
// Replaces the file whole: writes a temporary file beside it, flushes it to
// disk and renames it over the old one, so a failure never leaves a partly
// written file. False on any failure (the old file is then untouched).
bool WriteFileAtomically(const std::string& ansiPath, std::string_view bytes);
// Appends the bytes with one write() in append mode, creating the file when
// missing, so lines of concurrent writers never interleave. False when the
// file cannot be opened; errors of the write itself are not reported.
bool AppendToFile(const std::string& ansiPath, std::string_view bytes);
bool RemoveFile(const std::string& ansiPath);

// Writes stay inside the web client directory: reads follow links (an
// administrator places them on purpose), writes do not leave the root.
// True when the deepest part of `ansiPath` that exists, with every link
// resolved, is the root or lies below it (the root resolved too). Whatever
// is still to be created below that part is then inside as well.
bool StaysInsideRoot(const std::string& ansiPath, const std::string& ansiRoot);

// Appends like AppendToFile, but never through a symbolic link (the last
// part of the path must be no link) and never beyond `maxFileBytes`: false
// when the file cannot be opened or would grow past the limit.
enum class TAppendResult { Written, CannotOpen, FileFull };
TAppendResult AppendBounded(const std::string& ansiPath, std::string_view bytes, uint64_t maxFileBytes);

// The regular files directly in a directory and their total size.
struct TFolderUsage {
  std::size_t Files = 0;
  uint64_t Bytes = 0;
};
TFolderUsage FolderUsage(const std::string& ansiDir);

// Checks of names that come from requests and are joined to a content
// directory. A relative path may hold sub-folders separated by "/" and may be
// empty; it must not be absolute, hold ".." as a part, a backslash or NUL.
bool IsSafeRelativePath(std::string_view relativePath);
// A single file-name part: not empty, not "." or "..", no "/", "\" or NUL.
bool IsSafeName(std::string_view name);

}  // namespace zarn
