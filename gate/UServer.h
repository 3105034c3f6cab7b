// The gateway process: start-up in its fixed order, the supervision loop and
// the shutdown with its pauses.
#pragma once

namespace zarn {

// The whole run; returns the process exit code.
int Main(int argc, char** argv);

// Console control events (Ctrl+C, SIGQUIT, SIGHUP) only ask the loop to stop.
bool ConsoleControlHandler(int event);

// Pauses of the start-up failures and of the shutdown, in milliseconds.
inline constexpr int kFailurePauseMs = 5000;
inline constexpr int kShutdownPauseMs = 5000;
inline constexpr int kLoopWaitMs = 5000;
inline constexpr int kStateLineEvery = 60;

}  // namespace zarn
