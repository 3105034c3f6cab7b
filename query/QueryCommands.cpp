// Commands: switch, set and acknowledge a TS, set a TI, telecontrol. Each is
// guarded by the command authorization (commands enabled, the user's command
// right, a fresh one-time command password) and written into the server's
// event log under the user's name.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "link/ServerLink.h"
#include "link/Settings.h"
#include "query/CommandPassword.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "telemetry/Telemetry.h"

namespace zarn {

namespace {

constexpr uint16_t kRightCommands = 0x02;
constexpr uint16_t kFlagManual = 0x0008;       // M: set by hand
constexpr uint16_t kFlagUnacknowledged = 0x4000;  // U

const char* SignalMessage() { return "Адрес сигнала отсутствует или является некорректным"_w; }
const char* MeasurementMessage() { return "Адрес измерения отсутствует или является некорректным"_w; }
const char* ValueMessage() { return "Значение отсутствует или является некорректным"_w; }
const char* NotDoneMessage() { return "Команда не выполнена"_w; }
const char* NotLoggedMessage() { return "Команда выполнена, но не записана в журнал событий"_w; }

bool IsKind(const JsonValue& value, TJsonKind kind) { return JsonKind(value) == kind; }

// An address member: a JSON string holding a valid address, else `message`.
SignalAddress RequiredAddress(const JsonValue& query, std::string_view key, const char* message) {
  JsonValue text = JsonGetPresent(query, key);
  if (!IsKind(text, TJsonKind::String)) RaiseError(message);
  SignalAddress address{};
  if (!ParseAddress(JsonAsTextA(text), address)) RaiseError(message);
  return address;
}

// A two-state value: a JSON integer whose low 16 bits are 0 or 1.
uint16_t RequiredState(const JsonValue& query) {
  JsonValue value = JsonGetPresent(query, "value");
  if (!IsKind(value, TJsonKind::Integer)) RaiseError(ValueMessage());
  uint16_t state = static_cast<uint16_t>(JsonAsInteger(value) & 0xFFFF);
  if (state > 1) RaiseError(ValueMessage());
  return state;
}

void CheckStringMember(const JsonValue& query, std::string_view key, const char* message) {
  if (!IsKind(JsonGetPresent(query, key), TJsonKind::String)) RaiseError(message);
}

// The operator text of event records: "HTTP", or "HTTP" and the user name.
std::string OperatorText(const std::string& userName) {
  return userName.empty() ? std::string("HTTP") : "HTTP " + userName;
}

EventLogEntry NewEvent(uint16_t importance, uint16_t type, const SignalAddress& address) {
  EventLogEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.Importance = importance;
  entry.Type = type;
  entry.Address = address;
  return entry;
}

// Writes the operator text in the OEM code page, NUL-padded, into 16 bytes.
void PutOperator(char (&field)[16], const std::string& userName) {
  std::string oem = AnsiToOem(OperatorText(userName));
  std::memset(field, 0, sizeof field);
  std::memcpy(field, oem.data(), std::min(oem.size(), sizeof field));
}

bool RegisterEvent(const EventLogEntry& entry) {
  std::lock_guard<TServerLock> guard(ServerLock);
  return dxlRegEvent(ServerHandle, &entry) == 1;
}

void AuthorizeCommand(const JsonValue& query, uint16_t rights) {
  if (GateSettings.CommandKey == 0) RaiseError("Выполнение команд запрещено"_w);
  if ((rights & kRightCommands) == 0) RaiseError("Выполнение команд запрещено для данного пользователя"_w);
  JsonValue hash = JsonGetPresent(query, "hash");
  if (!IsKind(hash, TJsonKind::String)) RaiseError("Пароль команды отсутствует или является некорректным"_w);
  JsonValue timestamp = JsonGetPresent(query, "timestamp");
  if (!IsKind(timestamp, TJsonKind::Integer))
    RaiseError("Метка времени команды отсутствует или является некорректной"_w);
  if (!CheckCommandPassword(JsonAsTextA(hash), JsonAsInteger(timestamp), GateSettings.CommandKey))
    RaiseError("Неверный пароль"_w);
}

void SetStatusByHand(const JsonValue& query, uint16_t rights, const std::string& userName) {
  CheckStringMember(query, "ts", SignalMessage());
  uint16_t state = RequiredState(query);
  SignalAddress address = RequiredAddress(query, "ts", SignalMessage());
  AuthorizeCommand(query, rights);

  // The checked state (0 or 1) is what the server is told, not the whole
  // integer the client sent.
  TSetValueRecord record{address, 25, 8, 1, state};
  int32_t result;
  {
    // The flag M ("set by hand") follows the value in the same holding of
    // the lock, and only a value the server took: a refused change must not
    // leave the signal marked as set by hand.
    std::lock_guard<TServerLock> guard(ServerLock);
    result = dxlSetValues(ServerHandle, 1, &record);
    if (result == 1) dxlSetStatusFlags(ServerHandle, address.Channel, address.Rtu, address.Point, kFlagManual);
  }
  if (result != 1) RaiseError(NotDoneMessage());

  EventLogEntry entry = NewEvent(1, kEventTsManual, address);
  entry.TsManual.State = static_cast<uint8_t>(state);
  PutOperator(entry.TsManual.Operator, userName);
  if (!RegisterEvent(entry)) RaiseError(NotLoggedMessage());
}

}  // namespace

void TQuery::QuerySetTs() {
  SetStatusByHand(Query, Rights, UserName);
  JsonPutA(Reply, "ok", "1");
}

void TQuery::QuerySwitchTs() {
  SignalAddress address = RequiredAddress(Query, "ts", SignalMessage());
  int16_t state;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    state = dxlStatus(ServerHandle, address.Channel, address.Rtu, address.Point);
  }
  int16_t toggled = static_cast<int16_t>(static_cast<uint16_t>(state) ^ 1u);
  JsonPut(Query, "value", JsonInteger(toggled));
  QuerySetTs();
}

void TQuery::QuerySetTi() {
  CheckStringMember(Query, "ti", MeasurementMessage());
  JsonValue value = JsonGetPresent(Query, "value");
  if (!IsKind(value, TJsonKind::Integer) && !IsKind(value, TJsonKind::Currency)) RaiseError(ValueMessage());
  float number = static_cast<float>(JsonAsReal(value));
  SignalAddress address = RequiredAddress(Query, "ti", MeasurementMessage());
  AuthorizeCommand(Query, Rights);

  int32_t result;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    result = dxlSetAnalog(ServerHandle, address.Channel, address.Rtu, address.Point, number, 0);
    if (result == 1) dxlSetAnalogFlags(ServerHandle, address.Channel, address.Rtu, address.Point, kFlagManual);
  }
  if (result != 1) RaiseError(NotDoneMessage());

  EventLogEntry entry = NewEvent(1, kEventTiManual, address);
  entry.TiManual.Value = number;
  entry.TiManual.Manual = 1;
  PutOperator(entry.TiManual.Operator, UserName);
  if (!RegisterEvent(entry)) RaiseError(NotLoggedMessage());
  JsonPutA(Reply, "ok", "1");
}

void TQuery::QueryAckTs() {
  SignalAddress address = RequiredAddress(Query, "ts", SignalMessage());
  AuthorizeCommand(Query, Rights);
  int32_t result;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    result = dxlClrStatusFlags(ServerHandle, address.Channel, address.Rtu, address.Point, kFlagUnacknowledged);
  }
  if (result != 1) RaiseError(NotDoneMessage());

  EventLogEntry entry = NewEvent(0, kEventAck, address);
  PutOperator(entry.Ack.Operator, UserName);
  if (!RegisterEvent(entry)) RaiseError(NotLoggedMessage());
  JsonPutA(Reply, "ok", "1");
}

void TQuery::QueryTelecontrol() {
  CheckStringMember(Query, "ts", SignalMessage());
  uint16_t state = RequiredState(Query);
  SignalAddress address = RequiredAddress(Query, "ts", SignalMessage());
  AuthorizeCommand(Query, Rights);

  EventLogEntry entry = NewEvent(1, kEventControl, address);
  entry.Control.State = static_cast<uint8_t>(state);
  entry.Control.Result = 1;
  PutOperator(entry.Control.Operator, UserName);
  // A command that cannot be announced in the event log is not sent: an
  // unlogged telecontrol is worse than none.
  if (!RegisterEvent(entry)) RaiseError(NotDoneMessage());

  uint16_t result;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    result = dxlControlByStatus(ServerHandle, address.Channel, address.Rtu, address.Point, state);
  }
  JsonPut(Reply, "tuResult", JsonInteger(result));
  entry.Control.Result = static_cast<uint8_t>(result & 0xFF);
  if (!RegisterEvent(entry)) RaiseError(NotLoggedMessage());
  JsonPutA(Reply, "ok", "1");
}

}  // namespace zarn
