// The reply operations and the MIME table of static files.
#include "http/Replies.h"

#include <array>
#include <utility>

namespace zarn {

namespace {

// Pairs an extension, dot included, with the Content-Type value sent for it;
// ContentTypeOfExtension scans the table in order and returns on the first exact match.
struct TMimeEntry {
  std::string_view Extension;
  std::string_view ContentType;
};

// Script types are the one browsers accept for module scripts.
constexpr std::array<TMimeEntry, 16> kMimeTable = {{
    {".css", "text/css; charset=UTF-8"},
    {".js", "text/javascript; charset=UTF-8"},
    {".mjs", "text/javascript; charset=UTF-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".cur", "image/x-icon"},
    {".wav", "audio/x-wav"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".html", kHtmlContentType},
    {".htm", kHtmlContentType},
}};

}  // namespace

void SendNow(THttpReply& reply) {
  reply.WriteHeader();
  reply.WriteContent();
}

// Lets caches keep the reply for max-age=28800 seconds (8 hours); must-revalidate then makes them
// check with the server before reusing it.
void SetCacheable(THttpReply& reply) { reply.SetHeader("Cache-Control", "max-age=28800, public, must-revalidate"); }

// Every Send* function below except SendNow starts with this, so JSON, preflight and error replies
// all carry these headers; static files take SetCacheable instead.
void SetNoCache(THttpReply& reply) {
  reply.SetHeader("Cache-Control", "no-store, no-cache, must-revalidate");
  reply.SetHeader("Expires", "Mon, 26 Jul 1997 05:00:00 GMT");
}

namespace {

// Shared by SendJson and SendPreflight, so a preflight announces exactly the origin, methods and
// Authorization header that the JSON replies accept.
void SetCrossOrigin(THttpReply& reply) {
  reply.SetHeader("Access-Control-Allow-Origin", "*");
  reply.SetHeader("Access-Control-Allow-Methods", "GET, POST");
  reply.SetHeader("Access-Control-Allow-Headers", "Authorization");
}

}  // namespace

// The status code is not set here, so the reply keeps the one it already has.
void SendJson(THttpReply& reply, const std::string& text) {
  SetNoCache(reply);
  reply.SetContentType("application/json");
  SetCrossOrigin(reply);
  reply.SetContentText(text);
  SendNow(reply);
}

void SendPreflight(THttpReply& reply) {
  SetNoCache(reply);
  reply.SetStatusCode(204);
  SetCrossOrigin(reply);
  SendNow(reply);
}

void SendBadRequest(THttpReply& reply) {
  SetNoCache(reply);
  reply.SetStatusCode(400);
  reply.SetContentText("400 Bad Request");
  SendNow(reply);
}

void SendUnauthorized(THttpReply& reply) {
  SetNoCache(reply);
  reply.SetStatusCode(401);
  reply.SetContentText("401 Unauthorized");
  reply.SetAuthRealm(kAuthRealm);
  SendNow(reply);
}

void SendForbidden(THttpReply& reply) {
  SetNoCache(reply);
  reply.SetStatusCode(403);
  reply.SetContentText("403 Forbidden");
  SendNow(reply);
}

// The wait goes out as decimal seconds, e.g. 30 becomes "Retry-After: 30".
void SendTooManyRequests(THttpReply& reply, int retryAfterSeconds) {
  SetNoCache(reply);
  reply.SetStatusCode(429);
  reply.SetHeader("Retry-After", std::to_string(retryAfterSeconds));
  reply.SetContentText("429 Too Many Requests");
  SendNow(reply);
}

void SendTooLarge(THttpReply& reply) {
  SetNoCache(reply);
  reply.SetStatusCode(413);
  reply.SetContentText("413 Payload Too Large");
  SendNow(reply);
}

void SendNotFound(THttpReply& reply) {
  SetNoCache(reply);
  reply.SetStatusCode(404);
  reply.SetContentText("404 Not Found");
  SendNow(reply);
}

// The caller's text follows the fixed prefix, e.g. "500 Internal Server Error: disk full".
void SendServerError(THttpReply& reply, const std::string& text) {
  SetNoCache(reply);
  reply.SetStatusCode(500);
  reply.SetContentText("500 Internal Server Error: " + text);
  SendNow(reply);
}

// Only the last path segment is searched, so "/v1.2/readme" gives "" while "/css/site.min.css"
// gives ".css".
std::string_view FileExtension(std::string_view fileName) {
  std::size_t slash = fileName.rfind('/');
  std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

std::optional<std::string> ContentTypeOfExtension(std::string_view extension) {
  for (const TMimeEntry& entry : kMimeTable)
    if (entry.Extension == extension) return std::string(entry.ContentType);
  return std::nullopt;
}

// The extension is taken from the whole joined name, yet only its last segment counts, so a dot in
// a root or directory name never supplies the type.
bool SetContentTypeByExtension(const std::string& fileName, THttpReply& reply) {
  std::optional<std::string> type = ContentTypeOfExtension(FileExtension(fileName));
  if (!type) return false;
  reply.SetContentType(std::move(*type));
  return true;
}

}  // namespace zarn
