// Current-value lists of requests that ask at the same moment, fetched with
// shared calls of dxlTMValuesByListEx.
//
// Every open mimic scheme asks for its values once a second, so at any
// moment several request threads want value lists from the one server link.
// Alone, each would take ServerLock in turn and wait for its own round trip
// to the server, once per list. Here the first thread to arrive becomes the
// leader: it takes the lists of every request waiting at that moment, asks
// the server once per object kind for all of them together (one call under
// ServerLock, as every call; kinds in the order TS, TI, TII), hands each
// request its share of the answer, and passes the lead to the oldest
// request that arrived meanwhile. A request's records are always read after
// it arrived, so none is older than a call of its own would have been.
//
// A request found alone makes exactly the calls it would make without any
// of this: one list at a time, each block freed before the next call. Only
// when others wait with it are all its lists fetched in that one go, so
// that it need not wait again for its later lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dxlink.h"

namespace zarn {

// One list of one request: the object kind (kObjectTs, kObjectTi or
// kObjectTii; any other is refused) and the addresses, in order.
struct TValueListAsk {
  uint16_t Kind = 0;
  std::span<const SignalAddress> Addresses;
};

// The records of one list, in the order of its addresses: a share of a
// block of the client library, freed (without ServerLock) when the last
// request holding a share of it lets go. Null when the server returned no
// block.
using TSharedRecords = std::shared_ptr<const TExtValueRecord>;

class TSharedValueCalls {
 public:
  // maxRecordsPerCall: the longest list one call may ask for; requests are
  // added to a call while its lists stay within it (a request whose lists
  // are longer than that is asked alone).
  explicit TSharedValueCalls(std::size_t maxRecordsPerCall) : MaxRecordsPerCall(maxRecordsPerCall) {}
  TSharedValueCalls(const TSharedValueCalls&) = delete;
  TSharedValueCalls& operator=(const TSharedValueCalls&) = delete;

  // The lists of one request, given back one by one in their order. The
  // lists (and their addresses) must outlive the object.
  class TRequest {
   public:
    TRequest(TSharedValueCalls& calls, std::span<const TValueListAsk> lists);
    // The records of the next list (fetched now, or already with an earlier
    // list). An error raised by the client library reaches every request
    // of that call.
    TSharedRecords Next();

   private:
    TSharedValueCalls& Calls;
    std::span<const TValueListAsk> Lists;
    std::vector<TSharedRecords> Results;
    std::size_t Given = 0;    // lists handed to the caller
    std::size_t Fetched = 0;  // lists whose records are in Results
  };

  // A request of a single list.
  TSharedRecords Fetch(uint16_t kind, std::span<const SignalAddress> addresses);

 private:
  struct TJob;

  // Fetches the lists from Results[from] on (at least the first) into
  // Results; gives how many were fetched.
  std::size_t Ask(std::span<const TValueListAsk> lists, TSharedRecords* results);
  void Lead(TJob& self);
  std::vector<TJob*> TakeBatch();
  void RunBatch(const std::vector<TJob*>& batch);

  const std::size_t MaxRecordsPerCall;
  std::mutex QueueMutex;
  std::vector<TJob*> Waiting;  // oldest first
  bool Leading = false;        // a leader is running, or has been named
};

}  // namespace zarn
