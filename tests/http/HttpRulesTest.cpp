// The text rules of the HTTP front end, as tables: parameter decoding and
// splitting, Basic credentials, the request head, the MIME table, the static
// path guard and the connection counting.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/ServerLink.h"
#include "http/HttpCodec.h"
#include "http/Replies.h"
#include "http/StaticPath.h"
#include "http/UHttp.h"
#include "support/Base64.h"

namespace zarn {
namespace {

// '+' turns into a blank before escapes are read, so in "x%+1y" the pair after '%' is " 1", which
// is no hex number, and those three characters drop. A pair that decodes to zero drops the same
// way. A '%' with fewer than two characters after it is kept as written. Trace of "%%41": the
// first '%' takes "%4" as its pair, which is not hex, so "%%4" goes and only "1" is left.
TEST(HttpParameters, DecodesEachPieceByTheRules) {
  struct TCase {
    std::string Piece;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"a+b", "a b"},
      {"%41%62c", "Abc"},
      {"%2B", "+"},                   // an escaped plus stays a plus
      {"%2b+%2B", "+ +"},
      {"%e0%FF", "\xE0\xFF"},         // high bytes, either letter case
      {"%01", "\x01"},
      {"x%00y", "xy"},                // %00 vanishes with its two characters
      {"x%zzy", "xy"},                // so does a pair that is no hex number
      {"x%4gy", "xy"},
      {"x%+1y", "xy"},                // '+' became a blank first: a bad pair
      {"%%41", "1"},                  // "%%4" is a bad pair, "1" stays
      {"100%", "100%"},               // a '%' without two characters after it stays
      {"%4", "%4"},
      {"%", "%"},
      {"a%2", "a%2"},
      {"query={\"a\":1}", "query={\"a\":1}"},
      {"plain%41run+of%zztext++end", "plainArun oftext  end"},  // runs between escapes
      {"++%41", "  A"},
      {"", ""},
      // Long runs of plain characters (found another way than short ones).
      {std::string(40, 'x') + "+%41" + std::string(70, 'y') + "+", std::string(40, 'x') + " A" + std::string(70, 'y') + " "},
      {std::string(33, 'z') + "%4", std::string(33, 'z') + "%4"},
      {std::string(50, 'q') + "%2B" + std::string(31, 'r') + "+", std::string(50, 'q') + "+" + std::string(31, 'r') + " "},
      {std::string(100, 'q'), std::string(100, 'q')},
  };
  // Each piece is streamed into the failure message, so a failing row names itself.
  for (const TCase& c : cases) EXPECT_EQ(DecodeParameter(c.Piece), c.Expected) << c.Piece;
}

TEST(HttpParameters, SplitsAtEveryAmpersandInOrder) {
  using TList = std::vector<std::string>;
  // An empty text gives no pieces, and the empty piece after a final '&' is dropped ("a&" gives
  // one piece, "&" gives one empty piece), while empty pieces between ampersands are kept. Pieces
  // come back decoded, so an escaped "%26" never splits.
  const std::vector<std::pair<std::string, TList>> cases = {
      {"", TList{}},
      {"a=1&b=2", TList{"a=1", "b=2"}},
      {"a&&b", TList{"a", "", "b"}},
      {"&a", TList{"", "a"}},
      {"a&", TList{"a"}},
      {"a&&", TList{"a", ""}},
      {"&", TList{""}},
      {"x=%26&y=a+b", TList{"x=&", "y=a b"}},  // decoded after the split
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SplitParameters(text), expected) << text;
    // CountParameters must agree with the split for every row, the dropped trailing piece
    // included.
    EXPECT_EQ(CountParameters(text), expected.size()) << text;  // counted without splitting
  }
}

// When both parts are present the query text leads, then CR LF, then the body; either part alone
// comes back unchanged, with no separator.
TEST(HttpParameters, BodyComesFirstThenCrLfThenTheQueryPart) {
  EXPECT_EQ(ParameterText("a=1", ""), "a=1");
  EXPECT_EQ(ParameterText("", "query=x"), "query=x");
  EXPECT_EQ(ParameterText("a=1", "query=x"), "query=x\r\na=1");
  EXPECT_EQ(ParameterText("", ""), "");
}

// A name matches the text before the first '=' exactly and with case. The value is everything
// after that '=' ("folder=a=b" gives "a=b"), and the earlier of two equal names wins. An empty
// value is found as "", unlike a missing name.
TEST(HttpParameters, LooksNamedParametersUpByTheirFirstPiece) {
  std::vector<std::string> params = {"tempssave=", "folder=a=b", "folder=second", "flag", "l=x"};
  EXPECT_EQ(FindParameter(params, "folder"), "a=b");
  EXPECT_EQ(FindParameter(params, "tempssave"), "");
  EXPECT_EQ(FindParameter(params, "flag"), std::nullopt);  // no '=': no name
  EXPECT_EQ(FindParameter(params, "Folder"), std::nullopt);
  EXPECT_EQ(FindParameter(params, "l"), "x");
}

// The scheme is compared without case and must end at blanks or at the end ("Basically" is no
// match). The decoded text splits at its first colon, so a password may hold colons, and text
// without a colon is all user name. A missing or undecodable token still counts as Basic, with
// both fields empty.
TEST(HttpBasicAuthorization, ParsesTheSchemeAndSplitsAtTheFirstColon) {
  struct TCase {
    std::string Header;
    bool Basic;
    std::string User;
    std::string Password;
  };
  const std::vector<TCase> cases = {
      {"Basic " + Base64Encode("user:pass"), true, "user", "pass"},
      {"basic " + Base64Encode("user:pa:ss"), true, "user", "pa:ss"},
      {"BASIC   " + Base64Encode(":only-password"), true, "", "only-password"},
      {"Basic " + Base64Encode("no-colon"), true, "no-colon", ""},
      {"Basic", true, "", ""},
      {"Basic !!not-base64!!", true, "", ""},
      {"Bearer abc", false, "", ""},
      {"Basically " + Base64Encode("a:b"), false, "", ""},
      {"", false, "", ""},
  };
  for (const TCase& c : cases) {
    std::optional<TBasicCredentials> credentials = ParseBasicAuthorization(c.Header);
    // ASSERT ends the whole test at the first row of the wrong kind, so the fields below are only
    // read from a present result.
    ASSERT_EQ(credentials.has_value(), c.Basic) << c.Header;
    if (!credentials) continue;
    EXPECT_EQ(credentials->UserName, c.User) << c.Header;
    EXPECT_EQ(credentials->Password, c.Password) << c.Header;
  }
}

// Leading empty lines are skipped, the method keeps its case, and header values lose blanks on
// both sides ("  x " becomes "x"). Rejected: a missing or other version than 1.0 and 1.1, a double
// blank between parts, an extra token, a header without a colon or with a blank in its name, a
// folded line, and a head of only empty lines.
TEST(HttpRequestHead, AcceptsWellFormedHeadsOnly) {
  std::optional<TRequestHead> head =
      ParseRequestHead("\r\nget /a?b HTTP/1.0\r\nHost:  x \r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Method, "get");
  EXPECT_EQ(head->Target, "/a?b");
  EXPECT_EQ(head->Version, "HTTP/1.0");
  ASSERT_EQ(head->Headers.size(), 2u);
  EXPECT_EQ(head->Headers[0].second, "x");
  EXPECT_EQ(head->Headers[1].second, "");
  EXPECT_TRUE(ParseRequestHead("GET / HTTP/1.1\nHost: x\n\n"));  // bare LF line ends

  for (const char* bad : {"GET /\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1 extra\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
                          "GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
                          "\r\n\r\n"})
    EXPECT_FALSE(ParseRequestHead(bad)) << bad;
}

// The result is the offset just past the blank line: "GET / HTTP/1.1" is 14 characters, plus 4 for
// CR LF CR LF gives 18, and 14 + 2 gives 16 with bare LFs. With 4 leading characters the end is 4
// + 18 = 22.
TEST(HttpRequestHead, FindsTheEndOfTheHead) {
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\n\nbody"), 16u);
  EXPECT_EQ(FindHeadEnd("\r\n\r\nGET / HTTP/1.1\r\n\r\n"), 22u);  // leading empty lines do not end it
  EXPECT_EQ(FindHeadEnd("GET / HTTP/1.1\r\nHost: x\r\n"), std::string::npos);
}

// The target splits at its first '?', so later ones stay in the query, and an absolute target
// loses its scheme, host and port.
TEST(HttpRequestHead, SplitsTheTargetAndReadsContentLength) {
  std::string path, query;
  SplitTarget("/a/b?x=1?y", path, query);
  EXPECT_EQ(path, "/a/b");
  EXPECT_EQ(query, "x=1?y");
  SplitTarget("http://host:88/p?q", path, query);
  EXPECT_EQ(path, "/p");
  EXPECT_EQ(query, "q");
  SplitTarget("/plain", path, query);
  EXPECT_EQ(query, "");

  // Blanks around the number are allowed. Signs, trailing characters, hex and values too big to
  // hold are not.
  EXPECT_EQ(ParseContentLength(" 42 "), 42u);
  EXPECT_EQ(ParseContentLength("0"), 0u);
  for (const char* bad : {"", "-1", "+1", "1x", "0x10", "99999999999999999999999"})
    EXPECT_EQ(ParseContentLength(bad), std::nullopt) << bad;
}

// Only the last extension of the last path component counts, compared with case: ".PNG" and
// ".tar.gz" find nothing, and a name that is only ".png" still counts. Text types carry a charset.
TEST(HttpReplies, ContentTypeByExactExtension) {
  struct TCase {
    std::string FileName;
    std::optional<std::string> Type;
  };
  const std::vector<TCase> cases = {
      {"/w/a.css", "text/css; charset=UTF-8"},
      {"/w/a.js", "text/javascript; charset=UTF-8"},
      {"/w/module.mjs", "text/javascript; charset=UTF-8"},
      {"/w/data.json", "application/json"},
      {"/w/icon.svg", "image/svg+xml"},
      {"/w/photo.webp", "image/webp"},
      {"/w/font.woff2", "font/woff2"},
      {"/w/font.woff", std::nullopt},
      {"/w/form.txt", std::nullopt},
      {"/w/logo.png", "image/png"},
      {"/w/a.gif", "image/gif"},
      {"/w/favicon.ico", "image/x-icon"},
      {"/w/arrow.cur", "image/x-icon"},
      {"/w/alarm.wav", "audio/x-wav"},
      {"/w/alarm.mp3", "audio/mpeg"},
      {"/w/alarm.ogg", "audio/ogg"},
      {"/w/index.html", "text/html; charset=UTF-8"},
      {"/w/index.htm", "text/html; charset=UTF-8"},
      {"/w/logo.PNG", std::nullopt},
      {"/w/photo.jpg", std::nullopt},
      {"/w/README", std::nullopt},
      {"/w/dir.png/file", std::nullopt},  // the dot of a directory does not count
      {"/w/archive.tar.gz", std::nullopt},
      {"/w/.png", "image/png"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ContentTypeOfExtension(FileExtension(c.FileName)), c.Type) << c.FileName;
}

// Decoding leaves '+' as it is. Rejected: any ".." component, whether literal or made from %2e and
// %2f; backslashes, literal or %5c; %00; bad or cut escapes; and a path that does not start with
// '/' after decoding. Components such as "." and "..x" pass.
TEST(HttpStaticPath, KeepsEveryPathBelowItsRoot) {
  struct TCase {
    std::string Raw;
    std::optional<std::string> Decoded;
  };
  const std::vector<TCase> cases = {
      {"/index.html", "/index.html"},
      {"/a%20b.png", "/a b.png"},
      {"/%D1%84.png", "/\xD1\x84.png"},  // UTF-8 file names stay UTF-8
      {"/a+b.png", "/a+b.png"},          // '+' is no blank in a path
      {"/sub/./x.png", "/sub/./x.png"},
      {"/..x/y..", "/..x/y.."},
      {"//x.png", "//x.png"},
      {"/../secret.png", std::nullopt},
      {"/sub/../../secret.png", std::nullopt},
      {"/%2e%2e/secret.png", std::nullopt},
      {"/sub/..%2f..%2fsecret.png", std::nullopt},
      {"/sub/..", std::nullopt},
      {"/a\\..\\b.png", std::nullopt},
      {"/a%5c..%5cb.png", std::nullopt},
      {"/a%00.png", std::nullopt},
      {"/a%zz.png", std::nullopt},
      {"/a%2", std::nullopt},
      {"relative.png", std::nullopt},
      {"%2fetc/passwd", "/etc/passwd"},  // decodes to a path below the root
  };
  for (const TCase& c : cases) EXPECT_EQ(DecodeStaticPath(c.Raw), c.Decoded) << c.Raw;

  // The root's trailing slash and the path's leading slash join into one, and only one is removed,
  // so "//etc/passwd" stays below the root.
  EXPECT_EQ(JoinRootAndPath("/srv/web/", "/index.html"), "/srv/web/index.html");
  EXPECT_EQ(JoinRootAndPath("/srv/web/", "//etc/passwd"), "/srv/web//etc/passwd");
}

TEST(HttpConnections, CountingNeverGoesBelowZeroAndTheCapStaysAboveTheLimit) {
  // The counter is shared state, set to zero first so earlier tests cannot shift the expected
  // counts.
  ActiveConnections = 0;
  EXPECT_EQ(CountConnectionOpened(), 1);
  EXPECT_EQ(CountConnectionOpened(), 2);
  EXPECT_EQ(CountConnectionClosed(), 1);
  EXPECT_EQ(CountConnectionClosed(), 0);
  EXPECT_EQ(CountConnectionClosed(), 0);  // a stray disconnect does not wrap below zero
  EXPECT_EQ(ActiveConnections.load(), 0);

  // The cap is at least 64 and is four times a limit of 100, while the largest int maps to itself
  // and does not wrap.
  EXPECT_EQ(HardConnectionCap(10), 64);
  EXPECT_EQ(HardConnectionCap(0), 64);
  EXPECT_EQ(HardConnectionCap(-5), 64);
  EXPECT_EQ(HardConnectionCap(100), 400);
  EXPECT_EQ(HardConnectionCap(2147483647), 2147483647);
}

}  // namespace
}  // namespace zarn
