// The WMI agent runner: starts the agent with the request text as its one
// argument and collects everything it writes to standard output.
//
// The output is read while the agent runs, from a pipe whose write end only
// the agent holds (the gateway closes its copy at once, and the pipe is not
// inherited by other programs the gateway starts meanwhile), so neither a
// full pipe nor an output of an exact multiple of the buffer size can hang
// the request. An agent that runs past the time limit is killed together
// with its process group.
#include "content/UWmi.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "link/Log.h"
#include "support/CodePage.h"
#include "support/Posix.h"

extern char** environ;

namespace zarn {

namespace {

std::mutex AgentPathMutex;
std::string AgentPathOverride;
std::atomic<int> TimeLimitMs{kDefaultWmiTimeLimitMs};

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string OwnDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  std::string path(buffer, static_cast<std::size_t>(length));
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Starts the agent with stdout on `outputFd` and stdin on /dev/null, in a
// process group of its own, with default signal handling; -1 on failure.
pid_t StartAgent(const std::string& agentPath, const std::string& argument, int outputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  sigset_t noSignals, defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string name = kWmiAgentName;
  std::string text = argument.substr(0, argument.find('\0'));  // an argument ends at NUL
  char* argv[] = {name.data(), text.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, agentPath.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// Reads until the end of the output, the deadline or the size cap; false
// when it stopped before the end of the output.
bool CollectOutput(int readFd, TDeadline deadline, std::string& result) {
  char buffer[2400];
  for (;;) {
    if (WaitReadable(readFd, deadline) != TWaitResult::Ready) return false;  // time is up (or poll failed)
    ssize_t got = ReadSome(readFd, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) return got == 0;
    // The agent writes the OEM code page; single bytes, so chunks convert alone.
    result += OemToAnsi(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (result.size() >= kWmiMaxOutput) {
      result.resize(kWmiMaxOutput);
      return false;
    }
  }
}

// Waits for the agent to end until the deadline; true when it has been
// reaped.
bool WaitUntil(pid_t pid, TDeadline deadline) {
  for (;;) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (TSteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void KillAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the group: the agent and whatever it started
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void SetWmiAgentPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(AgentPathMutex);
  AgentPathOverride = path;
}

void SetWmiTimeLimit(int milliseconds) { TimeLimitMs = milliseconds > 0 ? milliseconds : kDefaultWmiTimeLimitMs; }

std::string FindWmiAgent() {
  {
    std::lock_guard<std::mutex> guard(AgentPathMutex);
    if (!AgentPathOverride.empty()) return IsExecutable(AgentPathOverride) ? AgentPathOverride : "";
  }
  std::string own = OwnDirectory();
  if (!own.empty() && IsExecutable(own + "/" + kWmiAgentName)) return own + "/" + kWmiAgentName;
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + kWmiAgentName;
    if (IsExecutable(candidate)) return candidate;
    start = colon + 1;
  }
  return "";
}

std::string RunWmiAgent(const std::string& requestText) {
  std::string result;
  std::string agent = FindWmiAgent();
  if (agent.empty()) return result;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  TFd output(fds[0]);
  TFd agentEnd(fds[1]);
  const int limitMs = TimeLimitMs;
  const TDeadline deadline = TSteadyClock::now() + std::chrono::milliseconds(limitMs);
  pid_t pid = StartAgent(agent, requestText, agentEnd.Get());
  agentEnd.Reset();  // only the agent holds the write end now
  if (pid < 0) return result;

  bool complete = CollectOutput(output.Get(), deadline, result);
  output.Reset();
  if (complete && WaitUntil(pid, deadline)) return result;
  KillAndReap(pid);
  LogDebug("[#%d] Агент WMI остановлен: не завершился за %d мс или вывел слишком много"_w, {ThreadId(), limitMs});
  return result;
}

}  // namespace zarn
