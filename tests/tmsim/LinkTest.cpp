// The link between library and simulator: connecting by pipe and by TCP,
// losing the server and getting it back on the same handle, a server that
// stops answering, peers that send garbage, and a server that answers with
// malformed frames.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/wire/Endpoint.h"
#include "platform/wire/ExtValues.h"
#include "platform/wire/FrameIo.h"
#include "tests/tmsim/Fixture.h"

using namespace zarn;
using namespace zarn::testing;
using namespace zarn::dxlwire;
using namespace std::chrono_literals;

namespace {

// Fields of packed records are copied before a check compares them.
template <class T>
T V(T value) {
  // GoogleTest comparisons take their arguments by reference, and a reference cannot bind to a
  // packed field. Returning by value hands them a temporary instead.
  return value;
}

using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so short durations are not rounded down to zero.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits until `condition` holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // Polls every 20 ms. The last check after the deadline catches a condition that became true
  // during the final sleep.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A plain Unix socket to the path, bypassing the library; returns -1 if the connect fails. The
// zeroed address and the size-1 limit leave sun_path terminated.
int ConnectRaw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closes `fd` within `timeout` (reads until EOF).
bool ClosedByPeer(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char buffer[256];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 50};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Any data the peer sends is read and thrown away. recv returns 0 on an orderly close and
    // below 0 on an error, and both count as closed.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

// With length left at UINT32_MAX the header states the real payload size. Any other value is
// written as given, so a frame can claim more bytes than it carries, for example 500 over a short
// payload.
std::vector<uint8_t> Frame(uint16_t call, uint16_t flags, uint32_t id, const std::vector<uint8_t>& payload,
                           uint32_t length = UINT32_MAX) {
  std::vector<uint8_t> bytes(kHeaderSize);
  TFrameHeader h;
  h.Length = length == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : length;
  h.Call = call;
  h.Flags = flags;
  h.RequestId = id;
  EncodeHeader(h, bytes.data());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// A version word followed by the text "raw". Passing a version lower than kProtocolVersion, as 1
// below, builds a greeting the server refuses.
std::vector<uint8_t> HelloPayload(uint16_t version = kProtocolVersion) {
  TWireWriter w;
  w.U16(version);
  w.Text("raw");
  return w.Bytes;
}

class Link : public TSimTest {
 protected:
  // Each Link test starts with a frozen simulator on the fixture database and a connected Handle.
  void SetUp() override {
    StartSim(FixtureDatabase());
    Connect();
  }
};

TEST_F(Link, ServerLossFailsFastAndTheSameHandleComesBack) {
  ASSERT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
  Sim.Kill(SIGKILL);

  // Every kind of call fails at once, with no block and no-value records.
  auto start = Clock::now();
  // Once the server is killed, every call returns its failure value straight away: -1, a null
  // block, or 0.
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), -1);
  const SignalAddress list[] = {{1, 1, 1}};
  EXPECT_EQ(dxlTMValuesByListEx(Handle, kObjectTs, 0, 1, list), nullptr);
  // Pre-filled with 5, 5 so the test can see the call overwrite the record with the no-value form:
  // State -1 and Flags 0xFFFF.
  TStatusRecord status{5, 5};
  EXPECT_EQ(dxlStatusByList(Handle, 1, list, &status), 0);
  EXPECT_EQ(V(status.State), -1);
  EXPECT_EQ(V(status.Flags), 0xFFFF);
  TSampleRecord samples[4] = {};
  EXPECT_EQ(dxlTakeRetroTit(Handle, 1, 1, 1, 0, 0, 4, 60, samples), 0);
  EXPECT_EQ(V(samples[3].Flags), 0xFFFF);
  // Pre-filled with "stale" to show that a failed call clears the text.
  char text[kSystemTimeTextSize] = "stale";
  EXPECT_EQ(dxlSystemTime(Handle, text, 0), 0);
  EXPECT_EQ(text[0], '\0');
  EventPosition position{};
  // The event position must come back unchanged from a failed call.
  position.EventNumber = 5;
  EXPECT_EQ(dxlEventLogByElix(Handle, &position, 0xFFFF, 0, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(V(position.EventNumber), 5);
  EXPECT_EQ(dxlIsConnected(Handle), 0);
  // The whole series of failing calls is timed together against 250 ms.
  const double failMs = MillisecondsSince(start);
  EXPECT_LT(failMs, 250.0) << "calls on a lost link must not wait";

  // The server comes back on the same pipe: the handle recovers by itself.
  ASSERT_TRUE(Sim.Start(Dir.Path, Args)) << Sim.Stderr();
  ASSERT_TRUE(WaitFor([&] { return dxlIsConnected(Handle) == 1; }, 5000ms));
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
  EXPECT_NE(dxlSystemTime(Handle, text, 0), 0);
}

TEST_F(Link, SilentServerTimesOutThenRecovers) {
  Sim.Freeze();
  auto start = Clock::now();
  // The first call waits out its time-out, which the bounds place between 4 and 7 seconds. After
  // that the handle is marked down, so the next call fails without waiting.
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), -1);
  const double waited = MillisecondsSince(start);
  EXPECT_GT(waited, 4000.0);
  EXPECT_LT(waited, 7000.0) << "a call must end by its time-out";
  // The link is down now: further calls fail at once.
  start = Clock::now();
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), -1);
  EXPECT_LT(MillisecondsSince(start), 250.0);
  EXPECT_EQ(dxlIsConnected(Handle), 0);
  Sim.Thaw();
  // After Thaw the same handle must reconnect on its own within 8 s.
  ASSERT_TRUE(WaitFor([&] { return dxlIsConnected(Handle) == 1; }, 8000ms));
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
}

// Each bad peer connects raw and sends its bytes, and the server must close it within 3 s. After
// each one the fixture's own handle must still be answered.
TEST_F(Link, GarbagePeersAreDroppedOthersCarryOn) {
  const std::string pipe = Dir.File("TMS");
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  TWireWriter shortList;  // StatusByList announcing 1000 addresses, carrying one
  shortList.U32(1000);
  shortList.Zeros(6);
  const std::vector<TCase> cases = {
      {"text instead of frames", std::vector<uint8_t>{'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n', 0, 0, 0, 0, 0, 0, 0}},
      {"oversized length", Frame(1, 0, 0, {}, 0xFFFFFFF0u)},
      {"request before greeting", Frame(static_cast<uint16_t>(TCall::Status), 0, 1, std::vector<uint8_t>(6))},
      {"greeting of an older protocol version", Frame(static_cast<uint16_t>(TCall::Hello), 0, 0, HelloPayload(1))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int fd = ConnectRaw(pipe);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.Bytes.data(), c.Bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.Bytes.size()));
    EXPECT_TRUE(ClosedByPeer(fd, 3000ms));
    ::close(fd);
    EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
  }
  // After a proper greeting: a malformed request, and a frame marked as an answer.
  const std::vector<std::vector<uint8_t>> afterHello = {
      Frame(static_cast<uint16_t>(TCall::StatusByList), 0, 2, shortList.Bytes),
      Frame(static_cast<uint16_t>(TCall::Status), kFlagResponse, 2, std::vector<uint8_t>(6)),
      Frame(static_cast<uint16_t>(TCall::Status), 0, 2, std::vector<uint8_t>(7)),
  };
  // The greeting's answer is read before the bad frame is sent, so the close being tested comes
  // from the bad frame and not from the greeting. The third frame is a Status request with 7
  // payload bytes, one more than the 6-byte request used above.
  for (const auto& bytes : afterHello) {
    const int fd = ConnectRaw(pipe);
    ASSERT_GE(fd, 0);
    const auto hello = Frame(static_cast<uint16_t>(TCall::Hello), 0, 0, HelloPayload());
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    TFrameHeader header;
    std::vector<uint8_t> answer;
    ASSERT_EQ(ReceiveFrame(fd, header, answer, TClock::now() + 2s, TClock::now() + 2s), TIoResult::Ok);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByPeer(fd, 3000ms));
    ::close(fd);
    EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
  }
  // A call the server does not know is answered as such; the peer stays.
  const int fd = ConnectRaw(pipe);
  const auto hello = Frame(static_cast<uint16_t>(TCall::Hello), 0, 0, HelloPayload());
  const auto unknown = Frame(999, 0, 7, {});
  ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  ::send(fd, unknown.data(), unknown.size(), MSG_NOSIGNAL);
  TFrameHeader header;
  std::vector<uint8_t> answer;
  // The first frame read is the greeting's answer. The second answers call 999, echoing its call
  // and request id with both flags set.
  ASSERT_EQ(ReceiveFrame(fd, header, answer, TClock::now() + 2s, TClock::now() + 2s), TIoResult::Ok);
  ASSERT_EQ(ReceiveFrame(fd, header, answer, TClock::now() + 2s, TClock::now() + 2s), TIoResult::Ok);
  EXPECT_EQ(header.Call, 999);
  EXPECT_EQ(header.RequestId, 7u);
  EXPECT_EQ(header.Flags, kFlagResponse | kFlagUnknownCall);
  ::close(fd);
}

// --tcp 0 leaves the port to the system. It is read back from the start line after "tcp port " (9
// characters), and atoi stops at the first non-digit. A result of "0" means the number was not
// found.
TEST_F(TSimTest, TcpEndpointAndConnectFailures) {
  StartSim(FixtureDatabase(), {"--frozen", "--tcp", "0"});
  const std::size_t at = Sim.StartLine.find("tcp port ");
  ASSERT_NE(at, std::string::npos) << Sim.StartLine;
  const std::string port = std::to_string(std::atoi(Sim.StartLine.c_str() + at + 9));
  ASSERT_NE(port, "0");
  const std::string server = "127.0.0.1:" + port;
  // When the host includes a port, the pipe name plays no part.
  Handle = dxlConnect(server.c_str(), "ignored", "<tcp>", 0, 0);
  ASSERT_GT(Handle, 0);
  EXPECT_EQ(dxlStatus(Handle, 1, 1, 1), 1);
  const std::string v6 = "[::1]:" + port;
  // [::1] is bracketed IPv6 loopback; the check runs only where that connect succeeds.
  const int32_t second = dxlConnect(v6.c_str(), "", "<tcp6>", 0, 0);
  if (second > 0) {  // only where the host has IPv6 loopback
    EXPECT_EQ(dxlStatus(second, 1, 1, 1), 1);
    EXPECT_EQ(dxlDisconnect(second), 1);
  }

  // Names that make no endpoint; endpoints where nobody listens.
  EXPECT_EQ(dxlConnect(".", "a/b", "x", 0, 0), 0);
  EXPECT_EQ(dxlConnect(".", "", "x", 0, 0), 0);
  EXPECT_EQ(dxlConnect("host:99999", "P", "x", 0, 0), 0);
  EXPECT_EQ(dxlConnect(nullptr, "P", "x", 0, 0), 0);
  const auto start = Clock::now();
  EXPECT_LT(dxlConnect(".", "NOBODY", "x", 0, 0), 0);
  EXPECT_LT(dxlConnect("127.0.0.1:1", "P", "x", 0, 0), 0);
  EXPECT_LT(MillisecondsSince(start), 3000.0);
  // Unknown handles fail; a disconnected handle is gone.
  EXPECT_EQ(dxlIsConnected(12345), 0);
  EXPECT_EQ(dxlStatus(12345, 1, 1, 1), -1);
  // Disconnect returns 1 the first time and 0 the second; Handle is then reset so TearDown does
  // not disconnect it again.
  EXPECT_EQ(dxlDisconnect(Handle), 1);
  EXPECT_EQ(dxlIsConnected(Handle), 0);
  EXPECT_EQ(dxlDisconnect(Handle), 0);
  Handle = 0;
}

// A trailing slash on ZARN_PIPE_DIR does not produce a doubled slash. Without the variable, pipes
// go to /tmp/zarn-pipes. A bare host gets TCP port 7780, and brackets around an IPv6 host are
// stripped. The environment variable is left unset afterwards, and later tests set it again
// themselves.
TEST(Endpoint, NamesResolve) {
  ::setenv("ZARN_PIPE_DIR", "/run/pipes/", 1);
  TEndpoint e;
  ASSERT_TRUE(ResolveEndpoint(".", "TMS", e));
  EXPECT_TRUE(e.Local);
  EXPECT_EQ(e.Path, "/run/pipes/TMS");
  ::unsetenv("ZARN_PIPE_DIR");
  ASSERT_TRUE(ResolveEndpoint(".", "TMS", e));
  EXPECT_EQ(e.Path, "/tmp/zarn-pipes/TMS");
  ASSERT_TRUE(ResolveEndpoint("scada-1", "TMS", e));
  EXPECT_FALSE(e.Local);
  EXPECT_EQ(e.Host, "scada-1");
  EXPECT_EQ(e.Port, 7780);
  ASSERT_TRUE(ResolveEndpoint("10.0.0.5:9000", "", e));
  EXPECT_EQ(e.Port, 9000);
  ASSERT_TRUE(ResolveEndpoint("[fe80::1]:81", "", e));
  EXPECT_EQ(e.Host, "fe80::1");
  EXPECT_EQ(e.Port, 81);
  // Refused: an empty port, port 0, a port above 65535, non-digits in the port, an unclosed
  // bracket, empty brackets, and a missing host.
  for (const char* bad : {"host:", "host:0", "host:65536", "host:8x", "[::1", "[]:80", ":80"})
    EXPECT_FALSE(ResolveEndpoint(bad, "TMS", e)) << bad;
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) EXPECT_FALSE(ResolveEndpoint(".", bad, e)) << bad;
  // A pipe name of 65 characters is refused as too long.
  EXPECT_FALSE(ResolveEndpoint(".", std::string(65, 'p').c_str(), e));
}

// A server of our own making that greets properly and then answers the
// first request with the bytes a case gives.
class TFakeServer {
 public:
  // Any leftover socket file is unlinked before bind so a rerun can bind again. The thread starts
  // last, once Path, Reply and Fd are set.
  TFakeServer(const std::string& path, std::vector<uint8_t> reply) : Path(path), Reply(std::move(reply)) {
    Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(Fd, 8);
    Thread = std::thread([this] { Serve(); });
  }
  // Stop is set before join, and Serve checks it at least every 100 ms, so join returns soon. The
  // socket file is removed only after the thread has ended.
  ~TFakeServer() {
    Stop = true;
    Thread.join();
    ::close(Fd);
    ::unlink(Path.c_str());
  }

 private:
  // For each client, the first frame is answered as a greeting whatever it contains: same call and
  // id, the protocol version, then U32 1. The second frame gets Reply. The server then waits up to
  // 1 s for the client to close before closing its end.
  void Serve() {
    while (!Stop) {
      if (WaitReady(Fd, POLLIN, TClock::now() + 100ms, &Stop) != TIoResult::Ok) continue;
      const int client = ::accept(Fd, nullptr, nullptr);
      if (client < 0) continue;
      TFrameHeader h;
      std::vector<uint8_t> payload;
      if (ReceiveFrame(client, h, payload, TClock::now() + 2s, TClock::now() + 2s) == TIoResult::Ok) {
        TWireWriter hello;
        hello.U16(kProtocolVersion);
        hello.U32(1);
        SendFrame(client, h.Call, kFlagResponse, h.RequestId, hello.Bytes, TClock::now() + 2s);
        if (ReceiveFrame(client, h, payload, TClock::now() + 2s, TClock::now() + 2s) == TIoResult::Ok) {
          // Patch in the request id so that only the content is wrong.
          std::vector<uint8_t> reply = Reply;
          // The request id starts at header byte 12, where Answer writes 0xEEEEEEEE. Only a reply
          // that still has the marker there is patched, so the wrong-id case, with byte 12 set to
          // 0x01, keeps an id that does not match.
          if (reply.size() >= kHeaderSize && reply[12] == 0xEE) std::memcpy(&reply[12], &h.RequestId, 4);
          ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
          ClosedByPeer(client, 1000ms);
        }
      }
      ::close(client);
    }
  }
  std::string Path;
  std::vector<uint8_t> Reply;
  int Fd = -1;
  // Atomic because the destructor writes it on the test thread while Serve reads it on its own
  // thread.
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// Answer frames for dxlTMValuesByListEx of one address; request id 0xEEEEEEEE
// is replaced by the real one.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& payload, uint16_t flags = kFlagResponse,
                            uint16_t call = static_cast<uint16_t>(TCall::TMValuesByListEx), uint32_t length = UINT32_MAX) {
  return Frame(call, flags, 0xEEEEEEEE, payload, length);
}

// A "has" byte, a count, then zeroed TI records of the wire size, plus extra bytes. For example,
// ExtPayload(1, 1, 1, 3) is one record followed by 3 trailing bytes.
std::vector<uint8_t> ExtPayload(uint8_t has, uint32_t count, std::size_t records, std::size_t extra = 0) {
  TWireWriter w;
  w.U8(has);
  w.U32(count);
  w.Zeros(records * ExtValueWireSize(kObjectTi) + extra);
  return w.Bytes;
}

// Each case gets a fresh fake server on the same path. Only the sound answer yields a block. The
// sound answer and the unknown-call answer keep the link up; every other case must leave it down.
// Every call must end within 6 s, including the truncated frame, whose missing bytes never arrive.
TEST(MalformedServer, AnswersThatDoNotParseFailTheCallSafely) {
  TTempDir dir;
  ::setenv("ZARN_PIPE_DIR", dir.Path.c_str(), 1);
  struct TCase {
    const char* What;
    std::vector<uint8_t> Reply;
    bool LinkStays;
  };
  std::vector<uint8_t> wrongId = Answer(ExtPayload(1, 1, 1));
  // Byte 12 is no longer 0xEE, so the fake server leaves this id unpatched.
  wrongId[12] = 0x01;
  std::vector<uint8_t> badMagic = Answer(ExtPayload(1, 1, 1));
  badMagic[0] = 'X';
  const std::vector<TCase> cases = {
      {"sound answer", Answer(ExtPayload(1, 1, 1)), true},
      {"unknown call", Answer({}, kFlagResponse | kFlagUnknownCall), true},
      {"wrong request id", wrongId, false},
      {"bad magic", badMagic, false},
      {"answer to another call", Answer(ExtPayload(1, 1, 1), kFlagResponse, static_cast<uint16_t>(TCall::Status)), false},
      {"not marked as an answer", Answer(ExtPayload(1, 1, 1), 0), false},
      {"count differs from the request", Answer(ExtPayload(1, 5, 5)), false},
      {"huge count", Answer(ExtPayload(1, 0xFFFFFFFF, 1)), false},
      {"records missing", Answer(ExtPayload(1, 1, 0)), false},
      {"trailing bytes", Answer(ExtPayload(1, 1, 1, 3)), false},
      {"no block but records", Answer(ExtPayload(0, 1, 1)), false},
      {"oversized frame", Answer({}, kFlagResponse, static_cast<uint16_t>(TCall::TMValuesByListEx), 0x7FFFFFFF), false},
      {"truncated frame", Answer(ExtPayload(1, 1, 1), kFlagResponse, static_cast<uint16_t>(TCall::TMValuesByListEx), 500), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeServer fake(dir.File("FAKE"), c.Reply);
    const int32_t handle = dxlConnect(".", "FAKE", "x", 0, 0);
    ASSERT_GT(handle, 0);
    const SignalAddress a{1, 1, 1};
    const auto start = Clock::now();
    TExtValueRecord* block = dxlTMValuesByListEx(handle, kObjectTi, 0, 1, &a);
    EXPECT_LT(MillisecondsSince(start), 6000.0);
    if (std::string(c.What) == "sound answer") {
      EXPECT_NE(block, nullptr);
    } else {
      EXPECT_EQ(block, nullptr);
    }
    // Called for every result, whether or not a block came back.
    dxlFreeMemory(block);
    EXPECT_EQ(dxlIsConnected(handle) == 1, c.LinkStays);
    dxlDisconnect(handle);
  }
}

// The reply holds a text with a NUL in the middle, and the library must refuse the whole answer.
TEST(MalformedServer, TechObjectTextsWithNulAreRefused) {
  TTempDir dir;
  ::setenv("ZARN_PIPE_DIR", dir.Path.c_str(), 1);
  TWireWriter w;
  w.U8(1);
  w.U32(1);
  w.Zeros(7);
  w.I32(1);
  w.U32(1);
  // The length-counted constructor keeps all 9 bytes, including the NUL and "$G=2" after it; a
  // plain C-string would end at "$V=1".
  w.Text(std::string("$V=1\0$G=2", 9));
  TFakeServer fake(dir.File("FAKE"), Frame(static_cast<uint16_t>(TCall::TechObjReadValues), kFlagResponse,
                                           0xEEEEEEEE, w.Bytes));
  const int32_t handle = dxlConnect(".", "FAKE", "x", 0, 0);
  ASSERT_GT(handle, 0);
  const TTechObjRef ref{0, 1, 2, 3};
  EXPECT_EQ(dxlTechObjReadValues(handle, &ref, 1), nullptr);
  dxlDisconnect(handle);
}

}  // namespace
