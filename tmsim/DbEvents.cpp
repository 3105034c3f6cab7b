// The events of the database: the common members of a record, and its
// payload given member by member for its type, or as hexadecimal digits.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UtimeConv.h"
#include "support/CodePage.h"
#include "tmsim/DbMembers.h"

namespace zarn::tmsim {

namespace {

// An absent "operator" leaves the field as the caller zeroed it. The text is limited to 16 by Text
// and converted to the OEM code page before the copy, so a text of all 16 bytes fills the field
// with no NUL after it.
void Operator(const JsonValue& item, const std::string& path, char out[16]) {
  JsonValue v = Get(item, "operator");
  if (!v) return;
  const std::string oem = AnsiToOem(Text(v, Join(path, "operator"), 16));
  std::memcpy(out, oem.data(), oem.size());
}

// Byte, Word, DWord and Real give 0 for an absent member, so an unnamed payload field keeps the
// zero of the value-initialised payload struct. Byte checks the range 0 to 255; Word and DWord go
// through Mask with the full width of their type.
uint8_t Byte(const JsonValue& item, const std::string& path, const char* member) {
  JsonValue v = Get(item, member);
  return v ? static_cast<uint8_t>(Int(v, Join(path, member), 0, 255)) : 0;
}
uint16_t Word(const JsonValue& item, const std::string& path, const char* member) {
  JsonValue v = Get(item, member);
  return v ? static_cast<uint16_t>(Mask(v, Join(path, member), 0xFFFF)) : 0;
}
uint32_t DWord(const JsonValue& item, const std::string& path, const char* member) {
  JsonValue v = Get(item, member);
  return v ? Mask(v, Join(path, member), UINT32_MAX) : 0;
}
float Real(const JsonValue& item, const std::string& path, const char* member) {
  JsonValue v = Get(item, member);
  return v ? static_cast<float>(Number(v, Join(path, member))) : 0.0f;
}

// The named payload members of each event type.
std::vector<std::string_view> PayloadFields(uint16_t type) {
  // These names must match the members that NamedPayload reads for the same type, because
  // ReadEvent allows exactly these besides the common members. A type not listed here allows no
  // named payload members, so such an event can only carry a zero payload or a "payload" hex text.
  switch (type) {
    case kEventTsChange: return {"state", "alarm", "extMark", "sourceTime", "stateFlags", "extFlags"};
    case kEventTiLimit: return {"value", "limit", "limitState"};
    case kEventControl: return {"state", "result", "operator"};
    case kEventAck: return {"family", "operator"};
    case kEventTsManual: return {"functionMark", "function", "state", "operator"};
    case kEventTiManual: return {"value", "manual", "operator"};
    case kEventStoredMessage: return {"index"};
    case kEventMessage: return {"code", "text1", "text2"};
    default: return {};
  }
}

// The raw form: two hexadecimal digits for each byte of e.Payload. HexBytes refuses any other
// count with the given message.
void Payload(const JsonValue& item, const std::string& path, EventLogEntry& e) {
  HexBytes(Get(item, "payload"), Join(path, "payload"), "must be 44 hexadecimal digits (the 22 payload bytes)",
           e.Payload, sizeof e.Payload);
}

// Each case builds a zeroed payload struct, fills it from its named members and then assigns it
// whole to the entry. An unlisted type leaves the payload as ReadEvent zeroed it.
void NamedPayload(const JsonValue& item, const std::string& path, uint16_t type, EventLogEntry& e) {
  switch (type) {
    case kEventTsChange: {
      TEventTsChangePayload p{};
      p.State = Byte(item, path, "state");
      // "alarm" accepts either a JSON boolean or a number 0 to 255, which Byte reads.
      if (auto m = Get(item, "alarm")) p.Alarm = JsonKind(m) == TJsonKind::Boolean ? m->Bool : Byte(item, path, "alarm");
      p.ExtMark = DWord(item, path, "extMark");
      // Without "sourceTime" the source time stays 0.
      if (auto m = Get(item, "sourceTime")) p.SourceTime = TimeValue(m, Join(path, "sourceTime"));
      p.StateFlags = Word(item, path, "stateFlags");
      p.ExtFlags = DWord(item, path, "extFlags");
      e.TsChange = p;
      break;
    }
    case kEventTiLimit: {
      TEventLimitPayload p{};
      p.Value = Real(item, path, "value");
      p.Limit = Word(item, path, "limit");
      p.LimitState = Byte(item, path, "limitState");
      e.Limit = p;
      break;
    }
    case kEventControl: {
      TEventControlPayload p{};
      p.State = Byte(item, path, "state");
      p.Result = Byte(item, path, "result");
      Operator(item, path, p.Operator);
      e.Control = p;
      break;
    }
    case kEventAck: {
      TEventAckPayload p{};
      p.Family = Word(item, path, "family");
      Operator(item, path, p.Operator);
      e.Ack = p;
      break;
    }
    case kEventTsManual: {
      TEventTsManualPayload p{};
      p.FunctionMark = Byte(item, path, "functionMark");
      p.Function = Byte(item, path, "function");
      p.State = Byte(item, path, "state");
      Operator(item, path, p.Operator);
      e.TsManual = p;
      break;
    }
    case kEventTiManual: {
      TEventTiManualPayload p{};
      p.Value = Real(item, path, "value");
      p.Manual = Byte(item, path, "manual");
      Operator(item, path, p.Operator);
      e.TiManual = p;
      break;
    }
    case kEventStoredMessage: {
      TEventStoredMessagePayload p{};
      p.Index = DWord(item, path, "index");
      e.Stored = p;
      break;
    }
    case kEventMessage: {
      TMessageBlock p{};
      p.Code = DWord(item, path, "code");
      JsonValue t1 = Get(item, "text1");
      JsonValue t2 = Get(item, "text2");
      // Each text alone is limited to the size of p.Texts; the combined check below also counts
      // the NUL after text1.
      const std::string text1 = t1 ? Text(t1, Join(path, "text1"), sizeof p.Texts) : std::string();
      const std::string text2 = t2 ? Text(t2, Join(path, "text2"), sizeof p.Texts) : std::string();
      // The first text with its NUL, then the second (its NUL may be cut).
      if (text1.size() + 1 + text2.size() > sizeof p.Texts)
        Fail(Join(path, "text2"), "\"text1\" and \"text2\" together must fit 17 bytes");
      // For example, text1 "AB" and text2 "CDE" need 2 + 1 + 3 = 6 bytes: "AB" goes to bytes 0 and
      // 1, byte 2 stays zero from p{}, and "CDE" goes to bytes 3 to 5. When the sum equals the
      // size exactly, text2 has no NUL after it.
      std::memcpy(p.Texts, text1.data(), text1.size());
      std::memcpy(p.Texts + text1.size() + 1, text2.data(), text2.size());
      e.Message = p;
      break;
    }
    default: break;
  }
}

}  // namespace

// Reads one event object and returns it. The time is kept as the checked text, not as the parsed
// value. The type is required. The importance and the address stay zero when absent.
EventLogEntry ReadEvent(const JsonValue& item, const std::string& path) {
  EventLogEntry e{};
  JsonValue time = Required(item, path, "time");
  const std::string timePath = Join(path, "time");
  const char* timeMessage = "must be a time text \"DD.MM.YYYY hh:mm:ss\" with an optional \".fff\"";
  if (JsonKind(time) != TJsonKind::String) Fail(timePath, timeMessage);
  const std::string timeText = WideToUtf8(time->Text);
  uint32_t ignored = 0;
  // Requiring a size below sizeof e.Time keeps at least one zero byte after the copied text.
  // TryParseUtime only validates here; its result is discarded.
  if (timeText.size() >= sizeof e.Time || !TryParseUtime(timeText.c_str(), ignored)) Fail(timePath, timeMessage);
  std::memcpy(e.Time, timeText.data(), timeText.size());
  const auto type = static_cast<uint16_t>(Mask(Required(item, path, "type"), Join(path, "type"), 0xFFFF));
  e.Type = type;
  if (auto m = Get(item, "imp")) e.Importance = static_cast<uint16_t>(Int(m, Join(path, "imp"), 0, 65535));
  if (auto m = Get(item, "addr")) e.Address = Address(m, Join(path, "addr"));

  // The presence of "payload" picks the raw form. The named fields of the type are then refused,
  // and the refusal message says why.
  const bool hasHex = Get(item, "payload") != nullptr;
  const std::vector<std::string_view> fields = PayloadFields(type);
  // The common members, then the payload fields of this type (or "payload").
  std::vector<std::string_view> known = {"time", "imp", "type", "addr", "payload"};
  // Without "payload", only the fields of this event type are added, so a field of another type is
  // refused as not a member.
  if (!hasHex) known.insert(known.end(), fields.begin(), fields.end());
  CheckMembers(item, path, known,
               hasHex ? "cannot be given together with \"payload\""
                      : "is not a member of an event of type " + std::to_string(type));
  if (hasHex) {
    Payload(item, path, e);
  } else {
    NamedPayload(item, path, type, e);
  }
  return e;
}

}  // namespace zarn::tmsim
