// Test helpers: a private pipe directory per test, and the simulator program
// run as a child process that the test can stop, freeze, kill and restart.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zarn::testing {

// A fresh directory below /tmp, removed with everything in it at the end.
class TTempDir {
 public:
  TTempDir() {
    char pattern[] = "/tmp/zarn-tmsim-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    Path = made ? made : "";
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  std::string File(const std::string& name) const { return Path + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }
  std::string Path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The simulator as a child process with ZARN_PIPE_DIR set to `pipeDir`.
class TSimProcess {
 public:
  ~TSimProcess() { Kill(SIGKILL); }

  // Starts the program and waits for its start line (true) or its exit
  // (false; ExitCode and Stderr tell why).
  bool Start(const std::string& pipeDir, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    Kill(SIGKILL);
    StartLine.clear();
    ExitCode = -1;
    static int runs = 0;
    ErrPath = pipeDir + "/tmsim-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(++runs) + ".txt";
    int out[2];
    if (::pipe(out) != 0) return false;
    // Everything the child needs is prepared before fork: the parent may run
    // other threads (the library's), so the child only calls exec-safe functions.
    std::vector<std::string> strings = {ZARN_TMSIM_EXE};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"ZARN_PIPE_DIR=" + pipeDir};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("ZARN_PIPE_DIR=", 0) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(out[1], 1);
      const int err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffer;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      const std::size_t eol = buffer.find('\n');
      if (eol != std::string::npos) {
        StartLine = buffer.substr(0, eol);
        ready = true;
      }
    }
    ::close(out[0]);
    if (!ready) {
      Wait();
      return false;
    }
    return true;
  }

  // Stops the process (it keeps its sockets but answers nothing) and waits
  // until it is stopped; Thaw lets it run on.
  void Freeze() const {
    if (Pid <= 0) return;
    ::kill(Pid, SIGSTOP);
    int status = 0;
    ::waitpid(Pid, &status, WUNTRACED);
  }
  void Thaw() const {
    if (Pid <= 0) return;
    ::kill(Pid, SIGCONT);
    int status = 0;
    ::waitpid(Pid, &status, WCONTINUED);
  }
  // Sends the signal and reaps the process.
  void Kill(int signal) {
    if (Pid <= 0) return;
    ::kill(Pid, signal);
    if (signal == SIGSTOP) return;
    if (signal != SIGKILL) ::kill(Pid, SIGCONT);
    Wait();
  }
  // Waits for the process to end; its exit code (or 128 + signal).
  int Wait() {
    if (Pid <= 0) return ExitCode;
    int status = 0;
    ::waitpid(Pid, &status, 0);
    ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Pid = -1;
    return ExitCode;
  }
  std::string Stderr() const { return ReadFile(ErrPath); }

  pid_t Pid = -1;
  int ExitCode = -1;
  std::string StartLine;

 private:
  std::string ErrPath;
};

}  // namespace zarn::testing
