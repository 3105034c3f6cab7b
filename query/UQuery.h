// TQuery: one short-lived query object per "query=" request. The constructor
// parses the query text, dispatches on its "query" member to one handler,
// and writes the reply text; every failure is raised as EGateError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/UJson.h"

namespace zarn {

// The most elements of any list in a query (addresses, objects), and the
// most events or archive samples one reply carries.
inline constexpr std::size_t kMaxQueryList = 3000;

struct EventPosition;
class TEventFilter;

// The most values a query text may hold: four lists of 3000 addresses (the
// largest "instant") with room to spare. A longer text is refused before
// its tree is built, so a query costs memory in proportion to what the
// handlers can use, whatever its size.
inline constexpr std::size_t kMaxQueryValues = 16384;

class TQuery {
 public:
  // Runs the whole query; `replyText` receives the compact JSON reply.
  TQuery(const std::string& queryText, std::string& replyText, uint16_t rights,
         const std::string& userName);

 private:
  JsonValue Query;   // the parsed query document
  JsonValue Reply;   // the reply object the handlers fill
  uint16_t Rights = 0;
  std::string UserName;  // at most 11 characters

  void Dispatch();

  // Handlers, one per query type (the files query/Query*.cpp).
  void QueryTest();
  void QueryInfo();
  void QueryInstant();
  void QueryRetro();
  void QueryEventsLatest();
  void QueryEventsCurrent();
  void QueryEventsArchive();
  void QueryTmsChannels();
  void QueryTmsRtus();
  void QueryTmsTs();
  void QueryTmsTi();
  void QueryTmsTii();
  void QuerySwitchTs();
  void QuerySetTs();
  void QueryAckTs();
  void QuerySetTi();
  void QueryTelecontrol();

  // Helpers shared by several handler files may be added below by their
  // owners (keep them private).

  // Events: pages through the event log from `position` (advanced in place)
  // and fills the reply's "events" with the events that pass `filter`.
  void WriteEvents(EventPosition& position, const TEventFilter& filter);
 public:
  const JsonValue& QueryDocument() const { return Query; }
  const JsonValue& ReplyDocument() const { return Reply; }
};

}  // namespace zarn
