// Composition of the server's event records into the texts web clients show,
// and the gateway side of the event filter.
#include "telemetry/UEvents.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>

#include "link/ServerLink.h"
#include "support/CodePage.h"
#include "telemetry/Dynam.h"
#include "telemetry/Telemetry.h"

namespace zarn {

namespace {

constexpr uint32_t kExtensionMark = 0xEEAAEE00u;  // all bits set: extended TS event
constexpr uint32_t kExtensionHasStateFlags = 0x04;
constexpr uint32_t kExtensionHasValueFlags = 0x10;
constexpr uint16_t kMessageKindTwoLines = 102;
constexpr uint8_t kFunctionEventMark = 0xFF;
constexpr std::size_t kLimitNameSize = 33;  // 32 characters and a terminator
constexpr std::size_t kTimeTextLength = 19;  // "DD.MM.YYYY hh:mm:ss"

// Copies up to the first NUL or up to `size` bytes, whichever comes first, so a fixed-size field
// that fills its whole width without a terminator is still read only within its bounds.
std::string BoundedText(const char* text, std::size_t size) {
  return std::string(text, strnlen(text, size));
}

// A decimal integer (optional blanks and sign in front); 0 when the text is
// not one or does not fit 32 bits.
int32_t DecimalOrZero(std::string_view text) {
  // Leading blanks and one '+' are skipped by hand because std::from_chars accepts neither, while
  // a '-' is left for it to read. So " +42" gives 42, while "42x" gives 0 (not all consumed), ""
  // gives 0 (nothing to read), and an out-of-range number gives 0 (error set).
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  if (at < text.size() && text[at] == '+') ++at;
  int32_t value = 0;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return 0;
  return value;
}

// The code and the two texts of a message block of `size` bytes; the texts
// are read only within the block, terminated or not.
struct TMessage {
  uint32_t Code = 0;
  std::string First;
  std::string Second;
};

// The code is copied with memcpy, so the block needs no alignment. The first text runs to its NUL
// or to the end of the block. The second text is read only when a NUL ended the first, and starts
// just after that NUL. A block of exactly 4 bytes gives the code and two empty texts; only a
// shorter block gives false.
bool ReadMessage(const uint8_t* bytes, std::size_t size, TMessage& message) {
  if (size < sizeof(uint32_t)) return false;
  std::memcpy(&message.Code, bytes, sizeof(uint32_t));
  const char* texts = reinterpret_cast<const char*>(bytes) + sizeof(uint32_t);
  const std::size_t room = size - sizeof(uint32_t);
  const std::size_t firstLength = strnlen(texts, room);
  message.First.assign(texts, firstLength);
  if (firstLength < room) message.Second = BoundedText(texts + firstLength + 1, room - firstLength - 1);
  return true;
}

// The low 16 bits of the code pick the layout, and only kind 102 shows both texts, joined by CR
// LF. The upper bytes, when any is set, become a prefix. Example: code 0x050C0066 is kind 102 and
// gives the address "#MSG5:12:".
void PutMessage(const TMessage& message, TEventLogRecord& record) {
  record.EventText = message.First;
  if ((message.Code & 0xFFFF) == kMessageKindTwoLines)
    record.EventText = message.First + "\r\n" + message.Second;
  record.AddressText = "#MSG";
  if ((message.Code >> 16) != 0)
    record.AddressText += std::to_string(message.Code >> 24) + ":" +
                          std::to_string((message.Code >> 16) & 0xFF) + ":";
}

// A stored message: fetched by its index and the event's time.
void PutStoredMessage(const EventLogEntry& entry, TEventLogRecord& record) {
  // The event's time text is turned back into a server time value because the lookup by index
  // needs it. The conversion and the fetch take the lock separately.
  uint32_t time = 0;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    time = String2Utime(record.TimeText.c_str());
  }
  uint32_t blockSize = 0;
  TBlockFreedUnderLock<TStoredMessageHeader> block;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    block.reset(dxlEventLogByIndex(ServerHandle, entry.Stored.Index, time, &blockSize));
  }
  // With no block, or a block smaller than its header, the record keeps what it had: an empty
  // address and event text, since ComposeEvent cleared the address before calling.
  if (!block || blockSize < sizeof(TStoredMessageHeader)) return;
  // The size the header declares is capped by the bytes that actually follow the header, so an
  // overstated MessageSize cannot make ReadMessage read past the block.
  const std::size_t size =
      std::min<std::size_t>(block->MessageSize, blockSize - sizeof(TStoredMessageHeader));
  TMessage message;
  if (ReadMessage(reinterpret_cast<const uint8_t*>(StoredMessageOf(block.get())), size, message))
    PutMessage(message, record);
}

// The class data of a TS into its state-text list.
void LoadClassData(const SignalAddress& address, TStatusDynam& dynam) {
  TBlockFreedUnderLock<TClassDataBlock> block;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    block.reset(dxlGetStatusClassData(ServerHandle, 1, &address));
  }
  // The state texts stay as Load left them when the server returns no block or no text.
  if (block && block->Text) dynam.StateTexts.SetText(block->Text);
}

std::string LimitName(const SignalAddress& address, uint16_t limit) {
  // The buffer is zeroed first, so a call that writes nothing yields an empty name. At most 32
  // bytes are read back, so the last byte is always a terminator.
  std::array<char, kLimitNameSize> buffer{};
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    dxlGetObjectNameEx(ServerHandle, kObjectTiLimit, address.Channel, address.Rtu, address.Point,
                       limit, buffer.data(), static_cast<int32_t>(buffer.size()));
  }
  return TrimText(BoundedText(buffer.data(), buffer.size() - 1));
}

// Point fills bits 0..15, RTU bits 16..31, channel bits 32..47 and `extra` bits 48..63. Example:
// channel 5, RTU 12, point 7, extra 2 gives 0x00020005000C0007.
uint64_t AddressKey(const SignalAddress& address, uint16_t extra = 0) {
  return (uint64_t{extra} << 48) | (uint64_t{address.Channel} << 32) | (uint64_t{address.Rtu} << 16) |
         address.Point;
}

// Name and class data of a TS, from the cache when an earlier event of the
// same query asked already.
void LoadStatus(const SignalAddress& address, TStatusDynam& status, TComposeCache* cache) {
  // A hit overwrites `status` with the cached copy. A miss stores its result even when the name or
  // class data came back empty, so a query asks the server only once per object.
  const uint64_t key = AddressKey(address);
  if (cache) {
    auto found = cache->Status.find(key);
    if (found != cache->Status.end()) {
      status = found->second;
      return;
    }
  }
  status.Channel = address.Channel;
  status.Rtu = address.Rtu;
  status.Point = address.Point;
  status.Load();
  LoadClassData(address, status);
  if (cache) cache->Status.emplace(key, status);
}

void LoadAnalog(const SignalAddress& address, TAnalogDynam& analog, TComposeCache* cache) {
  const uint64_t key = AddressKey(address);
  if (cache) {
    auto found = cache->Analog.find(key);
    if (found != cache->Analog.end()) {
      analog = found->second;
      return;
    }
  }
  analog.Channel = address.Channel;
  analog.Rtu = address.Rtu;
  analog.Point = address.Point;
  analog.Load();
  if (cache) cache->Analog.emplace(key, analog);
}

// The limit number goes into the key, so each limit of one TI is cached on its own. Without a
// cache, every call is a round trip.
std::string CachedLimitName(const SignalAddress& address, uint16_t limit, TComposeCache* cache) {
  if (!cache) return LimitName(address, limit);
  const uint64_t key = AddressKey(address, limit);
  auto found = cache->LimitNames.find(key);
  if (found != cache->LimitNames.end()) return found->second;
  return cache->LimitNames.emplace(key, LimitName(address, limit)).first->second;
}

// The base state text comes from the state and alarm. When every bit of kExtensionMark is present,
// the state flags can replace that text and the value flags append to it. Example: flag bits 0x04
// and 0x10 set, state flags 0x0001 and value flags 0x0003 give "00 - ОБРЫВ Н.А. БЛОК".
void ComposeTsChange(const EventLogEntry& entry, TStatusDynam& dynam, TEventLogRecord& record) {
  const TEventTsChangePayload& p = entry.TsChange;
  dynam.State = p.State;
  dynam.Alarm = p.Alarm != 0;
  record.StateText = dynam.StateText();

  const uint32_t mark = p.ExtMark;
  if ((mark & kExtensionMark) == kExtensionMark) {
    const uint16_t stateFlags = p.StateFlags;
    const uint32_t valueFlags = p.ExtFlags;
    if (mark & kExtensionHasStateFlags) {
      if (stateFlags & 0x0001)
        record.StateText = "00 - ОБРЫВ"_w;
      else if (stateFlags & 0x0002)
        record.StateText = "11 - НЕИСПР"_w;
    }
    if (mark & kExtensionHasValueFlags) {
      if (valueFlags & 0x0001) record.StateText += " Н.А."_w;
      if (valueFlags & 0x0002) record.StateText += " БЛОК"_w;
      if (valueFlags & 0x0008) record.StateText += " РУЧН."_w;
    }
  }

  if (p.Alarm == 0) {
    record.KindText = "ТС"_w;
  } else {
    record.KindText = "АПС"_w;
    // An alarm event that returns to state 0 is lowered to importance 2, whatever the server sent.
    if (p.State == 0) record.Importance = 2;
  }
  // A class number above zero replaces the kind with the class name, even when that name is empty.
  if (record.ClassNumber > 0) record.KindText = dynam.StateTexts.Value("ClassName");
  // The length test adds the milliseconds only to a bare "DD.MM.YYYY hh:mm:ss", never to a time
  // that already carries a fraction.
  if (p.SourceTime != 0 && record.TimeText.size() == kTimeTextLength) record.TimeText += ".000";
}

void ComposeTiLimit(const EventLogEntry& entry, TEventLogRecord& record, TComposeCache* cache) {
  const TEventLimitPayload& p = entry.Limit;
  record.KindText = CachedLimitName(entry.Address, p.Limit, cache);
  // In limit state 1 the value gets three decimals and is wrapped by importance. Example: 12.5 at
  // importance 3 gives "Тревога (12.500)"; an importance other than 2 or 3 leaves the bare number.
  // Any other limit state shows the norm text and forces importance 2.
  if (p.LimitState == 1) {
    const std::string value = FormatFixed(p.Value, 3);
    record.StateText = value;
    if (record.Importance == 3)
      record.StateText = std::string("Тревога ("_w) + value + ")";
    else if (record.Importance == 2)
      record.StateText = std::string("Предупреждение ("_w) + value + ")";
  } else {
    record.StateText = "Норма"_w;
    record.Importance = 2;
  }
}

void ComposeTsFunction(const EventLogEntry& entry, TStatusDynam& dynam, TEventLogRecord& record) {
  const TEventTsManualPayload& p = entry.TsManual;
  // The class data keys are built from the function number. Example: function 3 in state 1 looks
  // up "F3Name" and "F31Txt", and falls back to "F3" and "1" when those are empty.
  const std::string function = "F" + std::to_string(p.Function);
  record.KindText = dynam.StateTexts.Value(function + "Name");
  if (record.KindText.empty()) record.KindText = function;
  record.StateText = dynam.StateTexts.Value(function + (p.State != 0 ? "1Txt" : "0Txt"));
  if (record.StateText.empty()) record.StateText = std::to_string(p.State);
}

// A commanded or hand-set state of a TS, shown without the alarm words.
void ComposeTsCommand(uint8_t state, TStatusDynam& dynam, TEventLogRecord& record) {
  // This changes only ComposeEvent's local dynam, which may be a copy from the cache; the cache
  // entry itself is not altered.
  dynam.State = state;
  dynam.Alarm = false;
  record.StateText = dynam.StateText();
}

void ComposeAck(const EventLogEntry& entry, TEventLogRecord& record) {
  const SignalAddress& a = entry.Address;
  // The all-zero address marks an acknowledgement of a whole family. An acknowledgement of one
  // object keeps that object's name as its event text.
  if (a.Channel == 0 && a.Rtu == 0 && a.Point == 0) {
    const uint16_t family = entry.Ack.Family;
    if (family == kObjectTs)
      record.EventText = "Общее квитирование ТС"_w;
    else if (family == kObjectTi)
      record.EventText = "Общее квитирование ТИ"_w;
  }
  record.StateText.clear();
  record.KindText = "Квитирование"_w;
}

void ComposeTiManual(const EventLogEntry& entry, TEventLogRecord& record) {
  const TEventTiManualPayload& p = entry.TiManual;
  // Only a manual value (Manual == 1) shows the value itself; a return to telemetry leaves the
  // state text empty.
  if (p.Manual == 1) {
    record.KindText = "РУЧН."_w;
    record.StateText = FormatFixed(p.Value, 3);
  } else {
    record.KindText = "ОТ ТМ"_w;
  }
}

bool IsTsFamily(uint16_t type) {
  return type == kEventTsChange || type == kEventControl || type == kEventAck ||
         type == kEventTsManual;
}

bool IsTiFamily(uint16_t type) { return type == kEventTiLimit || type == kEventTiManual; }

bool IsMessage(uint16_t type) { return type == kEventMessage || type == kEventStoredMessage; }

}  // namespace

// Each level 0..3 has one bit in the mask. Example: mask 5 (0b0101) passes levels 0 and 2. The
// address test compares texts, so it needs the record's address already in status tag form.
bool TEventFilter::Passes(const TEventLogRecord& record) const {
  const int32_t level = record.Importance;
  const bool importanceOk = ImportanceMask == 0 || level < 0 || level > 3 ||
                            (ImportanceMask & (1u << level)) != 0;
  if (!importanceOk) return false;
  return Address.Point == 0 || record.AddressText == StatusTagText(Address);
}

std::unique_ptr<TEventLogRecord> ComposeEvent(const EventLogEntry& entry, TComposeCache* cache) {
  auto record = std::make_unique<TEventLogRecord>();
  const uint16_t type = entry.Type;
  const SignalAddress address = entry.Address;
  record->Importance = entry.Importance;
  // The time field may fill its whole width with no terminator, which is why the read is bounded.
  record->TimeText = BoundedText(entry.Time, sizeof(entry.Time));
  // ClassNumber stays -1 for every event that is not in the TS family.
  record->ClassNumber = -1;
  record->AddressText = AddressText(address);

  // First part: the object and its name (or the message).
  TStatusDynam status;
  TAnalogDynam analog;
  if (IsTsFamily(type)) {
    LoadStatus(address, status, cache);
    // A missing or non-numeric class number reads as 0, so ComposeTsChange keeps the plain or
    // alarm kind.
    record->ClassNumber = DecimalOrZero(status.StateTexts.Value("ClassNumber"));
    record->AddressText = StatusTagText(address);
    record->EventText = status.Name;
  } else if (IsTiFamily(type)) {
    LoadAnalog(address, analog, cache);
    record->AddressText = AnalogTagText(address);
    record->EventText = analog.Name;
  } else if (IsMessage(type)) {
    // Messages have no object address. Only PutMessage sets one ("#MSG..."), so a stored message
    // that could not be fetched stays without an address.
    record->AddressText.clear();
    if (type == kEventMessage) {
      TMessage message;
      if (ReadMessage(entry.Payload, sizeof(entry.Payload), message)) PutMessage(message, *record);
    } else {
      PutStoredMessage(entry, *record);
    }
  } else {
    record->EventText = "Неизвестное событие"_w;
  }

  // Server names come untrimmed, so trailing blanks are cut here, before the second part. The
  // texts that part writes are not trimmed, and a CR LF inside a two-line message is kept.
  record->EventText = TrimRightText(record->EventText);

  // Second part: state and kind texts.
  switch (type) {
    case kEventTsChange:
      ComposeTsChange(entry, status, *record);
      break;
    case kEventTiLimit:
      ComposeTiLimit(entry, *record, cache);
      break;
    case kEventControl:
      record->KindText = "ТУ"_w;
      ComposeTsCommand(entry.Control.State, status, *record);
      break;
    case kEventTsManual:
      // The function mark separates a function event, whose texts come from class data, from a
      // hand-set state.
      if (entry.TsManual.FunctionMark == kFunctionEventMark) {
        ComposeTsFunction(entry, status, *record);
      } else {
        record->KindText = "Вручную"_w;
        ComposeTsCommand(entry.TsManual.State, status, *record);
      }
      break;
    case kEventAck:
      ComposeAck(entry, *record);
      break;
    case kEventTiManual:
      ComposeTiManual(entry, *record);
      break;
    case kEventMessage:
    case kEventStoredMessage:
      record->KindText = "СООБЩ"_w;
      break;
    // Types outside the known set keep empty kind and state texts.
    default:
      break;
  }
  return record;
}

}  // namespace zarn
