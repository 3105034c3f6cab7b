// The POSIX chores: the owning descriptor, whole reads and writes across
// short transfers and signals, whole files, waits with a deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "support/Posix.h"

using namespace zarn;

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct TPipe {
  TFd Read, Write;
  TPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      Read.Reset(fds[0]);
      Write.Reset(fds[1]);
    }
  }
};

std::string TempDir() {
  char pattern[] = "/tmp/zarn-posix-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made ? made : "";
}

// While it lives, SIGUSR1 runs a handler that does nothing and is installed
// without SA_RESTART, so a blocking call it interrupts fails with EINTR.
class TQuietSignal {
 public:
  TQuietSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &Previous);
  }
  ~TQuietSignal() { ::sigaction(SIGUSR1, &Previous, nullptr); }

 private:
  struct sigaction Previous {};
};

// Sends SIGUSR1 to one thread until it goes, so that the thread's blocking
// reads and writes are interrupted again and again.
class TSignalRain {
 public:
  explicit TSignalRain(pthread_t target) : Target(target) {
    Thread = std::thread([this] {
      while (!Stop) {
        ::pthread_kill(Target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~TSignalRain() {
    Stop = true;
    Thread.join();
  }

 private:
  pthread_t Target;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

}  // namespace

TEST(Fd, ClosesOnceWhateverHappensToIt) {
  TPipe pipe;
  ASSERT_TRUE(pipe.Read.Valid());
  const int readFd = pipe.Read.Get(), writeFd = pipe.Write.Get();
  {
    TFd moved(std::move(pipe.Read));
    EXPECT_FALSE(pipe.Read.Valid());
    TFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Get(), readFd);
    EXPECT_TRUE(IsOpen(readFd));
  }
  EXPECT_FALSE(IsOpen(readFd));  // closed by the last owner

  int released = pipe.Write.Release();
  EXPECT_EQ(released, writeFd);
  EXPECT_TRUE(IsOpen(writeFd));  // Release does not close
  TFd again(released);
  EXPECT_TRUE(again.Close());
  EXPECT_FALSE(IsOpen(writeFd));
  EXPECT_TRUE(again.Close());  // nothing left to close
}

TEST(Fd, ClosingKeepsTheErrnoOfTheFailure) {
  TPipe pipe;
  errno = ENOENT;
  pipe.Read.Reset();
  EXPECT_EQ(errno, ENOENT);
}

TEST(ReadWrite, AMegabyteCrossesAPipeUnderASignalRain) {
  TQuietSignal quiet;
  TPipe pipe;
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
  std::string received;
  bool readOk = false;
  std::thread reader([&] {
    TSignalRain rain(::pthread_self());
    readOk = ReadAll(pipe.Read.Get(), received);
  });
  {
    TSignalRain rain(::pthread_self());
    EXPECT_TRUE(WriteAll(pipe.Write.Get(), sent));  // far more than the pipe holds: short writes
  }
  pipe.Write.Reset();
  reader.join();
  EXPECT_TRUE(readOk);
  EXPECT_TRUE(received == sent) << received.size() << " bytes received";
}

TEST(ReadWrite, ReadAllStopsAtItsCapAndWriteAllReportsAClosedReader) {
  TPipe pipe;
  ASSERT_TRUE(WriteAll(pipe.Write.Get(), "0123456789"));
  pipe.Write.Reset();
  std::string text;
  errno = 0;
  EXPECT_FALSE(ReadAll(pipe.Read.Get(), text, 4));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(text, "0123");

  TPipe closed;
  closed.Read.Reset();
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  EXPECT_FALSE(WriteAll(closed.Write.Get(), "x"));
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(ReadWholeFile, ReadsAFileAndRefusesWhatIsNotOne) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/text";
  std::ofstream(path, std::ios::binary) << std::string("line 1\r\nline\0 2", 15);

  struct TCase {
    const char* Name;
    std::string Path;
    std::size_t Cap;
    bool Read;
    int Errno;
  } cases[] = {
      {"a file", path, SIZE_MAX, true, 0},
      {"exactly at the cap", path, 15, true, 0},
      {"over the cap", path, 14, false, EFBIG},
      {"missing", dir + "/none", SIZE_MAX, false, ENOENT},
      {"a directory", dir, SIZE_MAX, false, EISDIR},
  };
  for (const TCase& c : cases) {
    errno = 0;
    std::optional<std::string> text = ReadWholeFile(c.Path, c.Cap);
    EXPECT_EQ(text.has_value(), c.Read) << c.Name;
    if (text) {
      EXPECT_EQ(*text, std::string("line 1\r\nline\0 2", 15)) << c.Name;
    } else {
      EXPECT_EQ(errno, c.Errno) << c.Name;
    }
  }
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}

TEST(WaitReady, TellsReadyTimeoutAndHangup) {
  TPipe pipe;
  const TDeadline soon = TSteadyClock::now() + std::chrono::milliseconds(30);
  EXPECT_EQ(WaitReadable(pipe.Read.Get(), soon), TWaitResult::Timeout);
  EXPECT_GE(TSteadyClock::now(), soon);  // never before the deadline

  ASSERT_TRUE(WriteAll(pipe.Write.Get(), "x"));
  short revents = 0;
  EXPECT_EQ(WaitReady(pipe.Read.Get(), POLLIN, TSteadyClock::now(), &revents), TWaitResult::Ready);
  EXPECT_TRUE(revents & POLLIN);
  EXPECT_TRUE(WaitReady(pipe.Write.Get(), POLLOUT, TSteadyClock::now()) == TWaitResult::Ready);

  char byte;
  ASSERT_EQ(ReadSome(pipe.Read.Get(), &byte, 1), 1);
  pipe.Write.Reset();  // the writer goes: the reader sees the hang-up
  revents = 0;
  EXPECT_EQ(WaitReady(pipe.Read.Get(), POLLIN, TSteadyClock::now() + std::chrono::seconds(5), &revents),
            TWaitResult::Ready);
  EXPECT_TRUE(revents & POLLHUP);
}

TEST(WaitReady, MillisecondsLeftIsClampedToTheSlice) {
  const TDeadline now = TSteadyClock::now();
  EXPECT_EQ(MillisecondsLeft(now - std::chrono::seconds(1)), 0);
  EXPECT_EQ(MillisecondsLeft(now + std::chrono::hours(1), 200), 200);
  int left = MillisecondsLeft(now + std::chrono::seconds(10));
  EXPECT_GT(left, 9000);
  EXPECT_LE(left, 10000);
  // A fraction of a millisecond left is a millisecond, not 0: a wait of 0
  // would return at once and the waiter spin until the deadline.
  EXPECT_EQ(MillisecondsLeft(TSteadyClock::now() + std::chrono::microseconds(900)), 1);
}

// Waiting out a deadline sleeps in poll(2); it does not spin through the last
// part of a millisecond (a spin of up to a millisecond at the end of every
// slice showed in the simulator's idle threads).
TEST(WaitReady, WaitingOutADeadlineDoesNotSpin) {
  TPipe pipe;
  timespec before{}, after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(WaitReady(pipe.Read.Get(), POLLIN, TSteadyClock::now() + std::chrono::microseconds(1900)),
              TWaitResult::Timeout);
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 10.0);  // about 0.1 ms asleep; spinning burnt about 18 ms
}
