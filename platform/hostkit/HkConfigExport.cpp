// Export of the machine configuration: a POSIX ustar archive of the
// configuration directory (ZARN_CONF_DIR, default /etc/zarn) written under
// the given file name. The archive holds the directory itself, its regular
// files and sub-directories (sorted by name; symbolic links and special
// files are left out), each with its mode, owner ids and modification time,
// below one top folder named like the directory. The archive is written to
// a temporary file beside the target and renamed over it only when
// complete, so a failure leaves no file behind and a reader never sees a
// half-written archive. Failures return 0 with a Russian text in
// Windows-1251 naming what went wrong.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hostkit/HkInternal.h"
#include "support/CodePage.h"
#include "support/Posix.h"

namespace zarn {

namespace {

constexpr std::size_t kBlock = 512;
constexpr const char* kDefaultConfDir = "/etc/zarn";
constexpr uint64_t kMaxTarSize = 077777777777ULL;  // 11 octal digits

// A failure with its Russian text (Windows-1251).
struct TExportError {
  std::string Text;
};

std::string ErrnoText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "нет доступа"_w;
    case ENOENT:
      return "не существует"_w;
    case ENOSPC:
      return "нет места на диске"_w;
    case EROFS:
      return "файловая система только для чтения"_w;
    case ENOTDIR:
      return "не является каталогом"_w;
    case EISDIR:
      return "является каталогом"_w;
    case ENAMETOOLONG:
      return "слишком длинное имя"_w;
    default:
      return std::string("код ошибки "_w) + std::to_string(error);
  }
}

// File names are UTF-8 on this host; texts are Windows-1251.
std::string NameText(const std::string& utf8) { return Utf8ToAnsi(utf8); }

[[noreturn]] void Fail(const char* what, const std::string& name, int error) {
  std::string text = std::string(what) + " " + NameText(name);
  if (error != 0) text += " (" + ErrnoText(error) + ")";
  throw TExportError{text};
}

// Buffered writer of the archive file.
class TArchiveWriter {
 public:
  TArchiveWriter(int fd, std::string name) : Fd(fd), Name(std::move(name)) {}

  void Write(const char* data, std::size_t size) {
    Buffer.append(data, size);
    if (Buffer.size() >= 1 << 16) Flush();
  }

  void Flush() {
    if (!WriteAll(Fd, Buffer)) Fail("Ошибка записи файла"_w, Name, errno);
    Buffer.clear();
  }

 private:
  int Fd;
  std::string Name;
  std::string Buffer;
};

void PutOctal(char* field, std::size_t width, uint64_t value) {
  // width - 1 digits, zero-padded, then NUL.
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

void PutText(char* field, std::size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Splits an archive path into the ustar prefix (<= 155) and name (<= 100)
// at a '/'; false when the path does not fit.
bool SplitPath(const std::string& path, std::string& prefix, std::string& name) {
  if (path.size() <= 100) {
    prefix.clear();
    name = path;
    return true;
  }
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash <= 155 && path.size() - slash - 1 <= 100 && path.size() - slash - 1 > 0) {
      prefix = path.substr(0, slash);
      name = path.substr(slash + 1);
      return true;
    }
  }
  return false;
}

void WriteHeader(TArchiveWriter& out, const std::string& path, const struct stat& info, char type,
                 uint64_t size) {
  std::string prefix, name;
  if (!SplitPath(path, prefix, name)) Fail("Слишком длинное имя в каталоге конфигурации:"_w, path, 0);
  char header[kBlock] = {};
  PutText(header + 0, 100, name);
  PutOctal(header + 100, 8, info.st_mode & 07777);
  PutOctal(header + 108, 8, info.st_uid & 07777777);
  PutOctal(header + 116, 8, info.st_gid & 07777777);
  PutOctal(header + 124, 12, size);
  PutOctal(header + 136, 12, static_cast<uint64_t>(std::max<time_t>(info.st_mtime, 0)) & kMaxTarSize);
  header[156] = type;
  std::memcpy(header + 257, "ustar", 6);  // magic with its NUL
  std::memcpy(header + 263, "00", 2);     // version
  PutOctal(header + 329, 8, 0);           // device major / minor
  PutOctal(header + 337, 8, 0);
  PutText(header + 345, 155, prefix);
  // Checksum: sum of all bytes with the checksum field read as blanks.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header + 148, 8, "%06o", sum);  // six digits, NUL, blank
  header[155] = ' ';
  out.Write(header, kBlock);
}

void WriteFile(TArchiveWriter& out, const std::string& diskPath, const std::string& archivePath,
               const struct stat& info) {
  if (static_cast<uint64_t>(info.st_size) > kMaxTarSize)
    Fail("Файл конфигурации слишком велик:"_w, diskPath, 0);
  TFd file(open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.Valid()) Fail("Не удалось прочитать файл конфигурации"_w, diskPath, errno);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  WriteHeader(out, archivePath, info, '0', size);
  // Exactly the size announced in the header: a file that shrinks while it
  // is read is padded with zeros, one that grows is cut.
  uint64_t done = 0;
  char buffer[1 << 15];
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, size - done));
    const ssize_t got = ReadSome(file.Get(), buffer, want);
    if (got < 0) Fail("Не удалось прочитать файл конфигурации"_w, diskPath, errno);
    if (got == 0) break;
    out.Write(buffer, static_cast<std::size_t>(got));
    done += static_cast<uint64_t>(got);
  }
  file.Reset();
  const std::string zeros(kBlock, '\0');
  for (; done < size; done += std::min<uint64_t>(kBlock, size - done))
    out.Write(zeros.data(), static_cast<std::size_t>(std::min<uint64_t>(kBlock, size - done)));
  const std::size_t tail = static_cast<std::size_t>(size % kBlock);
  if (tail != 0) out.Write(zeros.data(), kBlock - tail);
}

struct TSkip {
  dev_t Device;
  ino_t Inode;
};

void WriteDirectory(TArchiveWriter& out, const std::string& diskPath, const std::string& archivePath,
                    const TSkip& skip) {
  DIR* directory = opendir(diskPath.c_str());
  if (directory == nullptr) Fail("Нет доступа к каталогу конфигурации"_w, diskPath, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int readError = errno;
  closedir(directory);
  if (readError != 0) Fail("Нет доступа к каталогу конфигурации"_w, diskPath, readError);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string childDisk = diskPath + "/" + name;
    const std::string childArchive = archivePath + "/" + name;
    struct stat info {};
    if (lstat(childDisk.c_str(), &info) != 0) Fail("Нет доступа к файлу конфигурации"_w, childDisk, errno);
    if (info.st_dev == skip.Device && info.st_ino == skip.Inode) continue;  // the archive being written
    if (S_ISDIR(info.st_mode)) {
      WriteHeader(out, childArchive + "/", info, '5', 0);
      WriteDirectory(out, childDisk, childArchive, skip);
    } else if (S_ISREG(info.st_mode)) {
      WriteFile(out, childDisk, childArchive, info);
    }
  }
}

std::string ConfigurationDirectory() {
  const char* dir = std::getenv("ZARN_CONF_DIR");
  std::string path = dir != nullptr && dir[0] != '\0' ? dir : kDefaultConfDir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") base = "conf";
  return base;
}

void CopyError(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

void Export(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') throw TExportError{"Не задано имя файла экспорта"_w};
  const std::string confDir = ConfigurationDirectory();
  struct stat dirInfo {};
  if (stat(confDir.c_str(), &dirInfo) != 0) {
    if (errno == ENOENT) Fail("Каталог конфигурации не найден:"_w, confDir, 0);
    Fail("Нет доступа к каталогу конфигурации"_w, confDir, errno);
  }
  if (!S_ISDIR(dirInfo.st_mode)) Fail("Путь конфигурации не является каталогом:"_w, confDir, 0);

  const std::string target = fileName;
  std::string temporary = target + ".XXXXXX";
  TFd archive(mkstemp(temporary.data()));
  if (!archive.Valid()) Fail("Не удалось создать файл"_w, target, errno);
  const int fd = archive.Get();
  fchmod(fd, 0644);
  try {
    struct stat own {};
    fstat(fd, &own);
    TArchiveWriter out(fd, target);
    const std::string top = BaseName(confDir);
    WriteHeader(out, top + "/", dirInfo, '5', 0);
    WriteDirectory(out, confDir, top, TSkip{own.st_dev, own.st_ino});
    const std::string end(2 * kBlock, '\0');
    out.Write(end.data(), end.size());
    out.Flush();
    if (!archive.Close()) Fail("Ошибка записи файла"_w, target, errno);
  } catch (...) {
    archive.Reset();
    unlink(temporary.c_str());
    throw;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail("Не удалось создать файл"_w, target, error);
  }
}

}  // namespace

int hktSaveMachineConfig(int32_t mode, const char* serverName, const char* fileName, char* errorText,
                         int32_t errorTextSize) {
  (void)serverName;  // the configuration of this host is exported whatever the server
  if (mode != 1) {
    CopyError(std::string("Неизвестный режим экспорта конфигурации: "_w) + std::to_string(mode), errorText,
              errorTextSize);
    return 0;
  }
  try {
    Export(fileName);
  } catch (const TExportError& error) {
    CopyError(error.Text, errorText, errorTextSize);
    return 0;
  } catch (const std::exception&) {
    CopyError("Недостаточно памяти для экспорта конфигурации"_w, errorText, errorTextSize);
    return 0;
  }
  if (errorText != nullptr && errorTextSize > 0) errorText[0] = '\0';
  return 1;
}

}  // namespace zarn
