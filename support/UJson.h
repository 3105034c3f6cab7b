// The JSON document model: shared reference-counted values, objects ordered
// by key hash, a lenient parser and the compact escaping writer whose output
// web clients receive byte for byte; and a writer of compact text straight
// from the caller's data, for replies too long to build as nodes.
//
// Strings are UTF-16 code units. Texts of the rest of the system are
// Windows-1251 and are widened/narrowed with the helpers marked "A" below.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Written: a value held as its compact text already (JsonWritten); the
// writers copy it, nothing reads inside it.
enum class TJsonKind { Null, Boolean, Integer, Double, Currency, String, Array, Object, Written };

struct TJsonNode;
// A shared reference to a value; an empty pointer is "no value" (written null).
using JsonValue = std::shared_ptr<TJsonNode>;

// Member order of objects: descending 32-bit key hash, ties by ascending key.
uint32_t JsonKeyHash(std::u16string_view key);
struct TJsonKeyOrder {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};
// Whether an object writes the member `a` before the member `b`.
bool JsonKeyBefore(std::string_view asciiA, std::string_view asciiB);

struct TJsonNode {
  TJsonKind Kind = TJsonKind::Null;
  bool Bool = false;
  int64_t Int = 0;       // Integer; Currency in ten-thousandths
  double Real = 0;       // Double
  std::u16string Text;   // String; Written: the compact text (ASCII)
  std::vector<JsonValue> Items;                              // Array
  std::map<std::u16string, JsonValue, TJsonKeyOrder> Members;  // Object
};

// Deepest nesting of arrays and objects the parser accepts; deeper texts are
// a parse failure rather than a stack overflow.
inline constexpr int kJsonMaxDepth = 512;

// --- Construction ------------------------------------------------------------
JsonValue JsonNewObject();
JsonValue JsonNewArray();
JsonValue JsonNull();
JsonValue JsonBool(bool value);
JsonValue JsonInteger(int64_t value);
JsonValue JsonDouble(double value);
JsonValue JsonCurrency(int64_t tenThousandths);
JsonValue JsonString(std::u16string_view text);
JsonValue JsonStringA(std::string_view ansi);  // widened from Windows-1251

// --- Parsing and writing -------------------------------------------------------
// Lenient parse of the first complete value; nullptr when not well-formed.
JsonValue JsonParse(std::u16string_view text);
// The same with a bound on the number of values (every value costs a node
// of the tree, so this bounds the memory a text can take). A text with more
// gives nullptr and sets `tooManyValues`.
JsonValue JsonParseBounded(std::u16string_view text, std::size_t maxValues, bool& tooManyValues);
// Compact form, escaping on; pure ASCII.
std::u16string JsonWriteCompact(const JsonValue& value);
// The same text as 8-bit characters (the writer's output is ASCII).
std::string JsonWriteCompactA(const JsonValue& value);

// --- Text written directly ---------------------------------------------------
// Writes the same text as JsonWriteCompactA would for the same values (no
// blanks, strings escaped alike), without building nodes first: a list of
// thousands of entries then costs no allocation per entry. Object members
// must come in the member order (JsonKeyBefore); the writer does not sort.
class TJsonTextWriter {
 public:
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  // A member's key (ASCII); its value follows.
  void Key(std::string_view asciiKey);
  // A Windows-1251 text as a JSON string.
  void StringA(std::string_view ansi);
  // A whole object of text members {"key":"text",...}, in the order given
  // (the caller's: the member order of JsonKeyBefore); keys are plain ASCII.
  // The same text as BeginObject, Key and StringA for each member and
  // EndObject, written in one piece when no text needs an escape.
  struct TTextMember {
    std::string_view Key;
    std::string_view Ansi;
  };
  void ObjectA(std::span<const TTextMember> members);
  // The text so far; the writer is empty afterwards.
  std::string Take();
  // Room for that many more bytes of text, so that a long list grows once.
  void Reserve(std::size_t bytes);

 private:
  std::string Out;         // its size is the room; the first Used bytes are text
  std::size_t Used = 0;
  bool NeedComma = false;  // a value or a closed container came last

  // Where the next `bytes` bytes go.
  char* Room(std::size_t bytes) {
    if (Out.size() - Used < bytes) Grow(bytes);
    return Out.data() + Used;
  }
  void Grow(std::size_t bytes);
  void Open(char c);
  void Close(char c);
  void StringEscaped(std::string_view ansi, char* start);
  void ObjectEscaped(std::span<const TTextMember> members);
};

// A value that is its compact text already (from TJsonTextWriter), of kind
// Written: JsonWriteCompact copies it as it stands.
JsonValue JsonWritten(std::string compactText);

// --- Access --------------------------------------------------------------------
TJsonKind JsonKind(const JsonValue& value);  // Null for no value
// Member of an object; nullptr when absent or when `object` is no object.
JsonValue JsonGet(const JsonValue& object, std::u16string_view key);
JsonValue JsonGet(const JsonValue& object, std::string_view asciiKey);
// Like JsonGet, but a member holding JSON null also gives nullptr.
JsonValue JsonGetPresent(const JsonValue& object, std::string_view asciiKey);
void JsonPut(const JsonValue& object, std::u16string_view key, JsonValue value);
void JsonPut(const JsonValue& object, std::string_view asciiKey, JsonValue value);
// Puts a Windows-1251 text as a JSON string.
void JsonPutA(const JsonValue& object, std::string_view asciiKey, std::string_view ansi);
void JsonAppend(const JsonValue& array, JsonValue value);
void JsonAppendA(const JsonValue& array, std::string_view ansi);
// Sets element `index`, growing the array with absent elements (written null).
void JsonPutAt(const JsonValue& array, std::size_t index, JsonValue value);
std::size_t JsonLength(const JsonValue& value);  // 0 for anything but an array
JsonValue JsonAt(const JsonValue& array, std::size_t index);  // nullptr out of range

// --- Conversions ---------------------------------------------------------------
// A string gives itself; any other kind its compact text with escaping off.
std::u16string JsonAsText(const JsonValue& value);
std::string JsonAsTextA(const JsonValue& value);  // narrowed to Windows-1251
int64_t JsonAsInteger(const JsonValue& value);     // halves to even
double JsonAsReal(const JsonValue& value);

}  // namespace zarn
