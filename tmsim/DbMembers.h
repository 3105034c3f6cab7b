// The member checks of the database reader: each takes a JSON value and the
// member path used in messages (for example "ti[12].decimals"), and either
// returns the value in the database's own form or raises TDbError naming the
// path and what is wrong. Members whose name begins with "_", and members
// named "comment", are notes: no check sees them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dxlink.h"
#include "support/UJson.h"

namespace zarn::tmsim {

// A fault of the database document: the member path and the message.
class TDbError : public std::runtime_error {
 public:
  TDbError(std::string path, const std::string& message) : std::runtime_error(message), Path(std::move(path)) {}
  std::string Path;  // empty for the document itself
};

inline constexpr std::size_t kMaxValueText = 1000;
inline constexpr std::size_t kMaxMessageText = 2000;
inline constexpr std::size_t kMaxNameText = 1000;

[[noreturn]] void Fail(const std::string& path, const std::string& message);
std::string Join(const std::string& path, const std::string& member);
std::string KeyText(const std::u16string& key);

// The member, or nothing when it is absent or null.
JsonValue Get(const JsonValue& object, const char* member);
JsonValue Required(const JsonValue& object, const std::string& path, const char* member);
void RequireKind(const JsonValue& v, TJsonKind kind, const std::string& path, const char* message);

// A note member ("_..." or "comment"), which the reader skips.
bool IsNoteMember(std::string_view name);
// Refuses a member that is neither known nor a note, with `message`.
void CheckMembers(const JsonValue& object, const std::string& path, const std::vector<std::string_view>& known,
                  const std::string& message = "unknown member");
void CheckMembers(const JsonValue& object, const std::string& path, std::initializer_list<std::string_view> known);

int64_t Int(const JsonValue& v, const std::string& path, int64_t min, int64_t max);
// An integer, or a text "0x..." of hexadecimal digits (for flags and masks).
uint32_t Mask(const JsonValue& v, const std::string& path, uint32_t max);
// A text of exactly 2 x count hexadecimal digits, as `count` bytes.
void HexBytes(const JsonValue& v, const std::string& path, const char* message, uint8_t* out, std::size_t count);
bool Bool(const JsonValue& v, const std::string& path);
// A number, or one of the texts "NaN", "Infinity", "-Infinity".
double Number(const JsonValue& v, const std::string& path);
// A text in Windows-1251; characters the code page lacks are refused.
std::string Text(const JsonValue& v, const std::string& path, std::size_t maxBytes);
// "DD.MM.YYYY hh:mm:ss" -> server time value.
uint32_t TimeText(const JsonValue& v, const std::string& path);
// A server time value: an integer, or a time text.
uint32_t TimeValue(const JsonValue& v, const std::string& path);
// "a:b:c" with three decimal numbers, each checked by `check(index, value)`.
void ThreeNumbers(const JsonValue& v, const std::string& path, const char* form, int64_t out[3],
                  bool (*check)(int, int64_t));
// "ch:rtu:point".
SignalAddress Address(const JsonValue& v, const std::string& path);

// One member of "events": the record, its payload given member by member
// for its type or as "payload" hexadecimal digits (DbEvents.cpp).
EventLogEntry ReadEvent(const JsonValue& item, const std::string& path);

}  // namespace zarn::tmsim
