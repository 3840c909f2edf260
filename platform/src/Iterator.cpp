// Flat catalog iteration. From its first call the iterator reads the
// folder's names (NameReading.h), or takes those that a counting iteration
// of the unchanged folder kept for it (KeptNames.h): a count hands out the
// entries of the names parsed so far while the rest are still being read,
// any other call reads them all first. It then prepares entries ahead of
// its caller in chunks (statx, and Mac metadata when the caller asks for
// fields it holds) and hands them out one or more per call, in the order
// read, leaving out the sidecars.
//
// A large folder's entries, and those of a folder whose calls wait on I/O,
// are prepared on worker threads that the iterator starts on the first
// call that needs a stat (a count needs one where d_type is unknown) and
// joins when it is done or closed. The first few entries are prepared on
// the calling thread and timed: calls that take far longer than a stat
// from memory get more workers than there are cores. Workers claim whole
// chunks, at most a window of them ahead of the caller, and publish each
// with one release store; the caller hands out from a published chunk
// without a lock, takes the lock once per chunk, and prepares a chunk
// itself when no worker has claimed it yet.
#include "ExportedApi.h"

#include "CatalogInfo.h"
#include "FolderMap.h"
#include "KeptNames.h"
#include "MacMetadataReader.h"
#include "NameCoding.h"
#include "NameReading.h"
#include "NameTable.h"
#include "References.h"
#include "Status.h"
#include "SystemCallTable.h"
#include "Volumes.h"

#include <platform/testing/Prefetch.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ctime>
#include <sched.h>
#include <sys/sysmacros.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace platform;

constexpr uint32_t kIteratorMagic = 0x464C4954;  // 'FLIT'
constexpr size_t kChunk = 64;  // entries prepared together

// The catalog fields that d_type and d_ino answer without a stat.
constexpr FSCatalogInfoBitmap kNoStatInfo =
    kFSCatInfoTextEncoding | kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID |
    kFSCatInfoVolume;

// How much of an entry is known, in increasing order.
enum Level : uint8_t { kNothing, kTyped, kStat, kMetadata };

Level levelFor(const FSCatalogInfo* infos, FSCatalogInfoBitmap which) {
  if (infos == nullptr || (which & ~kNoStatInfo) == 0) return kTyped;
  return (which & kMetadataInfo) ? kMetadata : kStat;
}

using Entry = FolderEntry;

enum class State : uint8_t { kReady, kVanished, kFailed };

// One entry as prepared, in the window.
struct Prepared {
  Facts facts;
  State state;
  OSErr error;
};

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
constexpr size_t kLatencyMinimumEntries = 3 * kChunk;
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

// The workers of one iterator and what they share with its caller.
struct Pool {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable work;  // workers: a chunk may be claimed, or stop
  std::condition_variable ready; // the caller: a chunk was published
  Level level = kStat;
  size_t start = 0;        // the first entry to prepare
  size_t chunkCount = 0;
  size_t nextClaim = 0;    // under mutex
  bool stop = false;       // under mutex
  std::atomic<size_t> released{0};  // chunks below this one are handed out
  std::atomic<int> workersWaiting{0};
  std::atomic<bool> callerWaiting{false};
};

}  // namespace

constexpr size_t kCacheLine = 64;

// One iteration. The fields that the workers read come first, and the
// caller's start on a cache line of their own: the caller writes some of
// them at every call (its lock, the cursor), which would otherwise take a
// line from every worker and back again for each entry.
struct OpaqueFSIterator {
  // Read by the workers: set before a pool starts, unchanged while it runs.
  uint32_t magic = kIteratorMagic;
  int fd = -1;
  uint64_t folderDev = 0;
  std::string path;                      // the folder's, for calls that need one
  std::vector<std::string> mountPoints;  // entries that are mount points
  std::atomic<bool> useFstatat{false};   // the kernel lacks statx
  FolderNamesRead read;                  // every name, in the order read
  // The window: prepared entry i is at window[i % (windowChunks * kChunk)];
  // chunk c is there at level chunkLevel[c % windowChunks] when
  // chunkReady[c % windowChunks] == c + 1.
  size_t windowChunks = 0;
  std::unique_ptr<Prepared[]> window;
  std::unique_ptr<std::atomic<uint32_t>[]> chunkReady;
  std::unique_ptr<Level[]> chunkLevel;

  // The caller's.
  alignas(kCacheLine) std::mutex mutex;  // one caller at a time
  uint32_t folder = 0;
  uint32_t childParentID = 0;  // parentDirID of the entries
  FSVolumeRefNum vRefNum = 0;
  bool namesRead = false;                // every name of the folder is in entries
  bool namesComplete = false;            // ... and were read without an error
  bool statted = false;                  // a call asked for more than d_type gives
  bool mayKeepNames = false;             // the folder was quiet when it opened
  FolderState state;                     // what the names are read from
  bool done = false;                     // nothing more to hand out
  OSErr pending = noErr;                 // reading the names failed: reported once, at the end
  OSErr entryFailure = noErr;            // the first entry left out: reported once, at the end
  std::optional<FolderNameReader> reading;  // the names, while a count hands out the first ones
  size_t cursor = 0;                     // the next entry to hand out
  std::unique_ptr<Pool> pool;
  bool noPool = false;  // threads could not be started
  int64_t latencyNs = -1;  // the shortest time of the first entries prepared; -1: not timed

  Prepared& prepared(size_t i) { return window[i % (windowChunks * kChunk)]; }
  const char* nameOf(const Entry& e) const { return read.nameOf(e); }
  ~OpaqueFSIterator();
};

namespace {

// Reads every name of the folder that is left to read; an error in
// mid-folder is reported once, after the entries read before it.
void readNames(OpaqueFSIterator& it) {
  if (!it.reading) it.reading.emplace(it.fd, it.folder, it.read);
  it.pending = it.reading->finish(it.cursor);
  it.reading.reset();
  it.namesRead = true;
  it.namesComplete = it.pending == noErr;
}

// Reads names until the entry at the cursor may be handed out. A count
// takes the settled entries of the buffers parsed so far, a chunk at a time
// (a chunk is prepared whole), while the read-ahead thread reads on; any
// other call, or a count that reaches an entry only every name settles,
// reads every name first.
void readNamesFor(OpaqueFSIterator& it, Level level) {
  if (level != kTyped) {
    readNames(it);
    return;
  }
  if (!it.reading) it.reading.emplace(it.fd, it.folder, it.read);
  FolderNameReader& reading = *it.reading;
  while (it.cursor >= reading.settled() / kChunk * kChunk) {
    if (reading.settled() < it.read.entries.size() || !reading.readMore()) {
      readNames(it);
      return;
    }
  }
}

void statEntry(OpaqueFSIterator& it, size_t i, Prepared& p) {
  const Entry& e = it.read.entries[i];
  Facts& facts = p.facts;
  facts.hasMetadata = false;
  const char* name = it.nameOf(e);
  int rc = -1;
  bool fallback = it.useFstatat.load(std::memory_order_relaxed);
  if (!fallback) {
    rc = sys::statx(it.fd, name, AT_SYMLINK_NOFOLLOW, kStatxMask, &facts.st);
    if (rc != 0 && errno == ENOSYS) {
      it.useFstatat.store(true, std::memory_order_relaxed);
      fallback = true;
    }
  }
  if (fallback) rc = statNoFollow(it.fd, name, 0, facts.st);
  if (rc != 0) {
    // Removed between reading its name and its stat: not an entry any more.
    p.state = errno == ENOENT ? State::kVanished : State::kFailed;
    p.error = statusFromErrno(errno);
    return;
  }
  bool known = false;
  facts.volumeRoot = isMountRoot(facts.st, &known);
  if (!known) facts.volumeRoot = S_ISDIR(facts.st.stx_mode) && devOf(facts.st) != it.folderDev;
  p.state = State::kReady;
}

// The facts that d_type gives, for calls that ask for nothing more; a stat
// only where d_type is unknown or the entry is a mount point.
void typeEntry(OpaqueFSIterator& it, size_t i, Prepared& p) {
  const Entry& e = it.read.entries[i];
  bool mountPoint = false;
  if (e.type == DT_DIR && !it.mountPoints.empty()) {
    std::string_view name(it.nameOf(e), e.nameLength);
    mountPoint = std::find(it.mountPoints.begin(), it.mountPoints.end(), name) != it.mountPoints.end();
  }
  if (e.type == DT_UNKNOWN || mountPoint) {
    statEntry(it, i, p);
    return;
  }
  Facts& facts = p.facts;
  std::memset(&facts.st, 0, sizeof facts.st);
  facts.st.stx_mask = STATX_TYPE | STATX_INO;
  facts.st.stx_mode = uint16_t(DTTOIF(e.type));
  facts.st.stx_ino = e.ino;
  facts.st.stx_nlink = 1;
  facts.st.stx_dev_major = major(it.folderDev);
  facts.st.stx_dev_minor = minor(it.folderDev);
  facts.volumeRoot = false;
  facts.hasMetadata = false;
  p.state = State::kReady;
}

// Thrown on a worker that ran out of descriptors: its chunk is left to the
// calling thread, which has a better chance of one and reports the failure
// where it still has none.
struct OutOfDescriptors {};

// Looks at an entry this many times, at most, for a stat and Mac metadata
// of one object.
constexpr int kMetadataLooks = 4;

// The entry's stat and Mac metadata. The metadata is read by name after
// the stat, so an object put in the stat'ed one's place meanwhile would
// lend it its own: metadata found counts only when the stat'ed object is
// still at the name after it, and the entry is looked at again otherwise.
// One replaced at every look is left out as gone. An entry with none found
// takes no other object's and costs no second stat (most have none).
void statWithMetadata(OpaqueFSIterator& it, size_t i, Prepared& p, bool onWorker) {
  const Entry& e = it.read.entries[i];
  for (int look = 1;; ++look) {
    statEntry(it, i, p);
    if (p.state != State::kReady) return;
    OSErr failure = noErr;
    p.facts.hasMetadata = readMacMetadata(it.fd, it.path.c_str(), it.nameOf(e),
                                          S_ISDIR(p.facts.st.stx_mode),
                                          (e.flags & kHasSidecar) != 0, &p.facts.metadata,
                                          &failure);
    if (failure != noErr) {
      if (onWorker && failure == tmfoErr) throw OutOfDescriptors{};
      p.state = State::kFailed;
      p.error = failure;
      return;
    }
    if (!p.facts.hasMetadata || stillAt(it.fd, it.nameOf(e), p.facts.st)) return;
    if (look == kMetadataLooks) {
      p.state = State::kVanished;
      return;
    }
  }
}

// Prepares entries [begin, end) to the level; any thread may run it for
// entries no other thread touches. An entry whose Mac metadata could not be
// read is failed, not handed out without it.
void prepareRange(OpaqueFSIterator& it, size_t begin, size_t end, Level level, bool onWorker) {
  for (size_t i = begin; i < end; ++i) {
    const Entry& e = it.read.entries[i];
    if (e.flags & kSidecar) continue;
    Prepared& p = it.prepared(i);
    if (level == kTyped)
      typeEntry(it, i, p);
    else if (level == kStat)
      statEntry(it, i, p);
    else
      statWithMetadata(it, i, p, onWorker);
  }
}

void makeWindow(OpaqueFSIterator& it, size_t chunks) {
  it.window.reset(new Prepared[chunks * kChunk]);
  it.chunkReady.reset(new std::atomic<uint32_t>[chunks]());
  it.chunkLevel.reset(new Level[chunks]());
  it.windowChunks = chunks;
}

bool chunkReady(const OpaqueFSIterator& it, size_t chunk) {
  return it.chunkReady[chunk % it.windowChunks].load() == chunk + 1;
}

// Prepares chunk c (from `from` on) and publishes it.
void prepareChunk(OpaqueFSIterator& it, size_t c, size_t from, Level level, bool onWorker) {
  size_t slot = c % it.windowChunks;
  size_t end = std::min(it.read.entries.size(), (c + 1) * kChunk);
  prepareRange(it, std::max(from, c * kChunk), end, level, onWorker);
  it.chunkLevel[slot] = level;
  it.chunkReady[slot].store(uint32_t(c + 1));
}

void workerLoop(OpaqueFSIterator& it, Pool& pool) {
  for (;;) {
    size_t c;
    {
      std::unique_lock lock(pool.mutex);
      ++pool.workersWaiting;
      pool.work.wait(lock, [&] {
        return pool.stop || pool.nextClaim >= pool.chunkCount ||
               pool.nextClaim < pool.released.load() + it.windowChunks;
      });
      --pool.workersWaiting;
      if (pool.stop || pool.nextClaim >= pool.chunkCount) return;
      c = pool.nextClaim++;
    }
    try {
      prepareChunk(it, c, pool.start, pool.level, true);
    } catch (...) {
      // Published as not prepared: the caller prepares it and sees the error.
      it.chunkLevel[c % it.windowChunks] = kNothing;
      it.chunkReady[c % it.windowChunks].store(uint32_t(c + 1));
    }
    if (pool.callerWaiting.load()) {
      std::lock_guard lock(pool.mutex);
      pool.ready.notify_one();
    }
  }
}

// Joins the workers; the window's chunks are then the caller's again.
void stopPool(OpaqueFSIterator& it) {
  if (!it.pool) return;
  Pool& pool = *it.pool;
  {
    std::lock_guard lock(pool.mutex);
    pool.stop = true;
  }
  pool.work.notify_all();
  for (std::thread& t : pool.threads) t.join();
  it.pool.reset();
  for (size_t i = 0; i < it.windowChunks; ++i) it.chunkReady[i].store(0);
}

// Starts the workers from the cursor; entries [cursor, from) are already
// prepared to the level, and move into the pool's window.
void startPool(OpaqueFSIterator& it, int workers, Level level, size_t from) {
  std::unique_ptr<Prepared[]> before = std::move(it.window);
  const size_t beforeSize = it.windowChunks * kChunk;
  const size_t chunkCount = (it.read.entries.size() + kChunk - 1) / kChunk;
  makeWindow(it, std::min(size_t(workers) * kChunksPerWorker, chunkCount - it.cursor / kChunk));
  for (size_t i = it.cursor; i < from; ++i) it.prepared(i) = before[i % beforeSize];
  auto pool = std::make_unique<Pool>();
  pool->level = level;
  pool->start = from;
  pool->chunkCount = chunkCount;
  pool->nextClaim = it.cursor / kChunk;
  pool->released = it.cursor / kChunk;
  it.pool = std::move(pool);
  Pool& p = *it.pool;
  try {
    p.threads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i) p.threads.emplace_back(workerLoop, std::ref(it), std::ref(p));
  } catch (const std::system_error&) {
    // Fewer threads than asked is still correct; none leaves the caller.
    if (p.threads.empty()) {
      it.pool.reset();
      it.noPool = true;
    }
  }
}

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Prepares entries of the cursor's chunk from the cursor on, on the calling
// thread, until kProbes of them are timed; returns the shortest time, with
// *end the first entry not prepared. The shortest, so that a fast call that
// the scheduler interrupted is not taken for one that waits on I/O.
int64_t timeFirstEntries(OpaqueFSIterator& it, Level level, size_t* end) {
  const size_t chunkEnd = std::min(it.read.entries.size(), (it.cursor / kChunk + 1) * kChunk);
  int64_t times[kProbes];
  int timed = 0;
  size_t i = it.cursor;
  for (; i < chunkEnd && timed < kProbes; ++i) {
    if (it.read.entries[i].flags & kSidecar) continue;
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    prepareRange(it, i, i + 1, level, false);
    clock_gettime(CLOCK_MONOTONIC, &after);
    times[timed++] = nanoseconds(after) - nanoseconds(before);
  }
  *end = i;
  return timed == 0 ? 0 : *std::min_element(times, times + timed);
}

// Whether preparing the entry at the cursor to the level needs a call to
// the file system: a stat, or a count's entry whose d_type is unknown.
bool needsCalls(const OpaqueFSIterator& it, Level level) {
  return level >= kStat || (level == kTyped && it.read.entries[it.cursor].type == DT_UNKNOWN);
}

// Starts workers when the entries left are many, or fewer but slow to
// prepare, timing the first ones for that; returns the first entry from
// the cursor on that is not prepared yet.
size_t startPoolIfWorthIt(OpaqueFSIterator& it, Level level) {
  const size_t left = it.read.entries.size() - it.cursor;
  const size_t minimum = gMinimumEntries.load(std::memory_order_relaxed);
  if (left < std::min(minimum, kLatencyMinimumEntries)) return it.cursor;
  size_t from = it.cursor;
  if (it.latencyNs < 0) it.latencyNs = timeFirstEntries(it, level, &from);
  const bool waits = it.latencyNs >= kLatencyBoundNs;
  if (left < minimum && !(waits && left >= kLatencyMinimumEntries)) return from;
  const size_t chunksLeft = (it.read.entries.size() + kChunk - 1) / kChunk - it.cursor / kChunk;
  int workers = workersFor(it.latencyNs, it.read.entries.size() - from, chunksLeft);
  if (workers >= 2) startPool(it, workers, level, from);
  return from;
}

// With workers running: makes chunk c published, preparing it here when no
// worker has claimed it.
void awaitChunk(OpaqueFSIterator& it, size_t c) {
  Pool& pool = *it.pool;
  if (pool.released.load() != c) {
    pool.released.store(c);
    if (pool.workersWaiting.load() > 0) {
      std::lock_guard lock(pool.mutex);
      pool.work.notify_all();
    }
  }
  if (chunkReady(it, c)) return;
  std::unique_lock lock(pool.mutex);
  if (pool.nextClaim <= c) {
    pool.nextClaim = c + 1;
    lock.unlock();
    prepareChunk(it, c, pool.start, pool.level, false);
    return;
  }
  pool.callerWaiting.store(true);
  pool.ready.wait(lock, [&] { return chunkReady(it, c); });
  pool.callerWaiting.store(false);
}

// Makes the entry at the cursor prepared to at least the level.
void ensurePrepared(OpaqueFSIterator& it, Level level) {
  size_t chunk = it.cursor / kChunk;
  size_t slot = chunk % it.windowChunks;
  if (chunkReady(it, chunk) && it.chunkLevel[slot] >= level) return;
  if (it.pool && it.pool->level < level) stopPool(it);
  size_t from = it.cursor;
  if (!it.pool && !it.noPool && needsCalls(it, level)) from = startPoolIfWorthIt(it, level);
  if (it.pool) {
    awaitChunk(it, chunk);
    slot = chunk % it.windowChunks;
    if (it.chunkLevel[slot] >= level) return;
    // A worker could not prepare it: here, where a failure is reported.
    from = it.cursor;
  }
  slot = chunk % it.windowChunks;
  size_t end = std::min(it.read.entries.size(), (chunk + 1) * kChunk);
  prepareRange(it, from, end, level, false);
  it.chunkLevel[slot] = level;
  it.chunkReady[slot].store(uint32_t(chunk + 1));
}

OSErr openFolder(const FSRef* container, OpaqueFSIterator& it) {
  Resolved r;
  if (OSErr e = resolveRef(container, true, r)) return e;
  if (!S_ISDIR(r.facts.st.stx_mode)) return errFSNotAFolder;
  int fd;
  if (r.index == NameTable::kRoot) {
    fd = sys::openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
  } else {
    std::string name = NameTable::instance().nameOf(r.index);
    fd = sys::openat(r.parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  }
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? OSErr(fnfErr) : statusFromErrno(errno);
  it.fd = fd;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct ::statx st;
  if (statNoFollow(fd, "", AT_EMPTY_PATH, st) != 0) return statusFromErrno(errno);
  if (devOf(st) != devOf(r.facts.st) || st.stx_ino != r.facts.st.stx_ino) return fnfErr;  // replaced
  it.folder = r.index;
  it.folderDev = devOf(st);
  it.childParentID = nodeIdOf(r.facts);
  if (it.childParentID == 0) return memFullErr;
  it.vRefNum = volumeOf(r.facts.st);
  it.state = folderStateOf(r.index, st);
  FolderNamesRead kept;
  if (takeNames(it.state, kept)) {
    it.read = std::move(kept);
    it.namesRead = it.namesComplete = true;
    it.mayKeepNames = true;  // the folder is as it was when they were kept
  } else {
    it.mayKeepNames = folderIsQuiet(st, now);
  }
  rememberFolder(r.facts, r.index);
  NameTable::instance().pathOf(r.index, it.path);
  it.mountPoints = mountPointsIn(it.path);
  makeWindow(it, 1);
  return noErr;
}

// Writes the entry's answers; false when its name does not fit whole in
// the HFSUniStr255 asked for.
bool handOut(OpaqueFSIterator& it, size_t i, FSCatalogInfoBitmap which, FSCatalogInfo* info,
             FSRef* ref, FSSpec* fsSpec, HFSUniStr255* name) {
  const Entry& e = it.read.entries[i];
  const Facts& facts = it.prepared(i).facts;
  const char* bytes = it.nameOf(e);
  if (info != nullptr) {
    fillCatalog(facts, it.childParentID, which, info);
    if (which & kFSCatInfoVolume) info->volume = facts.volumeRoot ? volumeOf(facts.st) : it.vRefNum;
  }
  if (ref != nullptr) makeRef(e.index, facts.st, ref);
  const bool whole = name == nullptr || makeUniName({bytes, e.nameLength}, name);
  if (fsSpec != nullptr) {
    fsSpec->vRefNum = facts.volumeRoot ? volumeOf(facts.st) : it.vRefNum;
    fsSpec->parID = SInt32(facts.volumeRoot ? uint32_t(fsRtParID) : it.childParentID);
    makeSpecName({bytes, e.nameLength}, fsSpec->name);
  }
  return whole;
}

bool validIterator(FSIterator iterator) {
  return iterator != nullptr && iterator->magic == kIteratorMagic;
}

}  // namespace

OpaqueFSIterator::~OpaqueFSIterator() {
  stopPool(*this);
  reading.reset();  // joins the read-ahead thread before its descriptor closes
  magic = 0;
  sys::closeQuietly(fd);
}

extern "C" {

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator) {
  return guarded([&]() -> OSErr {
    if (iterator == nullptr) return paramErr;
    *iterator = nullptr;
    if (iteratorFlags == kFSIterateSubtree) return errFSIteratorNotSupported;
    if (iteratorFlags != kFSIterateFlat) return errFSBadIteratorFlags;
    std::unique_ptr<OpaqueFSIterator> it(new (std::nothrow) OpaqueFSIterator);
    if (!it) return memFullErr;
    if (OSErr status = openFolder(container, *it)) return status;
    *iterator = it.release();
    return noErr;
  });
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpecPtr specs,
                           HFSUniStr255* names) {
  return guarded([&]() -> OSErr {
    if (actualObjects != nullptr) *actualObjects = 0;
    if (containerChanged != nullptr) *containerChanged = false;
    if (!validIterator(iterator)) return paramErr;
    if (maximumObjects == 0) return errFSBadItemCount;
    OpaqueFSIterator& it = *iterator;
    std::lock_guard lock(it.mutex);
    Level level = levelFor(catalogInfos, whichInfo);
    if (level >= kStat) it.statted = true;
    ItemCount actual = 0;
    while (actual < maximumObjects && !it.done) {
      if (!it.namesRead) readNamesFor(it, level);
      if (it.cursor == it.read.entries.size()) {
        it.done = true;
        break;
      }
      if (it.read.entries[it.cursor].flags & kSidecar) {
        ++it.cursor;
        continue;
      }
      ensurePrepared(it, level);
      const Prepared& p = it.prepared(it.cursor);
      if (p.state == State::kVanished) {
        ++it.cursor;
        continue;
      }
      if (p.state == State::kFailed) {
        // Left out, and the iteration goes on; its end reports it.
        if (it.entryFailure == noErr) it.entryFailure = p.error;
        ++it.cursor;
        continue;
      }
      // A type that a stat learnt stays with the names, as d_type would,
      // for an iteration that takes them from this one (KeptNames.h).
      Entry& e = it.read.entries[it.cursor];
      if (e.type == DT_UNKNOWN && (p.facts.st.stx_mask & STATX_TYPE))
        e.type = uint8_t(IFTODT(p.facts.st.stx_mode));
      if ((whichInfo & kFSCatInfoNodeID) && catalogInfos != nullptr &&
          nodeIdOf(p.facts) == 0) {
        // No node ID to be had: left out as an entry that cannot be read.
        if (it.entryFailure == noErr) it.entryFailure = memFullErr;
        ++it.cursor;
        continue;
      }
      // A name cut to fit is handed out, its FSRef naming the entry itself,
      // and reported at the end as an entry not read whole.
      if (!handOut(it, it.cursor, whichInfo, catalogInfos ? catalogInfos + actual : nullptr,
                   refs ? refs + actual : nullptr, specs ? specs + actual : nullptr,
                   names ? names + actual : nullptr) &&
          it.entryFailure == noErr)
        it.entryFailure = errFSNameTooLong;
      ++actual;
      ++it.cursor;
    }
    if (it.done) stopPool(it);
    if (actualObjects != nullptr) *actualObjects = actual;
    if (actual > 0) return noErr;
    // The end: the first failure instead of errFSNoMoreItems, once; an
    // entry's comes first.
    if (OSErr e = it.entryFailure != noErr ? it.entryFailure : it.pending; e != noErr) {
      it.entryFailure = it.pending = noErr;
      return e;
    }
    return errFSNoMoreItems;
  });
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (!validIterator(iterator)) return paramErr;
  {
    std::lock_guard lock(iterator->mutex);
    stopPool(*iterator);
    iterator->reading.reset();  // a count closed before its last name was read
    // A counting iteration's names, for the filling one that follows.
    OpaqueFSIterator& it = *iterator;
    if (it.mayKeepNames && it.namesComplete && !it.statted)
      keepNames(it.fd, it.state, std::move(it.read));
  }
  int fd = iterator->fd;
  iterator->fd = -1;
  delete iterator;
  if (fd >= 0 && sys::close(fd) != 0) return ioErr;
  return noErr;
}

void PlatformPrefetchConfigure(int threads, size_t minimumEntries) {
  gWorkers.store(threads < 0 ? -1 : threads <= 1 ? 0 : threads, std::memory_order_relaxed);
  gMinimumEntries.store(minimumEntries == 0 ? kDefaultMinimumEntries : minimumEntries,
                        std::memory_order_relaxed);
}

int PlatformPrefetchThreads(void) { return workersInEffect(); }

int PlatformPrefetchWorkersOf(FSIterator iterator) {
  if (!validIterator(iterator)) return 0;
  std::lock_guard lock(iterator->mutex);
  return iterator->pool ? int(iterator->pool->threads.size()) : 0;
}

}  // extern "C"
