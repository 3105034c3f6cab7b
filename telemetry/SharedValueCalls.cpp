// Shared value-list calls: a leader asks the server for the lists of every
// request waiting at that moment, then hands the lead on. See the header for
// why; the invariant kept under QueueMutex is that while any request waits,
// a leader is running or has been named, so nobody waits for nothing.
#include "telemetry/SharedValueCalls.h"

#include <errno.h>
#include <semaphore.h>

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
  TJob(uint16_t kind, std::span<const SignalAddress> addresses) : Kind(kind), Addresses(addresses) {}

  uint16_t Kind;
  std::span<const SignalAddress> Addresses;
  TSharedRecords Result;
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

TSharedRecords TSharedValueCalls::Fetch(uint16_t kind, std::span<const SignalAddress> addresses) {
  if (KindIndex(kind) == kKindOrder.size()) throw std::invalid_argument("not a TS, TI or TII list");
  TJob job(kind, addresses);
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
  return std::move(job.Result);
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
// oldest always, however long its list).
std::vector<TSharedValueCalls::TJob*> TSharedValueCalls::TakeBatch() {
  std::array<std::size_t, kKindOrder.size()> records{};
  std::size_t taken = 0;
  for (TJob* job : Waiting) {
    std::size_t& sum = records[KindIndex(job->Kind)];
    if (taken > 0 && sum + job->Addresses.size() > MaxRecordsPerCall) break;
    sum += job->Addresses.size();
    ++taken;
  }
  std::vector<TJob*> batch(Waiting.begin(), Waiting.begin() + static_cast<std::ptrdiff_t>(taken));
  Waiting.erase(Waiting.begin(), Waiting.begin() + static_cast<std::ptrdiff_t>(taken));
  return batch;
}

void TSharedValueCalls::RunBatch(const std::vector<TJob*>& batch) {
  for (uint16_t kind : kKindOrder) {
    std::vector<TShare> shares;
    for (TJob* job : batch)
      if (job->Kind == kind) shares.push_back(TShare{&job->Result, job->Addresses});
    if (!shares.empty()) AskTogether(kind, shares);
  }
}

}  // namespace zarn
