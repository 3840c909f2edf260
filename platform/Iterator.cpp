// Flat catalog iteration. The iterator reads ahead of its caller: it reads a
// batch of names with getdents64, interns them, prepares entries (statx, in
// chunks) and hands them out one or more per call, in the order read.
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
constexpr size_t kPrepareChunk = 64;

// The catalog fields that d_type and d_ino answer without a stat.
constexpr FSCatalogInfoBitmap kNoStatInfo =
    kFSCatInfoTextEncoding | kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID |
    kFSCatInfoVolume;

enum class State : uint8_t { kRaw, kReady, kVanished, kFailed };

struct Entry {
  uint32_t nameOffset;  // into the batch buffer, zero-terminated there
  uint16_t nameLength;
  uint8_t type;         // d_type
  State state;
  uint32_t index;       // NameTable
  uint64_t ino;         // d_ino
  OSErr error;
  Facts facts;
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
  bool done = false;                     // no more getdents64 calls
  OSErr pending = noErr;                 // reported once, after the entries before it
  std::unique_ptr<char[]> buffer{new char[kBufferSize]};
  std::vector<Entry> entries;
  size_t cursor = 0;
  std::vector<uint32_t> offsets;
  std::vector<uint16_t> lengths;
  std::vector<uint32_t> indices;
};

namespace {

// Reads the next batch of names; sets done and pending at the end or on error.
void refill(OpaqueFSIterator& it) {
  it.entries.clear();
  it.cursor = 0;
  long n = sys::getdents64(it.fd, it.buffer.get(), kBufferSize);
  if (n <= 0) {
    // An error in mid-folder ends the iteration: reported once, then the end.
    if (n < 0) it.pending = statusFromErrno(errno);
    it.done = true;
    return;
  }
  for (long pos = 0; pos < n;) {
    auto* d = reinterpret_cast<linux_dirent64*>(it.buffer.get() + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    Entry e{};
    e.nameOffset = uint32_t(name - it.buffer.get());
    e.nameLength = uint16_t(std::strlen(name));
    e.type = d->d_type;
    e.state = State::kRaw;
    e.ino = d->d_ino;
    it.entries.push_back(e);
  }
  size_t count = it.entries.size();
  it.offsets.resize(count);
  it.lengths.resize(count);
  it.indices.resize(count);
  for (size_t i = 0; i < count; ++i) {
    it.offsets[i] = it.entries[i].nameOffset;
    it.lengths[i] = it.entries[i].nameLength;
  }
  NameTable::instance().internBatch(it.folder, it.buffer.get(), it.offsets.data(),
                                    it.lengths.data(), count, it.indices.data());
  for (size_t i = 0; i < count; ++i) it.entries[i].index = it.indices[i];
}

void finishFacts(const OpaqueFSIterator& it, Entry& e) {
  bool known = false;
  e.facts.volumeRoot = isMountRoot(e.facts.st, &known);
  if (!known) e.facts.volumeRoot = S_ISDIR(e.facts.st.stx_mode) && devOf(e.facts.st) != it.folderDev;
  e.state = State::kReady;
}

void statEntry(OpaqueFSIterator& it, Entry& e) {
  const char* name = it.buffer.get() + e.nameOffset;
  int rc;
  if (!it.useFstatat) {
    rc = sys::statx(it.fd, name, AT_SYMLINK_NOFOLLOW, kStatxMask, &e.facts.st);
    if (rc != 0 && errno == ENOSYS) it.useFstatat = true;
  }
  if (it.useFstatat) rc = statNoFollow(it.fd, name, 0, e.facts.st);
  if (rc != 0) {
    // Removed between reading its name and its stat: not an entry any more.
    e.state = errno == ENOENT ? State::kVanished : State::kFailed;
    e.error = statusFromErrno(errno);
    return;
  }
  finishFacts(it, e);
}

// The facts that d_type gives, for calls that ask for nothing more; a stat
// only where d_type is unknown or the entry is a mount point.
void typeEntry(OpaqueFSIterator& it, Entry& e) {
  bool mountPoint = false;
  if (e.type == DT_DIR && !it.mountPoints.empty()) {
    std::string_view name(it.buffer.get() + e.nameOffset, e.nameLength);
    mountPoint = std::find(it.mountPoints.begin(), it.mountPoints.end(), name) != it.mountPoints.end();
  }
  if (e.type == DT_UNKNOWN || mountPoint) {
    statEntry(it, e);
    return;
  }
  std::memset(&e.facts.st, 0, sizeof e.facts.st);
  e.facts.st.stx_mask = STATX_TYPE | STATX_INO;
  e.facts.st.stx_mode = uint16_t(DTTOIF(e.type));
  e.facts.st.stx_ino = e.ino;
  e.facts.st.stx_nlink = 1;
  e.facts.st.stx_dev_major = major(it.folderDev);
  e.facts.st.stx_dev_minor = minor(it.folderDev);
  e.facts.volumeRoot = false;
  e.state = State::kReady;
}

// Prepares entries [from, to); the place where later work (Mac metadata,
// worker threads) joins the read-ahead.
void prepare(OpaqueFSIterator& it, size_t from, size_t to, bool needStat) {
  for (size_t i = from; i < to; ++i) {
    Entry& e = it.entries[i];
    if (e.state != State::kRaw) continue;
    if (needStat)
      statEntry(it, e);
    else
      typeEntry(it, e);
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

void handOut(OpaqueFSIterator& it, const Entry& e, FSCatalogInfoBitmap which, FSCatalogInfo* info,
             FSRef* ref, FSSpec* spec, HFSUniStr255* name) {
  const char* bytes = it.buffer.get() + e.nameOffset;
  if (info != nullptr) {
    fillCatalog(e.facts, it.childParentID, which, info);
    if (which & kFSCatInfoVolume) info->volume = it.vRefNum;
  }
  if (ref != nullptr) makeRef(e.index, devOf(e.facts.st), e.facts.st.stx_ino, ref);
  if (name != nullptr) makeUniName(bytes, e.nameLength, name);
  if (spec != nullptr) {
    spec->vRefNum = e.facts.volumeRoot ? volumeOf(e.facts.st) : it.vRefNum;
    spec->parID = SInt32(e.facts.volumeRoot ? uint32_t(fsRtParID) : it.childParentID);
    makeSpecName(std::string(bytes, e.nameLength), spec->name);
  }
}

bool validIterator(FSIterator iterator) {
  return iterator != nullptr && iterator->magic == kIteratorMagic;
}

}  // namespace

extern "C" {

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator) {
  if (iterator == nullptr) return paramErr;
  *iterator = nullptr;
  if (iteratorFlags == kFSIterateSubtree) return errFSIteratorNotSupported;
  if (iteratorFlags != kFSIterateFlat) return errFSBadIteratorFlags;
  auto* it = new (std::nothrow) OpaqueFSIterator;
  if (it == nullptr) return memFullErr;
  OSErr status = openFolder(container, *it);
  if (status != noErr) {
    sys::closeQuietly(it->fd);
    it->magic = 0;
    delete it;
    return status;
  }
  *iterator = it;
  return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpecPtr specs,
                           HFSUniStr255* names) {
  if (actualObjects != nullptr) *actualObjects = 0;
  if (containerChanged != nullptr) *containerChanged = false;
  if (!validIterator(iterator)) return paramErr;
  if (maximumObjects == 0) return errFSBadItemCount;
  OpaqueFSIterator& it = *iterator;
  std::lock_guard lock(it.mutex);
  bool needStat = catalogInfos != nullptr && (whichInfo & ~kNoStatInfo) != 0;
  ItemCount actual = 0;
  while (actual < maximumObjects) {
    if (it.cursor == it.entries.size()) {
      if (it.done) break;
      refill(it);
      continue;
    }
    Entry& e = it.entries[it.cursor];
    if (e.state == State::kRaw || (needStat && !(e.facts.st.stx_mask & STATX_SIZE) &&
                                   e.state == State::kReady)) {
      if (e.state == State::kReady) e.state = State::kRaw;  // typed only; stat it now
      prepare(it, it.cursor, std::min(it.entries.size(), it.cursor + kPrepareChunk), needStat);
    }
    if (e.state == State::kVanished) {
      ++it.cursor;
      continue;
    }
    if (e.state == State::kFailed) {
      it.pending = e.error;
      it.done = true;
      it.entries.clear();
      it.cursor = 0;
      break;
    }
    handOut(it, e, whichInfo, catalogInfos ? catalogInfos + actual : nullptr,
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
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (!validIterator(iterator)) return paramErr;
  int fd = iterator->fd;
  iterator->magic = 0;
  delete iterator;
  if (fd >= 0 && sys::close(fd) != 0) return ioErr;
  return noErr;
}

}  // extern "C"
