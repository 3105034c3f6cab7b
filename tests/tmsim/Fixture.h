// The small database the round-trip tests serve, and a test fixture that
// runs the simulator on it (frozen) and connects the real client library.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dxlink.h"
#include "tests/tmsim/SimProcess.h"

namespace zarn::testing {

// The same time as the "clock" member of FixtureDatabase, so tests can compare the server's time
// against it.
inline constexpr const char* kFixtureClock = "01.02.2026 12:00:00";

// Every member of the database format appears at least once.
inline const char* FixtureDatabase() {
  // Values appear in more than one form: flags as hex text and as numbers, "changed" as a time
  // text and as an integer, and special doubles as "NaN" and "Infinity". One TI uses units with
  // decimals and another a raw unitsField. Tech object texts come as a list, as null and as empty,
  // and there are events of several types with the members of each.
  return R"JSON({
 "_note": "fixture of the round-trip tests",
 "clock": "01.02.2026 12:00:00",
 "channels": [{"ch": 1, "name": "Канал 1"}, {"ch": 2}, {"ch": 5, "name": "Канал 5"}],
 "rtus": [{"ch": 1, "rtu": 1, "name": "ПС Северная"}, {"ch": 1, "rtu": 2}, {"ch": 2, "rtu": 7, "name": "КП 7"}],
 "ts": [
  {"addr": "1:1:1", "name": "Выключатель Q1", "value": 1, "flags": "0x4001", "stateWord": 2,
   "changed": "01.02.2026 11:59:00", "alarm": true,
   "properties": "Name=Выключатель Q1\r\nShortName=Q1",
   "classData": [["ClassNumber", "4"], ["ClassName", "Пожарная"]]},
  {"addr": "1:1:2", "value": 0, "present": false, "changed": 1000, "controlResult": 7},
  {"addr": "1:1:3", "name": "Рубильник", "value": 0, "properties": "Name=Рубильник"},
  {"addr": "1:1:9", "name": "Девятый", "value": 1}
 ],
 "ti": [
  {"addr": "1:1:1", "name": "Ток Ф-1", "value": -5.5, "flags": "0x0218", "units": "А", "decimals": 2,
   "changed": 1234567, "archive": {"value": 12.5, "flags": 8},
   "limits": {"1": "Нижняя", "4": "Верхняя аварийная"}},
  {"addr": "1:1:2", "name": "Напряжение", "value": "NaN", "unitsField": "EAC2202020202027"},
  {"addr": "1:1:3", "value": 1e21}
 ],
 "tii": [{"addr": "1:1:1", "name": "Энергия", "value": 1234.5, "value2": "Infinity", "units": "МВт*ч", "decimals": 3}],
 "techObjects": [
  {"ref": "1:2:3", "texts": ["$V=12.5 kV", "$G=2"]},
  {"ref": "-1:65535:4294967295", "texts": null},
  {"ref": "7:0:0", "texts": []}
 ],
 "messages": [{"index": 5, "code": "0x01020066", "text1": "Первая", "text2": "Вторая"}],
 "refuse": {"setValues": ["1:1:3"], "setAnalog": ["1:1:2"], "clrStatusFlags": ["1:1:3"],
            "regEvent": ["9:9:9"], "properties": ["1:1:3"]},
 "events": [
  {"time": "01.02.2026 10:00:00", "imp": 1, "type": 1, "addr": "1:1:1", "state": 1, "alarm": true,
   "extMark": "0xEEAAEE14", "sourceTime": "01.02.2026 09:59:59", "stateFlags": 1, "extFlags": 9},
  {"time": "01.02.2026 10:30:00.250", "imp": 3, "type": 2, "addr": "1:1:1", "value": 12.5, "limit": 4, "limitState": 1},
  {"time": "01.02.2026 11:00:00", "imp": 1, "type": 4, "addr": "1:1:1", "state": 0, "result": 1, "operator": "Иванов"},
  {"time": "01.02.2026 11:10:00", "type": 8, "family": "0x8001"},
  {"time": "01.02.2026 11:20:00", "type": 16, "addr": "1:1:1", "functionMark": 255, "function": 3, "state": 1},
  {"time": "01.02.2026 11:30:00", "type": 32, "addr": "1:1:1", "value": -1.25, "manual": 1, "operator": "HTTP admin"},
  {"time": "01.02.2026 11:40:00", "type": 8192, "index": 5},
  {"time": "01.02.2026 11:50:00", "type": 32768, "code": "0x01020066", "text1": "A", "text2": "B"},
  {"time": "01.02.2026 11:55:00", "type": 64, "payload": "00112233445566778899aabbccddeeff001122334455"}
 ]
})JSON";
}

// The simulator on a database, frozen, and one connection to it.
class TSimTest : public ::testing::Test {
 protected:
  // Sets ZARN_PIPE_DIR so the library resolves host "." inside the temporary directory, writes the
  // database there and starts the simulator on pipe TMS. A caller's extra list replaces the
  // default, so a caller that passes its own list must include --frozen itself. A failed ASSERT
  // here only returns from this helper.
  void StartSim(const std::string& database, std::vector<std::string> extra = {"--frozen"}) {
    ASSERT_FALSE(Dir.Path.empty());
    ::setenv("ZARN_PIPE_DIR", Dir.Path.c_str(), 1);
    DbPath = Dir.Write("db.json", database);
    std::vector<std::string> args = {"--db", DbPath, "--pipe", "TMS"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Kept so that a test can restart the same server, on the same pipe, after killing it.
    Args = args;
    ASSERT_TRUE(Sim.Start(Dir.Path, Args)) << Sim.Stderr();
  }
  void Connect() {
    // "." and "TMS" resolve to the same socket that StartSim gave the simulator; a result of 0 or
    // below means the connect failed.
    Handle = dxlConnect(".", "TMS", "<test>", 0, 0);
    ASSERT_GT(Handle, 0);
    ASSERT_EQ(dxlIsConnected(Handle), 1);
  }
  // A Handle of 0 means there is nothing to disconnect. Tests that disconnect by themselves set it
  // back to 0 so it is not disconnected twice.
  void TearDown() override {
    if (Handle > 0) dxlDisconnect(Handle);
    Sim.Kill(SIGTERM);
  }

  TTempDir Dir;
  TSimProcess Sim;
  std::string DbPath;
  std::vector<std::string> Args;
  int32_t Handle = 0;
};

}  // namespace zarn::testing
