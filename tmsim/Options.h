// The simulator's command line:
//   zarn-tmsim [--db FILE] [--pipe NAME] [--tcp PORT] [--frozen]
//              [--clock "DD.MM.YYYY hh:mm:ss"] [--help]
// Each option with a value may also be written --name=value.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::tmsim {

struct TOptions {
  std::string DbPath;  // empty: the demo database
  std::string Pipe = "TMS";
  bool Tcp = false;
  uint16_t TcpPort = 0;  // 0 with Tcp: any free port
  bool Frozen = false;
  bool HasClock = false;
  uint32_t Clock = 0;
  bool Help = false;
};

// False with a message when the command line is not valid.
bool ParseOptions(int argc, const char* const* argv, TOptions& options, std::string& error);
const char* UsageText();

}  // namespace zarn::tmsim
