// The database file: faults refused with the member and position that is
// wrong, by the loader and by the program (exit code 1); the demo database
// loads; the command line is read as documented.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CodePage.h"
#include "tests/tmsim/Fixture.h"
#include "tmsim/DbLoader.h"
#include "tmsim/Options.h"

using namespace zarn;
using namespace zarn::testing;
using namespace zarn::tmsim;

namespace {

// One database text the loader must refuse, and a piece of the error it must produce. The piece is
// searched for rather than compared whole, so the loader may add more context around it.
struct TBadCase {
  const char* Text;
  const char* Message;  // expected in the error, after "db.json: "
};

// Each case holds a single fault, and the message must say where it is. For text that is not valid
// JSON it gives a line and a column. Otherwise it gives a path of members and zero-based array
// indexes, such as ts[1].addr.
TEST(DatabaseFile, FaultsAreNamedWithMemberAndPosition) {
  const std::vector<TBadCase> cases = {
      {"", "line 1, column 1: unexpected end of the document"},
      {"{\"ts\": [}", "line 1, column 9: expected a value"},
      {"{\n  \"ts\": [],\n}", "line 3, column 1: expected a member name"},
      {"{\"ts\": []} x", "line 1, column 12: unexpected text after the end"},
      {"{\"name\": \"\xC0\xC1\"}", "invalid UTF-8"},
      {"[]", "the document must be a JSON object"},
      {"{\"tss\": []}", "tss: unknown member"},
      {"{\"ts\": {}}", "ts: must be an array"},
      {"{\"ts\": [5]}", "ts[0]: must be an object"},
      {"{\"ts\": [{\"name\": \"x\"}]}", "ts[0].addr: is missing"},
      {"{\"ts\": [{\"addr\": \"1:1:1\"}, {\"addr\": \"1:x:3\"}]}", "ts[1].addr: must be a text \"ch:rtu:point\""},
      {"{\"ts\": [{\"addr\": \"1:1:70000\"}]}", "ts[0].addr: must be a text \"ch:rtu:point\", \"1:1:70000\" is out of range"},
      {"{\"ts\": [{\"addr\": \"1:1:1\"}, {\"addr\": \"1:1:1\"}]}", "ts[1].addr: this TS is listed twice"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"vaule\": 1}]}", "ts[0].vaule: unknown member"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"value\": 1.5}]}", "ts[0].value: must be an integer from -32768 to 32767"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"flags\": 70000}]}", "ts[0].flags: must be an integer from 0 to 65535"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"flags\": \"0xZZ\"}]}", "ts[0].flags: must be an integer from 0 to 65535"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"present\": \"yes\"}]}", "ts[0].present: must be true or false"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"changed\": \"yesterday\"}]}", "ts[0].changed: must be a server time value"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"classData\": [[\"a\"]]}]}", "ts[0].classData[0]: must be a pair [name, value]"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"classData\": [[\"a=b\", \"c\"]]}]}", "ts[0].classData[0][0]: a class data name"},
      {"{\"ts\": [{\"addr\": \"1:1:1\", \"name\": \"日本\"}]}", "ts[0].name: has characters that Windows-1251 does not have"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"value\": \"abc\"}]}", "ti[0].value: must be a number or \"NaN\""},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"decimals\": 16}]}", "ti[0].decimals: must be an integer from 0 to 15"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"units\": \"ABCDEFGH\"}]}", "ti[0].units: is longer than 7 bytes"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"units\": \"A\", \"unitsField\": \"2020202020202007\"}]}",
       "ti[0].unitsField: cannot be given together with \"units\" or \"decimals\""},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"unitsField\": \"20202020202020\"}]}", "ti[0].unitsField: must be 16 hexadecimal digits"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"min\": 1}]}", "ti[0].max: is missing"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"min\": 5, \"max\": 1}]}", "ti[0].min: \"min\" and \"max\" must be finite with min <= max"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"archive\": {\"flags\": 1}}]}", "ti[0].archive.value: is missing"},
      {"{\"ti\": [{\"addr\": \"1:1:1\", \"limits\": {\"x\": \"a\"}}]}", "ti[0].limits.x: a limit is named by its number"},
      {"{\"tii\": [{\"addr\": \"1:1:1\", \"min\": 1, \"max\": 2}]}", "tii[0].min: unknown member"},
      {"{\"channels\": [{\"ch\": 1}, {\"ch\": 1}]}", "channels[1].ch: channel 1 is listed twice"},
      {"{\"rtus\": [{\"ch\": 1}]}", "rtus[0].rtu: is missing"},
      {"{\"clock\": \"31.02.2026 10:00:00\"}", "clock: must be a time text"},
      {"{\"capabilities\": {\"eventsArchive\": \"no\"}}", "capabilities.eventsArchive: must be true or false"},
      {"{\"refuse\": {\"setValues\": \"1:1:1\"}}", "refuse.setValues: must be an array of addresses"},
      {"{\"refuse\": {\"regEvent\": [\"1:1\"]}}", "refuse.regEvent[0]: must be a text \"ch:rtu:point\""},
      {"{\"techObjects\": [{\"ref\": \"1:2\"}]}", "techObjects[0].ref: must be a text \"first:second:third\""},
      {"{\"techObjects\": [{\"ref\": \"1:2:3\", \"texts\": [\"\"]}]}", "techObjects[0].texts[0]: must not be empty"},
      {"{\"messages\": [{\"index\": 1}, {\"index\": 1}]}", "messages[1].index: message 1 is listed twice"},
      {"{\"events\": [{\"type\": 1}]}", "events[0].time: is missing"},
      {"{\"events\": [{\"time\": \"32.01.2026 10:00:00\", \"type\": 1}]}", "events[0].time: must be a time text"},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\"}]}", "events[0].type: is missing"},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\", \"type\": 2, \"state\": 1}]}",
       "events[0].state: is not a member of an event of type 2"},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\", \"type\": 1, \"state\": 1, \"payload\": \"00\"}]}",
       "events[0].state: cannot be given together with \"payload\""},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\", \"type\": 64, \"payload\": \"0011\"}]}",
       "events[0].payload: must be 44 hexadecimal digits"},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\", \"type\": 4, \"operator\": \"12345678901234567\"}]}",
       "events[0].operator: is longer than 16 bytes"},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\", \"type\": 32768, \"text1\": \"123456789\", \"text2\": \"123456789\"}]}",
       "events[0].text2: \"text1\" and \"text2\" together must fit 17 bytes"},
      {"{\"events\": [{\"time\": \"01.01.2026 10:00:00\", \"type\": 1, \"state\": 256}]}",
       "events[0].state: must be an integer from 0 to 255"},
  };
  // A fresh database and error text for each case, so nothing left over from one case can hide a
  // fault in the next.
  for (const TBadCase& c : cases) {
    TDatabase db;
    std::string error;
    EXPECT_FALSE(LoadDatabaseText(c.Text, "db.json", db, error)) << c.Text;
    // rfind with position 0 can only match at the start, so this checks that the error begins with
    // the source name given to the loader.
    EXPECT_EQ(error.rfind("db.json: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.Message), std::string::npos) << "text: " << c.Text << "\nerror: " << error;
  }
}

// Members whose names start with an underscore, and a top-level "comment", are accepted as notes
// instead of being refused as unknown. The address 0:1:65535 shows that channel 0 and the largest
// point number are both in range.
TEST(DatabaseFile, NotesAndDefaultsAreAccepted) {
  TDatabase db;
  std::string error;
  ASSERT_TRUE(LoadDatabaseText(
      "\xEF\xBB\xBF{\"_note\": 1, \"comment\": \"x\", \"ts\": [{\"addr\": \"0:1:65535\", \"_why\": \"edge\"}],"
      " \"ti\": [{\"addr\": \"1:1:1\", \"units\": \"кВ\", \"decimals\": 2, \"min\": -1, \"max\": 1.5}]}",
      "db.json", db, error))
      << error;
  ASSERT_EQ(db.Ts.size(), 1u);
  // Ts is a keyed container (hence ->second), and the size check above ensures its single entry
  // exists.
  const TTsPoint& ts = db.Ts.begin()->second;
  // The defaults for members that are left out: no name, present set to true, control result 1.
  EXPECT_FALSE(ts.Name.Present);
  EXPECT_TRUE(ts.Present);
  EXPECT_EQ(ts.ControlResult, 1);
  // With no "capabilities" object in the text, all three capabilities read as on.
  EXPECT_TRUE(db.Capabilities.EventsArchive && db.Capabilities.TechObjects && db.Capabilities.ExtendedValues);
  const TMeasurePoint& ti = db.Ti.begin()->second;
  // Units is read as exactly 8 bytes through a length-counted string, so every byte is compared.
  // The expected text is the bytes of the `_w` literal, padded with spaces to seven bytes,
  // followed by one final byte.
  EXPECT_EQ(std::string(ti.Units, 8), std::string("кВ"_w) + "     \x27");
  // Giving both min and max sets HasBounds; here -1 <= 1.5 meets the min <= max rule that another
  // case refuses when broken.
  EXPECT_TRUE(ti.HasBounds);
  EXPECT_DOUBLE_EQ(ti.Max, 1.5);
}

// Reads the demo database from the source tree. ZARN_SOURCE_DIR must be set in the environment; if
// it is missing the test fails rather than being skipped.
TEST(DatabaseFile, DemoDatabaseLoads) {
  const char* source = std::getenv("ZARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  TDatabase db;
  std::string error;
  ASSERT_TRUE(LoadDatabaseFile(std::string(source) + "/demo/tmsim-db.json", db, error)) << error;
  // These are lower bounds only, so the demo can grow without this test changing. Points are
  // counted over all three kinds together.
  EXPECT_GE(db.Channels.size(), 3u);
  EXPECT_GE(db.Rtus.size(), 5u);
  EXPECT_GE(db.Ts.size() + db.Ti.size() + db.Tii.size(), 300u);
  EXPECT_GE(db.Events.size(), 30u);
  EXPECT_TRUE(db.HasClock);
  std::size_t bounded = 0;
  // Every TI in the demo must carry both min and max.
  for (const auto& [key, ti] : db.Ti) bounded += ti.HasBounds ? 1 : 0;
  EXPECT_EQ(bounded, db.Ti.size());
}

// The complete example of docs/tmsim.md is a valid database.
TEST(DatabaseFile, DocumentedExampleLoads) {
  const char* source = std::getenv("ZARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string doc = ReadFile(std::string(source) + "/docs/tmsim.md");
  // Only the first fenced json block of the document is taken; any later blocks are ignored.
  const std::size_t begin = doc.find("```json\n");
  ASSERT_NE(begin, std::string::npos);
  // begin + 8 skips the eight characters of the opening fence and its newline. The closing fence
  // is searched for from there, and the substring takes exactly the text between the two fences.
  const std::size_t end = doc.find("```", begin + 8);
  ASSERT_NE(end, std::string::npos);
  TDatabase db;
  std::string error;
  ASSERT_TRUE(LoadDatabaseText(doc.substr(begin + 8, end - begin - 8), "example", db, error)) << error;
  // These are exact counts, so any change to the documented example needs a matching change here.
  EXPECT_EQ(db.Events.size(), 9u);
  EXPECT_EQ(db.Ts.size(), 3u);
}

// A bad or unreadable database stops the program before it serves. The message begins with the
// file path and then names the member path, as the loader does.
TEST(Program, BadDatabaseIsRefusedWithExitCode1) {
  TTempDir dir;
  struct TCase {
    std::string File;
    std::string Message;
  };
  // decimals 99 lies outside the range 0 to 15 that the loader accepts.
  const std::string bad = dir.Write("bad.json", "{\"ti\": [{\"addr\": \"1:1:1\", \"decimals\": 99}]}");
  const std::vector<TCase> cases = {
      {bad, bad + ": ti[0].decimals: must be an integer from 0 to 15"},
      {dir.File("missing.json"), dir.File("missing.json") + ": cannot open the file"},
  };
  for (const TCase& c : cases) {
    TSimProcess sim;
    EXPECT_FALSE(sim.Start(dir.Path, {"--db", c.File}));
    EXPECT_EQ(sim.ExitCode, 1);
    EXPECT_NE(sim.Stderr().find(c.Message), std::string::npos) << sim.Stderr();
  }
  TSimProcess usage;
  // A fault on the command line exits with 2, which keeps it distinct from database faults (exit
  // code 1), and prints the usage line.
  EXPECT_FALSE(usage.Start(dir.Path, {"--tcp", "http"}));
  EXPECT_EQ(usage.ExitCode, 2);
  EXPECT_NE(usage.Stderr().find("usage: zarn-tmsim"), std::string::npos);
}

// With no arguments the program serves the demo database in live mode on a pipe named TMS in the
// given directory. On SIGTERM it exits with 0 and removes the socket file.
TEST(Program, DemoDatabaseServedByDefaultAndSocketRemovedOnStop) {
  TTempDir dir;
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path, {})) << sim.Stderr();
  EXPECT_NE(sim.StartLine.find("zarn-tmsim ready: pipe " + dir.File("TMS")), std::string::npos);
  EXPECT_NE(sim.StartLine.find("live mode"), std::string::npos);
  EXPECT_NE(sim.StartLine.find("demo/tmsim-db.json"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.File("TMS")));
  // A second server on the same pipe is refused.
  TSimProcess second;
  // A second start on the same directory finds the pipe taken and exits with 1.
  EXPECT_FALSE(second.Start(dir.Path, {}));
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_NE(second.Stderr().find("another server already listens"), std::string::npos);
  sim.Kill(SIGTERM);
  EXPECT_EQ(sim.ExitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("TMS")));
}

// Each case is parsed on its own, with a fresh options object and error text.
TEST(CommandLine, OptionsAsDocumented) {
  struct TCase {
    std::vector<const char*> Args;
    bool Ok;
    const char* Error;
  };
  // Both the "--name value" and "--name=value" forms are accepted, and --tcp 0 counts as a valid
  // port.
  const std::vector<TCase> cases = {
      {{"--db", "x.json", "--pipe", "P1", "--tcp", "7781", "--frozen", "--clock", "01.02.2026 03:04:05"}, true, ""},
      {{"--db=x.json", "--pipe=P1", "--tcp=0"}, true, ""},
      {{"--db"}, false, "--db needs a value"},
      {{"--pipe", "a/b"}, false, "not a valid pipe name"},
      {{"--tcp", "65536"}, false, "not a port number"},
      {{"--clock", "2026-02-01"}, false, "is not a time"},
      {{"--verbose"}, false, "unknown argument"},
  };
  for (const TCase& c : cases) {
    // argv[0] carries the program name, as main would receive it, so the options start at index 1.
    std::vector<const char*> argv = {"zarn-tmsim"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    TOptions options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.Ok) << c.Args[0];
    // For accepted cases Error is empty, and find("") always returns 0, so this check only has
    // force on the refused cases.
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
  }
  TOptions options;
  std::string error;
  // The first accepted case again, this time checking the fields it fills in; argc 10 includes the
  // program name.
  const char* argv[] = {"zarn-tmsim", "--db", "x.json", "--pipe", "P1", "--tcp", "7781", "--frozen", "--clock",
                        "01.02.2026 03:04:05"};
  ASSERT_TRUE(ParseOptions(10, argv, options, error));
  EXPECT_EQ(options.DbPath, "x.json");
  EXPECT_EQ(options.Pipe, "P1");
  // --tcp both switches TCP on and records the port.
  EXPECT_TRUE(options.Tcp);
  EXPECT_EQ(options.TcpPort, 7781);
  EXPECT_TRUE(options.Frozen);
  EXPECT_TRUE(options.HasClock);
}

}  // namespace
