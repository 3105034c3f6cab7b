// zarn-tmsim: the telemetry server simulator. Loads the database, listens on
// the pipe (and TCP port), prints one start line (and tells systemd it is
// ready), and serves until SIGINT or SIGTERM.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/UtimeConv.h"
#include "platform/wire/Endpoint.h"
#include "support/SdNotify.h"
#include "tmsim/DbLoader.h"
#include "tmsim/Options.h"
#include "tmsim/Server.h"
#include "tmsim/Simulator.h"

#ifndef ZARN_DEMO_DB
#define ZARN_DEMO_DB "demo/tmsim-db.json"
#endif

using namespace zarn;
using namespace zarn::tmsim;

namespace {

int Refuse(const std::string& message, int code) {
  std::fprintf(stderr, "zarn-tmsim: %s\n", message.c_str());
  return code;
}

// The demo database: installed beside the program (../share/zarn/), else
// the one of the source tree the program was built from.
std::string DemoDatabasePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) {
    std::string path(buffer, static_cast<std::size_t>(length));
    path = path.substr(0, path.find_last_of('/')) + "/../share/zarn/tmsim-db.json";
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return ZARN_DEMO_DB;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "zarn-tmsim: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  if (options.Help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the blocked set.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string dbPath = options.DbPath.empty() ? DemoDatabasePath() : options.DbPath;
  TDatabase db;
  if (!LoadDatabaseFile(dbPath, db, error)) return Refuse(error, 1);

  uint32_t clock = 0;  // 0: the host's local wall clock
  if (options.HasClock)
    clock = options.Clock;
  else if (options.Frozen && db.HasClock)
    clock = db.Clock;

  const std::string pipePath = dxlwire::PipePath(options.Pipe);
  if (pipePath.empty()) return Refuse("the pipe path for \"" + options.Pipe + "\" is too long", 1);

  TSimulator sim(std::move(db), options.Frozen, clock);
  TServer server(sim);
  if (!server.Listen(pipePath, options.Tcp, options.TcpPort, error)) return Refuse(error, 1);
  server.Start();
  sim.StartDynamics();

  std::string line = "zarn-tmsim ready: pipe " + pipePath;
  if (options.Tcp) line += ", tcp port " + std::to_string(server.TcpPort());
  line += options.Frozen ? ", frozen mode" : ", live mode";
  line += ", clock " + FormatUtime(sim.Now()) + ", database " + dbPath;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  SdNotify("READY=1\nSTATUS=" + line);

  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  std::fprintf(stderr, "zarn-tmsim: stopping (signal %d)\n", signalNumber);
  SdNotify("STOPPING=1");
  server.Stop();
  sim.StopDynamics();
  return 0;
}
