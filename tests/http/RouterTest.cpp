// The gateway's HTTP front end over real sockets: a THttpServer started in
// this process on a free port, with the client library's double behind the
// query engine and web files in temporary directories.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conf/UConf.h"
#include "link/ServerLink.h"
#include "link/StopFlag.h"
#include "link/Settings.h"
#include "http/UHttp.h"
#include "platform/dxlink_double.h"
#include "support/Base64.h"
#include "support/CodePage.h"
#include "tests/http/HttpTestKit.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::THttpAnswer;
using test::TLogCapture;
using test::TTempDir;
using test::WaitUntil;

// The two index pages have different bodies, so a test can tell from the bytes alone which root
// served a page.
const std::string kClientIndex = "<html>client index</html>";
const std::string kAdminIndex = "<html>admin index</html>";
// Binary content of 308 bytes with CR, LF and bytes above 0x7F, so comparing the body catches any
// line-ending or text conversion of image files on the way out.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x01');

// Percent-encodes byte by byte: letters, digits, '-', '_' and '.' stay, and every other byte
// becomes %XX in upper-case hex. A UTF-8 letter of two bytes gives two escapes, '{' gives %7B and
// a space gives %20, never '+'.
std::string UrlEncode(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps std::isalnum's argument in range for bytes above 0x7F and
  // makes the shifts below work on 0..255.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble, then the low nibble: 0xD1 gives "D" and then "1", so "ф" (D1 84) becomes
      // %D1%84.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Builds a root target whose query parameter carries the JSON, for example {"query":"test"}
// becomes /?query=%7B%22query%22%3A%22test%22%7D.
std::string QueryTarget(const std::string& json) { return "/?query=" + UrlEncode(json); }

// Base64 of "user:password", ending in CRLF so it can be passed straight in as an extra header
// line or joined into a raw request.
std::string BasicHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
}

// True when no byte has the high bit set. It is used to check that replies spell non-ASCII text as
// escapes rather than raw UTF-8.
bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Every test gets a fresh temporary tree, a console capture and reset process-wide settings. The
// server is started by StartServer rather than SetUp, so a test can first change GateSettings or
// leave the roots empty.
class RouterTest : public ::testing::Test {
 protected:
  // Declared first, so it is destroyed last. The web roots outlive the log capture and the server.
  TTempDir Dir;
  std::unique_ptr<TLogCapture> Log;
  std::unique_ptr<THttpServer> Server;

  // The capture is created first so the connect and startup messages land in it, and the double is
  // reset before Connect so the link starts from its initial state.
  void SetUp() override {
    Log = std::make_unique<TLogCapture>();
    DxlDouble().Reset();
    GateSettings = TGateSettings{};
    GateSettings.ServerName = ".";
    GateSettings.PipeName = "TMS";
    // Port 0 leaves the choice of port to the server. Tests always reach it through Port().
    GateSettings.HttpPort = 0;
    GateSettings.MaxThreads = 10;
    // MakeDir returns the full path; the trailing slash is appended here to the value stored in
    // the settings.
    GateSettings.WebClientDir = Dir.MakeDir("client") + "/";
    GateSettings.WebAdminDir = Dir.MakeDir("admin") + "/";
    // ASSERT in SetUp ends the test at once if the link to the query engine double cannot be made.
    ASSERT_TRUE(Connect());
    // These globals are shared with the server and survive from test to test, so a stop request or
    // a stale count left by an earlier test is cleared here.
    StopRequested = false;
    ActiveConnections = 0;

    Dir.Write("client/index.html", kClientIndex);
    Dir.Write("client/page.htm", "<html>htm page</html>");
    Dir.Write("client/logo.png", kPng);
    Dir.Write("client/logo.PNG", kPng);
    Dir.Write("client/data.json", "{}");
    Dir.Write("client/notes.txt", "text");
    // Reached in the table as /a%20b.png, which checks that percent-decoding happens before the
    // file lookup.
    Dir.Write("client/a b.png", kPng);
    Dir.Write("client/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.png", kPng);  // "файл.png" in UTF-8
    Dir.Write("client/sub/inner.css", "body{}");
    // The page bootstrap reads the catalogues of schemes and templates.
    Dir.Write("client/schemes/scheme_aliases.txt", "");
    Dir.MakeDir("client/templates/view");
    Dir.MakeDir("client/templates/switch");
    Dir.Write("admin/index.html", kAdminIndex);
    Dir.Write("admin/app.js", "var a;");
    // Lies above both web roots; the traversal test tries to reach it and must get 404.
    Dir.Write("secret.png", "outside both roots");
    // A sibling whose name begins with the client root's name. Reaching it must fail, so the root
    // check cannot be a bare string-prefix comparison.
    Dir.Write("client-other/x.png", "a sibling of the root");
  }

  // The server goes first so that no connection thread still runs while the globals and the export
  // hook are reset for the next test.
  void TearDown() override {
    Server.reset();
    StopRequested = false;
    SetMachineConfigSaver(nullptr);
    DxlDouble().Reset();
  }

  // Without auth lines no auth.txt is written, though the option still names that file. The settle
  // time defaults to the cache's own default.
  void StartServer(const std::vector<std::string>& authLines = {}, THttpLimits limits = THttpLimits(),
                   int fileSettleSeconds = TFileCache::kDefaultSettleSeconds) {
    THttpServerOptions options;
    options.FileSettleSeconds = fileSettleSeconds;
    options.Limits = limits;
    // A MaxConnections left at its default is replaced by 0 before the server is built; a caller
    // that set another value keeps it.
    if (limits.MaxConnections == THttpLimits::kDefaultMaxConnections) options.Limits.MaxConnections = 0;
    options.AuthFileName = Dir.Path() + "/auth.txt";
    if (!authLines.empty()) {
      std::string text;
      // Each user line is ended with a newline before the file is written.
      for (const std::string& line : authLines) text += line + "\n";
      Dir.Write("auth.txt", text);
    }
    Server = std::make_unique<THttpServer>(options);
  }

  int Port() const { return Server->Port(); }
  // Waits for the connection count to fall back to zero after each exchange, so the next request
  // never meets the previous one still counted.
  THttpAnswer Get(const std::string& target, const std::string& headers = "") {
    THttpAnswer answer = test::Request(Port(), "GET", target, headers);
    WaitForIdle();
    return answer;
  }
  // EXPECT rather than ASSERT: a count that never falls to zero within the default 5000 ms is
  // recorded, but the test goes on.
  void WaitForIdle() { EXPECT_TRUE(WaitUntil([] { return ActiveConnections.load() == 0; })); }
};

// Both headers are checked together; the Expires date lies in the past, so the reply counts as
// already stale.
void ExpectNoCache(const THttpAnswer& answer, const std::string& what) {
  EXPECT_EQ(answer.Header("Cache-Control"), "no-store, no-cache, must-revalidate") << what;
  EXPECT_EQ(answer.Header("Expires"), "Mon, 26 Jul 1997 05:00:00 GMT") << what;
}

TEST_F(RouterTest, StaticFilesAndStatusReplies) {
  StartServer();
  // Static files other than web-client pages may be cached for 28800 s, that is eight hours; pages
  // and every error reply must not be cached.
  const std::string cacheable = "max-age=28800, public, must-revalidate";
  const std::string noCache = "no-store, no-cache, must-revalidate";
  struct TCase {
    std::string Target;
    int Status;
    std::string ContentType;
    std::string CacheControl;
    std::string Body;  // "*" : not compared
  };
  const std::vector<TCase> cases = {
      {"/", 200, "text/html; charset=UTF-8", noCache, "*"},
      {"/index.html", 200, "text/html; charset=UTF-8", noCache, "*"},
      {"/page.htm", 200, "text/html; charset=UTF-8", noCache, "*"},
      {"/logo.png", 200, "image/png", cacheable, kPng},
      {"/sub/inner.css", 200, "text/css; charset=UTF-8", cacheable, "body{}"},
      {"/a%20b.png", 200, "image/png", cacheable, kPng},
      {"/%D1%84%D0%B0%D0%B9%D0%BB.png", 200, "image/png", cacheable, kPng},
      {"/admin/", 200, "text/html; charset=UTF-8", cacheable, kAdminIndex},  // admin pages: plain files
      {"/admin/index.html", 200, "text/html; charset=UTF-8", cacheable, kAdminIndex},
      {"/admin/app.js", 200, "text/javascript; charset=UTF-8", cacheable, "var a;"},
      {"/logo.png?x=1&query=%7B%7D", 200, "image/png", cacheable, kPng},  // query second: a file request
      {"/?tempssave=&folder=x", 200, "text/html; charset=UTF-8", noCache, "*"},  // empty value: no save
      {"/logo.PNG", 400, "", noCache, "400 Bad Request"},
      {"/data.json", 200, "application/json", cacheable, "{}"},
      {"/notes.txt", 400, "", noCache, "400 Bad Request"},  // forms and logs have their own requests
      {"/missing.png", 404, "", noCache, "404 Not Found"},
      {"/sub", 404, "", noCache, "404 Not Found"},    // a directory is no file
      {"/admin", 404, "", noCache, "404 Not Found"},  // without the slash: a web-client path
      {"/?conf=other", 400, "", noCache, "400 Bad Request"},
  };
  // Each case is a separate connection. Content-Type is only compared where the table gives one,
  // because error replies leave it empty.
  for (const TCase& c : cases) {
    THttpAnswer answer = Get(c.Target);
    EXPECT_EQ(answer.Status, c.Status) << c.Target << ": " << answer.Body;
    if (!c.ContentType.empty()) {
      EXPECT_EQ(answer.Header("Content-Type"), c.ContentType) << c.Target;
    }
    EXPECT_EQ(answer.Header("Cache-Control"), c.CacheControl) << c.Target;
    EXPECT_EQ(answer.Header("Server"), "ZARN SCADA HTTP-gate") << c.Target;
    if (c.Body != "*") {
      EXPECT_EQ(answer.Body, c.Body) << c.Target;
    }
    if (c.CacheControl == noCache) ExpectNoCache(answer, c.Target);
  }
  // Web-client pages go through the page bootstrap: the file comes first.
  EXPECT_EQ(Get("/").Body.rfind(kClientIndex, 0), 0u);
  EXPECT_EQ(Get("/page.htm").Body.rfind("<html>htm page</html>", 0), 0u);
}

// Files are kept in memory at once here (no settling time); whatever way a
// file changes, the next request gets the new bytes with their length.
TEST_F(RouterTest, StaticFilesKeptInMemoryFollowEveryChange) {
  StartServer({}, THttpLimits(), 0);
  // Requested twice so the second answer comes from memory rather than the first disk read.
  EXPECT_EQ(Get("/sub/inner.css").Body, "body{}");
  EXPECT_EQ(Get("/sub/inner.css").Body, "body{}");

  // The length grows from 6 to 15 bytes; a Content-Length of 15 shows the stored length was
  // refreshed along with the bytes.
  Dir.Write("client/sub/inner.css", "body{color:red}");  // the same file, longer
  THttpAnswer longer = Get("/sub/inner.css");
  EXPECT_EQ(longer.Body, "body{color:red}");
  EXPECT_EQ(longer.Header("Content-Length"), "15");

  // Write returns the full path of the new file. rename then puts a different file in the old
  // name's place, so the cache must notice a replaced file, not only a rewritten one.
  std::string next = Dir.Write("client/next.css", "p{}");  // another file put in its place
  ASSERT_EQ(std::rename(next.c_str(), (Dir.Path() + "/client/sub/inner.css").c_str()), 0);
  EXPECT_EQ(Get("/sub/inner.css").Body, "p{}");

  // HEAD reports the length of the current content, 3 bytes for "p{}", and sends no body.
  THttpAnswer head = test::Request(Port(), "HEAD", "/sub/inner.css");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "3");
  EXPECT_EQ(head.Body, "");

  // One byte over the limit the cache keeps. It is fetched twice, so both the first and the
  // repeated read come from the disk.
  std::string big(TFileCache::kDefaultMaxFileBytes + 1, 'x');  // too large to keep: from the disk
  Dir.Write("client/big.css", big);
  EXPECT_EQ(Get("/big.css").Body, big);
  EXPECT_EQ(Get("/big.css").Body, big);
  // Once the file is removed, the next request must see 404 rather than stale bytes from memory.
  std::remove((Dir.Path() + "/client/sub/inner.css").c_str());
  EXPECT_EQ(Get("/sub/inner.css").Status, 404);
}

TEST_F(RouterTest, PathsThatWouldLeaveTheirRootAreNotFound) {
  StartServer();
  // The cases use %2e for '.', %2F for '/', %5c for '\', raw backslashes, an embedded %00 and the
  // malformed escape %zz. Each must give the same 404 body, so a rejected path cannot be told
  // apart from a missing file.
  for (const char* target :
       {"/../secret.png", "/%2e%2e/secret.png", "/%2E%2E%2Fsecret.png", "/sub/..%2f..%2fsecret.png",
        "/admin/../secret.png", "/admin/%2e%2e/client/logo.png", "/..%5csecret.png", "/sub\\..\\..\\secret.png",
        "/logo.png%00.png", "/%zz.png", "/../client-other/x.png"}) {
    THttpAnswer answer = Get(target);
    EXPECT_EQ(answer.Status, 404) << target;
    EXPECT_EQ(answer.Body, "404 Not Found") << target;
  }
}

TEST_F(RouterTest, EmptyRootsAnswerBadRequestAndForbidAdministration) {
  // With both roots empty, file requests get 400, and administration requests get 403 without an
  // authentication challenge.
  GateSettings.WebClientDir.clear();
  GateSettings.WebAdminDir.clear();
  StartServer();
  EXPECT_EQ(Get("/").Status, 400);
  EXPECT_EQ(Get("/admin/").Status, 400);
  for (const char* target : {"/?wmi=cpu", "/?conf=export", "/?conf=import"}) {
    THttpAnswer answer = Get(target);
    EXPECT_EQ(answer.Status, 403) << target;  // administration needs the directory
    EXPECT_FALSE(answer.HasHeader("WWW-Authenticate")) << target;
    EXPECT_EQ(answer.Body, "403 Forbidden") << target;
  }
}

TEST_F(RouterTest, PreflightAnswersNoContentWithTheCrossOriginHeadersEvenWithAuthorizationOn) {
  // Auth is on, yet the preflight carries no credentials and must still get 204 with the
  // cross-origin headers and no Content-Length.
  StartServer({"viewer|1|salt|" + UserDigest("pw", "salt")});
  for (const char* target : {"/", "/?query=%7B%7D", "/admin/"}) {
    THttpAnswer answer = test::Request(Port(), "OPTIONS", target,
                                       "Origin: http://other.example\r\n"
                                       "Access-Control-Request-Method: GET\r\n"
                                       "Access-Control-Request-Headers: authorization\r\n");
    WaitForIdle();
    EXPECT_EQ(answer.Status, 204) << target;
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*") << target;
    EXPECT_EQ(answer.Header("Access-Control-Allow-Methods"), "GET, POST") << target;
    EXPECT_EQ(answer.Header("Access-Control-Allow-Headers"), "Authorization") << target;
    EXPECT_FALSE(answer.HasHeader("Content-Length")) << target;
    EXPECT_EQ(answer.Body, "") << target;
  }
}

TEST_F(RouterTest, GuessingLocksThePairWith429EvenForTheRightPassword) {
  // Auth lines have the form name|rights|salt|digest, with the digest made by UserDigest from the
  // password and the salt.
  StartServer({"viewer|1|s1|" + UserDigest("pw", "s1"), "other|1|s2|" + UserDigest("pw2", "s2")});
  // Requests without credentials are not counted as guesses: twenty of them leave the pair
  // unlocked, and the right password still gets 200.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Get("/").Status, 401);  // no credentials: no guess
  EXPECT_EQ(Get("/", BasicHeader("viewer", "pw")).Status, 200);
  // Ten wrong passwords lock the pair. From then on both the right and a wrong password get 429.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Get("/", BasicHeader("viewer", "guess" + std::to_string(i))).Status, 401);
  for (const char* password : {"pw", "guess"}) {
    THttpAnswer answer = Get("/", BasicHeader("viewer", password));
    EXPECT_EQ(answer.Status, 429) << password;
    // A missing Retry-After is turned into 0 so std::stoi does not throw; the range check then
    // fails instead. The range 59..60 leaves room for one second passing between the lock and this
    // request.
    int retryAfter = std::stoi(answer.Header("Retry-After").empty() ? "0" : answer.Header("Retry-After"));
    EXPECT_GE(retryAfter, 59) << password;
    EXPECT_LE(retryAfter, 60) << password;
    EXPECT_EQ(answer.Body, "429 Too Many Requests");
  }
  EXPECT_EQ(Get("/", BasicHeader("other", "pw2")).Status, 200);  // another user from the same address
  // Exactly one log line, although two requests above were answered 429.
  EXPECT_EQ(Log->Count("Слишком много неудачных попыток входа пользователя viewer с адреса 127.0.0.1: "
                       "вход заблокирован на 60 с"),
            1);
}

TEST_F(RouterTest, TooManyParametersAreRefusedWith413AndOnlyAfterAuthorization) {
  StartServer({"viewer|1|salt|" + UserDigest("pw", "salt")});
  // Splitting on '&' counts the empty pieces too. With a limit of 3, "a=1&&&b" gives four pieces
  // and is refused, while "a=1&&b" gives three and passes.
  std::string many = "/?a=1" + std::string(THttpRequest::kMaxParameters, '&') + "b";
  std::string fits = "/?a=1" + std::string(THttpRequest::kMaxParameters - 1, '&') + "b";
  const std::string user = BasicHeader("viewer", "pw");
  EXPECT_EQ(Get(many, user).Status, 413);
  EXPECT_EQ(Get(fits, user).Status, 200);
  // Without credentials the same target gets 401, so authorization is checked before the parameter
  // count.
  EXPECT_EQ(Get(many).Status, 401);  // a stranger learns nothing more
  // The same through a body.
  THttpAnswer answer = Exchange(Port(), "POST / HTTP/1.1\r\n" + user + "Content-Length: " +
                                            std::to_string(THttpRequest::kMaxParameters + 1) + "\r\n\r\n" +
                                            std::string(THttpRequest::kMaxParameters + 1, '&'));
  // A POST body of limit+1 ampersands splits into limit+2 pieces and is refused the same way as a
  // query string.
  WaitForIdle();
  EXPECT_EQ(answer.Status, 413);
}

TEST_F(RouterTest, QueriesAreAnsweredAsJson) {
  StartServer();
  THttpAnswer answer = Get(QueryTarget("{\"query\":\"test\",\"id\":\"a1\"}"));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Headers"), "Authorization");
  ExpectNoCache(answer, "query");
  EXPECT_NE(answer.Body.find("\"ok\":\"1\""), std::string::npos) << answer.Body;
  EXPECT_NE(answer.Body.find("\"id\":\"a1\""), std::string::npos) << answer.Body;
  // The server time is the fixed value the client-library double reports.
  EXPECT_NE(answer.Body.find("\"serverTime\":\"01.01.2024 12:00:00\""), std::string::npos) << answer.Body;
  // The length header must match the body exactly, which shows the length is taken after the JSON
  // is built.
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.Body.size()));

  // The same query in a POST body, with a query part behind it.
  std::string body = "query=" + UrlEncode("{\"query\":\"test\",\"id\":\"p\"}");
  // The query in the body is the one answered, as the "p" id in the reply shows, even though the
  // target has its own query part.
  answer = Exchange(Port(), "POST /?x=1 HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_NE(answer.Body.find("\"id\":\"p\""), std::string::npos) << answer.Body;

  // HEAD: the headers of the reply, no content.
  answer = test::Request(Port(), "HEAD", QueryTarget("{\"query\":\"test\"}"));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "");
  // HEAD still reports the length of the body a GET would get; any JSON reply is longer than 10
  // bytes.
  EXPECT_GT(std::stoi(answer.Header("Content-Length")), 10);

  // WaitFor, because the log lines may be written after the reply has already reached the client.
  EXPECT_TRUE(Log->WaitFor("ЗАПРОС {\"query\":\"test\",\"id\":\"a1\"}"));
  EXPECT_TRUE(Log->Contains("127.0.0.1 присоединился, всего активных соединений - 1"));
  EXPECT_TRUE(Log->WaitFor("Отсоединился, всего активных соединений - 0"));
  // At least three replies: the GET, the POST and the HEAD.
  EXPECT_GE(Log->Count("Ответ отправлен"), 3);
}

TEST_F(RouterTest, QueryFailuresBecomeTheErrorObject) {
  StartServer();
  struct TCase {
    std::string Name;
    std::function<void()> Arrange;
    std::string Query;
    std::string Error;  // UTF-8
  };
  const std::vector<TCase> cases = {
      {"stopping", [] { StopRequested = true; }, "{\"query\":\"test\"}", "Шлюз завершает работу"},
      {"link down", [] { DxlDouble().SetLinkUp(false); }, "{\"query\":\"test\"}", "Нет связи с сервером"},
      {"not json", [] {}, "{", "Некорректный формат запроса"},
      {"unknown", [] {}, "{\"query\":\"nothing\"}", "Неизвестный тип запроса"},
  };
  for (const TCase& c : cases) {
    c.Arrange();
    THttpAnswer answer = Get(QueryTarget(c.Query));
    // Both states are put back right after the request, so a stop flag or a dead link cannot leak
    // into the next case or into TearDown.
    StopRequested = false;
    DxlDouble().SetLinkUp(true);
    EXPECT_EQ(answer.Status, 200) << c.Name;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << c.Name;
    EXPECT_TRUE(IsAscii(answer.Body)) << c.Name << ": " << answer.Body;  // \u escapes only
    EXPECT_EQ(test::ErrorMemberUtf8(answer.Body), c.Error) << c.Name << ": " << answer.Body;
    EXPECT_EQ(answer.Body.find(",\""), std::string::npos) << c.Name << ": the only member";
    // The error text is logged after a closing bracket, which is why "] " is prepended to it.
    EXPECT_TRUE(Log->Contains("] " + c.Error)) << c.Name;
  }
}

// The configuration export hands back a file of its own; the router sends it
// as conf.cfim and deletes it.
std::string LastExportFile;
// Matches the saver's signature: records the file name the router asked for, writes the export
// there and returns 1 for success.
int SaveTestExport(int32_t, const char*, const char* fileName, char*, int32_t) {
  LastExportFile = fileName;
  std::ofstream(fileName, std::ios::binary) << "exported configuration";
  return 1;
}
// Writes the error text within the given buffer size and returns 0 for failure. The router is
// expected to put that text into its 500 body.
int FailTestExport(int32_t, const char*, const char*, char* errorText, int32_t size) {
  std::snprintf(errorText, static_cast<std::size_t>(size), "disk full");
  return 0;
}

TEST_F(RouterTest, ConfigurationExportAndImport) {
  StartServer();
  SetMachineConfigSaver(&SaveTestExport);
  THttpAnswer answer = Get("/?conf=export");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "exported configuration");
  EXPECT_EQ(answer.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(answer.Header("Content-disposition"), "attachment; filename=\"conf.cfim\"");
  ExpectNoCache(answer, "export");
  ASSERT_FALSE(LastExportFile.empty());
  // access returning non-zero means the file no longer exists once the reply has been sent.
  EXPECT_NE(access(LastExportFile.c_str(), F_OK), 0) << "the export file is deleted after sending";

  SetMachineConfigSaver(&FailTestExport);
  answer = Get("/?conf=export");
  EXPECT_EQ(answer.Status, 500);
  // The body is the status line text followed by the saver's own error text.
  EXPECT_EQ(answer.Body.rfind("500 Internal Server Error: ", 0), 0u) << answer.Body;
  EXPECT_NE(answer.Body.find("disk full"), std::string::npos);

  answer = Get("/?conf=import");
  EXPECT_EQ(answer.Status, 200);
  // Import answers 200 with an error object whose text starts with "FTP Error: ".
  EXPECT_EQ(test::ErrorMemberUtf8(answer.Body).rfind("FTP Error: ", 0), 0u) << answer.Body;
}

TEST_F(RouterTest, SwitchingFormsAreSavedDeletedAndLogged) {
  StartServer();
  const std::string name = UrlEncode("бланк 1");  // UTF-8 in the request
  // The name arrives percent-encoded UTF-8. It is stored decoded under templates/switch/<folder>
  // with ".txt" appended.
  const std::string stored = Dir.Path() + "/client/templates/switch/sub/бланк 1.txt";

  THttpAnswer answer = Get("/?tempssave=" + name + "&folder=sub&index=2&content=" + UrlEncode("{\"steps\":[]}"));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.Body, "{\"ok\":1}");
  EXPECT_EQ(access(stored.c_str(), F_OK), 0) << stored;
  EXPECT_TRUE(Log->Contains("Сохранение бланка переключений sub бланк 1"));

  answer = Get("/?tempsdel=" + name + "&folder=sub");
  EXPECT_EQ(answer.Body, "{\"ok\":1}");
  EXPECT_NE(access(stored.c_str(), F_OK), 0);
  EXPECT_TRUE(Log->Contains("Удаление бланка переключений sub бланк 1"));

  // A failure of the operation is the error object with status 200.
  answer = Get("/?tempsdel=" + name + "&folder=sub");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_NE(test::ErrorMemberUtf8(answer.Body), "");
  // The folder decodes to "../..", which is refused and reported as an error object.
  answer = Get("/?tempssave=x&folder=..%2F..&content=1");
  EXPECT_NE(test::ErrorMemberUtf8(answer.Body), "");

  // The log: no right needed; the peer's address names the file.
  answer = Get("/?tempslog=form7&l=" + UrlEncode("включено"));
  EXPECT_EQ(answer.Body, "{\"ok\":1}");
  std::ifstream logFile(Dir.Path() + "/client/templates/switch-log/form7_127-0-0-1.txt", std::ios::binary);
  std::string logged((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find(std::string("включено"_w)), std::string::npos) << logged;
  EXPECT_TRUE(Log->Contains("Лог действия бланка переключений"));
}

TEST_F(RouterTest, UsersOfAuthTxtAndTheirRights) {
  // Each user gets the salt "salt" plus their name. Rights 16, 1 and 0 are the cases the table
  // separates.
  auto line = [](const std::string& name, int rights, const std::string& password) {
    return name + "|" + std::to_string(rights) + "|salt" + name + "|" + UserDigest(password, "salt" + name);
  };
  StartServer({line("admin", 16, "adminpw"), line("viewer", 1, "viewpw"), line("zero", 0, "zeropw")});
  ASSERT_TRUE(Server->AuthEnabled());
  // The startup log lists the users read from auth.txt.
  ASSERT_TRUE(Log->Contains("- viewer"));

  struct TCase {
    std::string User;
    std::string Password;
    std::string Target;
    int Status;
  };
  const std::string query = QueryTarget("{\"query\":\"test\"}");
  const std::vector<TCase> cases = {
      {"", "", "/", 401},
      {"viewer", "viewpw", "/", 200},
      {"VIEWER", "viewpw", "/logo.png", 200},
      {"viewer", "wrong", "/", 401},
      {"nobody", "viewpw", "/", 401},
      {"viewer", "viewpw", "/admin/", 403},
      {"viewer", "viewpw", "/?conf=other", 403},
      {"viewer", "viewpw", "/?wmi=cpu", 403},
      {"viewer", "viewpw", "/?tempssave=form&folder=f", 403},
      {"viewer", "viewpw", "/?tempsdel=form&folder=f", 403},
      {"viewer", "viewpw", query, 200},
      {"admin", "adminpw", "/", 403},  // rights 16: no web-client files
      {"admin", "adminpw", "/admin/", 200},
      {"admin", "adminpw", "/?conf=other", 400},
      {"admin", "adminpw", query, 200},
      {"zero", "zeropw", "/", 403},  // right password, no right at all
      {"zero", "zeropw", query, 403},
      {"zero", "wrong", query, 401},
      {"", "", query, 401},
  };
  for (const TCase& c : cases) {
    std::string headers = c.User.empty() ? "" : BasicHeader(c.User, c.Password);
    THttpAnswer answer = Get(c.Target, headers);
    EXPECT_EQ(answer.Status, c.Status) << c.User << " " << c.Target;
    // Only 401 carries the challenge that makes a browser ask.
    if (c.Status == 401) {
      EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"ZARN SCADA\"") << c.User << " " << c.Target;
      ExpectNoCache(answer, c.Target);
      EXPECT_EQ(answer.Body, "401 Unauthorized");
    }
    if (c.Status == 403) {
      EXPECT_FALSE(answer.HasHeader("WWW-Authenticate")) << c.User << " " << c.Target;
      ExpectNoCache(answer, c.Target);
      EXPECT_EQ(answer.Body, "403 Forbidden");
    }
  }

  // Another scheme than Basic: the connection is closed without a reply.
  THttpAnswer answer = Get("/", "Authorization: Bearer token\r\n");
  // Answered stays false because the connection ends without a single byte coming back.
  EXPECT_FALSE(answer.Answered);
}

TEST_F(RouterTest, ConnectionsThatSendNothingCannotKeepAPromptClientOut) {
  GateSettings.MaxThreads = 10;
  StartServer();
  std::vector<int> silent;
  // Nine silent connections plus the requesting one make ten, which reaches MaxThreads 10, so the
  // request is refused while they are still new.
  for (int i = 0; i < 9; ++i) silent.push_back(test::ConnectTo(Port()));
  ASSERT_TRUE(WaitUntil([] { return ActiveConnections.load() == 9; }));
  // Within their first second they count as they always did.
  EXPECT_EQ(test::Request(Port(), "GET", "/logo.png").Status, 503);
  std::this_thread::sleep_for(1100ms);
  // Later they no longer count: prompt requests are served while they stay.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test::Request(Port(), "GET", "/logo.png").Status, 200) << i;
  // Still nine: the three served requests came and went, and the silent ones were never dropped.
  EXPECT_EQ(ActiveConnections.load(), 9);
  for (int socket : silent) close(socket);
  WaitForIdle();
}

TEST_F(RouterTest, AClientsNextConnectionNeverFindsItsPreviousOneCounted) {
  GateSettings.MaxThreads = 2;  // one connection at a time
  StartServer();
  int served = 0;
  // Sequential requests that would each be refused if the previous connection were still counted
  // when the next one arrives.
  for (int i = 0; i < 200; ++i)
    if (test::Request(Port(), "GET", "/logo.png").Status == 200) ++served;
  EXPECT_EQ(served, 200);
}

TEST_F(RouterTest, ConnectionLimitCountsTheRequestingConnection) {
  GateSettings.MaxThreads = 2;
  StartServer();
  EXPECT_EQ(Get("/logo.png").Status, 200);  // alone: served

  // A request is served only while the count, its own connection included, stays below MaxThreads.
  // With 2: alone gives 1 and is served; beside this idle socket it gives 2 and is refused; with
  // MaxThreads 1, alone already gives 1.
  int idle = test::ConnectTo(Port());
  ASSERT_TRUE(WaitUntil([] { return ActiveConnections.load() == 1; }));
  int answeredBefore = Log->Count("Ответ отправлен");
  THttpAnswer refused = test::Request(Port(), "GET", "/logo.png");
  EXPECT_NE(refused.Status, 200);   // the router wrote nothing: the facility's default
  EXPECT_EQ(refused.Status, 503);
  EXPECT_TRUE(Log->WaitFor("Принудительно отсоединен - достигнут лимит активных соединений"));
  ASSERT_TRUE(WaitUntil([] { return ActiveConnections.load() == 1; }));
  // The refused connection gets no "reply sent" log entry.
  EXPECT_EQ(Log->Count("Ответ отправлен"), answeredBefore);

  // The idle one sends its request while alone again: served.
  test::SendText(idle, "GET /logo.png HTTP/1.1\r\n\r\n");
  THttpAnswer served = test::ParseAnswer(test::ReadToEnd(idle, 5000));
  close(idle);
  EXPECT_EQ(served.Status, 200);
  WaitForIdle();

  GateSettings.MaxThreads = 1;  // the limit counts the requesting connection: nothing passes
  EXPECT_EQ(Get("/logo.png").Status, 503);
}

TEST_F(RouterTest, SlowAndFloodingClientsCannotHoldTheServer) {
  THttpLimits limits;
  limits.ReadTimeoutMs = 400;
  GateSettings.MaxThreads = 2;  // the hard cap is then 64
  StartServer({}, limits);

  // A client that sends nothing is dropped after the time limit, and the
  // connection is uncounted.
  int silent = test::ConnectTo(Port());
  bool closed = false;
  auto start = std::chrono::steady_clock::now();
  test::ReadToEnd(silent, 5000, &closed);
  close(silent);
  EXPECT_TRUE(closed);
  // The read timeout is 400 ms; three seconds allows for scheduling but still shows the connection
  // did not stay open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  WaitForIdle();

  // A flood above the cap: never more than the cap at once; the surplus
  // waits briefly for a slot and every one is closed, none left hanging.
  std::vector<int> flood;
  // 100 connections, well over the cap. Limits are checked while they are drained one by one.
  for (int i = 0; i < 100; ++i) flood.push_back(test::ConnectTo(Port()));
  int closedByServer = 0;
  for (int s : flood) {
    EXPECT_LE(Server->HttpFacility().LiveConnections(), 64);
    EXPECT_LE(ActiveConnections.load(), 64);
    bool closed = false;
    test::ReadToEnd(s, 3000, &closed);
    if (closed) ++closedByServer;
  }
  // Every socket sees the server close it within its three-second read, so none is left hanging.
  EXPECT_EQ(closedByServer, 100);
  for (int s : flood) close(s);
  WaitForIdle();
  EXPECT_TRUE(WaitUntil([&] { return Server->HttpFacility().LiveConnections() == 0; }));
  // After the flood, a normal request is served, so no slot was leaked.
  EXPECT_EQ(Get("/logo.png").Status, 200);
}

TEST_F(RouterTest, DestroyingTheServerClosesOpenConnectionsPromptly) {
  StartServer();
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(test::ConnectTo(Port()));
  ASSERT_TRUE(WaitUntil([] { return ActiveConnections.load() == 5; }));
  auto start = std::chrono::steady_clock::now();
  // Reset runs the destructor. It must return in under two seconds and leave the count at zero,
  // although five clients are still connected.
  Server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(ActiveConnections.load(), 0);
  for (int s : idle) {
    bool closed = false;
    test::ReadToEnd(s, 1000, &closed);
    EXPECT_TRUE(closed);
    close(s);
  }
}

TEST_F(RouterTest, ConnectCallbackSetsKeepAliveAndCounts) {
  StartServer();
  // An unconnected socket is enough: the callbacks are called directly, with no network traffic.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  THttpConnection connection(s, "10.1.2.3");
  Server->OnClientConnect(connection);
  int value = 0;
  socklen_t length = sizeof value;
  // SO_KEEPALIVE reads 1 after the connect callback, so the callback set it.
  getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, &length);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(ActiveConnections.load(), 1);
  EXPECT_TRUE(Log->Contains("10.1.2.3 присоединился, всего активных соединений - 1"));
  Server->OnClientDisconnect(connection);
  // A repeated disconnect leaves the count at 0 rather than -1, but it is logged a second time.
  Server->OnClientDisconnect(connection);
  EXPECT_EQ(ActiveConnections.load(), 0);
  EXPECT_EQ(Log->Count("Отсоединился, всего активных соединений - 0"), 2);
  close(s);
}

}  // namespace
}  // namespace zarn
