// "instant": the current values of lists of TS, TI and TII (through the
// extended value-list request when the server has it, else through the
// per-family list requests) and the value texts of technological objects.
// Each list is fetched with one call under ServerLock; the reply entries are
// built afterwards without the lock.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/ServerLink.h"
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/UScan.h"
#include "telemetry/Telemetry.h"

namespace zarn {

namespace {

struct TValueList {
  const char* Member;
  uint16_t Kind;
  const char* TooLong;  // message for more than kMaxQueryList elements
};

const TValueList kValueLists[] = {
    {"ts", kObjectTs, "Слишком большое число сигналов, требуется сократить запрос"_w},
    {"ti", kObjectTi, "Слишком большое число измерений, требуется сократить запрос"_w},
    {"tii", kObjectTii, "Слишком большое число измерений, требуется сократить запрос"_w},
};

const char* const kNoValue = "No";

// Reads the address texts of a request list; an element that is no address
// stays 0:0:0.
std::vector<SignalAddress> ReadAddresses(const JsonValue& elements, std::size_t n) {
  std::vector<SignalAddress> addresses(kMaxQueryList, SignalAddress{});
  for (std::size_t i = 0; i < n; ++i) ParseAddress(JsonAsTextA(JsonAt(elements, i)), addresses[i]);
  return addresses;
}

// One reply entry: "v", "l" (TII), "f" when there are letters, "ch" when
// there is a change text.
JsonValue MakeEntry(const std::string& value, const std::string* second, const std::string& letters,
                    const std::string& changed) {
  const JsonValue entry = JsonNewObject();
  JsonPutA(entry, "v", value);
  if (second != nullptr) JsonPutA(entry, "l", *second);
  if (!letters.empty()) JsonPutA(entry, "f", letters);
  if (!changed.empty()) JsonPutA(entry, "ch", changed);
  return entry;
}

JsonValue StatusEntry(bool valid, int16_t state, const std::string& letters, const std::string& changed) {
  return MakeEntry(valid ? std::to_string(state) : kNoValue, nullptr, valid ? letters : "", changed);
}

JsonValue AnalogEntry(const TAnalogRecord& record, bool present, char separator, const std::string& changed) {
  const bool valid = present && IsValidMeasurement(record.Value, record.Flags);
  if (!valid) return MakeEntry(kNoValue, nullptr, "", changed);
  return MakeEntry(FormatFixed(record.Value, UnitsDecimals(record.Units), separator), nullptr,
                   AnalogFlagsText(record.Flags), changed);
}

JsonValue CounterEntry(const TCounterRecord& record, bool present, char separator, const std::string& changed) {
  const bool valid = present && IsValidMeasurement(record.Value, record.Flags);
  if (!valid) {
    const std::string no = kNoValue;
    return MakeEntry(no, &no, "", changed);
  }
  const int decimals = UnitsDecimals(record.Units);
  const std::string second = FormatFixed(record.Value2, decimals, separator);
  return MakeEntry(FormatFixed(record.Value, decimals, separator), &second, AccumFlagsText(record.Flags),
                   changed);
}

// TS, TI or TII through the extended request: one block of n records.
JsonValue ExtendedValues(const TValueList& list, const JsonValue& elements, bool withTime) {
  const std::size_t n = JsonLength(elements);
  const std::vector<SignalAddress> addresses = ReadAddresses(elements, n);

  TBlockFreedWithoutLock<TExtValueRecord> block;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    block.reset(dxlTMValuesByListEx(ServerHandle, list.Kind, 0, static_cast<int32_t>(n), addresses.data()));
  }
  if (!block && n > 0) RaiseError("Сервер не вернул данные"_w);

  const char separator = DecimalSeparator();
  const JsonValue entries = JsonNewArray();
  for (std::size_t i = 0; i < n; ++i) {
    const TExtValueRecord& record = block.get()[i];
    const bool present = record.Present != 0;
    const std::string changed = withTime ? UtimeText(record.ChangeTime) : std::string();
    if (list.Kind == kObjectTs) {
      const TStatusRecord& status = record.Value.Status;
      const bool valid = present && status.State >= 0 && status.Flags != kInvalidFlags;
      JsonAppend(entries, StatusEntry(valid, status.State,
                                      StatusFlagsTextWithState(status.Flags, record.StateWord), changed));
    } else if (list.Kind == kObjectTi) {
      JsonAppend(entries, AnalogEntry(record.Value.Analog, present, separator, changed));
    } else {
      JsonAppend(entries, CounterEntry(record.Value.Counter, present, separator, changed));
    }
  }
  return entries;
}

// TS, TI or TII through the per-family list requests; their results are not
// examined, the zero-filled records stand for whatever the call left.
JsonValue OlderValues(const TValueList& list, const JsonValue& elements) {
  const std::size_t n = JsonLength(elements);
  const std::vector<SignalAddress> addresses = ReadAddresses(elements, n);
  const uint16_t count = static_cast<uint16_t>(n);
  const char separator = DecimalSeparator();
  const JsonValue entries = JsonNewArray();

  if (list.Kind == kObjectTs) {
    std::vector<TStatusRecord> records(kMaxQueryList, TStatusRecord{});
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlStatusByList(ServerHandle, count, addresses.data(), records.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
      const TStatusRecord& status = records[i];
      const bool valid = status.State >= 0 && status.Flags != kInvalidFlags;
      JsonAppend(entries, StatusEntry(valid, status.State, StatusFlagsText(status.Flags), ""));
    }
  } else if (list.Kind == kObjectTi) {
    std::vector<TAnalogRecord> records(kMaxQueryList, TAnalogRecord{});
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlAnalogByList(ServerHandle, count, addresses.data(), records.data(), 0, 0);
    }
    for (std::size_t i = 0; i < n; ++i) JsonAppend(entries, AnalogEntry(records[i], true, separator, ""));
  } else {
    std::vector<TCounterRecord> records(kMaxQueryList, TCounterRecord{});
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlAccumByList(ServerHandle, count, addresses.data(), records.data(), 0);
    }
    for (std::size_t i = 0; i < n; ++i) JsonAppend(entries, CounterEntry(records[i], true, separator, ""));
  }
  return entries;
}

// "first:second:third" into a reference record; fewer than three numbers
// leave it all zeros.
TTechObjRef ReadTechObjRef(const std::string& text) {
  TTechObjRef ref{};
  int32_t first = 0, second = 0, third = 0;
  if (ScanText(text.c_str(), "%d:%d:%d", {&first, &second, &third}) >= 3) {
    ref.First = static_cast<uint32_t>(first);
    ref.Second = static_cast<uint16_t>(second);
    ref.Third = static_cast<uint32_t>(third);
  }
  return ref;
}

// "$V" and "$G" of one object from its value texts (a later text of the same
// kind replaces an earlier one; texts not beginning with "$" are passed over).
JsonValue TechObjEntry(const TTechObjResult& result) {
  const JsonValue entry = JsonNewObject();
  if (result.State == -1 || result.Texts == nullptr) return entry;
  for (const char* text = result.Texts; *text != '\0'; text += std::strlen(text) + 1) {
    if (text[0] != '$') continue;
    std::string scanned;
    if (ScanText(text, "$V=%s", {&scanned}) >= 1) {
      JsonPutA(entry, "$V", scanned);
    } else if (ScanText(text, "$G=%s", {&scanned}) >= 1) {
      JsonPutA(entry, "$G", scanned);
    }
  }
  return entry;
}

JsonValue TechObjValues(const JsonValue& elements) {
  const JsonValue entries = JsonNewArray();
  if (!TechObjectsSupported) return entries;
  const std::size_t n = JsonLength(elements);
  if (n > kMaxQueryList) RaiseError("Слишком большое число техобъектов, требуется сократить запрос"_w);

  std::vector<TTechObjRef> refs(kMaxQueryList, TTechObjRef{});
  for (std::size_t i = 0; i < n; ++i) refs[i] = ReadTechObjRef(JsonAsTextA(JsonAt(elements, i)));

  TBlockFreedWithoutLock<TTechObjResult> block;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    block.reset(dxlTechObjReadValues(ServerHandle, refs.data(), static_cast<int32_t>(n)));
  }
  if (!block && n > 0) RaiseError("Сервер не вернул данные"_w);

  for (std::size_t i = 0; i < n; ++i) JsonAppend(entries, TechObjEntry(block.get()[i]));
  return entries;
}

}  // namespace

void TQuery::QueryInstant() {
  for (const TValueList& list : kValueLists) {
    const JsonValue elements = JsonGet(Query, list.Member);
    if (JsonKind(elements) != TJsonKind::Array) continue;
    if (JsonLength(elements) > kMaxQueryList) RaiseError(list.TooLong);
    if (NewDataRequestSupported) {
      const bool withTime = JsonGetPresent(Query, "with-time") != nullptr;
      JsonPut(Reply, list.Member, ExtendedValues(list, elements, withTime));
    } else {
      JsonPut(Reply, list.Member, OlderValues(list, elements));
    }
  }

  const JsonValue objects = JsonGet(Query, "tob");
  if (JsonKind(objects) == TJsonKind::Array) JsonPut(Reply, "tob", TechObjValues(objects));
}

}  // namespace zarn
