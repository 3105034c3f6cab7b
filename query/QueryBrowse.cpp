// Browsing the telemetry database: channels, the RTUs of a channel, and the
// TS, TI and TII points of an RTU page by page, each with its name (and the
// units of measurements and counters).
#include <array>
#include <mutex>

#include "link/ServerLink.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "telemetry/Telemetry.h"

namespace zarn {

namespace {

constexpr uint16_t kPageSize = 255;
constexpr int32_t kNameBufferSize = 260;

using TNumberList = std::array<uint16_t, kPageSize>;

// Reads an integer member within [minimum, maximum]; absent, null, another
// kind or out of range raise `message`.
int64_t RequiredInteger(const JsonValue& query, std::string_view key, int64_t minimum, int64_t maximum,
                        const char* message) {
  JsonValue value = JsonGetPresent(query, key);
  if (JsonKind(value) != TJsonKind::Integer) RaiseError(message);
  int64_t number = JsonAsInteger(value);
  if (number < minimum || number > maximum) RaiseError(message);
  return number;
}

// The count of numbers written, as the unsigned 8-bit value the server gives.
uint16_t EnumObjects(uint16_t kind, TNumberList& list, uint16_t channel, uint16_t rtu, uint16_t start) {
  list.fill(0);
  std::lock_guard<TServerLock> guard(ServerLock);
  int32_t count = dxlEnumObjects(ServerHandle, kind, kPageSize, list.data(), channel, rtu, start);
  return static_cast<uint8_t>(count);
}

// The name of an object, or false when the server has none.
bool ObjectName(uint16_t kind, uint16_t channel, uint16_t rtu, uint16_t point, std::string& name) {
  char buffer[kNameBufferSize + 1] = {};
  int32_t result;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    result = dxlGetObjectName(ServerHandle, kind, channel, rtu, point, buffer, kNameBufferSize);
  }
  buffer[kNameBufferSize] = '\0';
  if (result <= 0) return false;
  name = buffer;
  return true;
}

JsonValue NamedItem(uint16_t id, const std::string& name) {
  JsonValue item = JsonNewObject();
  JsonPut(item, "id", JsonInteger(id));
  JsonPutA(item, "n", name);
  return item;
}

// "tms-ch" and "tms-rtu": one page of channels or RTUs with their names.
void ListStructure(const JsonValue& reply, uint16_t kind, uint16_t channel) {
  TNumberList list;
  uint16_t count = EnumObjects(kind, list, channel, 0, 0);
  JsonPut(reply, "total", JsonInteger(count));
  JsonValue items = JsonNewArray();
  JsonPut(reply, "lastId", JsonInteger(count == 0 ? 0 : list[count - 1]));
  JsonPut(reply, "items", items);
  for (uint16_t i = 0; i < count; ++i) {
    std::string name;
    bool named = kind == kObjectChannel ? ObjectName(kind, list[i], 0, 0, name)
                                        : ObjectName(kind, channel, list[i], 0, name);
    if (named) JsonPutAt(items, i, NamedItem(list[i], name));
  }
}

struct TPointCount {
  int64_t Total = 0;
  uint16_t First = 0;
  uint16_t Last = 0;
};

// Counts the points of an RTU one page of 255 at a time.
TPointCount CountPoints(uint16_t kind, uint16_t channel, uint16_t rtu) {
  TPointCount count;
  TNumberList list;
  uint32_t start = 1;
  for (;;) {
    uint16_t n = EnumObjects(kind, list, channel, rtu, static_cast<uint16_t>(start));
    count.Total += n;
    if (count.First == 0) count.First = list[0];
    // A server that ignores the start number would repeat its page forever.
    if (n > 0 && list[n - 1] < start) break;
    if (n > 0) {
      count.Last = list[n - 1];
      start = static_cast<uint32_t>(count.Last) + 1;
    }
    if (n < kPageSize || count.Last == 0xFFFF) break;
  }
  return count;
}

const char* ChannelMessage() { return "Номер канала базы телеметрии отсутствует или является некорректным"_w; }
const char* RtuMessage() { return "Номер КП базы телеметрии отсутствует или является некорректным"_w; }

void ListPoints(const JsonValue& query, const JsonValue& reply, uint16_t kind) {
  // Both kinds are checked before either range.
  JsonValue ch = JsonGetPresent(query, "ch");
  if (JsonKind(ch) != TJsonKind::Integer) RaiseError(ChannelMessage());
  JsonValue rt = JsonGetPresent(query, "rtu");
  if (JsonKind(rt) != TJsonKind::Integer) RaiseError(RtuMessage());
  const int64_t channelNumber = JsonAsInteger(ch);
  const int64_t rtuNumber = JsonAsInteger(rt);
  if (channelNumber < 0 || channelNumber > 255) RaiseError(ChannelMessage());
  if (rtuNumber < 0 || rtuNumber > 255) RaiseError(RtuMessage());
  const auto channel = static_cast<uint16_t>(channelNumber);
  const auto rtu = static_cast<uint16_t>(rtuNumber);

  uint16_t from = 0;
  if (JsonGetPresent(query, "from"))
    from = static_cast<uint16_t>(
        RequiredInteger(query, "from", 0, 65535, "Некорректный стартовый номер объекта базы телеметрии"_w));
  if (from >= 1) JsonPut(reply, "from", JsonInteger(from));

  TPointCount count = CountPoints(kind, channel, rtu);
  JsonPut(reply, "total", JsonInteger(count.Total));
  JsonPut(reply, "firstId", JsonInteger(count.First));
  JsonPut(reply, "lastId", JsonInteger(count.Last));

  TNumberList list;
  uint16_t n = EnumObjects(kind, list, channel, rtu, from);
  JsonValue items = JsonNewArray();
  JsonPut(reply, "items", items);
  if (n == 0) return;

  std::array<SignalAddress, kPageSize> addresses{};
  for (uint16_t i = 0; i < n; ++i) addresses[i] = SignalAddress{channel, rtu, list[i]};
  std::array<TAnalogRecord, kPageSize> analog{};
  std::array<TCounterRecord, kPageSize> counters{};
  if (kind == kObjectTi) {
    std::lock_guard<TServerLock> guard(ServerLock);
    dxlAnalogByList(ServerHandle, n, addresses.data(), analog.data(), 0, 0);
  } else if (kind == kObjectTii) {
    std::lock_guard<TServerLock> guard(ServerLock);
    dxlAccumByList(ServerHandle, n, addresses.data(), counters.data(), 0);
  }

  for (uint16_t i = 0; i < n; ++i) {
    std::string name;
    if (!ObjectName(kind, channel, rtu, list[i], name)) continue;
    JsonValue item = NamedItem(list[i], name);
    if (kind == kObjectTi) JsonPutA(item, "u", UnitsText(analog[i].Units));
    if (kind == kObjectTii) JsonPutA(item, "u", UnitsText(counters[i].Units));
    JsonPutAt(items, i, item);
  }
}

}  // namespace

void TQuery::QueryTmsChannels() { ListStructure(Reply, kObjectChannel, 0); }

void TQuery::QueryTmsRtus() {
  uint16_t channel = static_cast<uint16_t>(RequiredInteger(Query, "ch", 0, 255, ChannelMessage()));
  ListStructure(Reply, kObjectRtu, channel);
}

void TQuery::QueryTmsTs() { ListPoints(Query, Reply, kObjectTs); }
void TQuery::QueryTmsTi() { ListPoints(Query, Reply, kObjectTi); }
void TQuery::QueryTmsTii() { ListPoints(Query, Reply, kObjectTii); }

}  // namespace zarn
