// The database file reader: strict syntax check, then the document model,
// then every section and point checked member by member (DbMembers), the
// events in DbEvents. Any unknown member that is not a note is refused, so
// that a misspelt member is not silently ignored.
#include "tmsim/DbLoader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

#include "platform/UnitsField.h"
#include "support/CodePage.h"
#include "support/UJson.h"
#include "tmsim/DbMembers.h"
#include "tmsim/JsonSyntax.h"

namespace zarn::tmsim {

namespace {

// The cap on the value texts of one technological object, and the cap on the length of a TS
// "properties" text.
constexpr std::size_t kMaxTechObjTexts = 64;
constexpr std::size_t kMaxPropertiesText = 60000;

// Fills the database it is given. LoadDatabaseText hands it a fresh one and catches TDbError
// around Root, so a partly filled database is discarded on failure.
class TReader {
 public:
  explicit TReader(TDatabase& db) : Db(db) {}

  // Every section is optional. ForEach skips an absent array, and a section given twice is
  // impossible because JSON member names are checked once by CheckMembers at the root.
  void Root(const JsonValue& root) {
    RequireKind(root, TJsonKind::Object, "", "the document must be a JSON object");
    CheckMembers(root, "", {"clock", "capabilities", "refuse", "channels", "rtus", "ts", "ti", "tii",
                            "techObjects", "messages", "events"});
    // HasClock is set separately, so that a clock given as time 0 is not mistaken for no clock.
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
  // Builds paths such as "ts[3]" for error messages. Each item must be an object, so the section
  // readers do not check the item kind themselves.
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

  // Each address is parsed with its own indexed path; a repeated address collapses into one key of
  // the set.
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

  // Each given list replaces the default empty set. The addresses are not checked against the
  // listed points, so a refusal may name a point that does not exist.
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

  // Present is set even for an empty text, which keeps an empty name apart from an absent one.
  TOptionalName Name(const JsonValue& item, const std::string& path) {
    TOptionalName name;
    if (auto m = Get(item, "name")) {
      name.Present = true;
      name.Text = Text(m, Join(path, "name"), kMaxNameText);
    }
    return name;
  }

  void Channel(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"ch", "name"});
    // Channels are keyed by number; a second entry with the same number is refused instead of
    // overwriting the first.
    const auto ch = static_cast<uint16_t>(Int(Required(item, path, "ch"), Join(path, "ch"), 0, 65535));
    if (Db.Channels.count(ch)) Fail(Join(path, "ch"), "channel " + std::to_string(ch) + " is listed twice");
    Db.Channels[ch] = Name(item, path);
  }

  void Rtu(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"ch", "rtu", "name"});
    const auto ch = static_cast<uint16_t>(Int(Required(item, path, "ch"), Join(path, "ch"), 0, 65535));
    const auto rtu = static_cast<uint16_t>(Int(Required(item, path, "rtu"), Join(path, "rtu"), 0, 65535));
    // The channel goes in the upper 16 bits. For example, channel 2 with RTU 5 gives the key
    // 0x20005.
    const uint32_t key = RtuKey(ch, rtu);
    if (Db.Rtus.count(key))
      Fail(path, "RTU " + std::to_string(ch) + ":" + std::to_string(rtu) + " is listed twice");
    Db.Rtus[key] = Name(item, path);
  }

  // Members shared by TS, TI and TII; the address key.
  template <class TPoint>
  TAddrKey PointCommon(const JsonValue& item, const std::string& path, TPoint& point) {
    const std::string addrPath = Join(path, "addr");
    // The address is required. AddrKey packs channel, RTU and point into 16 bits each; for example
    // 1:2:3 gives 0x000100020003.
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
    // The duplicate test comes after PointCommon, so errors in the name, flags, change time or
    // presence of a repeated point are reported first.
    const TAddrKey key = PointCommon(item, path, point);
    if (Db.Ts.count(key)) Fail(Join(path, "addr"), "this TS is listed twice");
    // The JSON "value" of a TS is its signed 16-bit state.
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

  // HasClassData is set even for an empty array, so [] stays distinct from an absent "classData".
  void ClassData(const JsonValue& v, const std::string& path, TTsPoint& point) {
    RequireKind(v, TJsonKind::Array, path, "must be an array of [name, value] pairs");
    point.HasClassData = true;
    for (std::size_t i = 0; i < JsonLength(v); ++i) {
      const std::string pairPath = path + "[" + std::to_string(i) + "]";
      JsonValue pair = JsonAt(v, i);
      if (JsonKind(pair) != TJsonKind::Array || JsonLength(pair) != 2) Fail(pairPath, "must be a pair [name, value]");
      std::string name = Text(JsonAt(pair, 0), pairPath + "[0]", kMaxNameText);
      std::string value = Text(JsonAt(pair, 1), pairPath + "[1]", kMaxValueText);
      // Names may not hold '=' or line breaks, and values may not hold line breaks.
      if (name.empty() || name.find_first_of("=\r\n") != std::string::npos)
        Fail(pairPath + "[0]", "a class data name must be non-empty, without '=' and line breaks");
      if (value.find_first_of("\r\n") != std::string::npos)
        Fail(pairPath + "[1]", "a class data value must not contain line breaks");
      point.ClassData.emplace_back(std::move(name), std::move(value));
    }
  }

  // The 8-byte units field comes either raw, as hex digits, or built by MakeUnitsField from a text
  // of up to 7 bytes and 0 to 15 decimals. An absent units text and absent decimals give an empty
  // text and 0 places.
  void Units(const JsonValue& item, const std::string& path, TMeasurePoint& point) {
    JsonValue units = Get(item, "units");
    JsonValue decimals = Get(item, "decimals");
    JsonValue field = Get(item, "unitsField");
    if (field) {
      if (units || decimals) Fail(Join(path, "unitsField"), "cannot be given together with \"units\" or \"decimals\"");
      HexBytes(field, Join(path, "unitsField"), "must be 16 hexadecimal digits (the 8 bytes of the units field)",
               reinterpret_cast<uint8_t*>(point.Units), sizeof point.Units);
      return;
    }
    const std::string text = units ? Text(units, Join(path, "units"), 7) : std::string();
    const int places = decimals ? static_cast<int>(Int(decimals, Join(path, "decimals"), 0, 15)) : 0;
    MakeUnitsField(text, places, point.Units);
  }

  // TI and TII share this reader. Only a TI takes "min" and "max", and only a TII takes "value2".
  // Both take "limits".
  void Measure(const JsonValue& item, const std::string& path, bool isTi) {
    if (isTi)
      CheckMembers(item, path, {"addr", "name", "value", "flags", "changed", "present", "units", "decimals",
                                "unitsField", "archive", "limits", "min", "max"});
    else
      CheckMembers(item, path, {"addr", "name", "value", "value2", "flags", "changed", "present", "units",
                                "decimals", "unitsField", "archive", "limits"});
    TMeasurePoint point;
    const TAddrKey key = PointCommon(item, path, point);
    // Picks the TI or the TII map, so the duplicate check and the final store use the same family.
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
      // Inside "archive" the value is required and the flags default to 0.
      point.ArchiveValue = static_cast<float>(Number(Required(m, archivePath, "value"), Join(archivePath, "value")));
      if (auto f = Get(m, "flags")) point.ArchiveFlags = static_cast<uint16_t>(Mask(f, Join(archivePath, "flags"), 0xFFFF));
    }
    if (auto m = Get(item, "limits")) Limits(m, Join(path, "limits"), point);
    JsonValue min = Get(item, "min");
    JsonValue max = Get(item, "max");
    if (min || max) {
      // The member missing from the pair is named in the path. For example, giving only "min"
      // fails at "max".
      if (!min || !max) Fail(Join(path, min ? "max" : "min"), "is missing (\"min\" and \"max\" go together)");
      point.HasBounds = true;
      point.Min = Number(min, Join(path, "min"));
      point.Max = Number(max, Join(path, "max"));
      // For example, min 0 and max 10 are accepted, while min 5 with max 1 is refused, and so is
      // an infinite bound.
      if (!std::isfinite(point.Min) || !std::isfinite(point.Max) || point.Min > point.Max)
        Fail(Join(path, "min"), "\"min\" and \"max\" must be finite with min <= max");
    }
    family[key] = std::move(point);
  }

  // Each member name must be a decimal limit number and each value is its name text. For example,
  // "7" and "007" both give limit 7, so one of them overwrites the other.
  void Limits(const JsonValue& v, const std::string& path, TMeasurePoint& point) {
    RequireKind(v, TJsonKind::Object, path, "must be an object {\"number\": name, ...}");
    for (const auto& [key, value] : v->Members) {
      const std::string number = KeyText(key);
      const std::string limitPath = Join(path, number);
      uint32_t n = 0;
      // Five digits at most keep n at 99999, so the unsigned sum cannot overflow before the 65535
      // test. For example, "70000" passes the digit test but is refused by that bound.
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
    // The second number accepts both signed and unsigned 16-bit ranges, and the others both 32-bit
    // ranges. The casts below keep the bit pattern, so for example -1 becomes 65535 for the second
    // number and 0xFFFFFFFF for the first and third.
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
        // An empty text is refused, since it would end the list early for the client.
        if (text.empty()) Fail(textPath, "must not be empty (an empty text ends the list)");
        object.Texts.push_back(std::move(text));
      }
    }
    Db.TechObjects.push_back(std::move(object));
  }

  void Message(const JsonValue& item, const std::string& path) {
    CheckMembers(item, path, {"index", "code", "text1", "text2"});
    // Messages are keyed by their index, and a repeated index is refused. Code and texts default
    // to 0 and empty.
    const auto index = static_cast<uint32_t>(Int(Required(item, path, "index"), Join(path, "index"), 0, UINT32_MAX));
    if (Db.Messages.count(index)) Fail(Join(path, "index"), "message " + std::to_string(index) + " is listed twice");
    TStoredMessage message;
    if (auto m = Get(item, "code")) message.Code = Mask(m, Join(path, "code"), UINT32_MAX);
    if (auto m = Get(item, "text1")) message.Text1 = Text(m, Join(path, "text1"), kMaxMessageText);
    if (auto m = Get(item, "text2")) message.Text2 = Text(m, Join(path, "text2"), kMaxMessageText);
    Db.Messages[index] = std::move(message);
  }

  // Events are appended in file order, so the file must list them oldest first.
  void Event(const JsonValue& item, const std::string& path) { Db.Events.push_back(ReadEvent(item, path)); }

  TDatabase& Db;
};

}  // namespace

// The strict syntax check runs first, so malformed text gets its own message before the document
// model is built. Errors take the form "name: path: message".
bool LoadDatabaseText(std::string_view utf8, const std::string& name, TDatabase& db, std::string& error) {
  std::string syntax;
  if (!CheckJsonSyntax(utf8, syntax)) {
    error = name + ": " + syntax;
    return false;
  }
  // The UTF-8 byte order mark is dropped after the syntax check and before the conversion to wide
  // text for JsonParse.
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  JsonValue root = JsonParse(Utf8ToWide(utf8));
  if (!root) {
    error = name + ": not a well-formed JSON document";
    return false;
  }
  // The sections are read into a local database, so on any failure the caller's db is left
  // unchanged; it is replaced by a move only when the read succeeds.
  TDatabase loaded;
  try {
    TReader(loaded).Root(root);
  } catch (const TDbError& e) {
    error = name + ": " + (e.Path.empty() ? std::string() : e.Path + ": ") + e.what();
    return false;
  }
  db = std::move(loaded);
  return true;
}

// Reads the whole file as raw bytes, then hands it to LoadDatabaseText with the path as the name
// in messages. An open failure reports the errno text.
bool LoadDatabaseFile(const std::string& path, TDatabase& db, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the file (" + std::strerror(errno) + ")";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  // A read error sets badbit, and the load is then refused instead of parsing a truncated text.
  if (file.bad()) {
    error = path + ": cannot read the file";
    return false;
  }
  return LoadDatabaseText(text.str(), path, db, error);
}

}  // namespace zarn::tmsim
