// Live mode: TI values wander between their bounds, counters count, TS change
// now and then, telecontrol commands take effect; and the TI archive, which
// answers any past range from recorded values of the recent past and from
// the same deterministic wandering for older times.
#include <algorithm>
#include <cmath>

#include "tmsim/Simulator.h"

namespace zarn::tmsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Flags marking a sample with no value: a future time, an unknown point, or a frozen point without
// an archive value.
constexpr uint16_t kNoValueFlags = 0xFFFF;
// A point carrying this flag is left alone by the dynamics.
constexpr uint16_t kFlagManual = 0x0008;
// Chance per second that one TS changes state.
constexpr double kTsChangeChance = 0.15;

// A fixed bit mixer: the same input always gives the same output, so everything derived from a key
// repeats exactly.
uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// A number in [0, 1) from the bits of a hash.
double Unit(uint64_t bits) { return static_cast<double>(bits >> 11) / 9007199254740992.0; }

}  // namespace

// Two slow waves and a little per-second jitter; their weights add up to 1,
// so the value never leaves [min, max].
double SynthesizedValue(TAddrKey key, double min, double max, uint64_t time) {
  // Periods and phases depend only on the key. Period 1 lies in [1800, 5400) seconds and period 2
  // in [240, 840). The jitter depends on key and time. So a given point and second always yield
  // the same value, which lets the archive rebuild any older time.
  const uint64_t h = Mix(key + 0x9E3779B97F4A7C15ull);
  const double period1 = 1800.0 + 3600.0 * Unit(h);
  const double period2 = 240.0 + 600.0 * Unit(Mix(h + 1));
  const double phase1 = 2 * kPi * Unit(Mix(h + 2));
  const double phase2 = 2 * kPi * Unit(Mix(h + 3));
  const double jitter = 2 * Unit(Mix(h ^ (time * 0x9E3779B97F4A7C15ull))) - 1;
  const double t = static_cast<double>(time);
  // The weights sum to 1, so |x| ≤ 1. For example, with min 0 and max 100, mid is 50 and half is
  // 50, so x = 0.4 gives 70. The clamp only absorbs rounding.
  const double x = 0.55 * std::sin(2 * kPi * t / period1 + phase1) + 0.35 * std::sin(2 * kPi * t / period2 + phase2) +
                   0.10 * jitter;
  const double mid = (min + max) / 2;
  const double half = (max - min) / 2;
  return std::clamp(mid + half * x, min, max);
}

// --- Archive -----------------------------------------------------------------------

TSampleRecord TSimulator::SampleLocked(TAddrKey key, const TMeasurePoint& point, uint64_t time, uint32_t now) const {
  // In frozen mode, every time gives the fixed archive value, or no value when the point has none.
  if (IsFrozen) return point.HasArchive ? TSampleRecord{point.ArchiveValue, point.ArchiveFlags}
                                        : TSampleRecord{0.0f, kNoValueFlags};
  if (time > now) return TSampleRecord{0.0f, kNoValueFlags};
  const auto history = History.find(key);
  // Recorded history is used only from its first sample on. upper_bound finds the first sample
  // later than `time`, and since time ≥ front().Time it is never begin(), so the decrement is
  // valid. For example, samples at 100, 101 and 105 with time 103 give the sample at 101.
  if (history != History.end() && !history->second.empty() && time >= history->second.front().Time) {
    const auto& samples = history->second;
    // The last recorded sample at or before `time`.
    auto it = std::upper_bound(samples.begin(), samples.end(), time,
                               [](uint64_t t, const THistorySample& s) { return t < s.Time; });
    --it;
    return TSampleRecord{it->Value, it->Flags};
  }
  // Times before the history fall back to the fixed archive value. Failing that, a bounded point
  // gives its synthesized wave, and any other point gives its current value.
  if (point.HasArchive) return TSampleRecord{point.ArchiveValue, point.ArchiveFlags};
  if (point.HasBounds) return TSampleRecord{static_cast<float>(SynthesizedValue(key, point.Min, point.Max, time)), 0};
  return TSampleRecord{point.Value, 0};
}

// Sample k is taken at start + k*step, computed in 64 bits so that a large step does not wrap. For
// example, start 1000, step 60 and count 3 give 1000, 1060 and 1120. An unknown address leaves
// every sample with no value. `now` is read once, so all samples are judged against the same
// moment.
void TSimulator::Archive(const SignalAddress& a, uint32_t start, uint32_t count, uint32_t step,
                         std::vector<TSampleRecord>& out) const {
  std::lock_guard<std::mutex> lock(Mutex);
  out.assign(count, TSampleRecord{0.0f, kNoValueFlags});
  const auto it = Db.Ti.find(AddrKey(a));
  if (it == Db.Ti.end()) return;
  const uint32_t now = Clock.Now();
  for (uint32_t k = 0; k < count; ++k)
    out[k] = SampleLocked(it->first, it->second, static_cast<uint64_t>(start) + static_cast<uint64_t>(k) * step, now);
}

// At most one sample per second: a second write in the same second replaces the last one.
// SampleLocked's binary search needs ascending times, which appending at the current clock keeps
// as long as the clock does not step back. Beyond kMaxHistory, the oldest samples are dropped.
void TSimulator::RecordLocked(TAddrKey key, const TMeasurePoint& point) {
  auto& samples = History[key];
  const uint32_t now = Clock.Now();
  if (!samples.empty() && samples.back().Time == now) {
    samples.back() = THistorySample{now, point.Value, point.Flags};
  } else {
    samples.push_back(THistorySample{now, point.Value, point.Flags});
  }
  while (samples.size() > kMaxHistory) samples.pop_front();
}

// --- Dynamics ----------------------------------------------------------------------

void TSimulator::MoveValuesLocked(uint32_t now) {
  // Bounded TI follow the wave, except points held by SetAnalog or flagged manual. Each moved
  // value is recorded for the archive.
  for (auto& [key, point] : Db.Ti) {
    if (!point.HasBounds || HeldTi.count(key) || (point.Flags & kFlagManual)) continue;
    point.Value = static_cast<float>(SynthesizedValue(key, point.Min, point.Max, now));
    point.Changed = now;
    RecordLocked(key, point);
  }
  for (auto& [key, point] : Db.Tii) {
    // Counters grow at a rate fixed by their key. Manual or non-finite counters are skipped.
    if ((point.Flags & kFlagManual) || !std::isfinite(point.Value)) continue;
    // A steady consumption between 0.01 and 0.06 units a second, per counter.
    point.Value += static_cast<float>(0.01 + 0.05 * Unit(Mix(key)));
    point.Changed = now;
  }
  // With chance kTsChangeChance per move, one TS is picked at random. Only a two-state (0/1) point
  // that is neither held nor manual flips; otherwise this step changes no TS.
  if (Db.Ts.empty() || std::uniform_real_distribution<double>(0, 1)(Random) >= kTsChangeChance) return;
  auto it = Db.Ts.begin();
  std::advance(it, std::uniform_int_distribution<std::size_t>(0, Db.Ts.size() - 1)(Random));
  TTsPoint& ts = it->second;
  if ((ts.State != 0 && ts.State != 1) || HeldTs.count(it->first) || (ts.Flags & kFlagManual)) return;
  ts.State = static_cast<int16_t>(1 - ts.State);
  ts.Changed = now;
  LogTsChangeLocked(it->first, ts);
}

// Due commands queued by Control are applied on every call, not only on move steps, so a switch
// lands within about 200 ms of its due time. A pending key with no TS is dropped.
void TSimulator::DynamicsStep(bool moveValues) {
  std::lock_guard<std::mutex> lock(Mutex);
  const uint32_t now = Clock.Now();
  const auto steady = std::chrono::steady_clock::now();
  for (auto it = Pending.begin(); it != Pending.end();) {
    if (it->Due > steady) {
      ++it;
      continue;
    }
    const auto ts = Db.Ts.find(it->Key);
    if (ts != Db.Ts.end()) {
      ts->second.State = it->State;
      ts->second.Changed = now;
      LogTsChangeLocked(it->Key, ts->second);
    }
    it = Pending.erase(it);
  }
  if (moveValues) MoveValuesLocked(now);
}

// The loop wakes every 200 ms, or at once on stop. nextMove advances by whole seconds from its
// previous value, so a late loop catches up with one move per wake. StopMutex is released during
// the step, so StopDynamics never waits on Mutex.
void TSimulator::DynamicsLoop() {
  auto nextMove = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(StopMutex);
  while (!Stopping) {
    StopWake.wait_for(lock, std::chrono::milliseconds(200), [this] { return Stopping; });
    if (Stopping) break;
    lock.unlock();
    const bool move = std::chrono::steady_clock::now() >= nextMove;
    if (move) nextMove += std::chrono::seconds(1);
    DynamicsStep(move);
    lock.lock();
  }
}

// No thread runs in frozen mode, nor is a second one started. One move happens before the thread
// starts, so values are live from the first request.
void TSimulator::StartDynamics() {
  if (IsFrozen || Dynamics.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    MoveValuesLocked(Clock.Now());
  }
  Dynamics = std::thread([this] { DynamicsLoop(); });
}

void TSimulator::StopDynamics() {
  {
    // Setting Stopping under StopMutex keeps the wait predicate from missing it between its check
    // and its sleep.
    std::lock_guard<std::mutex> lock(StopMutex);
    Stopping = true;
  }
  StopWake.notify_all();
  if (Dynamics.joinable()) Dynamics.join();
}

}  // namespace zarn::tmsim
