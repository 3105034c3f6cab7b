// File names on disk: Windows-1251 names inside, UTF-8 names on this
// platform; case-insensitive resolution of content paths; whole-file writes
// and appends that never leave partial data.
#include "content/DiskNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/Posix.h"
#include "support/TextParts.h"

namespace zarn {

namespace {

// Converts the Windows-1251 path to its UTF-8 disk form before calling stat. stat follows links,
// so a dangling link counts as missing.
bool StatPath(const std::string& ansiPath, struct stat& info) {
  return ::stat(DiskName(ansiPath).c_str(), &info) == 0;
}

// Joins a directory and one name part with exactly one "/" between them.
std::string JoinPart(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir.back() == '/') return dir + part;
  return dir + "/" + part;
}

// Empty parts are dropped, so "a//b/" gives {"a","b"} and "/x" gives {"x"}; the caller keeps track
// of the leading slash. Looping while start <= size still takes a last part that has no slash
// after it.
std::vector<std::string> SplitParts(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The name part of a path, for messages.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Walks the parts of a path, taking each as stored on disk (an exact hit
// first, then a match without regard to letter case in its directory); with
// `createMissing` a part that does not exist is created as a directory.
std::optional<std::string> WalkPath(const std::string& ansiPath, bool createMissing) {
  // An embedded NUL would end the C string early, so such a path resolves to nothing, like an
  // empty one.
  if (ansiPath.empty() || ansiPath.find('\0') != std::string::npos) return std::nullopt;
  // A relative walk starts from the empty string. JoinPart then yields the bare part, and
  // ListDirectory reads the empty string as ".".
  std::string current = ansiPath.front() == '/' ? "/" : "";
  struct stat info {};
  for (const std::string& part : SplitParts(ansiPath)) {
    std::string candidate = JoinPart(current, part);
    // "." and ".." are taken as written without a lookup. A part whose exact spelling exists costs
    // only this stat.
    if (part == "." || part == ".." || StatPath(candidate, info)) {
      current = candidate;
      continue;
    }
    // On a miss the directory reached so far is listed, and the first entry whose lowered name
    // matches wins. The list is sorted by bytes, so for the part "ABC" with both "Abc" and "abc"
    // on disk, "Abc" is taken.
    std::string wanted = AnsiLowerText(part);
    bool found = false;
    for (const TDirEntry& entry : ListDirectory(current)) {
      if (AnsiLowerText(entry.Name) != wanted) continue;
      current = JoinPart(current, entry.Name);
      found = true;
      break;
    }
    if (found) continue;
    // Without createMissing, or when no directory can be made there, the whole path resolves to
    // nothing. Parts below a newly created directory miss again and are created in turn.
    if (!createMissing || !MakeDirectory(candidate)) return std::nullopt;
    current = candidate;
  }
  return current;
}

// Shared by all threads; fetch_add gives each temporary file its own number within the process,
// and the pid separates processes.
std::atomic<unsigned> TempCounter{0};

}  // namespace

std::string DiskName(std::string_view ansiPath) { return AnsiToUtf8(ansiPath); }

std::vector<TDirEntry> ListDirectory(const std::string& ansiDir) {
  std::vector<TDirEntry> entries;
  std::string diskDir = DiskName(ansiDir.empty() ? std::string(".") : ansiDir);
  DIR* dir = ::opendir(diskDir.c_str());
  if (!dir) return entries;
  while (dirent* item = ::readdir(dir)) {
    std::string diskName = item->d_name;
    if (diskName == "." || diskName == "..") continue;
    // A disk name that does not come back byte for byte after the round trip is skipped. Every
    // listed name therefore maps back to its disk name through DiskName.
    std::string ansiName = Utf8ToAnsi(diskName);
    if (AnsiToUtf8(ansiName) != diskName) continue;  // not spelled in Windows-1251
    struct stat info {};
    if (::fstatat(::dirfd(dir), item->d_name, &info, 0) != 0) continue;  // a dangling link
    TDirEntry entry;
    entry.Name = ansiName;
    // Flags 0 above follow links, so a link to a directory reports IsDirectory and carries the
    // target's device and inode, which TFolderChain compares.
    entry.IsDirectory = S_ISDIR(info.st_mode);
    entry.IsFile = S_ISREG(info.st_mode);
    entry.Identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    entries.push_back(entry);
  }
  ::closedir(dir);
  // A byte order makes repeated listings identical and puts upper-case Latin names before
  // lower-case ones.
  std::sort(entries.begin(), entries.end(),
            [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
  return entries;
}

std::optional<TDirIdentity> DirectoryIdentity(const std::string& ansiDir) {
  struct stat info {};
  if (!StatPath(ansiDir, info) || !S_ISDIR(info.st_mode)) return std::nullopt;
  return TDirIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

TFolderChain::TFolderChain(const std::string& ansiTop) {
  // When the top is no directory the chain starts empty, and only the folders entered are compared
  // with each other.
  if (std::optional<TDirIdentity> top = DirectoryIdentity(ansiTop)) Chain.push_back(*top);
}

// A folder reached twice through sibling paths is allowed, because Leave pops it between them.
// Only the folders on the current path are refused.
bool TFolderChain::Enter(const TDirEntry& entry) {
  if (!entry.IsDirectory) return false;
  for (const TDirIdentity& above : Chain)
    if (above == entry.Identity) return false;
  Chain.push_back(entry.Identity);
  return true;
}

bool FileExists(const std::string& ansiPath) {
  struct stat info {};
  return StatPath(ansiPath, info) && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& ansiPath) {
  struct stat info {};
  return StatPath(ansiPath, info) && S_ISDIR(info.st_mode);
}

std::optional<std::string> ResolvePath(const std::string& ansiPath) {
  struct stat info {};
  // One stat for the exact spelling; only a miss makes WalkPath list directories part by part. The
  // empty and NUL checks keep the stat off a truncated name.
  if (!ansiPath.empty() && ansiPath.find('\0') == std::string::npos && StatPath(ansiPath, info)) return ansiPath;
  return WalkPath(ansiPath, false);
}

std::optional<std::string> ResolveFile(const std::string& ansiPath) {
  std::optional<std::string> stored = ResolvePath(ansiPath);
  // A path that resolves to a directory or another non-regular entry gives nothing.
  if (stored && !FileExists(*stored)) return std::nullopt;
  return stored;
}

std::optional<std::string> ReadDiskFile(const std::string& ansiPath) {
  return ReadWholeFile(DiskName(ansiPath));
}

std::vector<std::string> LoadLines(const std::string& ansiPath) {
  std::optional<std::string> text = ReadDiskFile(ansiPath);
  // The message names only the base name, not the directories.
  if (!text) RaiseError(std::string("Невозможно открыть файл \""_w) + BaseName(ansiPath) + "\"");
  return SplitLinesAtAnyBreak(*text);
}

bool MakeDirectory(const std::string& ansiDir) {
  // mkdir fails when the directory is already there, and that counts as success; a file at that
  // name gives false.
  if (::mkdir(DiskName(ansiDir).c_str(), 0777) == 0) return true;
  return DirectoryExists(ansiDir);
}

std::optional<std::string> ResolveOrMakeDirectories(const std::string& ansiDir) {
  std::optional<std::string> stored = WalkPath(ansiDir, true);
  // WalkPath can end on an existing part that is a file.
  if (stored && !DirectoryExists(*stored)) return std::nullopt;
  return stored;
}

bool WriteFileAtomically(const std::string& ansiPath, std::string_view bytes) {
  std::string target = DiskName(ansiPath);
  std::size_t slash = target.find_last_of('/');
  // dir keeps its trailing slash: "a/b.txt" gives dir "a/" and name "b.txt", so the temporary file
  // is "a/.b.txt.tmp-<pid>-<n>". A bare name puts the temporary file in the current directory and
  // syncs ".".
  std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A hidden name that no catalogue lists (they list *.txt and *.json only).
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + name + ".tmp-" +
                     std::to_string(::getpid()) + "-" + std::to_string(TempCounter.fetch_add(1));
  // O_EXCL refuses a name that already exists instead of writing into that file.
  TFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file.Valid()) return false;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) ::fchmod(file.Get(), old.st_mode & 07777);  // the replaced file's mode
  // The content reaches the disk before the rename makes it the file.
  bool ok = WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
  // Close always runs, so the descriptor is released after a failed write; its result counts too.
  ok = file.Close() && ok;
  // The temporary file sits in the target's directory, so rename replaces the target in one step:
  // readers see the old file or the new one.
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  TFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that cannot be opened or synced does not fail the call, since the file is already
  // replaced.
  if (directory.Valid()) ::fsync(directory.Get());
  return true;
}

bool AppendToFile(const std::string& ansiPath, std::string_view bytes) {
  // O_APPEND puts each write at the current end, even while other writers append.
  TFd file(::open(DiskName(ansiPath).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!file.Valid()) return false;
  WriteAll(file.Get(), bytes);  // one write() for a line
  return true;
}

// unlink removes the entry itself, so a link is removed as a link.
bool RemoveFile(const std::string& ansiPath) { return ::unlink(DiskName(ansiPath).c_str()) == 0; }

namespace {

std::optional<std::string> RealDiskPath(const std::string& diskPath) {
  char resolved[PATH_MAX];
  // realpath resolves links, "." and "..", and fails unless the path exists.
  if (!::realpath(diskPath.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

bool IsSameOrBelow(const std::string& path, const std::string& root) {
  if (path == root) return true;
  // The added "/" keeps root "/srv/web" from counting "/srv/webx" as below it.
  std::string prefix = root.back() == '/' ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool StaysInsideRoot(const std::string& ansiPath, const std::string& ansiRoot) {
  std::optional<std::string> root = RealDiskPath(DiskName(ansiRoot));
  if (!root) return false;
  // The deepest existing part, found as the writes will find it (without
  // regard to letter case).
  std::string part = ansiPath;
  // Shortens the path one part at a time until a prefix resolves. For "root/a/b/c" where only
  // "root/a" exists, it tries "root/a/b/c", then "root/a/b", then "root/a".
  for (;;) {
    if (std::optional<std::string> stored = ResolvePath(part)) {
      std::optional<std::string> real = RealDiskPath(DiskName(*stored));
      return real && IsSameOrBelow(*real, *root);
    }
    std::size_t slash = part.find_last_of('/');
    // With no part left (a bare name, or only the leading "/"), nothing existing was found and the
    // path is refused.
    if (slash == std::string::npos || slash == 0) return false;
    part.resize(slash);
  }
}

TAppendResult AppendBounded(const std::string& ansiPath, std::string_view bytes, uint64_t maxFileBytes) {
  // O_NOFOLLOW makes open fail when the last part is a symbolic link.
  TFd file(::open(DiskName(ansiPath).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.Valid()) return TAppendResult::CannotOpen;
  struct stat info {};
  // fstat checks the file actually opened, not whatever the name points to later.
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return TAppendResult::CannotOpen;
  // The limit applies to the size after the append: a 100-byte file with maxFileBytes 110 takes a
  // 10-byte line but refuses an 11-byte one.
  if (static_cast<uint64_t>(info.st_size) + bytes.size() > maxFileBytes) return TAppendResult::FileFull;
  WriteAll(file.Get(), bytes);  // one write() for a line
  return TAppendResult::Written;
}

TFolderUsage FolderUsage(const std::string& ansiDir) {
  TFolderUsage usage;
  DIR* dir = ::opendir(DiskName(ansiDir).c_str());
  if (!dir) return usage;
  while (dirent* item = ::readdir(dir)) {
    struct stat info {};
    // Links are not followed, so links, sub-directories, "." and ".." are left out; only regular
    // files directly inside are counted.
    if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    ++usage.Files;
    usage.Bytes += static_cast<uint64_t>(info.st_size);
  }
  ::closedir(dir);
  return usage;
}

bool IsSafeRelativePath(std::string_view relativePath) {
  if (relativePath.find('\0') != std::string_view::npos) return false;
  if (relativePath.find('\\') != std::string_view::npos) return false;
  // An empty path passes: it stands for the content directory itself.
  if (!relativePath.empty() && relativePath.front() == '/') return false;
  return !HasDotDotPart(relativePath);
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 puts the NUL in the set; the literal alone would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace zarn
