// zarn-passwd: the operator's tool for auth.txt (add a user, change a
// password, remove, list) and for command passwords (hash and timestamp for
// a command key), for scripts and tests.
//
// auth.txt is single-byte Windows-1251 text; names and passwords typed on
// the terminal (UTF-8) are converted before they are stored or digested.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CodePage.h"
#include "support/PasswordDigests.h"
#include "support/Posix.h"

namespace {

// Backs the operator's command-line tool for the users file. `main` reads the file into
// `TUserLine` records through `ReadUsers` and `ParseLine`, changes that list in memory for `add`,
// `passwd` or `remove`, and hands it to `WriteUsers`, which rewrites the whole file through a
// temporary file and a rename. `SetPassword` draws a new salt and a new digest each time a
// password is set. `command-password` is handled before the file is read, so it works without any
// users file.
const char kHelp[] = R"(NAME
    zarn-passwd - manage the users of auth.txt and make command passwords

SYNOPSIS
    zarn-passwd [-f FILE] add NAME RIGHTS [PASSWORD]
    zarn-passwd [-f FILE] passwd NAME [PASSWORD]
    zarn-passwd [-f FILE] remove NAME
    zarn-passwd [-f FILE] list
    zarn-passwd command-password KEY [TIMESTAMP_MS]
    zarn-passwd --help

DESCRIPTION
    The gateway reads auth.txt from its working directory once at start; when
    the file holds at least one valid user, every request needs HTTP Basic
    credentials of one of them. Each line is NAME|RIGHTS|SALT|DIGEST, where
    DIGEST is the lower-case hexadecimal SHA-256 of the password, the salt and
    a fixed seal. Restart the gateway after a change. The file is written with
    mode 0600 (it holds the digests). A file that exists but admits nobody
    stops the gateway at start; remove it to run without authorization.

    add        adds a user. RIGHTS is the sum of the bits:
                 1   the web client's files
                 2   commands (switching, setting, acknowledging, telecontrol)
                 16  administration (/admin/, WMI, configuration, saving and
                     deleting switching forms)
               for example 3 for an operator, 19 for an administrator; other
               bits are refused. Passwords may not be empty.
               A new salt of 14 characters is drawn from /dev/urandom.
    passwd     sets a new password (and a new salt) for a user.
    remove     removes every line of the user.
    list       lists the users with their rights.
    command-password
               prints the command password of a command for the gateway's
               /commandkey=KEY: the "hash" and "timestamp" members to put into
               the command query (TIMESTAMP_MS defaults to now, in milliseconds
               since 1970-01-01 UTC). A password is accepted once, within two
               minutes of the gateway's clock.

    When PASSWORD is not given, it is read from the terminal without echo (or
    as one line from standard input when that is not a terminal).

OPTIONS
    -f FILE    the users file (default: auth.txt in the current directory)

EXIT STATUS
    0 on success, 1 on a usage error, 2 when the file cannot be read or written.
)";

struct TUserLine {
  std::string Name, Rights, Salt, Digest;  // Windows-1251
  // Lines with fewer than three '|' separators stay invalid and are written back unchanged from
  // this field, so a rewrite never drops them.
  std::string Raw;                         // the line as read (kept for lines we cannot parse)
  bool Valid = false;
};

int Usage() {
  std::fprintf(stderr, "usage: zarn-passwd [-f FILE] add|passwd|remove|list ... (see --help)\n");
  return 1;
}

TUserLine ParseLine(const std::string& line) {
  TUserLine user;
  user.Raw = line;
  // Name, rights and salt each end at the next '|' (their first character is
  // always taken); the digest is the rest of the line.
  std::string fields[3];
  size_t pos = 0;
  for (std::string& field : fields) {
    // Returning here leaves `Valid` false. For example, "bob|3" has only one separator and fails
    // on the third field.
    if (pos >= line.size()) return user;
    // The search starts one past `pos`, so a '|' right at the field start becomes part of the
    // field: "|3|s|d" gives the name "|3".
    size_t bar = line.find('|', pos + 1);
    if (bar == std::string::npos) return user;
    field = line.substr(pos, bar - pos);
    pos = bar + 1;
  }
  user.Name = fields[0];
  user.Rights = fields[1];
  user.Salt = fields[2];
  // Example: "ann|19|Xy7|ab12" gives "ann", "19", "Xy7" and "ab12". "ann|19|Xy7|" is valid with an
  // empty digest.
  user.Digest = line.substr(pos);
  user.Valid = true;
  return user;
}

bool ReadUsers(const std::string& path, std::vector<TUserLine>& users) {
  std::ifstream in(path, std::ios::binary);
  // A file that does not exist counts as an empty user list, so `add` can create it. Any other
  // open failure returns false with errno kept for the caller's message.
  if (!in) return errno == ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    // Lines end in CRLF because `WriteUsers` writes them that way. Dropping the '\r' keeps it out
    // of the digest field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped here, so they are gone after the next write.
    if (line.empty()) continue;
    users.push_back(ParseLine(line));
  }
  return true;
}

// Writes the whole file beside the old one and renames it over it, so that a
// failure never leaves a half-written users file. The file holds password
// digests: only its owner may read it (mode 0600).
bool WriteUsers(const std::string& path, const std::vector<TUserLine>& users) {
  std::string text;
  for (const TUserLine& u : users) {
    if (u.Valid)
      text += u.Name + '|' + u.Rights + '|' + u.Salt + '|' + u.Digest + "\r\n";
    else
      text += u.Raw + "\r\n";
  }
  std::string temp = path + ".tmp";
  // O_TRUNC overwrites a `.tmp` file left over from an earlier run.
  zarn::TFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.Valid()) return false;
  // The mode given to open applies only when the file is created and is reduced by the umask, so
  // `fchmod` forces 0600 either way. `fsync` puts the data on disk before the rename makes it the
  // users file.
  bool ok = fchmod(file.Get(), 0600) == 0 && zarn::WriteAll(file.Get(), text) && fsync(file.Get()) == 0;
  if (!file.Close()) ok = false;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // errno is saved across `unlink` so that `main` reports the write or rename error, not one
    // from the cleanup.
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

std::string NewSalt() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[14] = {};
  zarn::TFd source(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  // A short read counts as a failure. Exit status 2 matches the help text for file errors.
  if (!source.Valid() || zarn::ReadSome(source.Get(), random, sizeof random) != static_cast<ssize_t>(sizeof random)) {
    std::fprintf(stderr, "zarn-passwd: cannot read /dev/urandom\n");
    std::exit(2);
  }
  std::string salt;
  // `sizeof kAlphabet - 1` leaves out the terminating NUL, giving 62 characters. A random byte of
  // 200 gives 200 % 62 = 14, which is 'O'.
  for (unsigned char r : random) salt += kAlphabet[r % (sizeof kAlphabet - 1)];
  return salt;
}

std::string ReadPassword() {
  std::string password;
  // Piped input is read as one line with no prompt, which lets scripts and tests supply the
  // password.
  if (!isatty(STDIN_FILENO)) {
    std::getline(std::cin, password);
    return password;
  }
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // The prompt goes to stderr so that stdout carries only the result lines.
  std::fprintf(stderr, "Password: ");
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::getline(std::cin, password);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // With echo off the typed Enter is not shown, so the newline is printed here.
  std::fprintf(stderr, "\n");
  return password;
}

// The rights bits the gateway knows; any other bit is a typing mistake.
constexpr long kDefinedRights = 0x01 | 0x02 | 0x10;

// A decimal number made only of the defined bits (1, 2, 16 and their sums).
bool IsRightsText(const std::string& text) {
  // Allowing at most three digits keeps `strtol` far from overflow.
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  // For example, 19 (0x13) passes. 4 and "007" (7 has bit 4) fail. 0 passes because it has no bits
  // set.
  return (value & ~kDefinedRights) == 0;
}

bool SameName(const TUserLine& user, const std::string& ansiName) {
  // Invalid lines never match. Both sides are lowercased with `AsciiLowerText`, so names differing
  // only in case count as the same user.
  return user.Valid && zarn::AsciiLowerText(user.Name) == zarn::AsciiLowerText(ansiName);
}

// An empty password would let anyone in who knows the name.
bool RefuseEmpty(const std::string& password) {
  // Returns true when it refuses, so callers write `if (RefuseEmpty(...)) return 1`.
  if (!password.empty()) return false;
  std::fprintf(stderr, "zarn-passwd: the password must not be empty\n");
  return true;
}

void SetPassword(TUserLine& user, const std::string& utf8Password) {
  // A fresh salt is drawn on every password change, so the same password gives a different digest
  // each time.
  user.Salt = NewSalt();
  user.Digest = zarn::UserDigest(zarn::Utf8ToAnsi(utf8Password), user.Salt);
}

int CommandPassword(int argc, char** argv) {
  // `argc` and `argv` here are what follows "command-password": a key and an optional timestamp.
  if (argc < 1 || argc > 2) return Usage();
  char* end = nullptr;
  long key = std::strtol(argv[0], &end, 10);
  // An empty argument or any trailing character, such as "12x", is a usage error.
  if (*argv[0] == '\0' || *end != '\0') return Usage();
  long long timestamp = 0;
  if (argc == 2) {
    timestamp = std::strtoll(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0') return Usage();
  } else {
    timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  }
  std::printf("{\"hash\":\"%s\",\"timestamp\":%lld}\n",
              zarn::CommandPasswordDigest(static_cast<int32_t>(key), timestamp).c_str(), timestamp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = "auth.txt";
  int i = 1;
  // Help is recognised only as the first argument.
  if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // `-f` counts only before the command.
  if (i + 1 < argc && std::strcmp(argv[i], "-f") == 0) {
    path = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return Usage();
  std::string command = argv[i++];
  if (command == "command-password") return CommandPassword(argc - i, argv + i);

  std::vector<TUserLine> users;
  if (!ReadUsers(path, users)) {
    std::fprintf(stderr, "zarn-passwd: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }

  if (command == "list") {
    // `list` takes no further arguments.
    if (argc != i) return Usage();
    for (const TUserLine& u : users) {
      if (u.Valid)
        std::printf("%s\t%s\n", zarn::AnsiToUtf8(u.Name).c_str(), u.Rights.c_str());
      else
        std::printf("(invalid line) %s\n", zarn::AnsiToUtf8(u.Raw).c_str());
    }
    return 0;
  }

  if (i >= argc) return Usage();
  std::string name = zarn::Utf8ToAnsi(argv[i++]);
  // A '|' would split the name across fields once the line is written.
  if (name.empty() || name.find('|') != std::string::npos) {
    std::fprintf(stderr, "zarn-passwd: a user name must not be empty or contain '|'\n");
    return 1;
  }

  std::string done;  // what was changed, for the closing line
  if (command == "add") {
    // After the name, `add` takes the rights and an optional password: one or two arguments.
    if (i >= argc || argc - i > 2) return Usage();
    std::string rights = argv[i++];
    if (!IsRightsText(rights)) {
      std::fprintf(stderr, "zarn-passwd: rights must be a decimal sum of the bits 1, 2 and 16 (0 to 19)\n");
      return 1;
    }
    for (const TUserLine& u : users)
      if (SameName(u, name)) {
        // `argv[i - 2]` is the name as typed, not the converted form.
        std::fprintf(stderr, "zarn-passwd: user %s exists; use passwd or remove\n", argv[i - 2]);
        return 1;
      }
    std::string password = i < argc ? std::string(argv[i]) : ReadPassword();
    if (RefuseEmpty(password)) return 1;
    TUserLine user;
    user.Valid = true;
    // The name is stored lowercased, so `list` shows the lowercased form.
    user.Name = zarn::AsciiLowerText(name);
    // Parsing and reprinting the rights normalises them, so "019" is stored as "19".
    user.Rights = std::to_string(std::strtol(rights.c_str(), nullptr, 10));
    SetPassword(user, password);
    users.push_back(user);
    done = "added user " + zarn::AnsiToUtf8(user.Name) + " with rights " + user.Rights + " to ";
  } else if (command == "passwd") {
    if (argc - i > 1) return Usage();
    std::string password = i < argc ? std::string(argv[i]) : ReadPassword();
    if (RefuseEmpty(password)) return 1;
    bool found = false;
    // Every line matching the name gets the new password, not only the first one.
    for (TUserLine& u : users)
      if (SameName(u, name)) {
        SetPassword(u, password);
        found = true;
      }
    if (!found) {
      std::fprintf(stderr, "zarn-passwd: no user %s\n", argv[i - 1]);
      return 1;
    }
    done = "set a new password for " + std::string(argv[i - 1]) + " in ";
  } else if (command == "remove") {
    if (argc != i) return Usage();
    size_t before = users.size();
    // This removes all matching lines. A size that did not change means no user was found.
    std::erase_if(users, [&](const TUserLine& u) { return SameName(u, name); });
    if (users.size() == before) {
      std::fprintf(stderr, "zarn-passwd: no user %s\n", argv[i - 1]);
      return 1;
    }
    done = "removed user " + std::string(argv[i - 1]) + " from ";
  } else {
    return Usage();
  }

  // The file is rewritten only after a successful change, so every error return before this point
  // leaves the file untouched.
  if (!WriteUsers(path, users)) {
    std::fprintf(stderr, "zarn-passwd: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  std::printf("zarn-passwd: %s%s (mode 0600); restart the gateway to apply it\n", done.c_str(), path.c_str());
  return 0;
}
