// The member checks of the database reader.
#include "tmsim/DbMembers.h"

#include <limits>

#include "platform/UtimeConv.h"
#include "support/CodePage.h"
#include "support/TextParts.h"

namespace zarn::tmsim {

namespace {

// Wraps a text in double quotes for messages; ThreeNumbers uses it to show the whole refused text,
// as in "must be a text "ch:rtu:point", "1:2:70000" is out of range".
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Every check reports its first fault by throwing TDbError, so reading stops there and the path
// goes with the error. The header declares this [[noreturn]], which lets Bool and Number end
// without a return after their last Fail.
void Fail(const std::string& path, const std::string& message) { throw TDbError(path, message); }

// Builds the member path used in messages: "" and "ti" give "ti", while "ti[12]" and "decimals"
// give "ti[12].decimals".
std::string Join(const std::string& path, const std::string& member) {
  return path.empty() ? member : path + "." + member;
}

std::string KeyText(const std::u16string& key) { return WideToUtf8(key); }

JsonValue Get(const JsonValue& object, const char* member) { return JsonGetPresent(object, member); }

// The member comes back when it is present; when it is absent or null, Fail reports the joined
// path with "is missing".
JsonValue Required(const JsonValue& object, const std::string& path, const char* member) {
  JsonValue v = Get(object, member);
  if (!v) Fail(Join(path, member), "is missing");
  return v;
}

void RequireKind(const JsonValue& v, TJsonKind kind, const std::string& path, const char* message) {
  if (JsonKind(v) != kind) Fail(path, message);
}

// An empty member name also counts as a note, besides "comment" and names that begin with "_".
bool IsNoteMember(std::string_view name) { return name.empty() || name[0] == '_' || name == "comment"; }

void CheckMembers(const JsonValue& object, const std::string& path, const std::vector<std::string_view>& known,
                  const std::string& message) {
  // Each member name is turned into UTF-8 and compared with every known name in turn. The first
  // name that is neither known nor a note ends the check through Fail, with its joined path.
  for (const auto& [key, value] : object->Members) {
    const std::string name = KeyText(key);
    if (IsNoteMember(name)) continue;
    bool found = false;
    for (std::string_view k : known) found = found || k == name;
    if (!found) Fail(Join(path, name), message);
  }
}

void CheckMembers(const JsonValue& object, const std::string& path, std::initializer_list<std::string_view> known) {
  CheckMembers(object, path, std::vector<std::string_view>(known));
}

// Any kind but Integer is refused like an out-of-range value, so 2.5 or "3" fail too. Both bounds
// are inclusive.
int64_t Int(const JsonValue& v, const std::string& path, int64_t min, int64_t max) {
  if (JsonKind(v) != TJsonKind::Integer || v->Int < min || v->Int > max)
    Fail(path, "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return v->Int;
}

uint32_t Mask(const JsonValue& v, const std::string& path, uint32_t max) {
  // A plain integer in 0..max is taken as it is. A text must be "0x" or "0X" and then hex digits.
  const std::string bounds = "must be an integer from 0 to " + std::to_string(max) + " or a text \"0x...\"";
  if (JsonKind(v) == TJsonKind::Integer) {
    if (v->Int < 0 || v->Int > static_cast<int64_t>(max)) Fail(path, bounds);
    return static_cast<uint32_t>(v->Int);
  }
  if (JsonKind(v) != TJsonKind::String) Fail(path, bounds);
  const std::string text = WideToUtf8(v->Text);
  // A length of 3 to 10 allows one to eight hex digits, so the 64-bit sum below cannot overflow
  // before it is compared with max.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    Fail(path, bounds);
  uint64_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const int digit = HexDigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0) Fail(path, bounds);
    // With max 255, "0x1F" gives 1*16+15 = 31, but "0x100" gives 256 and fails at the next check.
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  if (value > max) Fail(path, bounds);
  return static_cast<uint32_t>(value);
}

void HexBytes(const JsonValue& v, const std::string& path, const char* message, uint8_t* out, std::size_t count) {
  // Each byte takes two hex digits, high digit first: with count 2, "0A1F" gives the bytes 0x0A
  // and 0x1F. A text of any other length fails.
  if (JsonKind(v) != TJsonKind::String || v->Text.size() != 2 * count) Fail(path, message);
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigitValue(v->Text[2 * i]);
    const int low = HexDigitValue(v->Text[2 * i + 1]);
    if (high < 0 || low < 0) Fail(path, message);
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
}

bool Bool(const JsonValue& v, const std::string& path) {
  if (JsonKind(v) == TJsonKind::Boolean) return v->Bool;
  // Besides true and false, the integers 0 and 1 are accepted. Any other integer fails.
  if (JsonKind(v) == TJsonKind::Integer && (v->Int == 0 || v->Int == 1)) return v->Int == 1;
  Fail(path, "must be true or false");
}

double Number(const JsonValue& v, const std::string& path) {
  switch (JsonKind(v)) {
    case TJsonKind::Integer: return static_cast<double>(v->Int);
    // A Currency value holds ten-thousandths in Int: Int 12345 gives 1.2345.
    case TJsonKind::Currency: return static_cast<double>(v->Int) / 10000.0;
    case TJsonKind::Double: return v->Real;
    case TJsonKind::String:
      if (v->Text == u"NaN") return std::numeric_limits<double>::quiet_NaN();
      if (v->Text == u"Infinity") return std::numeric_limits<double>::infinity();
      if (v->Text == u"-Infinity") return -std::numeric_limits<double>::infinity();
      break;
    default: break;
  }
  Fail(path, "must be a number or \"NaN\", \"Infinity\", \"-Infinity\"");
}

std::string Text(const JsonValue& v, const std::string& path, std::size_t maxBytes) {
  if (JsonKind(v) != TJsonKind::String) Fail(path, "must be a text");
  // The text is converted to Windows-1251 and back. If the round trip differs, some character has
  // no form in that code page.
  std::string ansi = WideToAnsi(v->Text);
  if (AnsiToWide(ansi) != v->Text) Fail(path, "has characters that Windows-1251 does not have");
  if (ansi.find('\0') != std::string::npos) Fail(path, "must not contain the NUL character");
  // The limit is counted in code-page bytes, one byte for each character.
  if (ansi.size() > maxBytes) Fail(path, "is longer than " + std::to_string(maxBytes) + " bytes");
  return ansi;
}

uint32_t TimeText(const JsonValue& v, const std::string& path) {
  const char* message = "must be a time text \"DD.MM.YYYY hh:mm:ss\"";
  if (JsonKind(v) != TJsonKind::String) Fail(path, message);
  uint32_t value = 0;
  if (!TryParseUtime(WideToUtf8(v->Text).c_str(), value)) Fail(path, message);
  return value;
}

uint32_t TimeValue(const JsonValue& v, const std::string& path) {
  // A text goes through the same parser as TimeText. An integer must fit the unsigned 32-bit
  // range, from 0 to 4294967295.
  const char* message = "must be a server time value (0 to 4294967295) or a time text \"DD.MM.YYYY hh:mm:ss\"";
  uint32_t value = 0;
  if (JsonKind(v) == TJsonKind::String) {
    if (!TryParseUtime(WideToUtf8(v->Text).c_str(), value)) Fail(path, message);
    return value;
  }
  if (JsonKind(v) != TJsonKind::Integer || v->Int < 0 || v->Int > UINT32_MAX) Fail(path, message);
  return static_cast<uint32_t>(v->Int);
}

void ThreeNumbers(const JsonValue& v, const std::string& path, const char* form, int64_t out[3],
                  bool (*check)(int, int64_t)) {
  // Each of the three parts is an optional '-' and one to eleven digits. The parts are separated
  // by ':', and nothing may follow the third.
  const std::string message = std::string("must be a text \"") + form + "\"";
  if (JsonKind(v) != TJsonKind::String) Fail(path, message);
  const std::string text = WideToUtf8(v->Text);
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
      negative = true;
      ++pos;
    }
    const std::size_t start = pos;
    int64_t value = 0;
    // Reading stops after eleven digits, so a twelfth digit fails at the next test, and the value
    // stays far inside int64_t. "1:2:3" gives {1,2,3}, while "1::3" fails because its second part
    // has no digits.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 11)
      value = value * 10 + (text[pos++] - '0');
    if (pos == start || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')) Fail(path, message);
    out[i] = negative ? -value : value;
    // check receives the index of the part (0, 1 or 2) and its signed value.
    if (!check(i, out[i])) Fail(path, message + ", " + Quote(text) + " is out of range");
    if (i < 2) {
      if (pos >= text.size() || text[pos] != ':') Fail(path, message);
      ++pos;
    }
  }
  if (pos != text.size()) Fail(path, message);
}

SignalAddress Address(const JsonValue& v, const std::string& path) {
  int64_t n[3];
  // Every part must be in 0..65535, so "-1:0:0" or "70000:1:1" fails, and the uint16_t casts below
  // cannot cut off any bits.
  ThreeNumbers(v, path, "ch:rtu:point", n, [](int, int64_t x) { return x >= 0 && x <= 65535; });
  return SignalAddress{static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[2])};
}

}  // namespace zarn::tmsim
