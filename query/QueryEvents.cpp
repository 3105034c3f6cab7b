// Event queries: "events-latest" (the last n events), "events-current" (the
// events after a known event number) and "events-archive" (the events of a
// time range, with filters). All three end in WriteEvents, which pages
// through the server's event log chain by chain.
#include <memory>
#include <mutex>

#include "link/ServerLink.h"
#include "platform/dxlink.h"
#include "query/QueryTime.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/UCommon.h"
#include "telemetry/Telemetry.h"
#include "telemetry/UEvents.h"

namespace zarn {

namespace {

// At most this many events are read for one query (counted before the
// gateway-side filter); also the largest "quantity" and event-number gap.

const char* const kNoArchive = "Архив событий не поддерживается текущей версией сервера"_w;
const char* const kTooMany = "Слишком большой по объему архив событий, требуется сократить выборку"_w;
const char* const kBadQuantity = "Количество запрашиваемых событий отсутствует или является некорректным"_w;
const char* const kBadFromId = "Номер запрашиваемого события является некорректным"_w;
const char* const kBadStart = "Начальное время запроса архива отсутствует или указано некорректно"_w;
const char* const kBadEnd = "Конечное время запроса архива отсутствует или указано некорректно"_w;
const char* const kBadRange = "Некорректное сочетание начального и конечного времени запроса архива"_w;
const char* const kBadImportance = "Некорректный фильтр важности событий"_w;
const char* const kBadType = "Некорректный фильтр типа событий"_w;
const char* const kBadAddress = "Некорректный адрес сигнала событий"_w;

void RequireEventsArchive() {
  if (!EventsArchiveSupported) RaiseError(kNoArchive);
}

bool IsInteger(const JsonValue& value) { return JsonKind(value) == TJsonKind::Integer; }
bool IsString(const JsonValue& value) { return JsonKind(value) == TJsonKind::String; }

// A local date-time as a server time value. Times before 1970 become 0 and
// times beyond the 32-bit range its largest value, rather than wrapping
// around into a range the client did not ask for.
uint32_t ServerTimeOf(TDateTime dateTime) {
  const int64_t seconds = DateTimeToUnix(dateTime);
  if (seconds < 0) return 0;
  if (seconds > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(seconds);
}

// Reads a time member: absent, not a string or not a time raise `message`.
TDateTime ReadTimeMember(const JsonValue& value, const char* message) {
  TDateTime result = 0;
  if (!ReadQueryTime(JsonAsTextA(value), result)) RaiseError(message);
  return result;
}

void PutEvent(const JsonValue& events, const TEventLogRecord& record) {
  JsonValue event = JsonNewObject();
  JsonPut(event, "imp", JsonInteger(record.Importance));
  JsonPutA(event, "dat", record.TimeText);
  JsonPutA(event, "adr", record.AddressText);
  JsonPutA(event, "n", record.EventText);
  JsonPutA(event, "st", record.StateText);
  JsonPutA(event, "t", record.KindText);
  JsonAppend(events, event);
}

}  // namespace

void TQuery::WriteEvents(EventPosition& position, const TEventFilter& filter) {
  JsonValue events = JsonNewArray();
  JsonPut(Reply, "events", events);
  int64_t count = 0;
  TComposeCache lookups;  // names and class data, asked once per query
  for (;;) {
    TBlockFreedUnderLock<TEventChainNode> chain;  // also when composing fails
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      chain.reset(dxlEventLogByElix(ServerHandle, &position, filter.TypeMask, filter.Start,
                                    filter.End));
    }
    if (!chain) return;
    // The count bounds the walk as well: a server that keeps sending chains,
    // or a chain that runs in a circle, ends the query with the limit error.
    for (const TEventChainNode* node = chain.get(); node != nullptr; node = node->Next) {
      if (++count > int64_t{kMaxQueryList}) RaiseError(kTooMany);
      std::unique_ptr<TEventLogRecord> record = ComposeEvent(node->Entry, &lookups);
      if (filter.Passes(*record)) PutEvent(events, *record);
    }
  }
}

void TQuery::QueryEventsLatest() {
  RequireEventsArchive();
  const JsonValue member = JsonGetPresent(Query, "quantity");
  if (!IsInteger(member)) RaiseError(kBadQuantity);
  const int32_t quantity = static_cast<int32_t>(static_cast<uint32_t>(member->Int));
  if (quantity < 0) RaiseError(kBadQuantity);
  if (quantity > int64_t{kMaxQueryList}) RaiseError(kTooMany);

  EventPosition current{};
  ReadCurrentEventPosition(current);
  EventPosition position{};
  // Wrapping arithmetic: a server number near the 64-bit bound never
  // overflows into undefined behaviour.
  position.EventNumber = static_cast<int64_t>(static_cast<uint64_t>(current.EventNumber) -
                                              static_cast<uint64_t>(quantity));
  WriteEvents(position, TEventFilter());
}

void TQuery::QueryEventsCurrent() {
  RequireEventsArchive();
  EventPosition position{};
  const JsonValue member = JsonGetPresent(Query, "fromEventId");
  if (!member) {
    ReadCurrentEventPosition(position);
    JsonPut(Reply, "lastEventId", JsonInteger(position.EventNumber));
    return;
  }
  if (!IsInteger(member)) RaiseError(kBadFromId);
  const int64_t fromEventId = member->Int;
  position.EventNumber = fromEventId;

  EventPosition current{};
  ReadCurrentEventPosition(current);
  // The gap is taken exactly (128 bits), so extreme numbers cannot wrap
  // into a small gap.
  const __int128 gap = static_cast<__int128>(current.EventNumber) - fromEventId;
  if (gap > int64_t{kMaxQueryList}) RaiseError(kTooMany);

  WriteEvents(position, TEventFilter());
  JsonPut(Reply, "lastEventId", JsonInteger(position.EventNumber));
}

void TQuery::QueryEventsArchive() {
  RequireEventsArchive();
  const JsonValue startMember = JsonGetPresent(Query, "start");
  if (!IsString(startMember)) RaiseError(kBadStart);
  const JsonValue endMember = JsonGetPresent(Query, "end");
  if (!IsString(endMember)) RaiseError(kBadEnd);
  const TDateTime start = ReadTimeMember(startMember, kBadStart);
  const TDateTime end = ReadTimeMember(endMember, kBadEnd);
  if (start > end) RaiseError(kBadRange);

  TEventFilter filter;
  filter.Start = ServerTimeOf(start);
  filter.End = ServerTimeOf(end);

  if (const JsonValue imp = JsonGetPresent(Query, "imp")) {
    if (!IsInteger(imp)) RaiseError(kBadImportance);
    if (imp->Int != 0) filter.ImportanceMask = static_cast<uint16_t>(imp->Int);
  }
  if (const JsonValue type = JsonGetPresent(Query, "type")) {
    if (!IsInteger(type)) RaiseError(kBadType);
    if (type->Int != 0) filter.TypeMask = static_cast<uint16_t>(type->Int);
  }
  if (const JsonValue addr = JsonGetPresent(Query, "addr")) {
    SignalAddress address{0, 0, 0};
    if (!IsString(addr) || !ParseAddress(JsonAsTextA(addr), address)) RaiseError(kBadAddress);
    filter.Address = address;
  }

  EventPosition position{};
  WriteEvents(position, filter);
}

}  // namespace zarn
