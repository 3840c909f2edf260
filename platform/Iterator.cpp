// Flat catalog iteration. The iterator reads ahead of its caller: it reads
// a batch of names with getdents64 and interns them, keeps every name read
// (so a name's neighbours can be looked up before it is handed out), then
// prepares a window of entries ahead of the caller (statx; later Mac
// metadata, on worker threads) and hands them out one or more per call, in
// the order read. Each batch is stat'ed soon after it is read, while the
// kernel's directory blocks for it are still in the processor's caches.
#include "Catalog.h"
#include "FileManager.h"
#include "NameTable.h"
#include "Sys.h"
#include "Volumes.h"

#include <algorithm>
#include <dirent.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sys/sysmacros.h>
#include <string>
#include <vector>

namespace {

using namespace platform;

constexpr uint32_t kIteratorMagic = 0x464C4954;  // 'FLIT'
constexpr size_t kBufferSize = 32 * 1024;
constexpr size_t kWindow = 64;  // entries prepared ahead of the caller

// The catalog fields that d_type and d_ino answer without a stat.
constexpr FSCatalogInfoBitmap kNoStatInfo =
    kFSCatInfoTextEncoding | kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID |
    kFSCatInfoVolume;

enum class State : uint8_t { kRaw, kReady, kVanished, kFailed };

struct Entry {
  uint32_t nameOffset;  // into the iterator's names, zero-terminated there
  uint16_t nameLength;
  uint8_t type;         // d_type
  State state;
  uint32_t index;       // NameTable
  OSErr error;
  uint64_t ino;         // d_ino
};

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

struct OpaqueFSIterator {
  uint32_t magic = kIteratorMagic;
  std::mutex mutex;  // one caller at a time
  int fd = -1;
  uint32_t folder = 0;
  uint64_t folderDev = 0;
  uint32_t childParentID = 0;  // parentDirID of the entries
  FSVolumeRefNum vRefNum = 0;
  std::vector<std::string> mountPoints;  // entries that are mount points
  bool useFstatat = false;               // the kernel lacks statx
  bool atEnd = false;                    // no more getdents64 calls
  bool done = false;                     // nothing more to hand out
  OSErr pending = noErr;                 // reported once, after the entries before it
  std::unique_ptr<char[]> buffer;        // for getdents64
  std::vector<char> names;               // every name read, zero-terminated
  std::vector<Entry> entries;            // in the order read
  size_t cursor = 0;                     // the next entry to hand out
  Facts window[kWindow];                 // facts of entry i at i % kWindow
  Facts& facts(size_t i) { return window[i % kWindow]; }
  const char* nameOf(const Entry& e) const { return names.data() + e.nameOffset; }
  ~OpaqueFSIterator() {
    magic = 0;
    sys::closeQuietly(fd);
  }
};

namespace {

// Reads the next batch of names and interns them; throws bad_alloc.
void readBatchOrThrow(OpaqueFSIterator& it) {
  if (!it.buffer) it.buffer.reset(new char[kBufferSize]);
  long n = sys::getdents64(it.fd, it.buffer.get(), kBufferSize);
  if (n <= 0) {
    if (n < 0) it.pending = statusFromErrno(errno);
    it.atEnd = true;
    return;
  }
  size_t first = it.entries.size();
  for (long pos = 0; pos < n;) {
    auto* d = reinterpret_cast<linux_dirent64*>(it.buffer.get() + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    size_t length = std::strlen(name);
    Entry e{};
    e.nameOffset = uint32_t(it.names.size());
    e.nameLength = uint16_t(length);
    e.type = d->d_type;
    e.state = State::kRaw;
    e.ino = d->d_ino;
    it.names.insert(it.names.end(), name, name + length + 1);
    it.entries.push_back(e);
  }
  size_t count = it.entries.size() - first;
  std::vector<uint32_t> offsets(count), indices(count);
  std::vector<uint16_t> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    offsets[i] = it.entries[first + i].nameOffset;
    lengths[i] = it.entries[first + i].nameLength;
  }
  NameTable::instance().internBatch(it.folder, it.names.data(), offsets.data(), lengths.data(),
                                    count, indices.data());
  for (size_t i = 0; i < count; ++i) it.entries[first + i].index = indices[i];
}

// Reads the next batch of names and interns them. An error in mid-folder
// keeps the names read before it and is reported once, after their entries.
void readBatch(OpaqueFSIterator& it) {
  size_t first = it.entries.size();
  try {
    readBatchOrThrow(it);
  } catch (const std::bad_alloc&) {
    // Entries without their table index are never handed out.
    it.entries.resize(first);
    it.pending = memFullErr;
    it.atEnd = true;
  }
}

void statEntry(OpaqueFSIterator& it, size_t i) {
  Entry& e = it.entries[i];
  Facts& facts = it.facts(i);
  const char* name = it.nameOf(e);
  int rc = -1;
  if (!it.useFstatat) {
    rc = sys::statx(it.fd, name, AT_SYMLINK_NOFOLLOW, kStatxMask, &facts.st);
    if (rc != 0 && errno == ENOSYS) it.useFstatat = true;
  }
  if (it.useFstatat) rc = statNoFollow(it.fd, name, 0, facts.st);
  if (rc != 0) {
    // Removed between reading its name and its stat: not an entry any more.
    e.state = errno == ENOENT ? State::kVanished : State::kFailed;
    e.error = statusFromErrno(errno);
    return;
  }
  bool known = false;
  facts.volumeRoot = isMountRoot(facts.st, &known);
  if (!known) facts.volumeRoot = S_ISDIR(facts.st.stx_mode) && devOf(facts.st) != it.folderDev;
  e.state = State::kReady;
}

// The facts that d_type gives, for calls that ask for nothing more; a stat
// only where d_type is unknown or the entry is a mount point.
void typeEntry(OpaqueFSIterator& it, size_t i) {
  Entry& e = it.entries[i];
  bool mountPoint = false;
  if (e.type == DT_DIR && !it.mountPoints.empty()) {
    std::string_view name(it.nameOf(e), e.nameLength);
    mountPoint = std::find(it.mountPoints.begin(), it.mountPoints.end(), name) != it.mountPoints.end();
  }
  if (e.type == DT_UNKNOWN || mountPoint) {
    statEntry(it, i);
    return;
  }
  Facts& facts = it.facts(i);
  std::memset(&facts.st, 0, sizeof facts.st);
  facts.st.stx_mask = STATX_TYPE | STATX_INO;
  facts.st.stx_mode = uint16_t(DTTOIF(e.type));
  facts.st.stx_ino = e.ino;
  facts.st.stx_nlink = 1;
  facts.st.stx_dev_major = major(it.folderDev);
  facts.st.stx_dev_minor = minor(it.folderDev);
  facts.volumeRoot = false;
  e.state = State::kReady;
}

// Prepares the window of entries from the cursor on, at most kWindow of
// them: the place where later work (Mac metadata, worker threads) joins the
// read-ahead. Entries prepared before stay as they are.
void prepare(OpaqueFSIterator& it, bool needStat) {
  size_t end = std::min(it.entries.size(), it.cursor + kWindow);
  for (size_t i = it.cursor; i < end; ++i) {
    if (it.entries[i].state != State::kRaw) continue;
    if (needStat)
      statEntry(it, i);
    else
      typeEntry(it, i);
  }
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
  struct ::statx st;
  if (statNoFollow(fd, "", AT_EMPTY_PATH, st) != 0) return statusFromErrno(errno);
  if (devOf(st) != devOf(r.facts.st) || st.stx_ino != r.facts.st.stx_ino) return fnfErr;  // replaced
  it.folder = r.index;
  it.folderDev = devOf(st);
  it.childParentID = nodeIdOf(r.facts);
  it.vRefNum = volumeOf(r.facts.st);
  rememberFolder(r.facts, r.index);
  std::string path;
  NameTable::instance().pathOf(r.index, path);
  it.mountPoints = mountPointsIn(path);
  return noErr;
}

void handOut(OpaqueFSIterator& it, size_t i, FSCatalogInfoBitmap which, FSCatalogInfo* info,
             FSRef* ref, FSSpec* spec, HFSUniStr255* name) {
  const Entry& e = it.entries[i];
  const Facts& facts = it.facts(i);
  const char* bytes = it.nameOf(e);
  if (info != nullptr) {
    fillCatalog(facts, it.childParentID, which, info);
    if (which & kFSCatInfoVolume) info->volume = facts.volumeRoot ? volumeOf(facts.st) : it.vRefNum;
  }
  if (ref != nullptr) makeRef(e.index, devOf(facts.st), facts.st.stx_ino, ref);
  if (name != nullptr) makeUniName(bytes, e.nameLength, name);
  if (spec != nullptr) {
    spec->vRefNum = facts.volumeRoot ? volumeOf(facts.st) : it.vRefNum;
    spec->parID = SInt32(facts.volumeRoot ? uint32_t(fsRtParID) : it.childParentID);
    makeSpecName(std::string(bytes, e.nameLength), spec->name);
  }
}

bool validIterator(FSIterator iterator) {
  return iterator != nullptr && iterator->magic == kIteratorMagic;
}

}  // namespace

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
    bool needStat = catalogInfos != nullptr && (whichInfo & ~kNoStatInfo) != 0;
    ItemCount actual = 0;
    while (actual < maximumObjects && !it.done) {
      if (it.cursor == it.entries.size()) {
        if (it.atEnd) {
          it.done = true;
          break;
        }
        readBatch(it);
        continue;
      }
      Entry& e = it.entries[it.cursor];
      // An entry typed without a stat is stat'ed when a later call asks more.
      if (needStat && e.state == State::kReady && !(it.facts(it.cursor).st.stx_mask & STATX_SIZE))
        e.state = State::kRaw;
      if (e.state == State::kRaw) prepare(it, needStat);
      if (e.state == State::kVanished) {
        ++it.cursor;
        continue;
      }
      if (e.state == State::kFailed) {
        it.pending = e.error;
        it.done = true;
        break;
      }
      handOut(it, it.cursor, whichInfo, catalogInfos ? catalogInfos + actual : nullptr,
              refs ? refs + actual : nullptr, specs ? specs + actual : nullptr,
              names ? names + actual : nullptr);
      ++actual;
      ++it.cursor;
    }
    if (actualObjects != nullptr) *actualObjects = actual;
    if (actual > 0) return noErr;
    if (it.pending != noErr) {
      OSErr e = it.pending;
      it.pending = noErr;
      return e;
    }
    return errFSNoMoreItems;
  });
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (!validIterator(iterator)) return paramErr;
  int fd = iterator->fd;
  iterator->fd = -1;
  delete iterator;
  if (fd >= 0 && sys::close(fd) != 0) return ioErr;
  return noErr;
}

}  // extern "C"
