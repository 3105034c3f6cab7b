// Current-value lists of requests that ask at the same moment, fetched with
// shared calls of dxlTMValuesByListEx.
//
// Every open mimic scheme asks for its values once a second, so at any
// moment several request threads want value lists from the one server link.
// Alone, each would take ServerLock in turn and wait for its own round trip
// to the server. Here the first thread to arrive becomes the leader: it
// takes the lists of every request waiting at that moment, asks the server
// once per object kind for all of them together (one call under ServerLock,
// as every call; kinds in the order TS, TI, TII), hands each request its
// share of the answer, and passes the lead to the oldest request that
// arrived meanwhile. A request's records
// are always read after it arrived, so none is older than a call of its own
// would have been; a request that finds nobody else waiting makes exactly
// the calls it would make alone.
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

// The records of one list, in the order of its addresses: a share of a
// block of the client library, freed (without ServerLock) when the last
// request holding a share of it lets go. Null when the server returned no
// block.
using TSharedRecords = std::shared_ptr<const TExtValueRecord>;

class TSharedValueCalls {
 public:
  // maxRecordsPerCall: the longest list one call may ask for; requests are
  // added to a call while its list stays within it (a single list longer
  // than that is asked alone).
  explicit TSharedValueCalls(std::size_t maxRecordsPerCall) : MaxRecordsPerCall(maxRecordsPerCall) {}
  TSharedValueCalls(const TSharedValueCalls&) = delete;
  TSharedValueCalls& operator=(const TSharedValueCalls&) = delete;

  // The records of the list of addresses of one kind (kObjectTs, kObjectTi
  // or kObjectTii; any other is refused). An error raised by the client
  // library reaches every request of that call.
  TSharedRecords Fetch(uint16_t kind, std::span<const SignalAddress> addresses);

 private:
  struct TJob;

  void Lead(TJob& self);
  std::vector<TJob*> TakeBatch();
  void RunBatch(const std::vector<TJob*>& batch);

  const std::size_t MaxRecordsPerCall;
  std::mutex QueueMutex;
  std::vector<TJob*> Waiting;  // oldest first
  bool Leading = false;        // a leader is running, or has been named
};

}  // namespace zarn
