// "instant": the current values of lists of TS, TI and TII (through the
// extended value-list request when the server has it, else through the
// per-family list requests) and the value texts of technological objects.
// Each list is fetched with one call under ServerLock (through the extended
// request, shared with the requests that ask at the same moment); the reply
// entries are built afterwards without the lock.
#include <algorithm>
#include <array>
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
#include "telemetry/SharedValueCalls.h"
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

// A typical entry's text, {"v":"123.45","f":"M"}, for sizing a list's text.
constexpr std::size_t kEntryBytes = 28;

// One element as an address. A short string of plain ASCII (as every
// address is) is read where it lies, narrowed on the stack; anything else
// goes through its text.
void ReadAddress(const JsonValue& element, SignalAddress& address) {
  if (JsonKind(element) == TJsonKind::String && element->Text.size() <= 32) {
    char narrow[32];
    std::size_t length = 0;
    for (char16_t c : element->Text) {
      if (c >= 0x80) break;
      narrow[length++] = static_cast<char>(c);
    }
    if (length == element->Text.size()) {
      ParseAddress(std::string_view(narrow, length), address);
      return;
    }
  }
  ParseAddress(JsonAsTextA(element), address);
}

// Reads the address texts of a request list; an element that is no address
// stays 0:0:0. The list holds the n elements (one record when n is 0, so
// that the client library always gets a buffer).
std::vector<SignalAddress> ReadAddresses(const JsonValue& elements, std::size_t n) {
  std::vector<SignalAddress> addresses(n == 0 ? 1 : n, SignalAddress{});
  if (JsonKind(elements) != TJsonKind::Array) return addresses;
  for (std::size_t i = 0; i < n && i < elements->Items.size(); ++i) ReadAddress(elements->Items[i], addresses[i]);
  return addresses;
}

// The members of a reply entry. They are written straight into the list's
// text, in the order in which an object writes them (worked out once from
// the key order of the JSON model), so a list of 3000 entries costs no
// allocation per entry.
enum TEntryMember { kMemberV, kMemberL, kMemberF, kMemberCh, kMemberCount };
constexpr const char* kEntryKeys[kMemberCount] = {"v", "l", "f", "ch"};

const std::array<int, kMemberCount>& EntryMemberOrder() {
  static const std::array<int, kMemberCount> order = [] {
    std::array<int, kMemberCount> members{kMemberV, kMemberL, kMemberF, kMemberCh};
    std::sort(members.begin(), members.end(),
              [](int a, int b) { return JsonKeyBefore(kEntryKeys[a], kEntryKeys[b]); });
    return members;
  }();
  return order;
}

// One reply entry: "v", "l" (TII), "f" when there are letters, "ch" when
// there is a change text.
struct TEntry {
  std::string Value;
  std::string Second;
  bool HasSecond = false;
  std::string Letters;
  std::string Changed;

  void Write(TJsonTextWriter& out) const {
    std::array<TJsonTextWriter::TTextMember, kMemberCount> members;
    std::size_t count = 0;
    for (int member : EntryMemberOrder()) {
      const std::string* text = nullptr;
      switch (member) {
        case kMemberV: text = &Value; break;
        case kMemberL: text = HasSecond ? &Second : nullptr; break;
        case kMemberF: text = Letters.empty() ? nullptr : &Letters; break;
        default: text = Changed.empty() ? nullptr : &Changed; break;
      }
      if (text != nullptr) members[count++] = {kEntryKeys[member], *text};
    }
    out.ObjectA(std::span(members.data(), count));
  }
};

TEntry StatusEntry(bool valid, int16_t state, std::string letters, std::string changed) {
  TEntry entry;
  entry.Value = valid ? std::to_string(state) : kNoValue;
  if (valid) entry.Letters = std::move(letters);
  entry.Changed = std::move(changed);
  return entry;
}

TEntry AnalogEntry(const TAnalogRecord& record, bool present, char separator, std::string changed) {
  TEntry entry;
  entry.Changed = std::move(changed);
  if (!present || !IsValidMeasurement(record.Value, record.Flags)) {
    entry.Value = kNoValue;
    return entry;
  }
  entry.Value = FormatFixed(record.Value, UnitsDecimals(record.Units), separator);
  entry.Letters = AnalogFlagsText(record.Flags);
  return entry;
}

TEntry CounterEntry(const TCounterRecord& record, bool present, char separator, std::string changed) {
  TEntry entry;
  entry.HasSecond = true;
  entry.Changed = std::move(changed);
  if (!present || !IsValidMeasurement(record.Value, record.Flags)) {
    entry.Value = entry.Second = kNoValue;
    return entry;
  }
  const int decimals = UnitsDecimals(record.Units);
  entry.Value = FormatFixed(record.Value, decimals, separator);
  entry.Second = FormatFixed(record.Value2, decimals, separator);
  entry.Letters = AccumFlagsText(record.Flags);
  return entry;
}

// Every request's extended value lists go through one sharing point, so
// that requests asking at the same moment share their server calls.
TSharedValueCalls& SharedValueCalls() {
  static TSharedValueCalls calls(kMaxQueryList);
  return calls;
}

// A list of the request, read for the extended request.
struct TAskedList {
  const TValueList* List;
  std::size_t Count;
  std::vector<SignalAddress> Addresses;  // at least one slot
};

// The reply entries of one list from its n records.
JsonValue ExtendedEntries(const TValueList& list, const TExtValueRecord* records, std::size_t n, bool withTime) {
  const char separator = DecimalSeparator();
  TJsonTextWriter out;
  out.Reserve(n * kEntryBytes);
  out.BeginArray();
  for (std::size_t i = 0; i < n; ++i) {
    const TExtValueRecord& record = records[i];
    const bool present = record.Present != 0;
    std::string changed = withTime ? UtimeText(record.ChangeTime) : std::string();
    if (list.Kind == kObjectTs) {
      const TStatusRecord& status = record.Value.Status;
      const bool valid = present && status.State >= 0 && status.Flags != kInvalidFlags;
      StatusEntry(valid, status.State, StatusFlagsTextWithState(status.Flags, record.StateWord), std::move(changed))
          .Write(out);
    } else if (list.Kind == kObjectTi) {
      AnalogEntry(record.Value.Analog, present, separator, std::move(changed)).Write(out);
    } else {
      CounterEntry(record.Value.Counter, present, separator, std::move(changed)).Write(out);
    }
  }
  out.EndArray();
  return JsonWritten(out.Take());
}

// "ts", "ti" and "tii" through the extended request. The lists up to the
// first one that is too long are read first and asked in their order, each
// request's share let go (its block freed once nobody holds a share) as
// soon as its entries are written; a list the server gave nothing for, then
// the list that was too long, fail the query where asking the lists one by
// one would have failed.
void PutExtendedLists(const JsonValue& query, const JsonValue& reply) {
  std::vector<TAskedList> asked;
  const TValueList* tooLong = nullptr;
  for (const TValueList& list : kValueLists) {
    const JsonValue elements = JsonGet(query, list.Member);
    if (JsonKind(elements) != TJsonKind::Array) continue;
    const std::size_t n = JsonLength(elements);
    if (n > kMaxQueryList) {
      tooLong = &list;
      break;
    }
    asked.push_back(TAskedList{&list, n, ReadAddresses(elements, n)});
  }

  std::vector<TValueListAsk> asks;
  for (const TAskedList& list : asked)
    asks.push_back(TValueListAsk{list.List->Kind, std::span(list.Addresses.data(), list.Count)});
  TSharedValueCalls::TRequest request(SharedValueCalls(), asks);
  const bool withTime = JsonGetPresent(query, "with-time") != nullptr;
  for (const TAskedList& list : asked) {
    const TSharedRecords block = request.Next();
    if (!block && list.Count > 0) RaiseError("Сервер не вернул данные"_w);
    JsonPut(reply, list.List->Member, ExtendedEntries(*list.List, block.get(), list.Count, withTime));
  }
  if (tooLong != nullptr) RaiseError(tooLong->TooLong);
}

// TS, TI or TII through the per-family list requests; their results are not
// examined, the zero-filled records stand for whatever the call left.
JsonValue OlderValues(const TValueList& list, const JsonValue& elements) {
  const std::size_t n = JsonLength(elements);
  const std::vector<SignalAddress> addresses = ReadAddresses(elements, n);
  const std::size_t slots = addresses.size();
  const uint16_t count = static_cast<uint16_t>(n);
  const char separator = DecimalSeparator();
  TJsonTextWriter out;
  out.Reserve(n * kEntryBytes);
  out.BeginArray();

  if (list.Kind == kObjectTs) {
    std::vector<TStatusRecord> records(slots, TStatusRecord{});
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlStatusByList(ServerHandle, count, addresses.data(), records.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
      const TStatusRecord& status = records[i];
      const bool valid = status.State >= 0 && status.Flags != kInvalidFlags;
      StatusEntry(valid, status.State, StatusFlagsText(status.Flags), "").Write(out);
    }
  } else if (list.Kind == kObjectTi) {
    std::vector<TAnalogRecord> records(slots, TAnalogRecord{});
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlAnalogByList(ServerHandle, count, addresses.data(), records.data(), 0, 0);
    }
    for (std::size_t i = 0; i < n; ++i) AnalogEntry(records[i], true, separator, "").Write(out);
  } else {
    std::vector<TCounterRecord> records(slots, TCounterRecord{});
    {
      std::lock_guard<TServerLock> guard(ServerLock);
      dxlAccumByList(ServerHandle, count, addresses.data(), records.data(), 0);
    }
    for (std::size_t i = 0; i < n; ++i) CounterEntry(records[i], true, separator, "").Write(out);
  }
  out.EndArray();
  return JsonWritten(out.Take());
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

  std::vector<TTechObjRef> refs(n == 0 ? 1 : n, TTechObjRef{});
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
  if (NewDataRequestSupported) {
    PutExtendedLists(Query, Reply);
  } else {
    for (const TValueList& list : kValueLists) {
      const JsonValue elements = JsonGet(Query, list.Member);
      if (JsonKind(elements) != TJsonKind::Array) continue;
      if (JsonLength(elements) > kMaxQueryList) RaiseError(list.TooLong);
      JsonPut(Reply, list.Member, OlderValues(list, elements));
    }
  }

  const JsonValue objects = JsonGet(Query, "tob");
  if (JsonKind(objects) == TJsonKind::Array) JsonPut(Reply, "tob", TechObjValues(objects));
}

}  // namespace zarn
