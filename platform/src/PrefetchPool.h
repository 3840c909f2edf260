// The entries of one iteration, prepared ahead of its caller: a window of
// chunks of prepared entries and, for a large folder or one whose calls
// wait on I/O, worker threads that fill it. The pool prepares entries only
// through ListedFolder::prepare.
//
// The caller makes an entry prepared before it hands it out (holds, then
// prepare). Without workers the caller prepares the entry's chunk itself.
// Workers start on the first call that needs the file system when enough
// entries are left (the first few are prepared on the calling thread and
// timed, and the pool is sized by that time, the processors and
// <platform/testing/Prefetch.h>'s settings). A worker claims a whole chunk
// under the pool's mutex only while it is less than a window ahead of the
// chunk the caller is handing out, so it never writes a slot the caller
// still reads, and publishes the chunk with one release store; the caller
// reads a published chunk without a lock and prepares a chunk itself when
// no worker has claimed it yet.
#pragma once

#include "EntryPreparation.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

constexpr size_t kChunkEntries = 64;  // entries prepared together

struct PrefetchWorkers;

class PrefetchPool {
 public:
  // A window of one chunk and no workers.
  explicit PrefetchPool(ListedFolder& folder);
  ~PrefetchPool();
  PrefetchPool(const PrefetchPool&) = delete;
  PrefetchPool& operator=(const PrefetchPool&) = delete;

  // Whether entry i is prepared to at least the level.
  bool holds(size_t i, Level level) const {
    const size_t chunk = i / kChunkEntries;
    const size_t slot = chunk % windowChunks_;
    return chunkReady_[slot].load() == chunk + 1 && chunkLevel_[slot] >= level;
  }

  // Makes entry `cursor`, the next one handed out, prepared to at least the
  // level, of the folder's first entryCount entries: a worker's chunk is
  // awaited, else the caller prepares the entry's chunk from it on.
  // needsCalls: preparing it needs the file system (workers may then
  // start). Workers preparing to a lower level are stopped first.
  void prepare(size_t cursor, size_t entryCount, Level level, bool needsCalls);

  // The prepared entry i, while it is in the window.
  PreparedEntry& entry(size_t i) { return window_[i % (windowChunks_ * kChunkEntries)]; }

  // Joins the workers; the window's chunks are then the caller's again.
  void stop();

  // The workers running (0: none).
  int workers() const;

 private:
  void makeWindow(size_t chunks);
  bool chunkReady(size_t chunk) const { return chunkReady_[chunk % windowChunks_].load() == chunk + 1; }
  void prepareChunk(size_t c, size_t from, Level level, bool onWorker);
  void publish(size_t c, Level level);
  void start(int workers, size_t cursor, size_t entryCount, Level level, size_t from);
  int64_t timeFirstEntries(size_t cursor, size_t entryCount, Level level, size_t* end);
  size_t startIfWorthIt(size_t cursor, size_t entryCount, Level level);
  void await(size_t c);
  bool outOfDescriptors(size_t begin, size_t end);
  void runWorker(PrefetchWorkers& workers);

  // Read by the workers: unchanged while they run. Prepared entry i is at
  // window_[i % (windowChunks_ * kChunkEntries)]; chunk c is there at level
  // chunkLevel_[c % windowChunks_] when chunkReady_[c % windowChunks_] ==
  // c + 1.
  ListedFolder& folder_;
  size_t windowChunks_ = 0;
  size_t entryCount_ = 0;  // while workers run
  std::unique_ptr<PreparedEntry[]> window_;
  std::unique_ptr<std::atomic<uint32_t>[]> chunkReady_;
  std::unique_ptr<Level[]> chunkLevel_;

  // The caller's.
  std::unique_ptr<PrefetchWorkers> workers_;
  bool noWorkers_ = false;  // threads could not be started, or descriptors ran short
  int64_t latencyNs_ = -1;  // the shortest time of the first entries prepared; -1: not timed
};

}  // namespace platform
