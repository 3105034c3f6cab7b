// The HTTP facility over real sockets, with test callbacks: methods, body
// rules, the parameter text, Basic credentials, reply writing, failures in
// the callback, and the limits (slow clients, oversized requests, floods,
// stopping with connections open).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpFacility.h"
#include "support/Base64.h"
#include "tests/http/HttpTestKit.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::Request;
using test::THttpAnswer;
using test::TTempDir;
using test::WaitUntil;

using TClock = std::chrono::steady_clock;

long long MillisecondsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// A facility whose request callback records the request and answers with a
// text, unless a test installs its own callback.
class FacilityTest : public ::testing::Test {
 protected:
  THttpFacility Service;
  std::mutex Lock;
  std::vector<THttpRequest> Seen;
  std::atomic<int> Connects{0}, Disconnects{0};

  void Start(const THttpLimits& limits = THttpLimits()) {
    Service.ServerSoftware = "ZARN SCADA HTTP-gate";
    // Callbacks a test installed before are kept: they are set before the
    // threads that call them start.
    if (!Service.OnConnect) Service.OnConnect = [this](THttpConnection&) { ++Connects; };
    if (!Service.OnDisconnect) Service.OnDisconnect = [this](THttpConnection&) { ++Disconnects; };
    if (!Service.OnRequest) {
      Service.OnRequest = [this](THttpConnection&, THttpRequest& request, THttpReply& reply) {
        request.DecodeParameters();
        {
          std::lock_guard<std::mutex> guard(Lock);
          Seen.push_back(request);
        }
        reply.SetContentText("seen " + request.Method);
      };
    }
    Service.Start(0, limits);
  }
  int Port() const { return Service.BoundPort(); }
  std::size_t SeenCount() {
    std::lock_guard<std::mutex> guard(Lock);
    return Seen.size();
  }
  THttpRequest LastSeen() {
    std::lock_guard<std::mutex> guard(Lock);
    return Seen.back();
  }
};

TEST_F(FacilityTest, ServesGetPostHeadAndOptionsInAnyCaseAndClosesOtherMethodsSilently) {
  Start();
  const std::vector<std::pair<std::string, std::string>> served = {
      {"GET", "GET"},   {"get", "GET"},   {"Post", "POST"},       {"HEAD", "HEAD"},
      {"hEaD", "HEAD"}, {"OPTIONS", "OPTIONS"}, {"options", "OPTIONS"}};
  for (const auto& [sent, stored] : served) {
    // A POST without Content-Length has its body when the client closes its side.
    THttpAnswer answer = Exchange(Port(), sent + " / HTTP/1.1\r\n\r\n", /*shutdownWrite=*/true);
    EXPECT_EQ(answer.Status, 200) << sent;
    EXPECT_EQ(LastSeen().Method, stored) << sent;
    EXPECT_EQ(answer.Body, stored == "HEAD" ? "" : "seen " + stored) << sent;
  }
  std::size_t count = SeenCount();
  for (const char* method : {"DELETE", "PUT", "BREW", "CONNECT"}) {
    THttpAnswer answer = Request(Port(), method, "/");
    EXPECT_FALSE(answer.Answered) << method;
  }
  EXPECT_EQ(SeenCount(), count);  // no callback for them
  EXPECT_TRUE(WaitUntil([&] { return Disconnects.load() == Connects.load(); }));
}

TEST_F(FacilityTest, ReadsTheBodyByTheRulesAndBuildsTheParameterText) {
  Start();
  // Content-Length: exactly that many bytes, whatever follows.
  THttpAnswer answer = Exchange(Port(), "POST /p?a=1&b=x+y HTTP/1.1\r\nContent-Length: 9\r\n\r\nquery=abcEXTRA");
  EXPECT_EQ(answer.Status, 200);
  THttpRequest request = LastSeen();
  EXPECT_EQ(request.Body, "query=abc");
  EXPECT_EQ(request.Document, "/p");
  EXPECT_EQ(request.ParamText, "query=abc\r\na=1&b=x+y");
  EXPECT_EQ(request.Params, (std::vector<std::string>{"query=abc\r\na=1", "b=x y"}));

  // POST without Content-Length: until the client closes its side.
  answer = Exchange(Port(), "POST / HTTP/1.1\r\n\r\nquery=%7B%7D&x=1", /*shutdownWrite=*/true);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(LastSeen().Body, "query=%7B%7D&x=1");
  EXPECT_EQ(LastSeen().Params, (std::vector<std::string>{"query={}", "x=1"}));

  // GET without Content-Length has no body; what follows is not read as one.
  answer = Exchange(Port(), "GET /?q=1 HTTP/1.1\r\n\r\nstray bytes");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(LastSeen().Body, "");
  EXPECT_EQ(LastSeen().ParamText, "q=1");

  // GET with Content-Length: the body counts too.
  answer = Exchange(Port(), "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b");
  EXPECT_EQ(LastSeen().Params, (std::vector<std::string>{"a=b"}));
}

TEST_F(FacilityTest, AnswersExpectContinueBeforeTheBody) {
  Start();
  int s = test::ConnectTo(Port());
  ASSERT_GE(s, 0);
  test::SendText(s, "POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  char interim[64] = {0};
  ASSERT_GT(recv(s, interim, sizeof interim - 1, 0), 0);
  EXPECT_EQ(std::string(interim), "HTTP/1.1 100 Continue\r\n\r\n");
  test::SendText(s, "a=123");
  THttpAnswer answer = test::ParseAnswer(test::ReadToEnd(s, 5000));
  close(s);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(LastSeen().Body, "a=123");
}

TEST_F(FacilityTest, PassesBasicCredentialsAndClosesOtherSchemesWithoutReply) {
  Start();
  THttpAnswer answer = Request(Port(), "GET", "/", "Authorization: Basic " + Base64Encode("Ivan:pa:ss") + "\r\n");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(LastSeen().HasAuthorization);
  EXPECT_EQ(LastSeen().AuthUserName, "Ivan");
  EXPECT_EQ(LastSeen().AuthPassword, "pa:ss");

  std::size_t served = SeenCount();
  for (const char* header : {"Authorization: Bearer abc\r\n", "Authorization: Digest x=1\r\n", "Authorization:\r\n"}) {
    answer = Request(Port(), "GET", "/", header);
    EXPECT_FALSE(answer.Answered) << header;
  }
  EXPECT_EQ(SeenCount(), served);

  answer = Request(Port(), "GET", "/");
  EXPECT_FALSE(LastSeen().HasAuthorization);
  EXPECT_EQ(LastSeen().AuthUserName, "");
}

TEST_F(FacilityTest, WritesTheReplyWithItsHeaders) {
  TTempDir dir;
  std::string file = dir.Write("blob.bin", std::string(100000, 'z') + "end");
  Service.OnRequest = [&](THttpConnection& connection, THttpRequest& request, THttpReply& reply) {
    reply.SetHeader("X-Peer", connection.PeerIp());
    reply.SetHeader("X-Twice", "first");
    reply.SetHeader("x-twice", "second");  // replaces by name, any case
    if (request.Document == "/file") {
      reply.SetContentType("application/octet-stream");
      reply.SetContentFile(file);
    } else if (request.Document == "/realm") {
      reply.SetStatusCode(403);
      reply.SetAuthRealm("ZARN SCADA");
      reply.SetContentText("403 Forbidden");
    } else if (request.Document == "/gone") {
      reply.SetContentFile(dir.Path() + "/missing");
    } else {
      reply.SetContentText("hello");
    }
  };
  Start();

  THttpAnswer answer = Request(Port(), "GET", "/");
  EXPECT_EQ(answer.Raw.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(answer.Body, "hello");
  EXPECT_EQ(answer.Header("Content-Length"), "5");
  EXPECT_EQ(answer.Header("Server"), "ZARN SCADA HTTP-gate");
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_EQ(answer.Header("X-Peer"), "127.0.0.1");
  EXPECT_EQ(answer.Header("X-Twice"), "second");
  EXPECT_FALSE(answer.HasHeader("WWW-Authenticate"));

  answer = Request(Port(), "GET", "/file");
  EXPECT_EQ(answer.Header("Content-Length"), "100003");
  EXPECT_EQ(answer.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(answer.Body.size(), 100003u);
  EXPECT_EQ(answer.Body.substr(99990), "zzzzzzzzzzend");

  answer = Request(Port(), "HEAD", "/file");
  EXPECT_EQ(answer.Header("Content-Length"), "100003");
  EXPECT_EQ(answer.Body, "");  // headers only

  answer = Request(Port(), "GET", "/realm");
  EXPECT_EQ(answer.Status, 403);
  EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"ZARN SCADA\"");

  answer = Request(Port(), "GET", "/gone");  // a file that vanished before it was sent
  EXPECT_EQ(answer.Status, 404);
}

TEST_F(FacilityTest, RefusesToWriteTheHeaderTwice) {
  std::mutex errorLock;  // the socket orders the two threads, but no race detector sees it
  std::string error;
  Service.OnRequest = [&](THttpConnection&, THttpRequest&, THttpReply& reply) {
    reply.SetContentText("once");
    reply.WriteHeader();
    reply.WriteContent();
    try {
      reply.WriteHeader();
    } catch (const EHttpError& e) {
      std::lock_guard<std::mutex> guard(errorLock);
      error = e.what();
    }
  };
  Start();
  THttpAnswer answer = Request(Port(), "GET", "/");
  EXPECT_EQ(answer.Body, "once");
  std::lock_guard<std::mutex> guard(errorLock);
  EXPECT_EQ(error, "Header has already been written.");
  EXPECT_EQ(answer.Raw.find("HTTP/1.1", 5), std::string::npos);  // one reply only
}

TEST_F(FacilityTest, AnswersFailuresOfTheCallback) {
  Service.OnRequest = [&](THttpConnection&, THttpRequest& request, THttpReply& reply) {
    if (request.Document == "/throw") {
      reply.SetHeader("Cache-Control", "no-store");
      throw std::runtime_error("agent failed");
    }
    if (request.Document == "/throw-nothing") throw 42;
    if (request.Document == "/throw-after-header") {
      reply.SetContentText("partial");
      reply.WriteHeader();
      throw std::runtime_error("too late");
    }
    // "/silent": the callback touches nothing.
  };
  Start();

  THttpAnswer answer = Request(Port(), "GET", "/throw");
  EXPECT_EQ(answer.Status, 500);
  EXPECT_EQ(answer.Body, "agent failed");

  answer = Request(Port(), "GET", "/throw-nothing");
  EXPECT_EQ(answer.Status, 500);
  EXPECT_EQ(answer.Body, "500 Internal Server Error");

  answer = Request(Port(), "GET", "/throw-after-header");
  EXPECT_EQ(answer.Status, 200);  // the header was out: the content follows, nothing else
  EXPECT_EQ(answer.Body, "partial");

  answer = Request(Port(), "GET", "/silent");
  EXPECT_EQ(answer.Status, 503);
  EXPECT_EQ(answer.Body, "");
}

TEST_F(FacilityTest, DropsClientsThatSendTooSlowly) {
  THttpLimits limits;
  limits.ReadTimeoutMs = 300;
  Start(limits);

  // Sends nothing at all.
  int idle = test::ConnectTo(Port());
  auto start = TClock::now();
  bool closed = false;
  std::string got = test::ReadToEnd(idle, 5000, &closed);
  close(idle);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "");
  EXPECT_GE(MillisecondsSince(start), 250);
  EXPECT_LT(MillisecondsSince(start), 2000);

  // Trickles the head one byte at a time, never finishing in time: the
  // limit is for the whole request, not for each read.
  int slow = test::ConnectTo(Port());
  start = TClock::now();
  std::string head = "GET / HTTP/1.1\r\nHost: a-long-host-name-sent-slowly\r\n\r\n";
  bool dropped = false;
  for (char c : head) {
    if (!test::SendText(slow, std::string(1, c))) {
      dropped = true;
      break;
    }
    std::this_thread::sleep_for(40ms);
    if (MillisecondsSince(start) > 1500) break;
  }
  got = test::ReadToEnd(slow, 2000, &closed);
  close(slow);
  EXPECT_TRUE(dropped || closed);
  EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_LT(MillisecondsSince(start), 2500);

  // A body that never completes.
  int partial = test::ConnectTo(Port());
  test::SendText(partial, "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly-this");
  got = test::ReadToEnd(partial, 3000, &closed);
  close(partial);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "");
  EXPECT_EQ(SeenCount(), 0u);
}

// Reads wait in the socket itself while the limit is further away than the
// socket's own receive time-out (kIdleThreadMs); a limit beyond that is
// still kept to, for a client that sends nothing and for one that trickles.
TEST_F(FacilityTest, ALimitLongerThanTheSocketsOwnWaitIsKeptToo) {
  THttpLimits limits;
  limits.ReadTimeoutMs = kIdleThreadMs + 600;
  Start(limits);
  auto start = TClock::now();
  int idle = test::ConnectTo(Port());
  int slow = test::ConnectTo(Port());
  std::atomic<long long> slowClosedAfter{-1};
  std::thread trickle([&] {
    std::string head = "GET / HTTP/1.1\r\nHost: " + std::string(100, 'h') + "\r\n\r\n";
    for (char c : head) {
      if (!test::SendText(slow, std::string(1, c))) break;
      std::this_thread::sleep_for(300ms);
      if (MillisecondsSince(start) > limits.ReadTimeoutMs + 1500) break;
    }
    bool closed = false;
    test::ReadToEnd(slow, 3000, &closed);
    if (closed) slowClosedAfter = MillisecondsSince(start);
  });
  EXPECT_EQ(Request(Port(), "GET", "/").Body, "seen GET");  // a prompt client meanwhile

  bool closed = false;
  EXPECT_EQ(test::ReadToEnd(idle, limits.ReadTimeoutMs + 3000, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_GE(MillisecondsSince(start), limits.ReadTimeoutMs - 100);
  EXPECT_LT(MillisecondsSince(start), limits.ReadTimeoutMs + 900);
  trickle.join();
  EXPECT_GE(slowClosedAfter.load(), limits.ReadTimeoutMs - 100);
  EXPECT_LT(slowClosedAfter.load(), limits.ReadTimeoutMs + 900);
  close(idle);
  close(slow);
  EXPECT_EQ(SeenCount(), 1u);
}

TEST_F(FacilityTest, RefusesOversizedAndMalformedRequestsWithAStatusAndCloses) {
  THttpLimits limits;
  limits.MaxHeaderBytes = 4096;
  limits.MaxBodyBytes = 1000;
  Start(limits);
  const std::string big(5000, 'a');
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;  // 0: the request reaches the callback (200)
  } cases[] = {
      {"head at the limit", "GET / HTTP/1.1\r\nX-Fits: " + std::string(3000, 'a') + "\r\n\r\n", 200},
      {"header fields too large", "GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"request line too long", "GET /?q=" + big + " HTTP/1.1\r\n\r\n", 414},
      {"body at the limit", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'), 200},
      {"announced body too large", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
      {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 200},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
      {"length with chunked", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"not a request line", "GARBAGE\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n  more\r\n\r\n", 400},
  };
  for (const TCase& c : cases) {
    std::size_t seenBefore = SeenCount();
    THttpAnswer answer = Exchange(Port(), c.Request);
    ASSERT_TRUE(answer.Answered) << c.Name;
    EXPECT_EQ(answer.Status, c.Status) << c.Name;
    EXPECT_EQ(answer.Header("Connection"), "close") << c.Name;
    if (c.Status == 200) {
      EXPECT_EQ(SeenCount(), seenBefore + 1) << c.Name;
    } else {
      EXPECT_EQ(SeenCount(), seenBefore) << c.Name;  // the callback never saw it
      EXPECT_EQ(answer.Body.substr(0, 3), std::to_string(c.Status)) << c.Name;
    }
  }
  // A body read to the end that grows beyond the limit.
  THttpAnswer answer = Exchange(Port(), "POST / HTTP/1.1\r\n\r\n" + std::string(1001, 'c'), /*shutdownWrite=*/true);
  EXPECT_EQ(answer.Status, 413);
}

TEST_F(FacilityTest, AtTheCapTheOldestConnectionSilentBeyondTheGraceMakesRoom) {
  THttpLimits limits;
  limits.MaxConnections = 4;
  limits.HeadGraceMs = 1000;
  Start(limits);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(test::ConnectTo(Port()));
  // One that has sent its head (but not its body) is never chosen.
  int started = test::ConnectTo(Port());
  test::SendText(started, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");
  ASSERT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 4; }));
  EXPECT_FALSE(Request(Port(), "GET", "/").Answered);  // all within the grace: turned away
  EXPECT_EQ(Service.EvictedConnections(), 0u);

  std::this_thread::sleep_for(1100ms);
  std::vector<int> fresh;
  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_EQ(Request(Port(), "GET", "/").Status, 200) << i;
    EXPECT_EQ(Service.EvictedConnections(), i + 1);
    bool closed = false;
    test::ReadToEnd(silent[i], 1000, &closed);
    EXPECT_TRUE(closed) << "the oldest goes first: " << i;
    fresh.push_back(test::ConnectTo(Port()));  // full again, but within its grace
    ASSERT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 4; }));
  }
  EXPECT_FALSE(Request(Port(), "GET", "/").Answered);  // nobody silent long enough is left
  test::SendText(started, "cde");
  EXPECT_EQ(test::ParseAnswer(test::ReadToEnd(started, 3000)).Status, 200);
  close(started);
  for (int socket : silent) close(socket);
  for (int socket : fresh) close(socket);
}

TEST_F(FacilityTest, ConnectionsArrivingAtTheCapWithoutAWholeHeadNeverMakeRoom) {
  THttpLimits limits;
  limits.MaxConnections = 4;
  limits.HeadGraceMs = 1000;
  Start(limits);
  std::vector<int> dribblers;
  for (int i = 0; i < 4; ++i) {
    dribblers.push_back(test::ConnectTo(Port()));
    test::SendText(dribblers.back(), "GET / HT");
  }
  ASSERT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 4; }));
  std::this_thread::sleep_for(1100ms);
  // More of them, and silent ones, arrive at the cap: closed, evicting nobody.
  std::vector<int> late;
  for (int i = 0; i < 10; ++i) {
    late.push_back(test::ConnectTo(Port()));
    if (i % 2 == 0) test::SendText(late.back(), "GET / HT");
  }
  ASSERT_TRUE(WaitUntil([&] { return Service.RejectedConnections() >= 10; }));
  EXPECT_EQ(Service.EvictedConnections(), 0u);
  // A prompt client gets the slot of the oldest dribbler.
  EXPECT_EQ(Request(Port(), "GET", "/").Status, 200);
  EXPECT_EQ(Service.EvictedConnections(), 1u);
  for (int socket : dribblers) close(socket);
  for (int socket : late) close(socket);
}

TEST_F(FacilityTest, TellsHowManyConnectionsAreSilentBeyondTheGrace) {
  Start();
  std::vector<int> silent = {test::ConnectTo(Port()), test::ConnectTo(Port())};
  int started = test::ConnectTo(Port());
  test::SendText(started, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");  // head delivered
  ASSERT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 3; }));
  EXPECT_EQ(Service.SilentConnections(), 0);  // all within their grace
  std::this_thread::sleep_for(1100ms);
  int newer = test::ConnectTo(Port());
  ASSERT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 4; }));
  EXPECT_EQ(Service.SilentConnections(), 2);
  close(newer);
  close(started);
  for (int socket : silent) close(socket);
}

TEST_F(FacilityTest, AFloodAboveTheCapIsClosedAtOnceAndLeavesNothingBehind) {
  THttpLimits limits;
  limits.MaxConnections = 4;
  limits.ReadTimeoutMs = 10000;
  Start(limits);
  int descriptorsBefore = test::OpenDescriptorCount();

  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(test::ConnectTo(Port()));
  ASSERT_TRUE(WaitUntil([&] { return Service.RejectedConnections() >= 36; }));
  EXPECT_EQ(Service.LiveConnections(), 4);
  EXPECT_EQ(Service.LiveThreads(), 5);  // four serving, one accepting (and closing the rest)
  EXPECT_EQ(Connects.load(), 4);  // no callback for the refused ones

  // The refused connections are closed right away, not left hanging.
  int closedQuickly = 0;
  for (int s : clients) {
    bool closed = false;
    test::ReadToEnd(s, 50, &closed);
    if (closed) ++closedQuickly;
  }
  EXPECT_EQ(closedQuickly, 36);

  for (int s : clients) close(s);
  ASSERT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 0; }));
  EXPECT_EQ(Request(Port(), "GET", "/").Status, 200);  // still serving
  EXPECT_TRUE(WaitUntil([&] { return Service.LiveConnections() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return test::OpenDescriptorCount() <= descriptorsBefore; }));
  // Threads left waiting for the next connection end after a while, all
  // but the last one accepting.
  EXPECT_LE(Service.LiveThreads(), 5);
  EXPECT_TRUE(WaitUntil([&] { return Service.LiveThreads() == 1; }, kIdleThreadMs + 3000));
  EXPECT_EQ(Request(Port(), "GET", "/").Status, 200);
}

TEST_F(FacilityTest, ThreadsAreReusedButEveryConnectionHasOneOfItsOwn) {
  std::atomic<int> inCallback{0}, mostAtOnce{0};
  std::mutex idsLock;
  std::vector<std::thread::id> ids;
  Service.OnRequest = [&](THttpConnection&, THttpRequest&, THttpReply& reply) {
    int now = ++inCallback;
    for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard<std::mutex> guard(idsLock);
      ids.push_back(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(20ms);
    --inCallback;
    reply.SetContentText("ok");
  };
  // The cap leaves room for connections whose threads are still finishing
  // when the client's next one arrives.
  THttpLimits limits;
  limits.MaxConnections = 12;
  Start(limits);

  // Six clients at once, each making ten requests one after another.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < 6; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (Request(Port(), "GET", "/").Body == "ok") ++answered;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), 60);
  EXPECT_EQ(mostAtOnce.load(), 6);  // served side by side, not one after another
  EXPECT_LE(Service.LiveThreads(), 12);
  std::sort(ids.begin(), ids.end());
  std::size_t distinct = std::unique(ids.begin(), ids.end()) - ids.begin();
  EXPECT_LT(distinct, 60u);  // threads served more than one connection
  EXPECT_GE(distinct, 6u);
}

TEST_F(FacilityTest, StoppingClosesOpenConnectionsAndWaitsForRunningRequests) {
  std::atomic<bool> requestFinished{false};
  std::atomic<bool> requestStarted{false};
  Service.OnRequest = [&](THttpConnection&, THttpRequest&, THttpReply& reply) {
    requestStarted = true;
    std::this_thread::sleep_for(300ms);
    reply.SetContentText("late");
    requestFinished = true;
  };
  THttpLimits limits;
  limits.ReadTimeoutMs = 10000;
  Start(limits);

  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(test::ConnectTo(Port()));
  int busy = test::ConnectTo(Port());
  test::SendText(busy, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(WaitUntil([&] { return requestStarted.load() && Service.LiveConnections() == 4; }));

  auto start = TClock::now();
  Service.Stop();
  EXPECT_LT(MillisecondsSince(start), 2000);  // not the 10 s of the read limit
  EXPECT_TRUE(requestFinished.load());        // the running request was waited for
  EXPECT_EQ(Service.LiveConnections(), 0);
  EXPECT_EQ(Disconnects.load(), 4);
  for (int s : idle) {
    bool closed = false;
    test::ReadToEnd(s, 1000, &closed);
    EXPECT_TRUE(closed);
    close(s);
  }
  close(busy);
  EXPECT_LT(test::ConnectTo(Port()), 0);  // the port is closed
}

TEST_F(FacilityTest, SetsKeepAliveAndReportsThePeer) {
  std::atomic<int> keepAlive{-1};
  std::atomic<int> receiveTimeoutMs{-1};
  std::string peer;
  std::mutex peerLock;
  THttpFacility second;
  second.OnConnect = [&](THttpConnection& connection) {
    EXPECT_TRUE(connection.SetKeepAlive());
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(connection.Socket(), SOL_SOCKET, SO_KEEPALIVE, &value, &length);
    keepAlive = value;
    // Reads wait in the socket with the receive time-out it has from the
    // listening socket.
    timeval timeout{};
    length = sizeof timeout;
    getsockopt(connection.Socket(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length);
    receiveTimeoutMs = static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
    std::lock_guard<std::mutex> guard(peerLock);
    peer = connection.PeerIp();
  };
  second.OnRequest = [](THttpConnection&, THttpRequest&, THttpReply& reply) { reply.SetContentText("k"); };
  second.Start(0);
  EXPECT_EQ(Request(second.BoundPort(), "GET", "/").Body, "k");
  EXPECT_EQ(keepAlive.load(), 1);
  EXPECT_EQ(receiveTimeoutMs.load(), kIdleThreadMs);
  {
    std::lock_guard<std::mutex> guard(peerLock);
    EXPECT_EQ(peer, "127.0.0.1");
  }

  // Every field of an IPv4 peer is written in as many digits as it needs
  // (the loopback network answers from any 127.x.y.z).
  for (const char* source : {"127.10.200.0", "127.255.9.99", "127.1.100.255"}) {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, source, &from.sin_addr), 1);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(second.BoundPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << source;
    test::SendText(client, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(test::ParseAnswer(test::ReadToEnd(client, 5000)).Body, "k") << source;
    close(client);
    std::lock_guard<std::mutex> guard(peerLock);
    EXPECT_EQ(peer, source);
  }
}

TEST(FacilityStart, RefusesAPortInUseOrOutOfRange) {
  THttpFacility first;
  first.Start(0);
  THttpFacility second;
  EXPECT_THROW(second.Start(first.BoundPort()), EHttpError);
  EXPECT_THROW(second.Start(70000), EHttpError);
  EXPECT_THROW(second.Start(-1), EHttpError);
}

}  // namespace
}  // namespace zarn
