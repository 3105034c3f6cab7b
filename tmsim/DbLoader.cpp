// The database file reader: strict syntax check, then the document model,
// then every member checked for its kind and range. Members whose name
// begins with "_", and members named "comment", are notes and are skipped;
// any other unknown member is refused, so that a misspelt member is not
// silently ignored.
#include "tmsim/DbLoader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

#include "platform/UtimeConv.h"
#include "support/CodePage.h"
#include "support/UJson.h"
#include "tmsim/JsonSyntax.h"

namespace zarn::tmsim {

void MakeUnitsField(const std::string& units, int decimals, char out[8]) {
  std::memset(out, ' ', 7);
  std::memcpy(out, units.data(), units.size() < 7 ? units.size() : 7);
  out[7] = static_cast<char>(16 * decimals + 7);
}

namespace {

constexpr std::size_t kMaxTechObjTexts = 64;
constexpr std::size_t kMaxValueText = 1000;
constexpr std::size_t kMaxMessageText = 2000;
constexpr std::size_t kMaxNameText = 1000;
constexpr std::size_t kMaxPropertiesText = 60000;

struct TDbError {
  std::string Path;
  std::string Message;
};

std::string KeyText(const std::u16string& key) { return WideToUtf8(key); }

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

class TReader {
 public:
  explicit TReader(TDatabase& db) : Db(db) {}

  void Root(const JsonValue& root) {
    RequireKind(root, TJsonKind::Object, "", "the document must be a JSON object");
    CheckMembers(root, "", {"clock", "capabilities", "refuse", "channels", "rtus", "ts", "ti", "tii",
                            "techObjects", "messages", "events"});
    if (auto v = Get(root, "clock")) {
      Db.HasClock = true;
      Db.Clock = TimeText(v, "clock");
    }
    if (auto v = Get(root, "capabilities")) Capabilities(v);
    if (auto v = Get(root, "refuse")) Refuse(v);
    ForEach(root, "channels", [&](const JsonValue& v, const std::string& path) { Channel(v, path); });
    ForEach(root, "rtus", [&](const JsonValue& v, const std::string& path) { Rtu(v, path); });
    ForEach(root, "ts", [&](const JsonValue& v, const std::string& path) { Ts(v, path); });
    ForEach(root, "ti", [&](const JsonValue& v, const std::string& path) { Measure(v, path, true); });
    ForEach(root, "tii", [&](const JsonValue& v, const std::string& path) { Measure(v, path, false); });
    ForEach(root, "techObjects", [&](const JsonValue& v, const std::string& path) { TechObject(v, path); });
    ForEach(root, "messages", [&](const JsonValue& v, const std::string& path) { Message(v, path); });
    ForEach(root, "events", [&](const JsonValue& v, const std::string& path) { Event(v, path); });
  }

 private:
  // --- Generic checks ----------------------------------------------------------
  [[noreturn]] static void Fail(const std::string& path, const std::string& message) {
    throw TDbError{path, message};
  }

  static std::string Join(const std::string& path, const std::string& member) {
    return path.empty() ? member : path + "." + member;
  }

  static JsonValue Get(const JsonValue& object, const char* member) { return JsonGetPresent(object, member); }

  static void RequireKind(const JsonValue& v, TJsonKind kind, const std::string& path, const char* message) {
    if (JsonKind(v) != kind) Fail(path, message);
  }

  static void CheckMembers(const JsonValue& object, const std::string& path,
                           std::initializer_list<std::string_view> known) {
    for (const auto& [key, value] : object->Members) {
      const std::string name = KeyText(key);
      if (name.empty() || name[0] == '_' || name == "comment") continue;
      bool found = false;
      for (std::string_view k : known) found = found || k == name;
      if (!found) Fail(Join(path, name), "unknown member");
    }
  }

  template <class TVisit>
  void ForEach(const JsonValue& root, const char* member, TVisit visit) {
    JsonValue list = Get(root, member);
    if (!list) return;
    RequireKind(list, TJsonKind::Array, member, "must be an array");
    for (std::size_t i = 0; i < JsonLength(list); ++i) {
      const std::string path = std::string(member) + "[" + std::to_string(i) + "]";
      JsonValue item = JsonAt(list, i);
      RequireKind(item, TJsonKind::Object, path, "must be an object");
      visit(item, path);
    }
  }

  static int64_t Int(const JsonValue& v, const std::string& path, int64_t min, int64_t max) {
    if (JsonKind(v) != TJsonKind::Integer || v->Int < min || v->Int > max)
      Fail(path, "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    return v->Int;
  }

  // An integer, or a text "0x..." of hexadecimal digits (for flags and masks).
  static uint32_t Mask(const JsonValue& v, const std::string& path, uint32_t max) {
    const std::string bounds = "must be an integer from 0 to " + std::to_string(max) + " or a text \"0x...\"";
    if (JsonKind(v) == TJsonKind::Integer) {
      if (v->Int < 0 || v->Int > static_cast<int64_t>(max)) Fail(path, bounds);
      return static_cast<uint32_t>(v->Int);
    }
    if (JsonKind(v) != TJsonKind::String) Fail(path, bounds);
    const std::string text = WideToUtf8(v->Text);
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
      Fail(path, bounds);
    uint64_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) Fail(path, bounds);
      value = value * 16 + static_cast<uint64_t>(digit);
    }
    if (value > max) Fail(path, bounds);
    return static_cast<uint32_t>(value);
  }

  static bool Bool(const JsonValue& v, const std::string& path) {
    if (JsonKind(v) == TJsonKind::Boolean) return v->Bool;
    if (JsonKind(v) == TJsonKind::Integer && (v->Int == 0 || v->Int == 1)) return v->Int == 1;
    Fail(path, "must be true or false");
  }

  // A number, or one of the texts "NaN", "Infinity", "-Infinity".
  static double Number(const JsonValue& v, const std::string& path) {
    switch (JsonKind(v)) {
      case TJsonKind::Integer: return static_cast<double>(v->Int);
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

  // A text in Windows-1251; characters the code page lacks are refused.
  static std::string Text(const JsonValue& v, const std::string& path, std::size_t maxBytes) {
    if (JsonKind(v) != TJsonKind::String) Fail(path, "must be a text");
    std::string ansi = WideToAnsi(v->Text);
    if (AnsiToWide(ansi) != v->Text) Fail(path, "has characters that Windows-1251 does not have");
    if (ansi.find('\0') != std::string::npos) Fail(path, "must not contain the NUL character");
    if (ansi.size() > maxBytes) Fail(path, "is longer than " + std::to_string(maxBytes) + " bytes");
    return ansi;
  }

  // "DD.MM.YYYY hh:mm:ss" -> server time value.
  static uint32_t TimeText(const JsonValue& v, const std::string& path) {
    const char* message = "must be a time text \"DD.MM.YYYY hh:mm:ss\"";
    if (JsonKind(v) != TJsonKind::String) Fail(path, message);
    uint32_t value = 0;
    if (!TryParseUtime(WideToUtf8(v->Text).c_str(), value)) Fail(path, message);
    return value;
  }

  // A server time value: an integer, or a time text.
  static uint32_t TimeValue(const JsonValue& v, const std::string& path) {
    const char* message = "must be a server time value (0 to 4294967295) or a time text \"DD.MM.YYYY hh:mm:ss\"";
    uint32_t value = 0;
    if (JsonKind(v) == TJsonKind::String) {
      if (!TryParseUtime(WideToUtf8(v->Text).c_str(), value)) Fail(path, message);
      return value;
    }
    if (JsonKind(v) != TJsonKind::Integer || v->Int < 0 || v->Int > UINT32_MAX) Fail(path, message);
    return static_cast<uint32_t>(v->Int);
  }

  // "a:b:c" with three decimal numbers, each checked by `check`.
  template <class TCheck>
  static void ThreeNumbers(const JsonValue& v, const std::string& path, const char* form, int64_t out[3],
                           TCheck check) {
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
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 11)
        value = value * 10 + (text[pos++] - '0');
      if (pos == start || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')) Fail(path, message);
      out[i] = negative ? -value : value;
      if (!check(i, out[i])) Fail(path, message + ", " + Quote(text) + " is out of range");
      if (i < 2) {
        if (pos >= text.size() || text[pos] != ':') Fail(path, message);
        ++pos;
      }
    }
    if (pos != text.size()) Fail(path, message);
  }

  static SignalAddress Address(const JsonValue& v, const std::string& path) {
    int64_t n[3];
    ThreeNumbers(v, path, "ch:rtu:point", n, [](int, int64_t x) { return x >= 0 && x <= 65535; });
    return SignalAddress{static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[2])};
  }

  std::set<TAddrKey> AddressList(const JsonValue& v, const std::string& path) {
    RequireKind(v, TJsonKind::Array, path, "must be an array of addresses \"ch:rtu:point\"");
    std::set<TAddrKey> keys;
    for (std::size_t i = 0; i < JsonLength(v); ++i)
      keys.insert(AddrKey(Address(JsonAt(v, i), path + "[" + std::to_string(i) + "]")));
    return keys;
  }

  // --- Sections --------------------------------------------------------------------
  void Capabilities(const JsonValue& v) {
    RequireKind(v, TJsonKind::Object, "capabilities", "must be an object");
    CheckMembers(v, "capabilities", {"eventsArchive", "techObjects", "extendedValues"});
    TCapabilities& c = Db.Capabilities;
    if (auto m = Get(v, "eventsArchive")) c.EventsArchive = Bool(m, "capabilities.eventsArchive");
    if (auto m = Get(v, "techObjects")) c.TechObjects = Bool(m, "capabilities.techObjects");
    if (auto m = Get(v, "extendedValues")) c.ExtendedValues = Bool(m, "capabilities.extendedValues");
  }

  void Refuse(const JsonValue& v) {
    RequireKind(v, TJsonKind::Object, "refuse", "must be an object");
    CheckMembers(v, "refuse", {"systemTime", "setValues", "setAnalog", "clrStatusFlags", "regEvent", "properties"});
    TRefusals& r = Db.Refuse;
    if (auto m = Get(v, "systemTime")) r.SystemTime = Bool(m, "refuse.systemTime");
    if (auto m = Get(v, "setValues")) r.SetValues = AddressList(m, "refuse.setValues");
    if (auto m = Get(v, "setAnalog")) r.SetAnalog = AddressList(m, "refuse.setAnalog");
    if (auto m = Get(v, "clrStatusFlags")) r.ClrStatusFlags = AddressList(m, "refuse.clrStatusFlags");
    if (auto m = Get(v, "regEvent")) r.RegEvent = AddressList(m, "refuse.regEvent");
    if (auto m = Get(v, "properties")) r.Properties = AddressList(m, "refuse.properties");
  }

  TOptionalName Name(const JsonValue& item, const std::string& path) {
    TOptionalName name;
    if (auto m = Get(item, "name")) {
      name.Present = true;
      name.Text = Text(m, Join(path, "name"), kMaxNameText);
    }
    return name;
  }

  static JsonValue Required(const JsonValue& item, const std::string& path, const char* member) {
    JsonValue v = Get(item, member);
    if (!v) Fail(Join(path, member), "is missing");
    return v;
  }

  void Channel(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"ch", "name"});
    const auto ch = static_cast<uint16_t>(Int(Required(item, path, "ch"), Join(path, "ch"), 0, 65535));
    if (Db.Channels.count(ch)) Fail(Join(path, "ch"), "channel " + std::to_string(ch) + " is listed twice");
    Db.Channels[ch] = Name(item, path);
  }

  void Rtu(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"ch", "rtu", "name"});
    const auto ch = static_cast<uint16_t>(Int(Required(item, path, "ch"), Join(path, "ch"), 0, 65535));
    const auto rtu = static_cast<uint16_t>(Int(Required(item, path, "rtu"), Join(path, "rtu"), 0, 65535));
    const uint32_t key = RtuKey(ch, rtu);
    if (Db.Rtus.count(key))
      Fail(path, "RTU " + std::to_string(ch) + ":" + std::to_string(rtu) + " is listed twice");
    Db.Rtus[key] = Name(item, path);
  }

  // Members shared by TS, TI and TII; the address key.
  template <class TPoint>
  TAddrKey PointCommon(const JsonValue& item, const std::string& path, TPoint& point) {
    const std::string addrPath = Join(path, "addr");
    const TAddrKey key = AddrKey(Address(Required(item, path, "addr"), addrPath));
    point.Name = Name(item, path);
    if (auto m = Get(item, "flags")) point.Flags = static_cast<uint16_t>(Mask(m, Join(path, "flags"), 0xFFFF));
    if (auto m = Get(item, "changed")) point.Changed = TimeValue(m, Join(path, "changed"));
    if (auto m = Get(item, "present")) point.Present = Bool(m, Join(path, "present"));
    return key;
  }

  void Ts(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"addr", "name", "value", "flags", "changed", "present", "stateWord", "alarm",
                              "properties", "classData", "controlResult"});
    TTsPoint point;
    const TAddrKey key = PointCommon(item, path, point);
    if (Db.Ts.count(key)) Fail(Join(path, "addr"), "this TS is listed twice");
    if (auto m = Get(item, "value")) point.State = static_cast<int16_t>(Int(m, Join(path, "value"), -32768, 32767));
    if (auto m = Get(item, "stateWord"))
      point.StateWord = static_cast<uint16_t>(Mask(m, Join(path, "stateWord"), 0xFFFF));
    if (auto m = Get(item, "alarm")) point.Alarm = Bool(m, Join(path, "alarm"));
    if (auto m = Get(item, "properties")) {
      point.HasProperties = true;
      point.Properties = Text(m, Join(path, "properties"), kMaxPropertiesText);
    }
    if (auto m = Get(item, "classData")) ClassData(m, Join(path, "classData"), point);
    if (auto m = Get(item, "controlResult"))
      point.ControlResult = static_cast<uint16_t>(Int(m, Join(path, "controlResult"), 0, 65535));
    Db.Ts[key] = std::move(point);
  }

  void ClassData(const JsonValue& v, const std::string& path, TTsPoint& point) {
    RequireKind(v, TJsonKind::Array, path, "must be an array of [name, value] pairs");
    point.HasClassData = true;
    for (std::size_t i = 0; i < JsonLength(v); ++i) {
      const std::string pairPath = path + "[" + std::to_string(i) + "]";
      JsonValue pair = JsonAt(v, i);
      if (JsonKind(pair) != TJsonKind::Array || JsonLength(pair) != 2) Fail(pairPath, "must be a pair [name, value]");
      std::string name = Text(JsonAt(pair, 0), pairPath + "[0]", kMaxNameText);
      std::string value = Text(JsonAt(pair, 1), pairPath + "[1]", kMaxValueText);
      if (name.empty() || name.find_first_of("=\r\n") != std::string::npos)
        Fail(pairPath + "[0]", "a class data name must be non-empty, without '=' and line breaks");
      if (value.find_first_of("\r\n") != std::string::npos)
        Fail(pairPath + "[1]", "a class data value must not contain line breaks");
      point.ClassData.emplace_back(std::move(name), std::move(value));
    }
  }

  void Units(const JsonValue& item, const std::string& path, TMeasurePoint& point) {
    JsonValue units = Get(item, "units");
    JsonValue decimals = Get(item, "decimals");
    JsonValue field = Get(item, "unitsField");
    if (field) {
      if (units || decimals) Fail(Join(path, "unitsField"), "cannot be given together with \"units\" or \"decimals\"");
      const std::string fieldPath = Join(path, "unitsField");
      const char* message = "must be 16 hexadecimal digits (the 8 bytes of the units field)";
      if (JsonKind(field) != TJsonKind::String || field->Text.size() != 16) Fail(fieldPath, message);
      const std::string hex = WideToUtf8(field->Text);
      for (int i = 0; i < 8; ++i) {
        unsigned byte = 0;
        for (int k = 0; k < 2; ++k) {
          const char c = hex[2 * i + k];
          int digit = -1;
          if (c >= '0' && c <= '9') digit = c - '0';
          if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
          if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
          if (digit < 0) Fail(fieldPath, message);
          byte = byte * 16 + static_cast<unsigned>(digit);
        }
        point.Units[i] = static_cast<char>(byte);
      }
      return;
    }
    const std::string text = units ? Text(units, Join(path, "units"), 7) : std::string();
    const int places = decimals ? static_cast<int>(Int(decimals, Join(path, "decimals"), 0, 15)) : 0;
    MakeUnitsField(text, places, point.Units);
  }

  void Measure(const JsonValue& item, const std::string& path, bool isTi) {
    if (isTi)
      CheckMembers(item, path, {"addr", "name", "value", "flags", "changed", "present", "units", "decimals",
                                "unitsField", "archive", "limits", "min", "max"});
    else
      CheckMembers(item, path, {"addr", "name", "value", "value2", "flags", "changed", "present", "units",
                                "decimals", "unitsField", "archive", "limits"});
    TMeasurePoint point;
    const TAddrKey key = PointCommon(item, path, point);
    auto& family = isTi ? Db.Ti : Db.Tii;
    if (family.count(key)) Fail(Join(path, "addr"), isTi ? "this TI is listed twice" : "this TII is listed twice");
    if (auto m = Get(item, "value")) point.Value = static_cast<float>(Number(m, Join(path, "value")));
    if (auto m = Get(item, "value2")) point.Value2 = static_cast<float>(Number(m, Join(path, "value2")));
    Units(item, path, point);
    if (auto m = Get(item, "archive")) {
      const std::string archivePath = Join(path, "archive");
      RequireKind(m, TJsonKind::Object, archivePath, "must be an object {\"value\": v, \"flags\": f}");
      CheckMembers(m, archivePath, {"value", "flags"});
      point.HasArchive = true;
      point.ArchiveValue = static_cast<float>(Number(Required(m, archivePath, "value"), Join(archivePath, "value")));
      if (auto f = Get(m, "flags")) point.ArchiveFlags = static_cast<uint16_t>(Mask(f, Join(archivePath, "flags"), 0xFFFF));
    }
    if (auto m = Get(item, "limits")) Limits(m, Join(path, "limits"), point);
    JsonValue min = Get(item, "min");
    JsonValue max = Get(item, "max");
    if (min || max) {
      if (!min || !max) Fail(Join(path, min ? "max" : "min"), "is missing (\"min\" and \"max\" go together)");
      point.HasBounds = true;
      point.Min = Number(min, Join(path, "min"));
      point.Max = Number(max, Join(path, "max"));
      if (!std::isfinite(point.Min) || !std::isfinite(point.Max) || point.Min > point.Max)
        Fail(Join(path, "min"), "\"min\" and \"max\" must be finite with min <= max");
    }
    family[key] = std::move(point);
  }

  void Limits(const JsonValue& v, const std::string& path, TMeasurePoint& point) {
    RequireKind(v, TJsonKind::Object, path, "must be an object {\"number\": name, ...}");
    for (const auto& [key, value] : v->Members) {
      const std::string number = KeyText(key);
      const std::string limitPath = Join(path, number);
      uint32_t n = 0;
      bool ok = !number.empty() && number.size() <= 5;
      for (char c : number) {
        ok = ok && c >= '0' && c <= '9';
        n = n * 10 + static_cast<uint32_t>(c - '0');
      }
      if (!ok || n > 65535) Fail(limitPath, "a limit is named by its number, 0 to 65535");
      point.Limits[static_cast<uint16_t>(n)] = Text(value, limitPath, kMaxNameText);
    }
  }

  void TechObject(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"ref", "texts"});
    int64_t n[3];
    ThreeNumbers(Required(item, path, "ref"), Join(path, "ref"), "first:second:third", n, [](int i, int64_t x) {
      return i == 1 ? (x >= -32768 && x <= 65535) : (x >= INT32_MIN && x <= UINT32_MAX);
    });
    TTechObject object;
    object.First = static_cast<uint32_t>(n[0]);
    object.Second = static_cast<uint16_t>(n[1]);
    object.Third = static_cast<uint32_t>(n[2]);
    JsonValue texts = Get(item, "texts");  // null or absent: no value texts
    if (texts) {
      const std::string textsPath = Join(path, "texts");
      RequireKind(texts, TJsonKind::Array, textsPath, "must be an array of texts, or null");
      if (JsonLength(texts) > kMaxTechObjTexts)
        Fail(textsPath, "has more than " + std::to_string(kMaxTechObjTexts) + " texts");
      object.HasTexts = true;
      for (std::size_t i = 0; i < JsonLength(texts); ++i) {
        const std::string textPath = textsPath + "[" + std::to_string(i) + "]";
        std::string text = Text(JsonAt(texts, i), textPath, kMaxValueText);
        if (text.empty()) Fail(textPath, "must not be empty (an empty text ends the list)");
        object.Texts.push_back(std::move(text));
      }
    }
    Db.TechObjects.push_back(std::move(object));
  }

  void Message(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"index", "code", "text1", "text2"});
    const auto index = static_cast<uint32_t>(Int(Required(item, path, "index"), Join(path, "index"), 0, UINT32_MAX));
    if (Db.Messages.count(index)) Fail(Join(path, "index"), "message " + std::to_string(index) + " is listed twice");
    TStoredMessage message;
    if (auto m = Get(item, "code")) message.Code = Mask(m, Join(path, "code"), UINT32_MAX);
    if (auto m = Get(item, "text1")) message.Text1 = Text(m, Join(path, "text1"), kMaxMessageText);
    if (auto m = Get(item, "text2")) message.Text2 = Text(m, Join(path, "text2"), kMaxMessageText);
    Db.Messages[index] = std::move(message);
  }

  // --- Events ------------------------------------------------------------------------
  static void Operator(const JsonValue& item, const std::string& path, char out[16]) {
    JsonValue v = Get(item, "operator");
    if (!v) return;
    const std::string oem = AnsiToOem(Text(v, Join(path, "operator"), 16));
    std::memcpy(out, oem.data(), oem.size());
  }

  static uint8_t Byte(const JsonValue& item, const std::string& path, const char* member) {
    JsonValue v = Get(item, member);
    return v ? static_cast<uint8_t>(Int(v, Join(path, member), 0, 255)) : 0;
  }
  static uint16_t Word(const JsonValue& item, const std::string& path, const char* member) {
    JsonValue v = Get(item, member);
    return v ? static_cast<uint16_t>(Mask(v, Join(path, member), 0xFFFF)) : 0;
  }
  static uint32_t DWord(const JsonValue& item, const std::string& path, const char* member) {
    JsonValue v = Get(item, member);
    return v ? Mask(v, Join(path, member), UINT32_MAX) : 0;
  }
  static float Real(const JsonValue& item, const std::string& path, const char* member) {
    JsonValue v = Get(item, member);
    return v ? static_cast<float>(Number(v, Join(path, member))) : 0.0f;
  }

  // The named payload members of each event type.
  static std::vector<std::string_view> PayloadFields(uint16_t type) {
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

  void Payload(const JsonValue& item, const std::string& path, EventLogEntry& e) {
    const std::string hexPath = Join(path, "payload");
    const char* message = "must be 44 hexadecimal digits (the 22 payload bytes)";
    JsonValue v = Get(item, "payload");
    if (JsonKind(v) != TJsonKind::String || v->Text.size() != 44) Fail(hexPath, message);
    const std::string hex = WideToUtf8(v->Text);
    for (int i = 0; i < 22; ++i) {
      unsigned byte = 0;
      for (int k = 0; k < 2; ++k) {
        const char c = hex[2 * i + k];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) Fail(hexPath, message);
        byte = byte * 16 + static_cast<unsigned>(digit);
      }
      e.Payload[i] = static_cast<uint8_t>(byte);
    }
  }

  void Event(const JsonValue& item, const std::string& path) {
    EventLogEntry e{};
    JsonValue time = Required(item, path, "time");
    const std::string timePath = Join(path, "time");
    const char* timeMessage = "must be a time text \"DD.MM.YYYY hh:mm:ss\" with an optional \".fff\"";
    if (JsonKind(time) != TJsonKind::String) Fail(timePath, timeMessage);
    const std::string timeText = WideToUtf8(time->Text);
    uint32_t ignored = 0;
    if (timeText.size() >= sizeof e.Time || !TryParseUtime(timeText.c_str(), ignored)) Fail(timePath, timeMessage);
    std::memcpy(e.Time, timeText.data(), timeText.size());
    const auto type = static_cast<uint16_t>(Mask(Required(item, path, "type"), Join(path, "type"), 0xFFFF));
    e.Type = type;
    if (auto m = Get(item, "imp")) e.Importance = static_cast<uint16_t>(Int(m, Join(path, "imp"), 0, 65535));
    if (auto m = Get(item, "addr")) e.Address = Address(m, Join(path, "addr"));

    const bool hasHex = Get(item, "payload") != nullptr;
    const std::vector<std::string_view> fields = PayloadFields(type);
    // The common members, then the payload fields of this type (or "payload").
    std::vector<std::string_view> known = {"time", "imp", "type", "addr", "payload"};
    if (!hasHex) known.insert(known.end(), fields.begin(), fields.end());
    for (const auto& [key, value] : item->Members) {
      const std::string name = KeyText(key);
      if (name.empty() || name[0] == '_' || name == "comment") continue;
      bool found = false;
      for (std::string_view k : known) found = found || k == name;
      if (!found)
        Fail(Join(path, name), hasHex ? "cannot be given together with \"payload\""
                                      : "is not a member of an event of type " + std::to_string(type));
    }
    if (hasHex) {
      Payload(item, path, e);
    } else {
      NamedPayload(item, path, type, e);
    }
    Db.Events.push_back(e);
  }

  void NamedPayload(const JsonValue& item, const std::string& path, uint16_t type, EventLogEntry& e) {
    switch (type) {
      case kEventTsChange: {
        TEventTsChangePayload p{};
        p.State = Byte(item, path, "state");
        if (auto m = Get(item, "alarm")) p.Alarm = JsonKind(m) == TJsonKind::Boolean ? m->Bool : Byte(item, path, "alarm");
        p.ExtMark = DWord(item, path, "extMark");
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
        const std::string text1 = t1 ? Text(t1, Join(path, "text1"), sizeof p.Texts) : std::string();
        const std::string text2 = t2 ? Text(t2, Join(path, "text2"), sizeof p.Texts) : std::string();
        // The first text with its NUL, then the second (its NUL may be cut).
        if (text1.size() + 1 + text2.size() > sizeof p.Texts)
          Fail(Join(path, "text2"), "\"text1\" and \"text2\" together must fit 17 bytes");
        std::memcpy(p.Texts, text1.data(), text1.size());
        std::memcpy(p.Texts + text1.size() + 1, text2.data(), text2.size());
        e.Message = p;
        break;
      }
      default: break;
    }
  }

  TDatabase& Db;
};

}  // namespace

bool LoadDatabaseText(std::string_view utf8, const std::string& name, TDatabase& db, std::string& error) {
  std::string syntax;
  if (!CheckJsonSyntax(utf8, syntax)) {
    error = name + ": " + syntax;
    return false;
  }
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  JsonValue root = JsonParse(Utf8ToWide(utf8));
  if (!root) {
    error = name + ": not a well-formed JSON document";
    return false;
  }
  TDatabase loaded;
  try {
    TReader(loaded).Root(root);
  } catch (const TDbError& e) {
    error = name + ": " + (e.Path.empty() ? std::string() : e.Path + ": ") + e.Message;
    return false;
  }
  db = std::move(loaded);
  return true;
}

bool LoadDatabaseFile(const std::string& path, TDatabase& db, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the file (" + std::strerror(errno) + ")";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = path + ": cannot read the file";
    return false;
  }
  return LoadDatabaseText(text.str(), path, db, error);
}

}  // namespace zarn::tmsim
