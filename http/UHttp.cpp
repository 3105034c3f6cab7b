// The request router of the gateway and the life of its HTTP front end.
#include "http/UHttp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "conf/UConf.h"
#include "content/Content.h"
#include "content/UWmi.h"
#include "link/Log.h"
#include "link/ServerLink.h"
#include "link/StopFlag.h"
#include "link/Settings.h"
#include "http/HttpCodec.h"
#include "http/Replies.h"
#include "http/StaticPath.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/UJson.h"

namespace zarn {

namespace {

constexpr const char* kOkReply = "{\"ok\":1}";
constexpr const char* kAdminPrefix = "/admin/";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The rights byte widened to 16 bits with bit 7 copied into bits 8 to 15.
uint16_t WidenRights(uint8_t rights) {
  return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(rights)));
}

bool HasRight(uint16_t rights, uint16_t bit) { return (rights & bit) != 0; }

bool MayAdminister(uint16_t rights) {
  return HasRight(rights, kRightAdministration) && !GateSettings.WebAdminDir.empty();
}

// A named parameter that counts: present with a non-empty value.
std::optional<std::string> NonEmptyParam(const THttpRequest& request, std::string_view name) {
  std::optional<std::string> value = request.Param(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool IsRegularFile(const std::string& fileName, struct stat& info) {
  return stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The root directory as a UTF-8 file name. The settings stay the same while
// the gateway serves, so each thread converts a root only when it differs
// from the one it converted last.
const std::string& RootAsUtf8(const std::string& ansiRoot) {
  thread_local std::string lastAnsi, lastUtf8;
  thread_local bool converted = false;
  if (!converted || ansiRoot != lastAnsi) {
    lastUtf8 = AnsiToUtf8(ansiRoot);
    lastAnsi = ansiRoot;
    converted = true;
  }
  return lastUtf8;
}

void LogFailure(const char* message) { LogDebug("[#%d] %s", {ThreadId(), message}); }

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A name as the client sent it, with control characters shown as '?', so
// that it cannot forge lines of the log.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// One message-level line per lockout.
void LogLockout(const TLockout& lockout) {
  int seconds = static_cast<int>(lockout.DurationMs / 1000);
  if (lockout.UserName.empty())
    LogMessage("Слишком много неудачных попыток входа с адреса %s: адрес заблокирован на %d с"_w,
               {lockout.Address, seconds});
  else
    LogMessage("Слишком много неудачных попыток входа пользователя %s с адреса %s: вход заблокирован на %d с"_w,
               {Printable(lockout.UserName), lockout.Address, seconds});
}

}  // namespace

std::string ErrorReplyText(const std::string& ansiMessage) {
  JsonValue object = JsonNewObject();
  JsonPutA(object, "error", ansiMessage);
  return JsonWriteCompactA(object);
}

int HardConnectionCap(int32_t maxThreads) {
  int64_t cap = std::max<int64_t>(THttpLimits::kDefaultMaxConnections, int64_t{4} * maxThreads);
  return static_cast<int>(std::min<int64_t>(cap, INT_MAX));
}

std::atomic<int> ActiveConnections{0};

int CountConnectionOpened() { return ++ActiveConnections; }

int CountConnectionClosed() {
  int count = ActiveConnections.load();
  while (count > 0 && !ActiveConnections.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? count - 1 : 0;
}

// --- Life ------------------------------------------------------------------------

THttpServer::THttpServer() : THttpServer(THttpServerOptions()) {}

THttpServer::THttpServer(const THttpServerOptions& options)
    : StaticFiles(TFileCache::kDefaultMaxFileBytes, TFileCache::kDefaultMaxTotalBytes, TFileCache::kDefaultMaxFiles,
                  options.FileSettleSeconds) {
  Create(options);
}

THttpServer::~THttpServer() { Facility.Stop(); }

void THttpServer::Create(const THttpServerOptions& options) {
  Facility.ServerSoftware = kServerSoftware;
  Facility.OnConnect = [this](THttpConnection& connection) { OnClientConnect(connection); };
  Facility.OnDisconnect = [this](THttpConnection& connection) { OnClientDisconnect(connection); };
  Facility.OnRequest = [this](THttpConnection& connection, THttpRequest& request, THttpReply& reply) {
    HandleRequest(connection, request, reply);
  };

  // The user table is complete before the first request can arrive.
  Users.LoadUsers(options.AuthFileName);
  THttpLimits limits = options.Limits;
  if (limits.MaxConnections <= 0) limits.MaxConnections = HardConnectionCap(GateSettings.MaxThreads);
  try {
    Facility.Start(GateSettings.HttpPort, limits, GateSettings.BindAddress);
  } catch (const EHttpError& error) {
    std::string message = "Не удалось открыть порт HTTP, "_w;
    message += error.what();
    RaiseError(message);
  }
}

void THttpServer::OnClientConnect(THttpConnection& connection) {
  connection.SetKeepAlive();
  int count = CountConnectionOpened();
  LogDebug("[#%d] %s присоединился, всего активных соединений - %d"_w, {ThreadId(), connection.PeerIp(), count});
}

void THttpServer::OnClientDisconnect(THttpConnection&) {
  int count = CountConnectionClosed();
  LogDebug("[#%d] Отсоединился, всего активных соединений - %d"_w, {ThreadId(), count});
}

// --- The router ------------------------------------------------------------------

// The open connections as the limit counts them: a connection that has not
// delivered its request head within a second of its accept no longer counts
// (it cannot keep a prompt client out; the facility closes it when it needs
// its thread, or at the read time limit).
int THttpServer::CountedConnections() const {
  int count = ActiveConnections.load();
  if (count < GateSettings.MaxThreads) return count;
  return count - Facility.SilentConnections();
}

void THttpServer::HandleRequest(THttpConnection& connection, THttpRequest& request, THttpReply& reply) {
  if (CountedConnections() >= GateSettings.MaxThreads) {
    LogDebug("[#%d] Принудительно отсоединен - достигнут лимит активных соединений"_w, {ThreadId()});
    return;
  }

  // A cross-origin preflight carries no credentials; it learns only which
  // headers the JSON replies allow.
  if (request.Method == "OPTIONS") {
    SendPreflight(reply);
    LogDebug("[#%d] Ответ отправлен"_w, {ThreadId()});
    return;
  }

  TAccess access = Authorize(connection, request);
  // The parameters are split only for an authorized request, so that a
  // stranger's body costs no more than its bytes.
  switch (access.Kind) {
    case TAccess::Locked:
      SendTooManyRequests(reply, access.RetryAfterSeconds);
      break;
    case TAccess::Unknown:
      SendUnauthorized(reply);
      break;
    case TAccess::WithoutRights:
      SendForbidden(reply);
      break;
    case TAccess::Granted:
      if (!request.DecodeParameters()) {
        SendTooLarge(reply);
        break;
      }
      request.DropRawText();
      Route(connection, request, reply, access.Rights, access.UserName);
      break;
  }
  LogDebug("[#%d] Ответ отправлен, статус %d"_w, {ThreadId(), reply.StatusCode()});
}

// Checks the request's Basic credentials against the users of auth.txt. A
// client locked out after too many failures is turned away before its
// password is looked at, even a right one; a request without credentials is
// no guess and is not counted.
THttpServer::TAccess THttpServer::Authorize(const THttpConnection& connection, const THttpRequest& request) {
  TAccess access;
  if (!Users.Enabled()) return access;
  const std::string name = CredentialToAnsi(request.AuthUserName);
  const int64_t now = SteadyMilliseconds();
  if (request.HasAuthorization) {
    if (int64_t waitMs = Guesses.LockedFor(connection.PeerIp(), name, now); waitMs > 0) {
      access.Kind = TAccess::Locked;
      access.RetryAfterSeconds = static_cast<int>((waitMs + 999) / 1000);
      return access;
    }
  }
  TAuthorization authorization = Users.AuthorizeUser(name, CredentialToAnsi(request.AuthPassword));
  if (!authorization.Matched) {
    access.Kind = TAccess::Unknown;
    if (request.HasAuthorization)
      if (std::optional<TLockout> lockout = Guesses.RecordFailure(connection.PeerIp(), name, now)) LogLockout(*lockout);
    return access;
  }
  Guesses.RecordSuccess(connection.PeerIp(), name);
  access.Kind = authorization.Rights == 0 ? TAccess::WithoutRights : TAccess::Granted;
  access.Rights = WidenRights(authorization.Rights);
  access.UserName = std::move(authorization.UserName);
  return access;
}

void THttpServer::Route(THttpConnection& connection, THttpRequest& request, THttpReply& reply, uint16_t rights,
                        const std::string& userName) {
  if (request.Params.empty()) return ServeStaticFile(request, reply, rights, "", "", "");
  std::string& first = request.Params.front();
  if (StartsWith(first, "query=")) return ServeQuery(first, reply, rights, userName);
  if (StartsWith(first, "wmi=")) return ServeWmi(first, reply, rights);
  if (StartsWith(first, "conf=")) return ServeConfiguration(first, reply, rights);
  if (ServeSwitchForms(connection, request, reply, rights)) return;

  std::string schemeName, viewTemplateName, switchTemplateName;
  if (StartsWith(first, "tempv=")) viewTemplateName = first.substr(6);
  if (StartsWith(first, "temps=")) switchTemplateName = first.substr(6);
  if (first.find('=') == std::string::npos) schemeName = first;
  ServeStaticFile(request, reply, rights, schemeName, viewTemplateName, switchTemplateName);
}

void THttpServer::ServeQuery(std::string& firstParam, THttpReply& reply, uint16_t rights,
                             const std::string& userName) {
  // The text is taken over, not copied: it may be a megabyte.
  std::string queryText = std::move(firstParam);
  queryText.erase(0, 6);
  std::size_t cr = queryText.find('\r');
  if (cr != std::string::npos) queryText.resize(cr);
  LogDebug("[#%d] ЗАПРОС %s"_w, {ThreadId(), queryText});

  std::string replyText;
  try {
    if (StopRequested.load()) RaiseError("Шлюз завершает работу"_w);
    if (!IsConnected()) RaiseError("Нет связи с сервером"_w);
    TQuery query(queryText, replyText, rights, userName);
  } catch (const std::exception& error) {
    LogFailure(error.what());
    replyText = ErrorReplyText(error.what());
  }
  SendJson(reply, replyText);
}

void THttpServer::ServeWmi(const std::string& firstParam, THttpReply& reply, uint16_t rights) {
  if (!MayAdminister(rights)) return SendForbidden(reply);
  std::string requestText = firstParam.substr(4);
  LogDebug("[#%d] WMI %s", {ThreadId(), requestText});
  // A failure of the agent is not caught here: the facility answers it.
  SendJson(reply, RunWmiAgent(requestText));
}

void THttpServer::ServeConfiguration(const std::string& firstParam, THttpReply& reply, uint16_t rights) {
  if (!MayAdminister(rights)) return SendForbidden(reply);
  std::string word = firstParam.substr(5);
  LogDebug("[#%d] CONF %s", {ThreadId(), word});

  if (word == "export") {
    std::string fileName;
    try {
      fileName = ExportConfiguration();
    } catch (const std::exception& error) {
      return SendServerError(reply, error.what());
    }
    if (fileName.find(".cfim") == std::string::npos) return SendServerError(reply, fileName);
    // The export writes a file of its own for every request; whatever
    // happens while it is sent, it is deleted afterwards.
    struct TRemoveFile {
      std::string Name;
      ~TRemoveFile() { std::remove(Name.c_str()); }
    } removeAfterwards{fileName};
    SetNoCache(reply);
    reply.SetContentType("application/octet-stream");
    reply.SetHeader("Content-disposition", "attachment; filename=\"conf.cfim\"");
    reply.SetContentFile(fileName);
    SendNow(reply);
    return;
  }
  if (word == "import") {
    std::string replyText;
    try {
      StartConfigurationImport(replyText);
    } catch (const std::exception& error) {
      replyText = ErrorReplyText(std::string("FTP Error: ") + error.what());
    }
    return SendJson(reply, replyText);
  }
  SendBadRequest(reply);
}

bool THttpServer::ServeSwitchForms(THttpConnection& connection, const THttpRequest& request, THttpReply& reply,
                                   uint16_t rights) {
  if (std::optional<std::string> formName = NonEmptyParam(request, "tempssave")) {
    if (!HasRight(rights, kRightAdministration)) {
      SendForbidden(reply);
      return true;
    }
    std::string name = Utf8ToAnsi(*formName);
    std::string folder = Utf8ToAnsi(request.Param("folder").value_or(""));
    std::string index = Utf8ToAnsi(request.Param("index").value_or(""));
    std::string content = request.Param("content").value_or("");
    LogDebug("[#%d] Сохранение бланка переключений %s %s"_w, {ThreadId(), folder, name});
    std::string replyText = kOkReply;
    try {
      SaveSwitchForm(folder, name, index, content);
    } catch (const std::exception& error) {
      LogFailure(error.what());
      replyText = ErrorReplyText(error.what());
    }
    SendJson(reply, replyText);
    return true;
  }
  if (std::optional<std::string> formName = NonEmptyParam(request, "tempsdel")) {
    if (!HasRight(rights, kRightAdministration)) {
      SendForbidden(reply);
      return true;
    }
    std::string name = Utf8ToAnsi(*formName);
    std::string folder = Utf8ToAnsi(request.Param("folder").value_or(""));
    LogDebug("[#%d] Удаление бланка переключений %s %s"_w, {ThreadId(), folder, name});
    std::string replyText = kOkReply;
    try {
      DeleteSwitchForm(folder, name);
    } catch (const std::exception& error) {
      LogFailure(error.what());
      replyText = ErrorReplyText(error.what());
    }
    SendJson(reply, replyText);
    return true;
  }
  if (std::optional<std::string> rawValue = NonEmptyParam(request, "tempslog")) {
    std::string line = Utf8ToAnsi(request.Param("l").value_or(""));
    LogDebug("[#%d] Лог действия бланка переключений"_w, {ThreadId()});
    // A failure of the log is not caught here: the facility answers it.
    AppendSwitchLog(*rawValue, connection.PeerIp(), line);
    SendJson(reply, kOkReply);
    return true;
  }
  return false;
}

void THttpServer::ServeStaticFile(const THttpRequest& request, THttpReply& reply, uint16_t rights,
                                  const std::string& schemeName, const std::string& viewTemplateName,
                                  const std::string& switchTemplateName) {
  LogDebug("[#%d] GET %s", {ThreadId(), request.Document});

  std::string path = request.Document;
  bool admin = StartsWith(path, kAdminPrefix);
  if (!HasRight(rights, admin ? kRightAdministration : kRightClientFiles)) return SendForbidden(reply);
  if (admin) path.erase(0, 6);
  const std::string& root = admin ? GateSettings.WebAdminDir : GateSettings.WebClientDir;
  if (path.empty() || path == "/") path = "/index.html";
  if (root.empty()) return SendBadRequest(reply);

  // The path names the bytes of a UTF-8 file name below the root; a path
  // that could leave the root is treated as a file that is not there.
  std::optional<std::string> decoded = DecodeStaticPath(path);
  if (!decoded) return SendNotFound(reply);
  std::string fileName = JoinRootAndPath(RootAsUtf8(root), *decoded);
  struct stat info {};
  if (!IsRegularFile(fileName, info)) return SendNotFound(reply);
  if (!SetContentTypeByExtension(fileName, reply)) return SendBadRequest(reply);

  if (!admin && reply.ContentType() == kHtmlContentType) {
    SetNoCache(reply);
    reply.SetContentText(BuildBootstrapPage(fileName, schemeName, viewTemplateName, switchTemplateName));
    SendNow(reply);
    return;
  }
  SetCacheable(reply);
  // Small files come from memory while they stay unchanged; others, and
  // a file that changed under the reading, are sent from the disk.
  if (std::shared_ptr<const std::string> bytes = StaticFiles.Get(fileName, info))
    reply.SetContentBytes(std::move(bytes));
  else
    reply.SetContentFile(fileName);
}

}  // namespace zarn
