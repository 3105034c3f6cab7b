// systemd integration of the host services: notification datagrams on a
// test socket (path and abstract names), readiness reported by the process,
// SIGTERM turning into the stop event, and the trace state as status line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/hostkit/HkInternal.h"
#include "support/CodePage.h"

using namespace zarn;

namespace {

// A datagram socket standing in for systemd's notification socket; sets
// NOTIFY_SOCKET to its name.
class NotifySocket {
 public:
  explicit NotifySocket(bool abstract) {
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string unique = "zarn-notify-" + std::to_string(getpid()) + (abstract ? "-a" : "-p");
    if (abstract) {
      Name = "@" + unique;
      std::memcpy(address.sun_path + 1, unique.data(), unique.size());
    } else {
      Name = "/tmp/" + unique;
      unlink(Name.c_str());
      std::memcpy(address.sun_path, Name.data(), Name.size());
    }
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Name.size());
    Bound = bind(Fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    timeval timeout {5, 0};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setenv("NOTIFY_SOCKET", Name.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(Fd);
    if (Name[0] == '/') unlink(Name.c_str());
  }
  // The next datagram, or "" after the time-out.
  std::string Receive() {
    char buffer[4096];
    const ssize_t got = recv(Fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

  bool Bound = false;
  std::string Name;

 private:
  int Fd = -1;
};

TEST(HostkitSystemd, NotifySendsOneDatagramToPathAndAbstractSockets) {
  for (bool abstract : {false, true}) {
    NotifySocket systemd(abstract);
    ASSERT_TRUE(systemd.Bound) << systemd.Name;
    EXPECT_TRUE(HkSdNotify("READY=1")) << systemd.Name;
    EXPECT_EQ(systemd.Receive(), "READY=1") << systemd.Name;
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(HkSdNotify("READY=1")) << "not under systemd";
  setenv("NOTIFY_SOCKET", "relative/name", 1);
  EXPECT_FALSE(HkSdNotify("READY=1"));
  unsetenv("NOTIFY_SOCKET");
}

TEST(HostkitSystemd, RegistrationReportsReadinessAndStopsOnSigterm) {
  NotifySocket systemd(true);
  ASSERT_TRUE(systemd.Bound);
  char arg0[] = "zarn-gate";
  char* args[] = {arg0};
  HkEventHandle start = nullptr, stop = nullptr;
  ASSERT_NE(hktPmonLocalRegisterProcess(1, args, &start, &stop), 0);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_NE(start, stop);
  EXPECT_FALSE(HkWaitEvent(stop, 0));

  // The start event is no readiness: READY=1 comes when the process says it
  // serves, so the first datagram here is the one of the report.
  HkSignalEvent(start);
  const std::string serving = Utf8ToAnsi("HTTP сервер запущен, порт 88");
  EXPECT_EQ(hktPmonReportState(HkServiceState::Serving, serving.c_str()), 1);
  EXPECT_EQ(systemd.Receive(), "READY=1\nSTATUS=HTTP сервер запущен, порт 88");

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(HkWaitEvent(stop, 5000)) << "SIGTERM must signal the stop event";
  EXPECT_EQ(systemd.Receive(), "STOPPING=1");

  HkEventHandle start2 = nullptr, stop2 = nullptr;
  EXPECT_NE(hktPmonLocalRegisterProcess(1, args, &start2, &stop2), 0);
  EXPECT_EQ(start2, start) << "a second registration hands out the same events";
  EXPECT_EQ(stop2, stop);

  EXPECT_EQ(hktPmonReportState(HkServiceState::Stopping, ""), 1);
  EXPECT_EQ(systemd.Receive(), "STOPPING=1") << "no status line for an empty text";
}

TEST(HostkitSystemd, TraceStateBecomesStatusLine) {
  TServerTrace trace {};
  EXPECT_EQ(strac_SetServerState(&trace, 1), 0) << "trace not allocated";
  NotifySocket systemd(false);
  ASSERT_TRUE(systemd.Bound);
  const std::string type = Utf8ToAnsi("HTTP-шлюз");
  ASSERT_NE(strac_AllocServer(&trace, 4321, 0, "<Http-Gate>", type.c_str()), 0);
  ASSERT_NE(strac_SetServerState(&trace, 1), 0);
  EXPECT_EQ(systemd.Receive(), "STATUS=HTTP-шлюз <Http-Gate>: связь с сервером телеметрии установлена");
  ASSERT_NE(strac_SetServerState(&trace, 2), 0);
  EXPECT_EQ(systemd.Receive(), "STATUS=HTTP-шлюз <Http-Gate>: нет связи с сервером телеметрии");
  EXPECT_EQ(trace.Bytes[4], 2);
}

}  // namespace
