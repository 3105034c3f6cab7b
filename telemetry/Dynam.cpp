// Object dynamics: loading an object's name (and a TS's properties) from the
// telemetry server, the class-data list of state words, and the state text.
#include "telemetry/Dynam.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "link/ServerLink.h"
#include "platform/dxlink.h"
#include "support/CodePage.h"
#include "support/TextParts.h"

namespace zarn {

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The text of a buffer up to its first NUL, never beyond `size` bytes.
std::string BufferText(const char* buffer, std::size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// Properties buffer of a TS (1024 characters and a terminator).
constexpr std::size_t kPropertiesSize = 1025;
// Name buffer of the name calls (128 characters and a terminator).
constexpr std::size_t kNameBufferSize = kDynamNameMax + 1;

}  // namespace

std::string TrimRightText(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlankOrControl(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string TrimText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlankOrControl(text[begin])) ++begin;
  return TrimRightText(text.substr(begin));
}

// --- TStateTextList ------------------------------------------------------------

void TStateTextList::SetText(std::string_view text) {
  Lines = SplitLinesAtAnyBreak(text);
}

std::string TStateTextList::Value(std::string_view name) const {
  const std::string wanted = AnsiLowerText(name);
  for (const std::string& line : Lines) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (AnsiLowerText(std::string_view(line).substr(0, eq)) == wanted) return line.substr(eq + 1);
  }
  return std::string();
}

// --- TDynam ----------------------------------------------------------------------

void TDynam::LoadPlainName(uint16_t kind) {
  std::array<char, kNameBufferSize> buffer{};
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    dxlGetObjectName(ServerHandle, kind, static_cast<uint16_t>(Channel), static_cast<uint16_t>(Rtu),
                     static_cast<uint16_t>(Point), buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  Name = BufferText(buffer.data(), kDynamNameMax);
}

void TAnalogDynam::Load() {
  LoadPlainName(kObjectTi);
  Name = TrimRightText(Name);
}

void TStatusDynam::Load() {
  std::array<char, kPropertiesSize> properties{};
  Name.clear();
  int32_t result = 0;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    result = dxlGetObjectProperties(ServerHandle, kObjectTs, static_cast<uint16_t>(Channel),
                                    static_cast<uint16_t>(Rtu), static_cast<uint16_t>(Point),
                                    properties.data(), static_cast<int32_t>(properties.size()));
  }
  // The last byte stays a terminator even when the library fills the buffer.
  const std::string text = BufferText(properties.data(), kPropertiesSize - 1);
  static constexpr std::string_view kNameKey = "Name=";
  const std::size_t at = text.find(kNameKey);
  if (result == 1 && at != std::string::npos) {
    const std::size_t from = at + kNameKey.size();
    std::size_t to = text.find("\r\n", from);
    if (to == std::string::npos) to = text.size();
    Name = text.substr(from, std::min(to - from, kDynamNameMax));
  } else {
    LoadPlainName(kObjectTs);
  }
  Name = TrimRightText(Name);
}

std::string TStatusDynam::StateText() const {
  if (State == 1) {
    std::string text = StateTexts.Value("1Txt");
    if (!text.empty()) return text;
    return Alarm ? "ВЗВЕДЕН"_w : "ВКЛ"_w;
  }
  if (State == 0) {
    std::string text = StateTexts.Value("0Txt");
    if (!text.empty()) return text;
    return Alarm ? "СНЯТ"_w : "ОТКЛ"_w;
  }
  return std::string();
}

}  // namespace zarn
