// The telemetry server's client library: the calls the gateway makes and the
// packed records they exchange. Two libraries implement every call declared
// here: the socket client (platform/dxlink/, zarn_dxlink) and the in-process
// test double (platform/double/, zarn_dxlink_double); a program links exactly
// one of them.
//
// Records are packed, little-endian, with the sizes and offsets checked below.
// Their fields may lie on odd addresses: read and write them by value (or
// memcpy); never bind a reference or pointer to one (EXPECT_EQ, std::min,
// std::swap take references), which is undefined behaviour on a misaligned
// field.
// Records that carry a pointer use the native pointer width; on our 64-bit
// host their layouts differ from a 32-bit host where noted (TTechObjResult,
// TEventChainNode, TClassDataBlock).
//
// Server time value: an unsigned 32-bit count of seconds since
// 1970-01-01 00:00:00 of the server's LOCAL wall clock (calendar arithmetic,
// no time zone applied), the same scale as the archive's start seconds;
// 0 means "no time". Its text form, written by Utime2Str and read by
// String2Utime, is "DD.MM.YYYY hh:mm:ss" (always 19 characters, two-digit
// day, month, hour, minute, second, four-digit year). The server clock text of
// dxlSystemTime has the same form. platform/UtimeConv.h holds the conversion.
//
// Blocks handed out by the library (dxlTMValuesByListEx, dxlTechObjReadValues,
// dxlEventLogByElix, dxlEventLogByIndex, dxlGetStatusClassData) are owned by
// the caller and released with dxlFreeMemory, each exactly once, as returned.
// A null block means "no data".
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// --- Object kinds: select a family of objects in every call -----------------
inline constexpr uint16_t kObjectTs = 0x8000;       // telesignal (two-state)
inline constexpr uint16_t kObjectTi = 0x8001;       // telemeasurement (analog)
inline constexpr uint16_t kObjectTii = 0x8002;      // integral counter
inline constexpr uint16_t kObjectChannel = 0x9000;  // channel (ch significant)
inline constexpr uint16_t kObjectRtu = 0x9001;      // RTU (ch, rtu significant)
inline constexpr uint16_t kObjectTiLimit = 0x9021;  // alarm limit of a TI

// --- Event types: one bit each ------------------------------------------------
inline constexpr uint16_t kEventTsChange = 0x0001;
inline constexpr uint16_t kEventTiLimit = 0x0002;
inline constexpr uint16_t kEventControl = 0x0004;
inline constexpr uint16_t kEventAck = 0x0008;
inline constexpr uint16_t kEventTsManual = 0x0010;  // or a function of a TS object
inline constexpr uint16_t kEventTiManual = 0x0020;
inline constexpr uint16_t kEventStoredMessage = 0x2000;  // fetched by its index
inline constexpr uint16_t kEventMessage = 0x8000;        // carried in the record

// Text sizes that the callers' buffers must hold.
inline constexpr std::size_t kSystemTimeTextSize = 81;  // 80 characters + NUL
inline constexpr std::size_t kUtimeTextSize = 84;       // Utime2Str buffer, at least

#pragma pack(push, 1)

// Channel, RTU and point of one signal; lists of them are packed without gaps.
struct SignalAddress {
  uint16_t Channel;
  uint16_t Rtu;
  uint16_t Point;
};

// One TS value of the per-family list request.
struct TStatusRecord {
  int16_t State;   // below 0: no valid state
  uint16_t Flags;  // value flags; 0xFFFF: not valid
};

// One TI value (list request, full request, and the TI part of an extended
// record). Units: the units text padded with blanks to 7 bytes; the eighth
// byte is 16 x decimals + 7.
struct TAnalogRecord {
  float Value;
  uint16_t Spare;  // not used by the gateway
  uint16_t Flags;
  char Units[8];
};

// One TII value: current and second value.
struct TCounterRecord {
  float Value;
  float Value2;
  uint16_t Flags;
  char Units[8];
};

// The value part of an extended record, by object kind.
union TValuePart {
  TStatusRecord Status;
  TAnalogRecord Analog;
  TCounterRecord Counter;
  uint8_t Raw[32];
};

// One record of the extended value-list request (n of them in one block, in
// request order). Kind and Address echo the request; the gateway reads only
// Present, StateWord, ChangeTime and Value.
struct TExtValueRecord {
  uint16_t Kind;
  SignalAddress Address;
  uint8_t Spare1[6];
  uint32_t Present;     // non-zero: the record carries a value
  uint16_t StateWord;   // TS only
  uint16_t Spare2;
  uint32_t ChangeTime;  // server time value of the last change, 0: none
  uint8_t Spare3[8];
  TValuePart Value;     // Status (TS), Analog (TI) or Counter (TII)
};

// Reference to a technological object: the text "first:second:third".
struct TTechObjRef {
  uint8_t Zero;  // always 0
  uint32_t First;
  uint16_t Second;
  uint32_t Third;
};

// Result of one technological object (n of them in one block, request
// order). Layout on a 64-bit host: 19 bytes, the texts pointer (8 bytes) at
// offset 11 (15 bytes with a 4-byte pointer). Texts: NUL-terminated texts one
// after another, ending with an empty text (two NULs in a row); they live in
// the same block as the records.
struct TTechObjResult {
  uint8_t Zero;
  uint32_t First;   // echo of the reference
  uint16_t Second;  // echo of the reference
  int32_t State;    // -1: the record carries no value texts
  const char* Texts;  // null or the value texts
};

// One archived TI sample, n of them on the time grid.
struct TSampleRecord {
  float Value;
  uint16_t Flags;  // 0xFFFF: no value
};

// The server's event-log position; the reading call advances it in place.
struct EventPosition {
  uint8_t ServerData[8];  // kept by the server; zero in a position built by hand
  int64_t EventNumber;
};

// A message: code and two NUL-terminated texts, the second directly after the
// first's NUL. Code bits 0-15: message kind; bits 16-23 and 24-31: two
// numbers shown in the address. Inside an event record the texts have 18
// bytes and need not end in NUL; read them bounded.
struct TMessageBlock {
  uint32_t Code;
  char Texts[18];
};

// Payloads of the event types (each 22 bytes, from offset 34 of the entry).
struct TEventTsChangePayload {  // type 1
  uint8_t State;
  uint8_t Alarm;          // non-zero: the TS is an alarm signal
  uint32_t ExtMark;       // extension mark
  uint32_t Spare1;
  uint32_t SourceTime;    // server time value, 0: absent
  uint16_t StateFlags;    // 0x0001 break (00), 0x0002 fault (11)
  uint32_t ExtFlags;      // extended value flags
  uint16_t Spare2;
};
struct TEventLimitPayload {  // type 2
  float Value;
  uint16_t Limit;        // number of the violated limit
  uint8_t LimitState;    // 1: violated, other: back to normal
  uint8_t Spare[15];
};
struct TEventControlPayload {  // type 4
  uint8_t Spare[4];
  uint8_t State;   // commanded state
  uint8_t Result;  // command result
  char Operator[16];
};
struct TEventAckPayload {  // type 8
  uint16_t Family;  // general acknowledgement (address 0:0:0): 0x8000 / 0x8001
  uint8_t Spare[4];
  char Operator[16];
};
struct TEventTsManualPayload {  // type 16
  uint8_t FunctionMark;  // 0xFF: function event, other: set by hand
  uint8_t Function;
  uint8_t Spare1[2];
  uint8_t State;
  uint8_t Spare2;
  char Operator[16];
};
struct TEventTiManualPayload {  // type 32
  float Value;
  uint8_t Manual;  // 1: set by hand, other: returned to telemetry
  char Operator[16];
  uint8_t Spare;
};
struct TEventStoredMessagePayload {  // type 0x2000
  uint32_t Index;
  uint8_t Spare[18];
};

// One event as the server delivers it and as the gateway registers one.
// Operator texts: 16 characters in the OEM code page, NUL-padded, no
// terminator when all 16 are used.
struct EventLogEntry {
  char Time[24];  // "DD.MM.YYYY hh:mm:ss[.ff[f]]", NUL-terminated
  uint16_t Importance;
  uint16_t Type;
  SignalAddress Address;
  union {
    uint8_t Payload[22];
    TEventTsChangePayload TsChange;
    TEventLimitPayload Limit;
    TEventControlPayload Control;
    TEventAckPayload Ack;
    TEventTsManualPayload TsManual;
    TEventTiManualPayload TiManual;
    TEventStoredMessagePayload Stored;
    TMessageBlock Message;
  };
};

// One node of an event chain (all nodes in one block). Layout on a 64-bit
// host: Next (8 bytes) at 0, unused bytes 8-23, the entry at offset 24 (with
// a 4-byte pointer the unused bytes are 4-23; the entry stays at 24).
struct TEventChainNode {
  TEventChainNode* Next;  // null at the end of the chain
  uint8_t Spare[24 - sizeof(void*)];
  EventLogEntry Entry;
};

// Header of the block of dxlEventLogByIndex; the message block follows at
// offset 12 and is MessageSize bytes long (code and texts). The library ends
// the block with two NULs after the texts, so both texts are terminated.
struct TStoredMessageHeader {
  uint32_t Index;        // message index asked for
  uint32_t Time;         // server time value asked for
  uint32_t MessageSize;  // bytes of the message block after this header
};

// Block of dxlGetStatusClassData: one pointer to the class data text, lines
// "name=value" separated by CR LF, NUL-terminated, stored in the same block.
// 8 bytes on a 64-bit host.
struct TClassDataBlock {
  const char* Text;
};

// Value record of dxlSetValues: the gateway's set-by-hand record is
// (address, 25, 8, 1, value): value kind 25, the low byte of the flag M, 1.
struct TSetValueRecord {
  SignalAddress Address;
  uint8_t ValueKind;  // 25
  uint8_t FlagsLow;   // 8
  uint8_t Mode;       // 1
  int32_t Value;
};

#pragma pack(pop)

// --- Layout checks ---------------------------------------------------------
static_assert(sizeof(SignalAddress) == 6);
static_assert(offsetof(SignalAddress, Rtu) == 2 && offsetof(SignalAddress, Point) == 4);

static_assert(sizeof(TStatusRecord) == 4);
static_assert(offsetof(TStatusRecord, Flags) == 2);

static_assert(sizeof(TAnalogRecord) == 16);
static_assert(offsetof(TAnalogRecord, Flags) == 6 && offsetof(TAnalogRecord, Units) == 8);

static_assert(sizeof(TCounterRecord) == 18);
static_assert(offsetof(TCounterRecord, Value2) == 4 && offsetof(TCounterRecord, Flags) == 8 &&
              offsetof(TCounterRecord, Units) == 10);

static_assert(sizeof(TValuePart) == 32);
static_assert(sizeof(TExtValueRecord) == 66);
static_assert(offsetof(TExtValueRecord, Present) == 14);
static_assert(offsetof(TExtValueRecord, StateWord) == 18);
static_assert(offsetof(TExtValueRecord, ChangeTime) == 22);
static_assert(offsetof(TExtValueRecord, Value) == 34);
// TI units at 42, TII units at 44.
static_assert(offsetof(TExtValueRecord, Value) + offsetof(TAnalogRecord, Units) == 42);
static_assert(offsetof(TExtValueRecord, Value) + offsetof(TCounterRecord, Units) == 44);

static_assert(sizeof(TTechObjRef) == 11);
static_assert(offsetof(TTechObjRef, First) == 1 && offsetof(TTechObjRef, Second) == 5 &&
              offsetof(TTechObjRef, Third) == 7);

static_assert(sizeof(TTechObjResult) == 11 + sizeof(void*));
static_assert(offsetof(TTechObjResult, State) == 7 && offsetof(TTechObjResult, Texts) == 11);

static_assert(sizeof(TSampleRecord) == 6);
static_assert(offsetof(TSampleRecord, Flags) == 4);

static_assert(sizeof(EventPosition) == 16);
static_assert(offsetof(EventPosition, EventNumber) == 8);

static_assert(sizeof(TMessageBlock) == 22);
static_assert(offsetof(TMessageBlock, Texts) == 4);

static_assert(sizeof(EventLogEntry) == 56);
static_assert(offsetof(EventLogEntry, Importance) == 24 && offsetof(EventLogEntry, Type) == 26 &&
              offsetof(EventLogEntry, Address) == 28 && offsetof(EventLogEntry, Payload) == 34);

// Payload offsets, counted from the start of the entry.
inline constexpr std::size_t kPayloadAt = 34;
static_assert(sizeof(TEventTsChangePayload) == 22 && sizeof(TEventLimitPayload) == 22 &&
              sizeof(TEventControlPayload) == 22 && sizeof(TEventAckPayload) == 22 &&
              sizeof(TEventTsManualPayload) == 22 && sizeof(TEventTiManualPayload) == 22 &&
              sizeof(TEventStoredMessagePayload) == 22);
static_assert(kPayloadAt + offsetof(TEventTsChangePayload, Alarm) == 35);
static_assert(kPayloadAt + offsetof(TEventTsChangePayload, ExtMark) == 36);
static_assert(kPayloadAt + offsetof(TEventTsChangePayload, SourceTime) == 44);
static_assert(kPayloadAt + offsetof(TEventTsChangePayload, StateFlags) == 48);
static_assert(kPayloadAt + offsetof(TEventTsChangePayload, ExtFlags) == 50);
static_assert(kPayloadAt + offsetof(TEventLimitPayload, Limit) == 38);
static_assert(kPayloadAt + offsetof(TEventLimitPayload, LimitState) == 40);
static_assert(kPayloadAt + offsetof(TEventControlPayload, State) == 38);
static_assert(kPayloadAt + offsetof(TEventControlPayload, Result) == 39);
static_assert(kPayloadAt + offsetof(TEventControlPayload, Operator) == 40);
static_assert(kPayloadAt + offsetof(TEventAckPayload, Operator) == 40);
static_assert(kPayloadAt + offsetof(TEventTsManualPayload, Function) == 35);
static_assert(kPayloadAt + offsetof(TEventTsManualPayload, State) == 38);
static_assert(kPayloadAt + offsetof(TEventTsManualPayload, Operator) == 40);
static_assert(kPayloadAt + offsetof(TEventTiManualPayload, Manual) == 38);
static_assert(kPayloadAt + offsetof(TEventTiManualPayload, Operator) == 39);

static_assert(sizeof(TEventChainNode) == 24 + 56);
static_assert(offsetof(TEventChainNode, Entry) == 24);

static_assert(sizeof(TStoredMessageHeader) == 12);
static_assert(sizeof(TClassDataBlock) == sizeof(void*));

static_assert(sizeof(TSetValueRecord) == 13);
static_assert(offsetof(TSetValueRecord, ValueKind) == 6 && offsetof(TSetValueRecord, FlagsLow) == 7 &&
              offsetof(TSetValueRecord, Mode) == 8 && offsetof(TSetValueRecord, Value) == 9);

// The message block of a stored-message block (12 bytes in).
inline const TMessageBlock* StoredMessageOf(const TStoredMessageHeader* header) {
  return reinterpret_cast<const TMessageBlock*>(reinterpret_cast<const uint8_t*>(header) +
                                                sizeof(TStoredMessageHeader));
}

// Results of dxlLastConnectError that are no system error numbers.
inline constexpr int32_t kDxlConnectUnresolvedHost = -1;  // the host name does not resolve
inline constexpr int32_t kDxlConnectNoGreeting = -2;      // connected, but no server answered
inline constexpr int32_t kDxlConnectBadNames = -3;        // the names make no endpoint

}  // namespace zarn

// --- The calls ---------------------------------------------------------------
// Every call takes the connection handle first. Results: see each call; a
// failed call on a lost connection fails fast (no block, zeroed outputs).
extern "C" {

// Connects to the server: serverName "." is this machine, any other name a
// TCP host; pipeName names the server's endpoint; clientName is shown by the
// server. Returns the connection handle; 0 or below: failure.
int32_t dxlConnect(const char* serverName, const char* pipeName, const char* clientName,
                   int32_t flags, int32_t reserved);
// Why the last dxlConnect of the calling thread failed: writes the endpoint
// it tried (the socket path, or host:port) into `where` (NUL-terminated,
// cut to `whereSize`) and returns the system error number (errno), or one
// of the negative kDxlConnect... codes; 0 when that dxlConnect succeeded.
int32_t dxlLastConnectError(char* where, int32_t whereSize);
// Non-zero on success.
int32_t dxlDisconnect(int32_t handle);
// Non-zero while the connection is up.
int32_t dxlIsConnected(int32_t handle);

// Writes the server's clock text ("DD.MM.YYYY hh:mm:ss", NUL-terminated) into
// `text`, which holds kSystemTimeTextSize bytes. Non-zero on success.
uint16_t dxlSystemTime(int32_t handle, char* text, int32_t reserved);

// Fills the current event-log position. Non-zero on success (no event log:
// zero).
int32_t dxlGetCurrentElix(int32_t handle, zarn::EventPosition* position);

// Counts the technological objects whose first and second reference numbers
// match (-1 matches any). Non-zero on success; *count receives the number.
int32_t dxlTechObjEnumValues(int32_t handle, int32_t first, int32_t second, int32_t reserved,
                             int32_t* count);

// Extended value-list request for one object kind: a block of `count`
// TExtValueRecord in the order of `list`, or null.
zarn::TExtValueRecord* dxlTMValuesByListEx(int32_t handle, uint16_t kind, int32_t reserved,
                                           int32_t count, const zarn::SignalAddress* list);

// A block of `count` TTechObjResult (with their texts) in the order of
// `refs`, or null.
zarn::TTechObjResult* dxlTechObjReadValues(int32_t handle, const zarn::TTechObjRef* refs,
                                           int32_t count);

// Per-family list requests: fill one record per address. Non-zero on success.
int32_t dxlStatusByList(int32_t handle, uint16_t count, const zarn::SignalAddress* list,
                        zarn::TStatusRecord* records);
int32_t dxlAnalogByList(int32_t handle, uint16_t count, const zarn::SignalAddress* list,
                        zarn::TAnalogRecord* records, int32_t reserved1, int32_t reserved2);
int32_t dxlAccumByList(int32_t handle, uint16_t count, const zarn::SignalAddress* list,
                       zarn::TCounterRecord* records, int32_t reserved);

// Full record of one TI (value, flags, units). Non-zero on success.
int32_t dxlAnalogFull(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point,
                      zarn::TAnalogRecord* record, int32_t reserved1, int32_t reserved2);

// Archived samples of one TI on the grid start, start + step, ...: fills
// `count` records. The step is 32 bits wide so that steps up to 31 days reach
// the server unchanged. Non-zero on success.
int32_t dxlTakeRetroTit(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point,
                        uint32_t start, int32_t reserved, uint16_t count, uint32_t step,
                        zarn::TSampleRecord* samples);

// Reads the next chain of events after `position` whose type is in
// `typeMask` and whose time lies in [start, end] (server time values);
// advances `position` past the events read. A chain of nodes in one block,
// or null when nothing more is there.
zarn::TEventChainNode* dxlEventLogByElix(int32_t handle, zarn::EventPosition* position,
                                         uint16_t typeMask, uint32_t start, uint32_t end);

// Fetches a stored message by its index and time (server time value): a
// block that begins with TStoredMessageHeader, or null. *blockSize receives
// the size of the block in bytes (0 with no block).
zarn::TStoredMessageHeader* dxlEventLogByIndex(int32_t handle, uint32_t index, uint32_t time,
                                               uint32_t* blockSize);

// Class data of a TS: a block whose first field points to the text, or
// null. `mode` 1 asks for the state texts of the object's class.
zarn::TClassDataBlock* dxlGetStatusClassData(int32_t handle, int32_t mode,
                                             const zarn::SignalAddress* address);

// Numbers of the objects of `kind` below (channel, rtu) from `start` on, in
// ascending order, at most `capacity` of them. Returns how many were written.
// Channels: channel, rtu and start 0; RTUs: rtu and start 0.
int32_t dxlEnumObjects(int32_t handle, uint16_t kind, uint16_t capacity, uint16_t* numbers,
                       uint16_t channel, uint16_t rtu, uint16_t start);

// Name of an object, NUL-terminated, truncated to size - 1 characters.
// Above 0: the object has a name (the name's length); 0 or below: none, and
// the buffer is left as it was.
int32_t dxlGetObjectName(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu,
                         uint16_t point, char* buffer, int32_t size);
// As dxlGetObjectName with a fourth number (the limit number of kind 0x9021).
int32_t dxlGetObjectNameEx(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu,
                           uint16_t point, uint16_t number, char* buffer, int32_t size);
// Properties text of an object: lines "name=value" separated by CR LF,
// NUL-terminated, truncated to size - 1 characters. Exactly 1 on success.
int32_t dxlGetObjectProperties(int32_t handle, uint16_t kind, uint16_t channel, uint16_t rtu,
                               uint16_t point, char* buffer, int32_t size);

// Current state of a TS; below 0 when unknown.
int16_t dxlStatus(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point);

// Sends a telecontrol command to a TS; the server's command result.
uint16_t dxlControlByStatus(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point,
                            uint16_t value);
// Sets or clears value flags of a TS, sets value flags of a TI. Non-zero on
// success; dxlClrStatusFlags returns exactly 1 on success.
int32_t dxlSetStatusFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point,
                          uint16_t flags);
int32_t dxlClrStatusFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point,
                          uint16_t flags);
int32_t dxlSetAnalogFlags(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point,
                          uint16_t flags);

// Sets TS states from `count` value records. Exactly 1 on success.
int32_t dxlSetValues(int32_t handle, int32_t count, const zarn::TSetValueRecord* records);
// Sets a TI value. Exactly 1 on success.
int32_t dxlSetAnalog(int32_t handle, uint16_t channel, uint16_t rtu, uint16_t point, float value,
                     int32_t reserved);
// Appends an event to the server's log. Exactly 1 on success.
int32_t dxlRegEvent(int32_t handle, const zarn::EventLogEntry* entry);

// Releases a block handed out by the library; null is ignored.
void dxlFreeMemory(void* block);

// Server time value -> "DD.MM.YYYY hh:mm:ss" in `buffer` (kUtimeTextSize
// bytes at least); returns `buffer`. Needs no connection.
char* Utime2Str(uint32_t time, char* buffer);
// "DD.MM.YYYY hh:mm:ss" (one- or two-digit day, month, hour, minute, second;
// an optional fraction ".f" to ".fff" is ignored) -> server time value; 0
// when the text is not such a time. Needs no connection.
uint32_t String2Utime(const char* text);

}  // extern "C"
