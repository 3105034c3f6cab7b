// The user table of auth.txt and the check of Basic
// credentials.
#include "http/UAuth.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "link/Log.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/Posix.h"
#include "support/TextParts.h"

namespace zarn {

namespace {

// A field that starts at `start`: its first character is always taken, then
// everything up to the next '|'. Sets `next` to the position of that '|'
// (npos when the line ends first). nullopt when the line ends before the
// field starts.
std::optional<std::string_view> TakeField(std::string_view line, std::size_t start, std::size_t& next) {
  if (start >= line.size()) return std::nullopt;
  next = line.find('|', start + 1);
  std::size_t end = next == std::string_view::npos ? line.size() : next;
  return line.substr(start, end - start);
}

std::optional<int32_t> ParseRights(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

std::optional<TUserEntry> ParseUserLine(std::string_view line) {
  std::size_t next = 0;
  std::optional<std::string_view> name = TakeField(line, 0, next);
  if (!name || next == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> rightsText = TakeField(line, next + 1, next);
  if (!rightsText || next == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> salt = TakeField(line, next + 1, next);
  if (!salt || next == std::string_view::npos) return std::nullopt;
  std::string_view digest = line.substr(next + 1);
  if (digest.empty()) return std::nullopt;

  std::optional<int32_t> rights = ParseRights(*rightsText);
  if (!rights) return std::nullopt;

  TUserEntry entry;
  entry.WrittenName = std::string(*name);
  entry.Name = AsciiLowerText(*name);
  entry.Rights = static_cast<uint16_t>(static_cast<uint32_t>(*rights) & 0xFFFF);
  entry.Salt = std::string(salt->substr(0, kSaltLength));
  entry.Digest = std::string(digest.substr(0, kDigestLength));
  return entry;
}

std::string FormatUserLine(const TUserEntry& entry) {
  return entry.WrittenName + "|" + std::to_string(entry.Rights) + "|" + entry.Salt + "|" + entry.Digest;
}

std::string CredentialToAnsi(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii || !IsValidUtf8(text)) return std::string(text);
  return Utf8ToAnsi(text);
}

void TUserTable::LoadUsers(const std::string& fileName) {
  Users.clear();
  std::optional<std::string> text = ReadWholeFile(fileName);
  if (!text && errno == ENOENT) {
    LogMessage("Файл \"auth.txt\" не найден, все запросы доступны без авторизации"_w);
    return;
  }
  if (!text) {
    std::string message = "Не удалось прочитать файл auth.txt: "_w;
    message += std::strerror(errno);
    LogError("%s", {message});
    RaiseError(message);
  }
  LoadUserLines(SplitLinesAtLf(*text));
  // A file that is there but admits nobody is a mistake, not a wish to run
  // open: the gateway does not start (removing the file turns authorization
  // off).
  if (Users.empty()) {
    std::string message = "Файл "_w + fileName +
                          " не содержит ни одного корректного пользователя; чтобы работать без авторизации, "
                          "удалите файл"_w;
    LogError("%s", {message});
    RaiseError(message);
  }
}

void TUserTable::LoadUserLines(const std::vector<std::string>& lines) {
  Users.clear();
  LogMessage("Файл auth.txt найден, допускаются только следующие пользователи:"_w);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::optional<TUserEntry> entry = ParseUserLine(line);
    if (!entry) {
      LogError("Некорректная строка в файле auth.txt: %s"_w, {line});
      continue;
    }
    if (Users.size() >= kMaxUsers) {
      LogMessage("Слишком много пользователей, допущены только первые %d"_w, {static_cast<int>(kMaxUsers)});
      break;
    }
    LogMessage("- %s", {entry->WrittenName});
    Users.push_back(std::move(*entry));
  }
}

// Every entry costs one digest whatever the name, so the time of a refusal
// tells nothing about which names exist; digests are compared in constant
// time. A password longer than any a person types is refused unhashed.
TAuthorization TUserTable::AuthorizeUser(std::string_view userName, std::string_view password) const {
  TAuthorization result;
  if (password.size() > kMaxPasswordBytes) return result;
  std::string lowered = AsciiLowerText(userName);
  for (const TUserEntry& entry : Users) {
    bool digestMatches = DigestsEqual(UserDigest(password, entry.Salt), entry.Digest);
    if (!digestMatches || entry.Name != lowered) continue;
    result.Matched = true;
    result.Rights = static_cast<uint8_t>(entry.Rights & 0xFF);
    result.UserName = std::string(userName);
  }
  if (result.Rights == 0) result.UserName.clear();
  return result;
}

}  // namespace zarn
