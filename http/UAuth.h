// User authorization: the users of auth.txt (name|rights|salt|digest, one a
// line, single-byte Windows-1251 text), the salted password digest, and the
// check of a request's Basic credentials. The digest itself lives in
// support/PasswordDigests.h, shared with the zarn-passwd tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/PasswordDigests.h"  // UserDigest

namespace zarn {

inline constexpr std::size_t kMaxUsers = 64;
inline constexpr std::size_t kSaltLength = 14;    // characters of the salt kept
inline constexpr std::size_t kDigestLength = 64;  // characters of the digest kept
inline constexpr const char* kAuthFileName = "auth.txt";
// Longer passwords are refused without being hashed.
inline constexpr std::size_t kMaxPasswordBytes = 256;

// Rights bits.
inline constexpr uint16_t kRightClientFiles = 0x01;
inline constexpr uint16_t kRightCommands = 0x02;
inline constexpr uint16_t kRightAdministration = 0x10;
inline constexpr uint16_t kAllRights = 0xFFFF;  // authorization off

struct TUserEntry {
  std::string Name;         // lower-cased (A-Z only)
  std::string WrittenName;  // as written in the file
  uint16_t Rights = 0;      // as written; only the low 8 bits count
  std::string Salt;         // at most kSaltLength characters
  std::string Digest;       // at most kDigestLength characters
};

// One line of auth.txt (without its line end). A field starts at its first
// character, which is always taken (even a '|'), and ends before the next
// '|'; name, rights and salt must each be followed by a '|', the digest is
// the rest of the line and may not be empty. Rights: an optional sign and
// decimal digits (no hexadecimal), within 32 bits, kept as 16 bits. nullopt
// for a line that does not parse.
std::optional<TUserEntry> ParseUserLine(std::string_view line);
// The line of auth.txt for an entry (the inverse of ParseUserLine).
std::string FormatUserLine(const TUserEntry& entry);

// Basic credentials arrive as the browser encodes them, which is UTF-8; the
// table is Windows-1251. A text that is valid UTF-8 is converted, any other
// text is taken as Windows-1251 already.
std::string CredentialToAnsi(std::string_view text);

// The outcome of checking a request's credentials.
struct TAuthorization {
  bool Matched = false;  // name and password match an entry
  uint8_t Rights = 0;    // 0: refused (wrong credentials, or a user without rights)
  std::string UserName;  // as the client sent it; empty when refused
};

class TUserTable {
 public:
  // Reads the file and writes the console lines of loading. A missing file
  // leaves the table empty (authorization off). A file that exists but
  // cannot be read, or admits no valid user (empty, or every line refused),
  // raises EGateError naming the file: the gateway must not run open to
  // everyone because of a mistake in it.
  void LoadUsers(const std::string& fileName = kAuthFileName);
  // Parses the lines of a file already read (used by LoadUsers and tests).
  void LoadUserLines(const std::vector<std::string>& lines);

  bool Enabled() const { return !Users.empty(); }
  const std::vector<TUserEntry>& Entries() const { return Users; }

  // Every entry whose name equals the lower-cased user name and whose digest
  // equals UserDigest(password, salt) matches; the last match gives the
  // rights (low 8 bits) and the user name.
  TAuthorization AuthorizeUser(std::string_view userName, std::string_view password) const;

 private:
  std::vector<TUserEntry> Users;
};

}  // namespace zarn
