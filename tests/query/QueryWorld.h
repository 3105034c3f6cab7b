// The one fixture of the query tests: a TQuery run against the client
// library's test double, its reply parsed back into a JSON document, the
// settings and capability flags of a running gateway, and (from ServerWorld)
// the checks that hold after every test: every client call under
// ServerLock, every block released exactly once, the lock free again.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/ServerLink.h"
#include "link/Settings.h"
#include "link/StopFlag.h"
#include "platform/dxlink_double.h"
#include "query/CommandPassword.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/UJson.h"
#include "tests/link/ServerWorld.h"

namespace zarn::test {

struct TReply {
  bool Ok = false;
  std::string Error;   // the failure's message, UTF-8
  std::string Text;    // the reply text as the router would send it
  JsonValue Document;  // the reply text parsed again

  // The reply text, or the failure's message.
  const std::string& Answer() const { return Ok ? Text : Error; }
};

// Runs one query given in UTF-8 (as a test writes it), with the user's
// rights and name.
inline TReply RunQuery(const std::string& queryUtf8, uint16_t rights = 0xFFFF, const std::string& user = "") {
  TReply reply;
  try {
    TQuery query(Utf8ToAnsi(queryUtf8), reply.Text, rights, user);
    reply.Ok = true;
    reply.Document = JsonParse(AnsiToWide(reply.Text));
  } catch (const EGateError& error) {
    reply.Error = AnsiToUtf8(error.what());
  }
  return reply;
}

// A member of an object, or an element of an array, by a path of keys and
// indexes ("ti", 0, "v"); nullptr when any step is missing.
struct TStep {
  TStep(const char* key) : Key(key) {}
  TStep(int index) : Index(index) {}
  const char* Key = nullptr;
  int Index = -1;
};

inline JsonValue Path(JsonValue value, std::initializer_list<TStep> steps) {
  for (const TStep& step : steps) {
    if (!value) return nullptr;
    value = step.Key != nullptr ? JsonGet(value, std::string_view(step.Key))
                                : JsonAt(value, static_cast<std::size_t>(step.Index));
  }
  return value;
}

// The UTF-8 text of a string value; "<absent>" for no value, and the JSON
// text of any other kind in angle brackets, so that a wrong kind shows.
inline std::string Str(const JsonValue& value) {
  if (!value) return "<absent>";
  if (JsonKind(value) != TJsonKind::String) return "<" + AnsiToUtf8(JsonAsTextA(value)) + ">";
  return AnsiToUtf8(JsonAsTextA(value));
}

inline std::string Str(const JsonValue& root, std::initializer_list<TStep> steps) { return Str(Path(root, steps)); }

// The keys of an object in the order the writer put them.
inline std::vector<std::string> Keys(const JsonValue& object) {
  std::vector<std::string> keys;
  if (JsonKind(object) != TJsonKind::Object) return keys;
  for (const auto& member : object->Members) keys.push_back(WideToUtf8(member.first));
  return keys;
}

// A units field: the text padded with blanks to 7 bytes, then the eighth
// byte that carries the decimals.
inline void SetUnits(char (&field)[8], const char* textUtf8, unsigned char eighth) {
  std::memset(field, ' ', sizeof field);
  const std::string ansi = Utf8ToAnsi(textUtf8);
  std::memcpy(field, ansi.data(), std::min<std::size_t>(ansi.size(), 7));
  field[7] = static_cast<char>(eighth);
}

// JSON array text of `count` copies of one element text.
inline std::string Repeat(const std::string& element, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + element;
  return text + "]";
}

class QueryWorld : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    LoadDefaults();
    NewDataRequestSupported = true;
    TechObjectsSupported = true;
    EventsArchiveSupported = true;
    StopRequested = false;
    ResetUsedDigests();
  }

  // Every logged call's name in order, without the time conversions.
  std::vector<std::string> ServerCalls() const {
    std::vector<std::string> names;
    for (const std::string& name : Dxl.CallNames())
      if (name != "Utime2Str" && name != "String2Utime") names.push_back(name);
    return names;
  }

  // Names the object after its address ("Имя 1:2:3"), for every kind.
  void NameObjectsByAddress() {
    Dxl.Script.GetObjectName = [](int32_t, uint16_t kind, uint16_t ch, uint16_t rtu, uint16_t point, char* buffer,
                                  int32_t size) -> int32_t {
      const std::string name = Utf8ToAnsi(std::string(kind == kObjectTs ? "ТС " : "Имя ") + std::to_string(ch) +
                                          ":" + std::to_string(rtu) + ":" + std::to_string(point));
      std::snprintf(buffer, static_cast<std::size_t>(size), "%s", name.c_str());
      return static_cast<int32_t>(name.size());
    };
  }
};

}  // namespace zarn::test
