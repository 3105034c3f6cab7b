// Start-up, supervision loop and shutdown of the gateway.
#include "gate/UServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "gate/Usage.h"
#include "link/Log.h"
#include "link/ServerLink.h"
#include "link/Settings.h"
#include "link/StopFlag.h"
#include "http/UHttp.h"
#include "platform/hostkit.h"
#include "support/CodePage.h"

// Read by the host services; exported as data symbols of the executable.
extern "C" {
char lpszServerTypeString[204] = {};
char lpszServerTraceName[204] = {};
}

namespace zarn {

namespace {

const char kConsoleTitle[] = "Zarn-Http-Gate";

// A start that failed, or a run ended by a failure, ends with exit code 1,
// so that a supervisor sees the failure and may start the gateway again.
constexpr int kExitStartFailed = 1;

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void OnConsoleSignal(int signalNumber) { ConsoleControlHandler(signalNumber); }

// The title goes to a terminal only; a pipe or the journal never sees it.
void SetConsoleTitle() {
  if (!isatty(STDOUT_FILENO)) return;
  std::printf("\033]0;%s\007", kConsoleTitle);
  std::fflush(stdout);
}

void InstallConsoleHandler() {
  struct sigaction action {};
  action.sa_handler = OnConsoleSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the process
}

void CopyText(char (&buffer)[204], const char* text) {
  std::strncpy(buffer, text, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
}

void RunProbes() {
  EventsArchiveSupported = ProbeEventsArchive();
  TechObjectsSupported = ProbeTechObjects();
  NewDataRequestSupported = ProbeNewDataRequest();
  if (!EventsArchiveSupported) LogMessage("Архив событий не поддерживается текущей версией сервера"_w);
  if (!TechObjectsSupported) LogMessage("Объекта сервера модели данных не поддерживаются или отсутствуют"_w);
  if (!NewDataRequestSupported) LogMessage("Новый тип запроса данных не поддерживается"_w);
}

// The wait of one pass; ZARN_LOOP_WAIT_MS shortens it for tests of the
// state line (60 passes of 5000 ms are five minutes).
int LoopWaitMs() {
  const char* text = std::getenv("ZARN_LOOP_WAIT_MS");
  if (text == nullptr) return kLoopWaitMs;
  int value = std::atoi(text);
  return value > 0 ? value : kLoopWaitMs;
}

void SupervisionLoop(HkEventHandle stopEvent) {
  const int waitMs = LoopWaitMs();
  uint16_t pass = 59;
  for (;;) {
    if (++pass >= kStateLineEvery) {
      if (IsConnected())
        LogDebug("Задача работает"_w);
      else
        LogDebug("Задача работает, но нет соединения с сервером.."_w);
      pass = 0;
    } else {
      // Every pass looks at the link, so that a loss (and the return) is
      // logged within one pass even when no request asks.
      IsConnected();
    }
    if (StopRequested) return;
    if (HkWaitEvent(stopEvent, waitMs)) return;
  }
}

int FailEarly(const char* message) {
  LogError(message);
  Pause(kFailurePauseMs);
  return kExitStartFailed;
}

void ReportConnectFailure() {
  LogError("ОШИБКА: соединение с сервером \"%s\\%s\" не установлено"_w,
           {GateSettings.ServerName, GateSettings.PipeName});
  const std::string reason = DescribeConnectFailure();
  if (!reason.empty()) LogError("Причина: %s"_w, {reason});
}

// The service manager learns that the gateway serves, and on which port.
void ReportServing() {
  char status[128];
  std::snprintf(status, sizeof status, "HTTP сервер запущен, порт %d"_w, static_cast<int>(GateSettings.HttpPort));
  hktPmonReportState(HkServiceState::Serving, status);
}

}  // namespace

bool ConsoleControlHandler(int) {
  StopRequested = true;
  return true;
}

int Main(int argc, char** argv) {
  if (HelpRequested(argc, argv)) {
    std::fputs(GateUsageText(), stdout);
    return 0;
  }
  // Measurements are written with the decimal separator of the host's
  // regional settings (LC_NUMERIC of the environment; a dot when unset).
  std::setlocale(LC_NUMERIC, "");
  SetConsoleTitle();
  InstallConsoleHandler();

  LoadDefaults();
  ParseCommandLine(argc, argv);

  CopyText(lpszServerTypeString, "HTTP-шлюз"_w);
  CopyText(lpszServerTraceName, "<Http-Gate>");
  strac_AllocServer(&ServerTrace, static_cast<int32_t>(getpid()), 0, lpszServerTraceName, lpszServerTypeString);
  strac_SetServerState(&ServerTrace, 0);

  HkEventHandle startEvent = nullptr;
  HkEventHandle stopEvent = nullptr;
  hktPmonLocalRegisterProcess(ArgCount, ArgList, &startEvent, &stopEvent);

  LogMessage("Задача HTTP-Gate стартует"_w);
  if (startEvent == nullptr) return FailEarly("Не получилось создать старт-евент"_w);
  if (!HkSignalEvent(startEvent)) return FailEarly("Не получилось запустить старт-евент"_w);
  if (stopEvent == nullptr) return FailEarly("Не получилось создать стоп-евент"_w);

  ReportSettings();
  WarnForeignStyleArguments();

  if (!Connect()) {
    Disconnect();
    ReportConnectFailure();
    Pause(kFailurePauseMs);
    return kExitStartFailed;
  }

  // ServerLock is a process-wide object: it exists from here on by design.
  RunProbes();

  std::unique_ptr<THttpServer> httpServer;
  int exitCode = 0;
  try {
    httpServer = std::make_unique<THttpServer>();
  } catch (const std::exception& error) {
    // No HTTP front end (a port in use, an auth.txt that admits nobody):
    // the start has failed, and the exit code says so.
    LogError("%s", {error.what()});
    exitCode = kExitStartFailed;
  }
  try {
    if (httpServer) {
      LogMessage("HTTP сервер запущен, порт %d"_w, {GateSettings.HttpPort});
      ReportServing();
      ActiveConnections = 0;
      StopRequested = false;
      SupervisionLoop(stopEvent);
    }
  } catch (const std::exception& error) {
    // The shutdown below runs in every case; say why the run ended early,
    // and end with a failure a service manager can see.
    LogError("%s", {error.what()});
    exitCode = kExitStartFailed;
  }

  LogMessage("Задача будет закрыта через несколько секунд..."_w);
  hktPmonReportState(HkServiceState::Stopping, "Задача будет закрыта через несколько секунд..."_w);
  httpServer.reset();
  Pause(kShutdownPauseMs);
  Disconnect();
  return exitCode;
}

}  // namespace zarn
