// Command line parsing of zarn-tmsim.
#include "tmsim/Options.h"

#include <string_view>

#include "platform/UtimeConv.h"
#include "platform/wire/Endpoint.h"

namespace zarn::tmsim {

const char* UsageText() {
  return "usage: zarn-tmsim [--db FILE] [--pipe NAME] [--tcp PORT] [--frozen]\n"
         "                  [--clock \"DD.MM.YYYY hh:mm:ss\"] [--help]\n"
         "  --db FILE     telemetry database (JSON); default: the demo database\n"
         "  --pipe NAME   pipe name (default TMS): socket $ZARN_PIPE_DIR/NAME,\n"
         "                directory /tmp/zarn-pipes when ZARN_PIPE_DIR is not set\n"
         "  --tcp PORT    also listen on this TCP port (0: any free port)\n"
         "  --frozen      deterministic mode: no dynamics\n"
         "  --clock TEXT  start the server clock at this time\n";
}

// Arguments are read left to right from argv[1]. The first bad one sets `error` and returns false,
// leaving `options` partly filled. A repeated option overwrites the earlier value.
bool ParseOptions(int argc, const char* const* argv, TOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string value;
    bool hasValue = false;
    const std::size_t eq = arg.find('=');
    // Only a "--" argument that contains '=' is split, so "--db=a.json" gives name "--db" and
    // value "a.json". "-h=1" stays whole and is reported as unknown.
    if (arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
      hasValue = true;
    }
    // Uses the inline value when there is one. Otherwise it consumes the next argv entry and
    // advances `i`, so the loop does not read that entry again as an option. The next entry is
    // taken even when it starts with "--".
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (name == "--help" || name == "-h") {
      options.Help = true;
    } else if (name == "--frozen" && !hasValue) {
      options.Frozen = true;
    } else if (name == "--db") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = "--db needs a file name";
        return false;
      }
      options.DbPath = value;
    } else if (name == "--pipe") {
      if (!takeValue()) return false;
      if (!dxlwire::IsValidPipeName(value)) {
        error = "--pipe: \"" + value + "\" is not a valid pipe name (a plain name without '/')";
        return false;
      }
      options.Pipe = value;
    } else if (name == "--tcp") {
      if (!takeValue()) return false;
      unsigned port = 0;
      // At most five digits keeps `port` within range while it accumulates (99999 at most). Any
      // non-digit clears `ok`. For example, "70000" parses and is then refused as greater than
      // 65535.
      bool ok = !value.empty() && value.size() <= 5;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        port = port * 10 + static_cast<unsigned>(c - '0');
      }
      if (!ok || port > 65535) {
        error = "--tcp: \"" + value + "\" is not a port number (0 to 65535)";
        return false;
      }
      options.Tcp = true;
      options.TcpPort = static_cast<uint16_t>(port);
    } else if (name == "--clock") {
      if (!takeValue()) return false;
      // A parsed time of 0 is refused as well, because a start clock of 0 makes TSimClock follow
      // the wall clock instead.
      if (!TryParseUtime(value.c_str(), options.Clock) || options.Clock == 0) {
        error = "--clock: \"" + value + "\" is not a time \"DD.MM.YYYY hh:mm:ss\"";
        return false;
      }
      options.HasClock = true;
    } else {
      error = "unknown argument \"" + std::string(arg) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace zarn::tmsim
