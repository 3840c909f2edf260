// Flat catalog iteration: FSOpenIterator, FSGetCatalogInfoBulk and
// FSCloseIterator. From its first call the iterator reads the folder's
// names (NameReading.h), or takes those that a counting iteration of the
// unchanged folder kept for it (KeptNames.h): a count hands out the entries
// of the names parsed so far while the rest are still being read, any other
// call reads them all first. Its PrefetchPool prepares the entries
// (EntryPreparation.h) ahead of the caller, on worker threads for a large
// folder or one whose calls wait on I/O, and the iterator hands them out
// one or more per call, in the order read, leaving out the sidecars.
#include "ExportedApi.h"

#include "CatalogInfo.h"
#include "EntryPreparation.h"
#include "FolderMap.h"
#include "HeldFolders.h"
#include "KeptNames.h"
#include "NameCoding.h"
#include "NameReading.h"
#include "NameTable.h"
#include "PrefetchPool.h"
#include "References.h"
#include "Status.h"
#include "SystemCallTable.h"
#include "TimeZone.h"
#include "Volumes.h"
#include "WatchedFolder.h"

#include <platform/testing/Prefetch.h>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

namespace {

using namespace platform;

}  // namespace

constexpr size_t kCacheLine = 64;

// One iteration. What the preparation of entries reads comes first, and the
// caller's fields start on a cache line of their own: the caller writes some
// of them at every call (its lock, the cursor), which would otherwise take a
// line from every worker and back again for each entry.
struct OpaqueFSIterator {
  // Read by the workers: set before a pool starts, unchanged while it runs.
  ListedFolder folder;
  PrefetchPool prefetch{folder};

  // The caller's.
  alignas(kCacheLine) std::mutex mutex;  // one caller at a time
  bool closed = false;                   // FSCloseIterator took it meanwhile
  uint32_t folderIndex = 0;              // the folder's, in the name table
  bool opened = false;                   // the folder opened is the one its FSRef names
  uint32_t childParentID = 0;            // parentDirID of the entries
  FSVolumeRefNum vRefNum = 0;
  bool namesRead = false;                // every name of the folder is in folder.read
  bool namesComplete = false;            // ... and were read without an error
  bool askedForStat = false;             // a call asked for more than d_type gives
  bool mayKeepNames = false;             // the folder was quiet when it opened
  FolderState folderState;               // what the names are read from
  bool done = false;                     // nothing more to hand out
  OSErr namesFailure = noErr;            // reading the names failed: reported once, at the end
  OSErr entryFailure = noErr;            // the first entry left out: reported once, at the end
  std::optional<FolderNameReader> reading;  // the names, while a count hands out the first ones
  size_t cursor = 0;                     // the next entry to hand out

  ~OpaqueFSIterator();
};

namespace {

// Reads every name of the folder that is left to read; an error in
// mid-folder is reported once, after the entries read before it.
void readNames(OpaqueFSIterator& it) {
  if (!it.reading) it.reading.emplace(it.folder.fd, it.folderIndex, it.folder.read);
  it.namesFailure = it.reading->finish(it.cursor);
  it.reading.reset();
  it.namesRead = true;
  it.namesComplete = it.namesFailure == noErr;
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
  if (!it.reading) it.reading.emplace(it.folder.fd, it.folderIndex, it.folder.read);
  FolderNameReader& reading = *it.reading;
  while (it.cursor >= reading.settled() / kChunkEntries * kChunkEntries) {
    if (reading.settled() < it.folder.read.entries.size() || !reading.readMore()) {
      readNames(it);
      return;
    }
  }
}

// Whether preparing the entry at the cursor to the level needs a call to
// the file system: a stat, or a count's entry whose d_type is unknown.
bool needsCalls(OpaqueFSIterator& it, Level level) {
  return level >= kStat || (level == kTyped && it.folder.read.entries[it.cursor].type == DT_UNKNOWN);
}

// During a walk, the FSRef's folder opened from the descriptor the watch
// keeps of the folder above it, and checked to be the FSRef's object by the
// stat of the new descriptor: what resolveRef and the open below find, in
// one open and one stat. -1 where the walk cannot answer, or the folder is
// not the FSRef's (the resolution below then gives the status).
int openKeptFolder(const FSRef* container, Resolved& r, struct ::statx& st) {
  RefBody body;
  if (decodeRef(container, body) != noErr || body.index == NameTable::kRoot) return -1;
  struct ::statx parent;
  int fd = openEntryFromKept(body.index, O_RDONLY | O_DIRECTORY, st, parent);
  if (fd < 0) return -1;
  if (!sameObject(body, st)) {
    sys::closeQuietly(fd);
    return -1;
  }
  r.index = body.index;
  r.facts.st = st;
  bool known = false;
  r.facts.volumeRoot = isMountRoot(st, &known);
  if (!known) r.facts.volumeRoot = devOf(parent) != body.dev;
  return fd;
}

// The folder is opened by the name its resolution found: where another
// object takes that name in between (an exchange, a rename over it), the
// reference is resolved again, which follows its folder where it went.
constexpr int kOpenAttempts = 4;

// The folder resolved and opened as above, its descriptor in fd and its
// stat in st; `now` is taken before that stat, as "quiet" asks (an earlier
// time only makes the folder less often quiet).
OSErr resolveAndOpenFolder(const FSRef* container, std::optional<Resolved>& resolved, int& fd,
                           struct ::statx& st, timespec& now) {
  for (int attempt = 1;; ++attempt) {
    Resolved& r = resolved.emplace();
    if (OSErr e = resolveRef(container, true, r)) return e;
    if (!S_ISDIR(r.facts.st.stx_mode)) return errFSNotAFolder;
    if (r.index == NameTable::kRoot) {
      fd = sys::openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      std::string name = NameTable::instance().nameOf(r.index);
      fd = sys::openat(r.parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int error = errno;
      const bool taken = error == ENOENT || error == ENOTDIR || error == ELOOP;
      if (taken && attempt < kOpenAttempts) continue;
      return error == ENOTDIR || error == ELOOP ? OSErr(fnfErr) : statusFromErrno(error);
    }
    clock_gettime(CLOCK_REALTIME, &now);
    if (statNoFollow(fd, "", AT_EMPTY_PATH, st) != 0) {
      const OSErr e = statusFromErrno(errno);
      sys::closeQuietly(fd);
      fd = -1;
      return e;
    }
    if (devOf(st) == devOf(r.facts.st) && st.stx_ino == r.facts.st.stx_ino) return noErr;
    sys::closeQuietly(fd);  // replaced
    fd = -1;
    if (attempt == kOpenAttempts) return fnfErr;
  }
}

OSErr openFolder(const FSRef* container, OpaqueFSIterator& it) {
  std::optional<Resolved> resolved;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct ::statx st;
  int fd = openKeptFolder(container, resolved.emplace(), st);
  if (fd < 0) {
    if (OSErr e = resolveAndOpenFolder(container, resolved, fd, st, now)) return e;
  }
  Resolved& r = *resolved;
  it.folder.fd = fd;
  it.folderIndex = r.index;
  it.opened = true;
  it.folder.dev = devOf(st);
  it.childParentID = nodeIdOf(r.facts);
  if (it.childParentID == 0) return memFullErr;
  it.vRefNum = volumeOf(r.facts.st);
  it.folderState = folderStateOf(r.index, st);
  FolderNamesRead kept;
  if (takeNames(it.folderState, kept)) {
    it.folder.read = std::move(kept);
    it.namesRead = it.namesComplete = true;
    // A "._NAME" file's contents, which make it a sidecar or not, may
    // change while the folder does not: its marks are made anew.
    markSidecars(fd, it.folder.read);
    it.mayKeepNames = true;  // the folder is as it was when they were kept
  } else {
    it.mayKeepNames = folderIsQuiet(st, now);
  }
  rememberFolder(r.facts, r.index);
  NameTable::instance().pathOf(r.index, it.folder.path);
  it.folder.mountPoints = mountPointsIn(it.folder.path);
  return noErr;
}

// Writes the entry's answers; false when its name does not fit whole in
// the HFSUniStr255 asked for, which then holds its short form.
bool handOut(OpaqueFSIterator& it, size_t i, FSCatalogInfoBitmap which, FSCatalogInfo* info,
             FSRef* ref, FSSpec* fsSpec, HFSUniStr255* name) {
  const FolderEntry& e = it.folder.read.entries[i];
  const Facts& facts = it.prefetch.entry(i).facts;
  const char* bytes = it.folder.read.nameOf(e);
  if (info != nullptr) {
    fillCatalog(facts, it.childParentID, which, info);
    if (which & kFSCatInfoVolume) info->volume = facts.volumeRoot ? volumeOf(facts.st) : it.vRefNum;
  }
  if (ref != nullptr) makeRef(e.index, facts.st, ref);
  const std::string_view full(bytes, e.nameLength);
  // Only a name too long for a Str63 can need its short form, of its ID.
  const uint32_t nodeId = full.size() > sizeof(Str63) - 1 ? nodeIdOf(facts) : 0;
  const bool whole = name == nullptr || handOutUniName(it.folder.fd, full, nodeId, name);
  if (fsSpec != nullptr) {
    fsSpec->vRefNum = facts.volumeRoot ? volumeOf(facts.st) : it.vRefNum;
    fsSpec->parID = SInt32(facts.volumeRoot ? uint32_t(fsRtParID) : it.childParentID);
    // A volume root's FSSpec names it by its volume, not in this folder.
    handOutStr63Name(facts.volumeRoot ? -1 : it.folder.fd, full, nodeId, fsSpec->name);
  }
  return whole;
}

// The iterators that FSOpenIterator gave and FSCloseIterator has not
// closed, by handle. A handle is looked up here before anything reads it,
// so that a closed one, or a value that never was an iterator, is paramErr
// and is never dereferenced. A call shares the ownership of its iterator
// while it runs: a close meanwhile frees it when that call returns. (A
// handle closed and then given again to a new iterator names that one.)
class LiveIterators {
 public:
  void add(std::shared_ptr<OpaqueFSIterator> it) {
    std::lock_guard lock(mutex_);
    const OpaqueFSIterator* key = it.get();
    live_.emplace(key, std::move(it));
  }
  // The live iterator of that handle, or null.
  std::shared_ptr<OpaqueFSIterator> find(FSIterator handle) {
    std::lock_guard lock(mutex_);
    auto at = live_.find(handle);
    return at == live_.end() ? nullptr : at->second;
  }
  // The live iterator of that handle, no longer live; or null.
  std::shared_ptr<OpaqueFSIterator> take(FSIterator handle) {
    std::lock_guard lock(mutex_);
    auto at = live_.find(handle);
    if (at == live_.end()) return nullptr;
    std::shared_ptr<OpaqueFSIterator> it = std::move(at->second);
    live_.erase(at);
    return it;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const OpaqueFSIterator*, std::shared_ptr<OpaqueFSIterator>> live_;
};

LiveIterators& liveIterators() {
  static LiveIterators* s = new LiveIterators;  // never destroyed: iterators may close during exit
  return *s;
}

}  // namespace

OpaqueFSIterator::~OpaqueFSIterator() {
  prefetch.stop();
  reading.reset();  // joins the read-ahead thread before its descriptor closes
  sys::closeQuietly(folder.fd);
}

extern "C" {

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator) {
  return guarded([&]() -> OSErr {
    if (iterator == nullptr) return paramErr;
    *iterator = nullptr;
    if (iteratorFlags == kFSIterateSubtree) return errFSIteratorNotSupported;
    if (iteratorFlags != kFSIterateFlat) return errFSBadIteratorFlags;
    noteListingStarted();  // a listing's dates see the zone as it is now
    std::shared_ptr<OpaqueFSIterator> it(new (std::nothrow) OpaqueFSIterator);
    if (!it) return memFullErr;
    if (OSErr status = openFolder(container, *it)) return status;
    FSIterator handle = it.get();
    liveIterators().add(std::move(it));
    *iterator = handle;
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
    std::shared_ptr<OpaqueFSIterator> live = liveIterators().find(iterator);
    if (!live) return paramErr;
    if (maximumObjects == 0) return errFSBadItemCount;
    OpaqueFSIterator& it = *live;
    std::lock_guard lock(it.mutex);
    if (it.closed) return paramErr;
    Level level = levelFor(catalogInfos, whichInfo);
    if (level >= kStat) it.askedForStat = true;
    ItemCount actual = 0;
    while (actual < maximumObjects && !it.done) {
      if (!it.namesRead) readNamesFor(it, level);
      if (it.cursor == it.folder.read.entries.size()) {
        it.done = true;
        break;
      }
      if (it.folder.read.entries[it.cursor].flags & kSidecar) {
        ++it.cursor;
        continue;
      }
      if (!it.prefetch.holds(it.cursor, level))
        it.prefetch.prepare(it.cursor, it.folder.read.entries.size(), level, needsCalls(it, level));
      const PreparedEntry& p = it.prefetch.entry(it.cursor);
      if (p.state == EntryState::kVanished) {
        ++it.cursor;
        continue;
      }
      if (p.state == EntryState::kFailed) {
        // Left out, and the iteration goes on; its end reports it.
        if (it.entryFailure == noErr) it.entryFailure = p.error;
        ++it.cursor;
        continue;
      }
      // A type that a stat learnt stays with the names, as d_type would,
      // for an iteration that takes them from this one (KeptNames.h).
      FolderEntry& e = it.folder.read.entries[it.cursor];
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
    if (it.done) it.prefetch.stop();
    if (actualObjects != nullptr) *actualObjects = actual;
    if (actual > 0) return noErr;
    // The end: the first failure instead of errFSNoMoreItems, once; an
    // entry's comes first.
    if (OSErr e = it.entryFailure != noErr ? it.entryFailure : it.namesFailure; e != noErr) {
      it.entryFailure = it.namesFailure = noErr;
      return e;
    }
    return errFSNoMoreItems;
  });
}

OSErr FSCloseIterator(FSIterator iterator) {
  return guarded([&]() -> OSErr {
    std::shared_ptr<OpaqueFSIterator> live = liveIterators().take(iterator);
    if (!live) return paramErr;
    OpaqueFSIterator& it = *live;
    int fd;
    bool hold;
    uint32_t folderIndex;
    {
      std::lock_guard lock(it.mutex);
      it.closed = true;
      it.prefetch.stop();
      it.reading.reset();  // a count closed before its last name was read
      // A counting iteration's names, for the filling one that follows.
      if (it.mayKeepNames && it.namesComplete && !it.askedForStat)
        keepNames(it.folder.fd, it.folderState, std::move(it.folder.read));
      fd = it.folder.fd;
      it.folder.fd = -1;
      hold = it.opened;
      folderIndex = it.folderIndex;
    }
    live.reset();  // freed here, or by a call on it that is still running
    // The folder's descriptor stays, where it may, so that its entries'
    // FSRefs find it wherever it moves.
    if (int released; fd >= 0 && hold && holdListedFolder(folderIndex, fd, released)) fd = released;
    if (fd >= 0 && sys::close(fd) != 0) return ioErr;
    return noErr;
  });
}

int PlatformPrefetchWorkersOf(FSIterator iterator) {
  std::shared_ptr<OpaqueFSIterator> live = liveIterators().find(iterator);
  if (!live) return 0;
  std::lock_guard lock(live->mutex);
  return live->closed ? 0 : live->prefetch.workers();
}

}  // extern "C"
