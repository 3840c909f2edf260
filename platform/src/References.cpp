// FSRef contents, and the resolution of an FSRef or a table index by an
// openat walk, or by the watched folder's word where it has one; an object
// no longer at its place is followed where it went.
#include "References.h"

#include "FolderMap.h"
#include "HeldFolders.h"
#include "NameReading.h"
#include "NameTable.h"
#include "Status.h"
#include "SystemCallTable.h"
#include "Volumes.h"
#include "VouchScope.h"
#include "WatchedFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

void makeRef(uint32_t index, const struct ::statx& st, FSRef* ref) {
  RefBody body{kRefMagic, index, devOf(st), st.stx_ino, 0};
  if (st.stx_mask & STATX_TYPE) body.kind = st.stx_mode & S_IFMT;
  std::memcpy(ref->hidden, &body, sizeof body);
  // The rest zero, a word at a time: a memset of it is a string instruction
  // on i386, whose start costs more than these few stores, at every entry.
  static_assert(sizeof body % 4 == 0 && sizeof ref->hidden % 4 == 0);
#pragma GCC unroll 16
  for (size_t at = sizeof body; at < sizeof ref->hidden; at += 4) {
    const uint32_t zero = 0;
    std::memcpy(ref->hidden + at, &zero, sizeof zero);
  }
}

bool sameObject(const RefBody& body, const struct ::statx& st) {
  if (devOf(st) != body.dev || st.stx_ino != body.ino) return false;
  return body.kind == 0 || !(st.stx_mask & STATX_TYPE) || (st.stx_mode & S_IFMT) == body.kind;
}

OSErr decodeRef(const FSRef* ref, RefBody& body) {
  if (ref == nullptr) return paramErr;
  std::memcpy(&body, ref->hidden, sizeof body);
  if (body.magic != kRefMagic) return paramErr;
  if (!NameTable::instance().contains(body.index)) return paramErr;
  return noErr;
}

Resolved::~Resolved() {
  sys::closeQuietly(fd);
  sys::closeQuietly(parentFd);
}

namespace {

// Opens path (absolute, below PATH_MAX) in one call; false when the kernel
// cannot (no openat2, or a seccomp filter that denies it), so that the
// caller walks instead.
bool openDirect(const char* path, int flags, int& fd, int& err) {
  fd = sys::openNoSymlinks(AT_FDCWD, path, flags);
  if (fd >= 0) return true;
  if (errno == ENOSYS || errno == EPERM) return false;
  err = errno;
  return true;
}

}  // namespace

int openIndex(uint32_t index, int finalFlags, int* parentFd, int& err) {
  if (parentFd != nullptr) *parentFd = -1;
  if (finalFlags == 0) finalFlags = O_PATH | O_NOFOLLOW;
  // During a walk, from the descriptor the watch keeps of its folder.
  if (int fd = openFromKept(index, finalFlags, parentFd, err); fd != kNotKept) return fd;
  std::string path;
  if (!NameTable::instance().pathOf(index, path)) {
    err = ENOENT;
    return -1;
  }
  if (path == "/") {
    int fd = sys::openat(AT_FDCWD, "/", finalFlags & ~O_NOFOLLOW);
    err = fd < 0 ? errno : 0;
    return fd;
  }
  // One openat2 that follows no symbolic link, where the path allows it.
  if (path.size() < PATH_MAX) {
    int fd = -1;
    if (parentFd == nullptr) {
      if (openDirect(path.c_str(), finalFlags, fd, err)) return fd;
    } else {
      size_t slash = path.rfind('/');
      std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
      int dir = -1;
      if (openDirect(parent.c_str(), O_PATH | O_DIRECTORY, dir, err)) {
        if (dir < 0) return -1;
        fd = sys::openat(dir, path.c_str() + slash + 1, finalFlags);
        if (fd < 0) {
          err = errno;
          sys::closeQuietly(dir);
          return -1;
        }
        *parentFd = dir;
        err = 0;
        return fd;
      }
    }
  }
  int fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // Each '/' becomes the end of the component before it.
  char* p = path.data() + 1;
  for (;;) {
    char* slash = std::strchr(p, '/');
    bool last = slash == nullptr;
    if (!last) *slash = '\0';
    int flags = last ? finalFlags : (O_PATH | O_NOFOLLOW | O_DIRECTORY);
    int next = sys::openat(fd, p, flags);
    if (next < 0) {
      err = errno;
      sys::closeQuietly(fd);
      return -1;
    }
    if (last) {
      if (parentFd != nullptr)
        *parentFd = fd;
      else
        sys::close(fd);
      err = 0;
      return next;
    }
    sys::close(fd);
    fd = next;
    p = slash + 1;
  }
}

namespace {

// Looks made again when one met an object on the move.
constexpr int kFollowAttempts = 4;

struct Closing {
  int fd = -1;
  ~Closing() { sys::closeQuietly(fd); }
  int take() { return std::exchange(fd, -1); }
};

// What a look by name answers when the object may have moved: its name,
// or a folder above it, gone or no longer a folder.
bool mayHaveMoved(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// Whether st's object was born before lookedAt (NameTable::lookClock):
// then it was alive at a look that found the FSRef's object with the same
// device and inode numbers, so it is that object. One born later may be
// another that the file system gave the freed number to (ext4 does at
// once). A birth time of whole seconds may have been cut to them.
bool bornBefore(const struct ::statx& st, int64_t lookedAt) {
  if (lookedAt == INT64_MIN || !(st.stx_mask & STATX_BTIME)) return false;
  int64_t born = int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
  if (st.stx_btime.tv_nsec == 0) born += 999'999'999;
  return born < lookedAt;
}

// Finds body's object in the folder open as dir (O_PATH), the folder of
// its table entry: under the entry's name, or, on a file system whose
// birth times this kernel's clock stamps, under another name whose d_ino is
// its inode number and whose object was born before the entry's first
// look; the entry then takes that name. raced: a name whose d_ino matched
// held another object or none by its stat, or the folder changed during
// the read (the object may be moving).
bool findIn(int dir, const RefBody& body, struct ::statx& st, bool& raced) {
  NameTable& table = NameTable::instance();
  if (statNoFollow(dir, table.nameOf(body.index).c_str(), 0, st) == 0 && sameObject(body, st))
    return true;
  const int64_t lookedAt = table.firstLook(body.index);
  if (lookedAt == INT64_MIN || !onLocalFileSystem(dir)) return false;
  Closing names{sys::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (names.fd < 0) return false;
  struct ::statx before, after;
  const bool timed = statNoFollow(names.fd, "", AT_EMPTY_PATH, before) == 0;
  std::string found;
  readEachEntry(names.fd, [&](std::string_view entry, uint64_t ino) {
    if (ino != body.ino) return true;
    std::string candidate(entry);
    if (statNoFollow(dir, candidate.c_str(), 0, st) != 0) {
      raced = raced || errno == ENOENT;
      return true;
    }
    if (!sameObject(body, st)) {
      raced = raced || (devOf(st) == body.dev && st.stx_ino != body.ino);
      return true;
    }
    if (!bornBefore(st, lookedAt)) return true;  // another object given the number
    found = std::move(candidate);
    return false;
  });
  if (found.empty()) {
    if (timed && statNoFollow(names.fd, "", AT_EMPTY_PATH, after) == 0 &&
        (after.stx_ctime.tv_sec != before.stx_ctime.tv_sec ||
         after.stx_ctime.tv_nsec != before.stx_ctime.tv_nsec))
      raced = true;
    return false;
  }
  return table.moveTo(body.index, table.parentOf(body.index), found);
}

// Gives the folder at index the place where its held descriptor shows it
// (HeldFolders.h), once the folder found at that path is the one held:
// true when the table's path then reaches it. identity, when given, must
// be the held folder's. held receives an O_PATH descriptor of it.
bool placeHeld(uint32_t index, const RefBody* identity, Closing& held) {
  NameTable& table = NameTable::instance();
  std::string path, now;
  uint64_t dev = 0, ino = 0;
  const int64_t lookedAt = NameTable::lookClock();  // before the kernel tells the path
  held.fd = openHeldFolder(index, path, dev, ino);
  if (held.fd < 0) return false;
  if (identity != nullptr && (identity->dev != dev || identity->ino != ino)) return false;
  if (!table.pathOf(index, now)) return false;
  if (path == now) return true;
  if (path.size() < 2) return false;
  // The path's folders, interned as the kernel named them.
  const size_t slash = path.rfind('/');
  uint32_t parent = NameTable::kRoot;
  for (size_t pos = 1; pos < slash;) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos || end > slash) end = slash;
    if (end > pos) parent = table.intern(parent, std::string_view(path).substr(pos, end - pos), lookedAt);
    pos = end + 1;
  }
  const std::string name = path.substr(slash + 1);
  int err = 0;
  Closing folder{openIndex(parent, O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err)};
  struct ::statx st;
  if (folder.fd < 0 || name.empty() || statNoFollow(folder.fd, name.c_str(), 0, st) != 0 ||
      devOf(st) != dev || st.stx_ino != ino)
    return false;
  return table.moveTo(index, parent, name);
}

// An O_PATH descriptor of the folder at table index `folder` where it is
// now: the held one, with the table's path made its path; else the one at
// its path, unless the folder last met there (FolderMap.h) is another,
// which is then looked for in its own folder, found the same way, and
// takes its place in the table. -1 with err.
int openFolderNow(uint32_t folder, int& err) {
  Closing held;
  if (placeHeld(folder, nullptr, held)) return held.take();
  Closing fd{openIndex(folder, O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err)};
  RefBody known{kRefMagic, folder, 0, 0, S_IFDIR};
  if (folder == NameTable::kRoot || !folderIdentityOf(folder, known.dev, known.ino)) return fd.take();
  struct ::statx st;
  if (fd.fd >= 0) {
    if (statNoFollow(fd.fd, "", AT_EMPTY_PATH, st) == 0 && sameObject(known, st)) return fd.take();
  } else if (!mayHaveMoved(err)) {
    return -1;
  }
  NameTable& table = NameTable::instance();
  Closing parent{openFolderNow(table.parentOf(folder), err)};
  bool raced = false;
  err = ENOENT;
  if (parent.fd < 0 || !findIn(parent.fd, known, st, raced)) return -1;
  Closing found{sys::openat(parent.fd, table.nameOf(folder).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW)};
  if (found.fd < 0 || statNoFollow(found.fd, "", AT_EMPTY_PATH, st) != 0 || !sameObject(known, st)) return -1;
  return found.take();
}

// Finds body's object, not at its place: a folder held, where its
// descriptor shows it; any object in its folder found where that is now,
// under its name or another. Looks again while a look met an object on the
// move. out.parentFd, if open, is replaced by the folder it was found in.
bool follow(const RefBody& body, Resolved& out) {
  NameTable& table = NameTable::instance();
  sys::closeQuietly(out.parentFd);
  out.parentFd = -1;
  if (body.kind == S_IFDIR || body.kind == 0) {
    Closing held;
    if (placeHeld(body.index, &body, held)) {
      int err = 0;
      Closing dir{openIndex(table.parentOf(body.index), O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err)};
      if (dir.fd >= 0 && statNoFollow(dir.fd, table.nameOf(body.index).c_str(), 0, out.facts.st) == 0 &&
          sameObject(body, out.facts.st)) {
        out.parentFd = dir.take();
        return true;
      }
    }
  }
  const uint32_t folder = table.parentOf(body.index);
  for (int attempt = 0; attempt < kFollowAttempts; ++attempt) {
    int err = 0;
    Closing dir{openFolderNow(folder, err)};
    if (dir.fd < 0) return false;
    bool raced = false;
    if (findIn(dir.fd, body, out.facts.st, raced)) {
      out.parentFd = dir.take();
      return true;
    }
    if (!raced) return false;
  }
  return false;
}

}  // namespace

OSErr resolveRef(const FSRef* ref, bool keepParent, Resolved& out) {
  RefBody body;
  if (OSErr e = decodeRef(ref, body)) return e;
  out.index = body.index;
  NameTable& table = NameTable::instance();
  if (body.index == NameTable::kRoot) {
    out.fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (out.fd < 0) return statusFromErrno(errno);
    if (statNoFollow(out.fd, "", AT_EMPTY_PATH, out.facts.st) != 0) return statusFromErrno(errno);
    if (!sameObject(body, out.facts.st)) return fnfErr;
  } else {
    // The folder is opened following no link, and the object is stat'ed by
    // its name in it without following a final link: no descriptor of the
    // object itself is needed. An object not there is looked for where it
    // went; the status of the first look stands when it is not found.
    int err = 0;
    OSErr status = noErr;
    bool moved = false;
    out.parentFd = openIndex(table.parentOf(body.index), O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err);
    if (out.parentFd < 0) {
      status = statusFromErrno(err);
      moved = mayHaveMoved(err);
    } else if (statNoFollow(out.parentFd, table.nameOf(body.index).c_str(), 0, out.facts.st) != 0) {
      status = statusFromErrno(errno);
      moved = mayHaveMoved(errno);
    } else if (!sameObject(body, out.facts.st)) {
      status = fnfErr;
      moved = true;
    }
    if (status != noErr && !(moved && follow(body, out))) return status;
  }
  bool known = false;
  out.facts.volumeRoot = body.index == NameTable::kRoot || isMountRoot(out.facts.st, &known);
  if (!known && !out.facts.volumeRoot && out.parentFd >= 0) {
    struct ::statx parent;
    if (statNoFollow(out.parentFd, "", AT_EMPTY_PATH, parent) == 0)
      out.facts.volumeRoot = devOf(parent) != body.dev;
  }
  if (!keepParent && out.parentFd >= 0) {
    sys::close(out.parentFd);
    out.parentFd = -1;
  }
  return noErr;
}

namespace {

bool isVolumeRoot(uint32_t index, const struct ::statx& st, const struct ::statx* parent) {
  if (index == NameTable::kRoot) return true;
  bool known = false;
  bool root = isMountRoot(st, &known);
  if (!known && parent != nullptr) root = devOf(*parent) != devOf(st);
  return root;
}

// The answer of the watched folder; false where it has none.
bool resolveWatched(const RefBody& body, unsigned needs, Resolved& out, OSErr& status) {
  WatchedObject w;
  int err = 0;
  uint64_t generation = 0;
  WatchAnswer a = lookUpWatched(body.index, (needs & kNeedCurrentStat) != 0, w, &err, &generation);
  if (a == WatchAnswer::kUnknown) return false;
  status = noErr;
  // An object not at its place is looked for by the walk, which follows it.
  if (a == WatchAnswer::kFailed) {
    if (mayHaveMoved(err)) return false;
    status = statusFromErrno(err);
    return true;
  }
  if (!sameObject(body, w.st)) return false;
  NameTable& table = NameTable::instance();
  uint32_t parentIndex = table.parentOf(body.index);
  out.index = body.index;
  out.facts.st = w.st;
  out.facts.volumeRoot = isVolumeRoot(body.index, w.st, w.hasParent ? &w.parentSt : nullptr);
  if ((needs & kNeedParentFacts) && w.hasParent) {
    out.parent.st = w.parentSt;
    out.parent.volumeRoot = parentIndex == NameTable::kRoot || isMountRoot(w.parentSt, nullptr);
    out.haveParent = true;
  }
  if (needs & kNeedMetadata) {
    // Inside a line scope, what one answer read of an entry's metadata
    // serves the next one about it: the scope's end looks for writes.
    VouchScopeState* line = inLineScope() ? currentVouchScope() : nullptr;
    if (line != nullptr && line->metadataIndex == body.index) {
      out.facts.hasMetadata = line->hasMetadata;
      out.facts.metadata = line->metadata;
      return true;
    }
    bool noSidecar = watchedSidecarAbsent(body.index, generation);
    KeptRead kept = readMetadataFromKept(body.index, noSidecar, generation, out.facts);
    if (kept == KeptRead::kFailed) return false;
    if (kept == KeptRead::kUnknown && !readObjectMetadataByPath(body.index, noSidecar, out.facts)) return false;
    if (!watchHolds(generation)) return false;
    if (line != nullptr) {
      line->metadataIndex = body.index;
      line->hasMetadata = out.facts.hasMetadata;
      line->metadata = out.facts.metadata;
    }
  }
  return true;
}

}  // namespace

OSErr resolveRef(const FSRef* ref, unsigned needs, Resolved& out) {
  RefBody body;
  if (OSErr e = decodeRef(ref, body)) return e;
  OSErr status = noErr;
  if (resolveWatched(body, needs, out, status)) return status;
  noteUnwatchedAnswer();
  out.haveParent = false;
  out.facts.hasMetadata = false;
  bool keepParent = (needs & (kNeedParentFacts | kNeedMetadata)) != 0;
  NameTable& table = NameTable::instance();
  uint32_t parentIndex = table.parentOf(body.index);
  // A failed one counts too: the watch then tells when the object comes
  // back, as a scope's answers made again need.
  if (OSErr e = resolveRef(ref, keepParent, out)) {
    noteSlowResolution(parentIndex);
    return e;
  }
  if ((needs & kNeedParentFacts) && out.parentFd >= 0 && parentIndex != NameTable::kNone) {
    if (statNoFollow(out.parentFd, "", AT_EMPTY_PATH, out.parent.st) != 0) return statusFromErrno(errno);
    out.parent.volumeRoot = parentIndex == NameTable::kRoot || isMountRoot(out.parent.st, nullptr);
    out.haveParent = true;
  }
  // Metadata found after the object had left its name may be another's:
  // the FSRef's object is gone.
  if ((needs & kNeedMetadata) && !readObjectMetadata(out.parentFd, out.index, out.facts))
    return fnfErr;
  if (out.parentFd >= 0) {
    sys::close(out.parentFd);
    out.parentFd = -1;
  }
  noteSlowResolution(parentIndex);
  return noErr;
}

}  // namespace platform
