// The program's own lstats of a listing's entries, made ahead on threads a
// chunk of positions at a time.
#include "EntryStatsAhead.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace filelist {

namespace {

constexpr size_t kChunk = 64;          // positions claimed at a time
constexpr size_t kFewestEntries = 2048;  // below, threads cost more than they save
constexpr size_t kMostThreads = 4;
// The listing's own threads: the one that asks the class, the formatter.
constexpr size_t kListingThreads = 2;

}  // namespace

size_t EntryStatsAhead::threadsFor(size_t count) {
  if (count < kFewestEntries) return 0;
  cpu_set_t set;
  size_t cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? size_t(CPU_COUNT(&set)) : 1;
  return cpus <= kListingThreads ? 0 : std::min(kMostThreads, cpus - kListingThreads);
}

EntryStatsAhead::EntryStatsAhead(const FolderReader& reader, NameAt nameAt, size_t count,
                                 size_t threads)
    : reader_(reader), nameAt_(std::move(nameAt)), count_(count) {
  if (threads == 0) threads = threadsFor(count);
  if (threads == 0) return;
  stats_.resize(count);
  const size_t chunks = (count + kChunk - 1) / kChunk;
  chunks_.reset(new std::atomic<uint8_t>[chunks]());
  try {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back(&EntryStatsAhead::work, this);
  } catch (const std::system_error&) {
    // Fewer threads still stat ahead; with none, take is not called.
  }
}

EntryStatsAhead::~EntryStatsAhead() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& t : threads_) t.join();
}

void EntryStatsAhead::statChunk(size_t chunk) {
  for (size_t p = chunk * kChunk; p < std::min(count_, (chunk + 1) * kChunk); ++p) {
    EntryAnswers e;
    reader_.readStat(nameAt_(p), &e);
    stats_[p] = Stat{e.hasStat, e.mode, e.targetMode, e.uid, e.gid, e.links};
  }
  chunks_[chunk].store(kDone, std::memory_order_release);
  chunks_[chunk].notify_all();
}

void EntryStatsAhead::work() {
  const size_t chunks = (count_ + kChunk - 1) / kChunk;
  while (!stop_.load(std::memory_order_relaxed)) {
    const size_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= chunks) return;
    uint8_t free = kFree;
    if (chunks_[chunk].compare_exchange_strong(free, kClaimed, std::memory_order_acquire))
      statChunk(chunk);
  }
}

void EntryStatsAhead::take(size_t position, EntryAnswers* e) {
  std::atomic<uint8_t>& state = chunks_[position / kChunk];
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == kFree && state.compare_exchange_strong(seen, kClaimed, std::memory_order_acquire)) {
    statChunk(position / kChunk);
  } else {
    while ((seen = state.load(std::memory_order_acquire)) != kDone) state.wait(seen);
  }
  const Stat& s = stats_[position];
  e->hasStat = s.hasStat;
  if (!s.hasStat) return;
  e->mode = s.mode;
  e->links = s.links;
  e->uid = s.uid;
  e->gid = s.gid;
  e->targetMode = s.targetMode;
}

}  // namespace filelist
