// Shared value-list calls: a leader asks the server for the lists of every
// request waiting at that moment, then hands the lead on. See the header for
// why; the invariant kept under QueueMutex is that while any request waits,
// a leader is running or has been named, so nobody waits for nothing.
#include "telemetry/SharedValueCalls.h"

#include <errno.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "link/ServerLink.h"

namespace zarn {

namespace {

// A POSIX semaphore, because its wait sleeps at once (the standard one of
// this library spins and yields first, which costs a busy 2-core machine
// more than the sleep) and because it may be destroyed as soon as the wait
// returns, even while the post that woke it is still finishing.
class TWakeUp {
 public:
  TWakeUp() { sem_init(&Semaphore, 0, 0); }
  ~TWakeUp() { sem_destroy(&Semaphore); }
  TWakeUp(const TWakeUp&) = delete;
  TWakeUp& operator=(const TWakeUp&) = delete;

  void Post() { sem_post(&Semaphore); }
  void Wait() {
    while (sem_wait(&Semaphore) != 0 && errno == EINTR) {
    }
  }

 private:
  sem_t Semaphore;
};

}  // namespace

struct TSharedValueCalls::TJob {
  TJob(std::span<const TValueListAsk> lists, TSharedRecords* results) : Lists(lists), Results(results) {}

  std::span<const TValueListAsk> Lists;
  TSharedRecords* Results;  // one per list
  std::size_t Fetched = 0;  // lists answered, from the first on
  std::exception_ptr Error;
  bool Leads = false;  // woken to lead the next call instead of with results
  TWakeUp Ready;
};

namespace {

// The order in which a request alone asks for its lists.
constexpr std::array<uint16_t, 3> kKindOrder = {kObjectTs, kObjectTi, kObjectTii};

std::size_t KindIndex(uint16_t kind) {
  for (std::size_t i = 0; i < kKindOrder.size(); ++i)
    if (kKindOrder[i] == kind) return i;
  return kKindOrder.size();
}

// One list of one job, as a place in the shared call of its kind.
struct TShare {
  TSharedRecords* Result;
  std::span<const SignalAddress> Addresses;
};

// One call for the lists of one kind: the addresses laid end to end (the
// list itself when there is only one), and each share cut from the block.
void AskTogether(uint16_t kind, const std::vector<TShare>& shares) {
  std::vector<SignalAddress> joined;
  std::span<const SignalAddress> addresses = shares.front().Addresses;
  if (shares.size() > 1) {
    for (const TShare& share : shares)
      joined.insert(joined.end(), share.Addresses.begin(), share.Addresses.end());
    addresses = joined;
  }
  // The client library always gets a buffer, also for an empty list.
  static const SignalAddress kNoAddress{};
  const SignalAddress* list = addresses.empty() ? &kNoAddress : addresses.data();

  TExtValueRecord* raw = nullptr;
  {
    std::lock_guard<TServerLock> guard(ServerLock);
    raw = dxlTMValuesByListEx(ServerHandle, kind, 0, static_cast<int32_t>(addresses.size()), list);
  }
  if (raw == nullptr) return;  // every share stays null
  const std::shared_ptr<TExtValueRecord> block(raw, TFreeBlockWithoutLock{});

  std::size_t offset = 0;
  for (const TShare& share : shares) {
    *share.Result = TSharedRecords(block, block.get() + offset);
    offset += share.Addresses.size();
  }
}

}  // namespace

TSharedValueCalls::TRequest::TRequest(TSharedValueCalls& calls, std::span<const TValueListAsk> lists)
    : Calls(calls), Lists(lists), Results(lists.size()) {
  for (const TValueListAsk& list : lists)
    if (KindIndex(list.Kind) == kKindOrder.size()) throw std::invalid_argument("not a TS, TI or TII list");
}

TSharedRecords TSharedValueCalls::TRequest::Next() {
  if (Given == Lists.size()) return nullptr;
  if (Given == Fetched) Fetched += Calls.Ask(Lists.subspan(Fetched), Results.data() + Fetched);
  return std::move(Results[Given++]);
}

TSharedRecords TSharedValueCalls::Fetch(uint16_t kind, std::span<const SignalAddress> addresses) {
  const TValueListAsk list{kind, addresses};
  TRequest request(*this, std::span(&list, 1));
  return request.Next();
}

std::size_t TSharedValueCalls::Ask(std::span<const TValueListAsk> lists, TSharedRecords* results) {
  TJob job(lists, results);
  bool leader = false;
  {
    std::lock_guard<std::mutex> guard(QueueMutex);
    Waiting.push_back(&job);
    leader = !Leading;
    Leading = true;
  }
  if (!leader) job.Ready.Wait();
  if (leader || job.Leads) Lead(job);
  if (job.Error) std::rethrow_exception(job.Error);
  return job.Fetched;
}

// Runs one shared call (the leader's own job is always the oldest waiting,
// so it is in it), then wakes its requests and names the next leader.
void TSharedValueCalls::Lead(TJob& self) {
  std::vector<TJob*> batch;
  {
    std::lock_guard<std::mutex> guard(QueueMutex);
    batch = TakeBatch();
  }
  std::exception_ptr error;
  try {
    RunBatch(batch);
  } catch (...) {
    error = std::current_exception();
  }
  TJob* next = nullptr;
  {
    std::lock_guard<std::mutex> guard(QueueMutex);
    if (Waiting.empty()) {
      Leading = false;
    } else {
      next = Waiting.front();
      next->Leads = true;
    }
  }
  // A job belongs to its thread again once released: nothing touches it after.
  for (TJob* job : batch) {
    job->Error = error;
    if (job != &self) job->Ready.Post();
  }
  if (next != nullptr) next->Ready.Post();
}

// The oldest waiting jobs, as many as fit in one call of each kind (the
// oldest always, however long its lists).
std::vector<TSharedValueCalls::TJob*> TSharedValueCalls::TakeBatch() {
  std::size_t taken = 0;
  std::array<std::size_t, kKindOrder.size()> records{};
  for (TJob* job : Waiting) {
    std::array<std::size_t, kKindOrder.size()> withJob = records;
    for (const TValueListAsk& list : job->Lists) withJob[KindIndex(list.Kind)] += list.Addresses.size();
    const bool fits = std::all_of(withJob.begin(), withJob.end(), [this](std::size_t n) { return n <= MaxRecordsPerCall; });
    if (taken > 0 && !fits) break;
    records = withJob;
    ++taken;
  }
  std::vector<TJob*> batch(Waiting.begin(), Waiting.begin() + static_cast<std::ptrdiff_t>(taken));
  Waiting.erase(Waiting.begin(), Waiting.begin() + static_cast<std::ptrdiff_t>(taken));
  return batch;
}

// A job alone is given its first list only, as a request without company
// asks; in company every job is given all its lists.
void TSharedValueCalls::RunBatch(const std::vector<TJob*>& batch) {
  const bool alone = batch.size() == 1;
  for (uint16_t kind : kKindOrder) {
    std::vector<TShare> shares;
    for (TJob* job : batch) {
      const std::size_t asked = alone ? 1 : job->Lists.size();
      for (std::size_t i = 0; i < asked; ++i)
        if (job->Lists[i].Kind == kind) shares.push_back(TShare{&job->Results[i], job->Lists[i].Addresses});
    }
    if (!shares.empty()) AskTogether(kind, shares);
  }
  for (TJob* job : batch) job->Fetched = alone ? 1 : job->Lists.size();
}

}  // namespace zarn
