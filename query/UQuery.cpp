// TQuery: the envelope of every JSON query (parse, dispatch on "query", echo
// of "id", compact reply text) and the two small queries "test" and "info".
#include "query/UQuery.h"

#include <mutex>
#include <vector>

#include "link/ServerLink.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "telemetry/Telemetry.h"

namespace zarn {

namespace {

constexpr std::size_t kMaxUserName = 11;
const std::string kTooManyParameters = "Слишком большое число параметров, требуется сократить запрос"_w;

struct TQueryType {
  const char* Name;
  void (TQuery::*Handler)();
};

}  // namespace

TQuery::TQuery(const std::string& queryText, std::string& replyText, uint16_t rights,
               const std::string& userName) {
  bool tooManyValues = false;
  Query = JsonParseBounded(AnsiToWide(queryText), kMaxQueryValues, tooManyValues);
  if (tooManyValues) RaiseError(kTooManyParameters);
  if (!Query) RaiseError("Некорректный формат запроса"_w);
  Rights = rights;
  UserName = userName.substr(0, kMaxUserName);
  Dispatch();
  replyText = JsonWriteCompactA(Reply);
}

void TQuery::Dispatch() {
  // The table of query types, compared in this order.
  static const TQueryType kTypes[] = {
      {"test", &TQuery::QueryTest},
      {"retro", &TQuery::QueryRetro},
      {"instant", &TQuery::QueryInstant},
      {"info", &TQuery::QueryInfo},
      {"events-latest", &TQuery::QueryEventsLatest},
      {"events-current", &TQuery::QueryEventsCurrent},
      {"events-archive", &TQuery::QueryEventsArchive},
      {"tms-ch", &TQuery::QueryTmsChannels},
      {"tms-rtu", &TQuery::QueryTmsRtus},
      {"tms-ts", &TQuery::QueryTmsTs},
      {"tms-ti", &TQuery::QueryTmsTi},
      {"tms-tii", &TQuery::QueryTmsTii},
      {"switch-ts", &TQuery::QuerySwitchTs},
      {"set-ts", &TQuery::QuerySetTs},
      {"ack-ts", &TQuery::QueryAckTs},
      {"set-ti", &TQuery::QuerySetTi},
      {"telecontrol", &TQuery::QueryTelecontrol},
  };

  const JsonValue type = JsonGetPresent(Query, "query");
  if (!type) RaiseError("Не указан тип запроса"_w);

  Reply = JsonNewObject();
  const JsonValue id = JsonGet(Query, "id");
  if (JsonKind(id) == TJsonKind::String) JsonPut(Reply, "id", JsonString(id->Text));

  const std::string name = AsciiLowerText(JsonAsTextA(type));
  for (const TQueryType& entry : kTypes) {
    if (name == entry.Name) {
      (this->*entry.Handler)();
      return;
    }
  }
  RaiseError("Неизвестный тип запроса"_w);
}

void TQuery::QueryTest() {
  ReadServerTime();  // refreshes ServerTimeText; an empty text tells the failure
  JsonPutA(Reply, "ok", "1");
  JsonPutA(Reply, "serverTime", ServerTimeCopy());
}

// "info": names of TS, names and units of TI and TII.
void TQuery::QueryInfo() {
  struct TInfoList {
    const char* Member;
    uint16_t Kind;
  };
  static const TInfoList kLists[] = {{"ts", kObjectTs}, {"ti", kObjectTi}, {"tii", kObjectTii}};

  std::vector<SignalAddress> addresses;
  std::vector<TAnalogRecord> analogs;
  std::vector<TCounterRecord> counters;

  for (const TInfoList& list : kLists) {
    const JsonValue elements = JsonGet(Query, list.Member);
    if (JsonKind(elements) != TJsonKind::Array) continue;
    const std::size_t n = JsonLength(elements);
    if (n > kMaxQueryList) RaiseError(kTooManyParameters);

    // An element that is no address stays 0:0:0 and is looked up as such.
    addresses.assign(kMaxQueryList, SignalAddress{});
    for (std::size_t i = 0; i < n; ++i) ParseAddress(JsonAsTextA(JsonAt(elements, i)), addresses[i]);

    // The value records only carry the units; a failed call leaves them empty.
    if (list.Kind == kObjectTi) {
      analogs.assign(kMaxQueryList, TAnalogRecord{});
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlAnalogByList(ServerHandle, static_cast<uint16_t>(n), addresses.data(), analogs.data(), 0, 0);
    } else if (list.Kind == kObjectTii) {
      counters.assign(kMaxQueryList, TCounterRecord{});
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlAccumByList(ServerHandle, static_cast<uint16_t>(n), addresses.data(), counters.data(), 0);
    }

    const JsonValue entries = JsonNewArray();
    for (std::size_t i = 0; i < n; ++i) {
      const JsonValue entry = JsonNewArray();
      JsonAppendA(entry, LookupObjectName(list.Kind, addresses[i]));
      if (list.Kind == kObjectTi) JsonAppendA(entry, UnitsText(analogs[i].Units));
      if (list.Kind == kObjectTii) JsonAppendA(entry, UnitsText(counters[i].Units));
      JsonAppend(entries, entry);
    }
    JsonPut(Reply, list.Member, entries);
  }
}

}  // namespace zarn
