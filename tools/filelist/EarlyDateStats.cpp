#include "EarlyDateStats.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace filelist {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// The stats timed before the workers are decided on, once per listing.
constexpr int kTimedStats = 3;
// A stat answered from memory takes a few µs; one that waits on a server
// takes a round trip.
constexpr microseconds kSlowStat{50};
// One worker per this much of the fastest timed stat, within the bounds:
// the loop spends a few µs on each entry, a round trip is hidden when that
// many stats are under way.
constexpr microseconds kStatPerWorker{10};
constexpr size_t kFewestWorkers = 2;
constexpr size_t kMostWorkers = 32;
// The window ahead of the loop, per worker: about 2 KiB each.
constexpr size_t kSlotsPerWorker = 8;
// Fewer entries left than this are not worth starting threads for.
constexpr size_t kFewestLeft = 64;

}  // namespace

EarlyDateStats::EarlyDateStats(const FolderReader& reader, NameAt nameAt, size_t count,
                               LearnNames learnNames)
    : reader_(reader),
      nameAt_(std::move(nameAt)),
      count_(count),
      learnNames_(std::move(learnNames)) {}

EarlyDateStats::~EarlyDateStats() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void EarlyDateStats::mark(const std::string& name, uint32_t wanted, EntryAnswers* e) {
  size_t position = position_++;
  bool needed = FolderReader::needsStat(wanted, *e);
  struct statx sx;
  int error = 0;
  if (!workers_.empty()) {
    error = take(position, name, needed, &sx);
  } else if (needed) {
    error = statHere(position, name, &sx);
  }
  FolderReader::markFrom(needed && error == 0 ? &sx : nullptr, wanted, e);
}

int EarlyDateStats::statHere(size_t position, const std::string& name, struct statx* sx) {
  if (timed_ >= kTimedStats) return reader_.statEntry(name, sx);
  auto start = std::chrono::steady_clock::now();
  int error = reader_.statEntry(name, sx);
  fastest_ = std::min(fastest_, nanoseconds(std::chrono::steady_clock::now() - start));
  if (++timed_ == kTimedStats && fastest_ >= kSlowStat && count_ - position - 1 >= kFewestLeft &&
      (!learnNames_ || learnNames_(position + 1))) {
    startWorkers(position + 1, fastest_);
  }
  return error;
}

void EarlyDateStats::startWorkers(size_t from, nanoseconds latency) {
  size_t left = count_ - from;
  size_t n = std::clamp(size_t(latency / kStatPerWorker), kFewestWorkers, kMostWorkers);
  n = std::min(n, left / kSlotsPerWorker);
  // Memory or threads that cannot be had: the workers that started share
  // the work, and with none every stat is made here.
  try {
    slots_.resize(std::min(left, n * kSlotsPerWorker));
    workers_.reserve(n);
    next_ = released_ = from;
    for (size_t k = 0; k < n; ++k) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

int EarlyDateStats::take(size_t position, const std::string& name, bool needed,
                         struct statx* sx) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The slots before this one are free for the positions a window ahead;
  // this one is kept until its stat is read.
  released_ = position;
  room_.notify_one();
  if (position >= next_) {
    // No worker took it: they go on after it.
    next_ = released_ = position + 1;
    lock.unlock();
    return needed ? reader_.statEntry(name, sx) : 0;
  }
  if (!needed) return 0;
  Slot& s = slots_[position % slots_.size()];
  ready_.wait(lock, [&] { return s.position != position || s.done; });
  // The slot holds this entry's stat only if it was made of this name.
  if (s.position == position && s.done && s.name != nullptr && *s.name == name) {
    *sx = s.sx;
    return s.error;
  }
  lock.unlock();
  return reader_.statEntry(name, sx);
}

void EarlyDateStats::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    room_.wait(lock, [this] {
      return stop_ || next_ >= count_ ||
             (next_ < released_ + slots_.size() && !slots_[next_ % slots_.size()].busy);
    });
    if (stop_ || next_ >= count_) return;
    size_t position = next_++;
    Slot& s = slots_[position % slots_.size()];
    s.position = position;
    s.name = nullptr;
    s.busy = true;
    s.done = false;
    lock.unlock();
    const std::string& name = nameAt_(position);
    struct statx sx;
    int error = reader_.statEntry(name, &sx);
    lock.lock();
    s.name = &name;
    s.sx = sx;
    s.error = error;
    s.busy = false;
    s.done = true;
    ready_.notify_one();
    room_.notify_one();
  }
}

}  // namespace filelist
