// Object dynamics: the name and, for a TS, the state words of the one object
// an event concerns. An object of this family is made for one event, loaded
// from the telemetry server, asked for its texts and freed again; nothing is
// cached between events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Longest object name kept (the server writes it into a 129-byte buffer).
inline constexpr std::size_t kDynamNameMax = 128;

// Lines "name=value" (class data of a TS, properties of an object). Names
// are compared without regard to letter case (Windows-1251 lower-casing);
// the first line whose name matches wins; a line without "=" has no name.
class TStateTextList {
 public:
  // Replaces the list by the lines of `text` (CR LF, LF or CR end a line).
  void SetText(std::string_view text);
  void Clear() { Lines.clear(); }
  bool Empty() const { return Lines.empty(); }
  const std::vector<std::string>& Items() const { return Lines; }
  // Everything after the first "=" of the first line named `name`; empty
  // when no line has that name.
  std::string Value(std::string_view name) const;

 private:
  std::vector<std::string> Lines;
};

// Removes trailing blanks and control characters (bytes up to 0x20).
std::string TrimRightText(std::string_view text);
// Removes leading and trailing blanks and control characters.
std::string TrimText(std::string_view text);

class TDynam {
 public:
  virtual ~TDynam() = default;
  // Fills Name from the telemetry server; errors of the client library pass
  // to the caller. Each call into the library holds ServerLock for that call.
  virtual void Load() = 0;

  std::string Name;  // at most kDynamNameMax characters, no trailing blanks
  // The object's address, set by the creator before Load.
  uint32_t Channel = 0;
  uint32_t Rtu = 0;
  uint32_t Point = 0;

 protected:
  // Looks the name up by object kind; the result of the call is not looked
  // at: a failed lookup leaves the name empty.
  void LoadPlainName(uint16_t kind);
};

// A TI.
class TAnalogDynam : public TDynam {
 public:
  void Load() override;
};

// A TS: its name, the state to be shown and its class data.
class TStatusDynam : public TDynam {
 public:
  void Load() override;
  // The word for State: the class data's "1Txt"/"0Txt" when non-empty,
  // otherwise the default words (armed/disarmed for an alarm signal).
  std::string StateText() const;

  uint16_t State = 0;   // 0 or 1; other values show no text
  bool Alarm = false;   // the TS is an alarm signal
  TStateTextList StateTexts;
};

}  // namespace zarn
