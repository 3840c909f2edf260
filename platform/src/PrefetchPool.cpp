// The prefetch pool: its sizing (the environment, the processors, the
// first entries' latency), its workers, and the window they fill.
#include "PrefetchPool.h"

#include <platform/testing/Prefetch.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Chunks of the window per worker: enough that a worker finding the next
// chunk claimed by the caller still has work.
constexpr size_t kChunksPerWorker = 4;
constexpr int kMaxCoreWorkers = 8;

// Workers waiting on I/O are not bound by the cores: a pool whose calls
// take longer than kLatencyBoundNs gets one worker per kNsPerWorker of a
// call's time (enough to keep up with a caller that hands out an
// entry every few microseconds), at least the cores' count and at most
// kMaxWorkers, whose window is 5.25 MiB on x86-64. Such a folder gets
// workers from kLatencyMinimumEntries entries on.
constexpr int kMaxWorkers = 64;
constexpr int kProbes = 3;  // entries timed on the calling thread
constexpr int64_t kLatencyBoundNs = 50'000;
constexpr int64_t kNsPerWorker = 5'000;
constexpr size_t kLatencyMinimumEntries = 3 * kChunkEntries;
constexpr size_t kDefaultMinimumEntries = kLatencyMinimumEntries;

// A worker costs tens of microseconds to start and join: with fast calls a
// pool has no more workers than the entries left keep busy for
// kWorkPerWorkerNs each, at their first entries' time.
constexpr int64_t kWorkPerWorkerNs = 100'000;

// PLATFORM_PREFETCH_THREADS (0 or 1: none, at most kMaxWorkers), or -1
// when it is not set to a count.
int environmentWorkers() {
  static const int workers = [] {
    if (const char* env = std::getenv("PLATFORM_PREFETCH_THREADS"); env != nullptr && *env) {
      char* end = nullptr;
      long n = std::strtol(env, &end, 10);
      if (*end == '\0' && n >= 0) return n <= 1 ? 0 : int(std::min(n, long(kMaxWorkers)));
    }
    return -1;
  }();
  return workers;
}

// The processors this process may run on, at most kMaxCoreWorkers; none on one.
int coreWorkers() {
  static const int workers = [] {
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cpus <= 1 ? 0 : std::min(cpus, kMaxCoreWorkers);
  }();
  return workers;
}

std::atomic<int> gWorkers{-1};  // -1: the default
std::atomic<size_t> gMinimumEntries{kDefaultMinimumEntries};

// The count that PlatformPrefetchConfigure or the environment fixed, or -1:
// each pool is sized by its folder's latency.
int fixedWorkers() {
  int n = gWorkers.load(std::memory_order_relaxed);
  return n >= 0 ? n : environmentWorkers();
}

int workersInEffect() {
  int n = fixedWorkers();
  return n >= 0 ? n : coreWorkers();
}

// The workers for entriesLeft entries in chunksLeft chunks whose calls take
// latencyNs each: never more than one per chunk beside the caller's.
int workersFor(int64_t latencyNs, size_t entriesLeft, size_t chunksLeft) {
  int fixed = fixedWorkers();
  if (fixed >= 0) return fixed;
  int64_t n;
  if (latencyNs < kLatencyBoundNs)
    n = std::min<int64_t>(coreWorkers(), latencyNs * int64_t(entriesLeft) / kWorkPerWorkerNs);
  else
    n = std::clamp<int64_t>(latencyNs / kNsPerWorker, coreWorkers(), kMaxWorkers);
  return int(std::min<int64_t>(n, int64_t(chunksLeft) - 1));
}

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

size_t chunksOf(size_t entries) { return (entries + kChunkEntries - 1) / kChunkEntries; }

}  // namespace

// The workers of one pool and what they share with its caller.
struct PrefetchWorkers {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable work;  // workers: a chunk may be claimed, or stop
  std::condition_variable ready; // the caller: a chunk was published
  Level level = kStat;
  size_t firstEntry = 0;   // the first entry to prepare
  size_t chunkCount = 0;
  size_t nextClaim = 0;    // under mutex
  bool stop = false;       // under mutex
  // A worker ran out of descriptors: every worker gives up claiming, so
  // that the caller, which prepares the rest, has the descriptors they held.
  std::atomic<bool> outOfDescriptors{false};
  std::atomic<size_t> released{0};  // chunks below this one are handed out
  std::atomic<int> workersWaiting{0};
  std::atomic<bool> callerWaiting{false};
};

PrefetchPool::PrefetchPool(ListedFolder& folder) : folder_(folder) { makeWindow(1); }

PrefetchPool::~PrefetchPool() { stop(); }

void PrefetchPool::makeWindow(size_t chunks) {
  window_.reset(new PreparedEntry[chunks * kChunkEntries]);
  chunkReady_.reset(new std::atomic<uint32_t>[chunks]());
  chunkLevel_.reset(new Level[chunks]());
  windowChunks_ = chunks;
}

void PrefetchPool::publish(size_t c, Level level) {
  chunkLevel_[c % windowChunks_] = level;
  chunkReady_[c % windowChunks_].store(uint32_t(c + 1));
}

// Prepares chunk c (from `from` on) and publishes it.
void PrefetchPool::prepareChunk(size_t c, size_t from, Level level, bool onWorker) {
  const size_t begin = std::max(from, c * kChunkEntries);
  const size_t end = std::min(entryCount_, (c + 1) * kChunkEntries);
  folder_.prepare(begin, end, level, onWorker, &entry(begin));
  publish(c, level);
}

void PrefetchPool::runWorker(PrefetchWorkers& w) {
  for (;;) {
    size_t c;
    {
      std::unique_lock lock(w.mutex);
      ++w.workersWaiting;
      w.work.wait(lock, [&] {
        return w.stop || w.outOfDescriptors.load() || w.nextClaim >= w.chunkCount ||
               w.nextClaim < w.released.load() + windowChunks_;
      });
      --w.workersWaiting;
      if (w.stop || w.outOfDescriptors.load() || w.nextClaim >= w.chunkCount) return;
      c = w.nextClaim++;
    }
    bool outOfDescriptors = false;
    try {
      prepareChunk(c, w.firstEntry, w.level, true);
    } catch (const OutOfDescriptors&) {
      outOfDescriptors = true;
      publish(c, kNothing);
    } catch (...) {
      // Published as not prepared: the caller prepares it and sees the error.
      publish(c, kNothing);
    }
    if (outOfDescriptors) {
      // The chunk goes back to the caller, and so does the rest.
      {
        std::lock_guard lock(w.mutex);
        w.outOfDescriptors.store(true);
        w.ready.notify_one();
      }
      w.work.notify_all();
      return;
    }
    if (w.callerWaiting.load()) {
      std::lock_guard lock(w.mutex);
      w.ready.notify_one();
    }
  }
}

void PrefetchPool::stop() {
  if (!workers_) return;
  PrefetchWorkers& w = *workers_;
  {
    std::lock_guard lock(w.mutex);
    w.stop = true;
  }
  w.work.notify_all();
  for (std::thread& t : w.threads) t.join();
  workers_.reset();
  for (size_t i = 0; i < windowChunks_; ++i) chunkReady_[i].store(0);
}

int PrefetchPool::workers() const { return workers_ ? int(workers_->threads.size()) : 0; }

// Starts the workers from the cursor; entries [cursor, from) are already
// prepared to the level, and move into the pool's window.
void PrefetchPool::start(int workers, size_t cursor, size_t entryCount, Level level, size_t from) {
  std::unique_ptr<PreparedEntry[]> before = std::move(window_);
  const size_t beforeSize = windowChunks_ * kChunkEntries;
  const size_t chunkCount = chunksOf(entryCount);
  makeWindow(std::min(size_t(workers) * kChunksPerWorker, chunkCount - cursor / kChunkEntries));
  for (size_t i = cursor; i < from; ++i) entry(i) = before[i % beforeSize];
  entryCount_ = entryCount;
  auto pool = std::make_unique<PrefetchWorkers>();
  pool->level = level;
  pool->firstEntry = from;
  pool->chunkCount = chunkCount;
  pool->nextClaim = cursor / kChunkEntries;
  pool->released = cursor / kChunkEntries;
  workers_ = std::move(pool);
  PrefetchWorkers& w = *workers_;
  try {
    w.threads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i) w.threads.emplace_back([this, &w] { runWorker(w); });
  } catch (const std::system_error&) {
    // Fewer threads than asked is still correct; none leaves the caller.
    if (w.threads.empty()) {
      workers_.reset();
      noWorkers_ = true;
    }
  }
}

// Prepares entries of the cursor's chunk from the cursor on, on the calling
// thread, until kProbes of them are timed; returns the shortest time, with
// *end the first entry not prepared. The shortest, so that a fast call that
// the scheduler interrupted is not taken for one that waits on I/O.
int64_t PrefetchPool::timeFirstEntries(size_t cursor, size_t entryCount, Level level, size_t* end) {
  const size_t chunkEnd = std::min(entryCount, (cursor / kChunkEntries + 1) * kChunkEntries);
  int64_t times[kProbes];
  int timed = 0;
  size_t i = cursor;
  for (; i < chunkEnd && timed < kProbes; ++i) {
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const size_t prepared = folder_.prepare(i, i + 1, level, false, &entry(i));
    clock_gettime(CLOCK_MONOTONIC, &after);
    if (prepared != 0) times[timed++] = nanoseconds(after) - nanoseconds(before);
  }
  *end = i;
  return timed == 0 ? 0 : *std::min_element(times, times + timed);
}

// Starts workers when the entries left are many, or fewer but slow to
// prepare, timing the first ones for that; returns the first entry from
// the cursor on that is not prepared yet.
size_t PrefetchPool::startIfWorthIt(size_t cursor, size_t entryCount, Level level) {
  const size_t left = entryCount - cursor;
  const size_t minimum = gMinimumEntries.load(std::memory_order_relaxed);
  if (left < std::min(minimum, kLatencyMinimumEntries)) return cursor;
  size_t from = cursor;
  if (latencyNs_ < 0) latencyNs_ = timeFirstEntries(cursor, entryCount, level, &from);
  const bool waits = latencyNs_ >= kLatencyBoundNs;
  if (left < minimum && !(waits && left >= kLatencyMinimumEntries)) return from;
  const size_t chunksLeft = chunksOf(entryCount) - cursor / kChunkEntries;
  int workers = workersFor(latencyNs_, entryCount - from, chunksLeft);
  if (workers >= 2) start(workers, cursor, entryCount, level, from);
  return from;
}

// With workers running: makes chunk c published, preparing it here when no
// worker has claimed it.
void PrefetchPool::await(size_t c) {
  PrefetchWorkers& w = *workers_;
  if (w.released.load() != c) {
    w.released.store(c);
    if (w.workersWaiting.load() > 0) {
      std::lock_guard lock(w.mutex);
      w.work.notify_all();
    }
  }
  if (chunkReady(c)) return;
  std::unique_lock lock(w.mutex);
  if (w.nextClaim <= c) {
    w.nextClaim = c + 1;
    lock.unlock();
    prepareChunk(c, w.firstEntry, w.level, false);
    return;
  }
  w.callerWaiting.store(true);
  w.ready.wait(lock, [&] { return chunkReady(c); });
  w.callerWaiting.store(false);
}

// Whether an entry of [begin, end) failed for want of a descriptor.
bool PrefetchPool::outOfDescriptors(size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (folder_.read.entries[i].flags & kSidecar) continue;  // its slot is not written
    const PreparedEntry& p = entry(i);
    if (p.state == EntryState::kFailed && p.error == tmfoErr) return true;
  }
  return false;
}

void PrefetchPool::prepare(size_t cursor, size_t entryCount, Level level, bool needsCalls) {
  if (holds(cursor, level)) return;
  const size_t chunk = cursor / kChunkEntries;
  const size_t end = std::min(entryCount, (chunk + 1) * kChunkEntries);
  if (workers_ && workers_->level < level) stop();
  size_t from = cursor;
  if (!workers_ && !noWorkers_ && needsCalls) from = startIfWorthIt(cursor, entryCount, level);
  if (workers_) {
    await(chunk);
    const bool prepared = chunkLevel_[chunk % windowChunks_] >= level;
    if (workers_->outOfDescriptors.load() || (prepared && outOfDescriptors(cursor, end))) {
      // Descriptors ran short: the caller goes on alone, with those the
      // workers held, and prepares again an entry that found none while
      // they ran, so that it fails only where a caller alone would.
      stop();
      noWorkers_ = true;
    } else if (prepared) {
      return;
    }
    // Not prepared by a worker: here, where a failure is reported.
    from = cursor;
  }
  folder_.prepare(from, end, level, false, &entry(from));
  publish(chunk, level);
}

}  // namespace platform

extern "C" {

void PlatformPrefetchConfigure(int threads, size_t minimumEntries) {
  using namespace platform;
  gWorkers.store(threads < 0 ? -1 : threads <= 1 ? 0 : threads, std::memory_order_relaxed);
  gMinimumEntries.store(minimumEntries == 0 ? kDefaultMinimumEntries : minimumEntries,
                        std::memory_order_relaxed);
}

int PlatformPrefetchThreads(void) { return platform::workersInEffect(); }

}  // extern "C"
