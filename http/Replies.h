// The reply conventions of the gateway: caching headers, JSON replies with
// cross-origin headers, the four status replies with their fixed texts, and
// the content type of a static file by its extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/HttpFacility.h"

namespace zarn {

inline constexpr const char* kServerSoftware = "ZARN SCADA HTTP-gate";
inline constexpr const char* kAuthRealm = "ZARN SCADA";
inline constexpr const char* kHtmlContentType = "text/html; charset=UTF-8";

// Writes the header and then the content at once (a second call raises
// "Header has already been written.").
void SendNow(THttpReply& reply);
void SetCacheable(THttpReply& reply);
void SetNoCache(THttpReply& reply);
// No-cache, application/json, the three cross-origin headers, the text; 200.
void SendJson(THttpReply& reply, const std::string& text);
// The answer to an OPTIONS request (a browser's cross-origin preflight): 204
// with the cross-origin headers of the JSON replies.
void SendPreflight(THttpReply& reply);
void SendBadRequest(THttpReply& reply);
// Wrong or missing credentials: 401 with the Basic challenge, which makes a
// browser ask for a user name and password.
void SendUnauthorized(THttpReply& reply);
// Known user without the right for the request: 403.
void SendForbidden(THttpReply& reply);
// A client locked out after too many failed logins: 429 with Retry-After.
void SendTooManyRequests(THttpReply& reply, int retryAfterSeconds);
// A request with more parameters than are split: 413.
void SendTooLarge(THttpReply& reply);
void SendNotFound(THttpReply& reply);
void SendServerError(THttpReply& reply, const std::string& text);

// The extension of a file name: from the last dot of its last path segment
// on ("" when that segment has no dot).
std::string_view FileExtension(std::string_view fileName);
// The content type of an extension (compared exactly, case included), or
// nullopt for an extension that is not served.
std::optional<std::string> ContentTypeOfExtension(std::string_view extension);
// On a known extension sets the content type and returns true; otherwise
// returns false and leaves the reply alone.
bool SetContentTypeByExtension(const std::string& fileName, THttpReply& reply);

}  // namespace zarn
