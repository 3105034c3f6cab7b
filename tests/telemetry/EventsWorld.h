// A small scripted server for the event tests: object names, TS properties,
// class data, TI limit names and stored messages, answered through the
// client library's test double; and the fixture of the telemetry tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "link/ServerLink.h"
#include "platform/dxlink_double.h"
#include "support/CodePage.h"
#include "tests/link/ServerWorld.h"

namespace zarn::test {

using TObjectKey = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;  // kind, ch, rtu, point
using TAddressKey = std::tuple<uint16_t, uint16_t, uint16_t>;

struct TStoredMessage {
  uint32_t Code = 0;
  std::string First;
  std::string Second;
};

// Copies a text into a buffer of `size` bytes the way the library does:
// truncated to size - 1 characters and terminated.
inline int32_t PutText(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

struct TEventsWorld {
  std::map<TObjectKey, std::string> Names;
  std::map<TAddressKey, std::string> Properties;  // TS properties text
  int32_t PropertiesResult = 1;                    // what a properties read returns
  std::map<TAddressKey, std::string> ClassData;
  std::map<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>, std::string> LimitNames;  // ch, rtu, pt, limit
  std::map<uint32_t, TStoredMessage> Messages;

  void Name(uint16_t kind, uint16_t ch, uint16_t rtu, uint16_t point, const std::string& name) {
    Names[{kind, ch, rtu, point}] = name;
  }

  // Points the double's scripts at this world (the world must outlive them).
  void Install() {
    TDxlDouble& dxl = DxlDouble();
    dxl.Script.GetObjectName = [this](int32_t, uint16_t kind, uint16_t ch, uint16_t rtu, uint16_t point,
                                      char* buffer, int32_t size) -> int32_t {
      auto found = Names.find({kind, ch, rtu, point});
      if (found == Names.end()) return 0;
      return PutText(found->second, buffer, size);
    };
    dxl.Script.GetObjectProperties = [this](int32_t, uint16_t kind, uint16_t ch, uint16_t rtu,
                                            uint16_t point, char* buffer, int32_t size) -> int32_t {
      if (kind != kObjectTs) return 0;
      auto found = Properties.find({ch, rtu, point});
      if (found == Properties.end()) return 0;
      PutText(found->second, buffer, size);
      return PropertiesResult;
    };
    dxl.Script.GetStatusClassData = [this](int32_t, int32_t, const SignalAddress* address) -> TClassDataBlock* {
      SignalAddress a;
      std::memcpy(&a, address, sizeof a);
      const uint16_t ch = a.Channel, rtu = a.Rtu, point = a.Point;  // packed fields: by value
      auto found = ClassData.find({ch, rtu, point});
      if (found == ClassData.end()) return nullptr;
      return DxlDouble().MakeClassData(found->second);
    };
    dxl.Script.GetObjectNameEx = [this](int32_t, uint16_t kind, uint16_t ch, uint16_t rtu, uint16_t point,
                                        uint16_t number, char* buffer, int32_t size) -> int32_t {
      if (kind != kObjectTiLimit) return 0;
      auto found = LimitNames.find({ch, rtu, point, number});
      if (found == LimitNames.end()) return 0;
      return PutText(found->second, buffer, size);
    };
    dxl.Script.EventLogByIndex = [this](int32_t, uint32_t index, uint32_t time,
                                        uint32_t* blockSize) -> TStoredMessageHeader* {
      auto found = Messages.find(index);
      if (found == Messages.end()) {
        if (blockSize) *blockSize = 0;
        return nullptr;
      }
      return DxlDouble().MakeStoredMessage(index, time, found->second.Code, found->second.First,
                                           found->second.Second, blockSize);
    };
  }
};

// The server world of the telemetry tests, with the events archive present.
class TEventsTest : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    EventsArchiveSupported = true;
  }
};

// UTF-8 of a Windows-1251 text, for comparisons with readable literals.
inline std::string Utf8(const std::string& ansi) { return AnsiToUtf8(ansi); }

}  // namespace zarn::test
