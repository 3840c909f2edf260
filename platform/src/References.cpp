// FSRef contents, and the resolution of an FSRef or a table index by an
// openat walk, or by the watched folder's word where it has one.
#include "References.h"

#include "NameTable.h"
#include "Status.h"
#include "SystemCallTable.h"
#include "VouchScope.h"
#include "WatchedFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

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

OSErr resolveRef(const FSRef* ref, bool keepParent, Resolved& out) {
  RefBody body;
  if (OSErr e = decodeRef(ref, body)) return e;
  out.index = body.index;
  NameTable& table = NameTable::instance();
  if (body.index == NameTable::kRoot) {
    out.fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (out.fd < 0) return statusFromErrno(errno);
    if (statNoFollow(out.fd, "", AT_EMPTY_PATH, out.facts.st) != 0) return statusFromErrno(errno);
  } else {
    // The folder is opened following no link, and the object is stat'ed by
    // its name in it without following a final link: no descriptor of the
    // object itself is needed.
    int err = 0;
    int parentFd = openIndex(table.parentOf(body.index), O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err);
    if (parentFd < 0) return statusFromErrno(err);
    out.parentFd = parentFd;
    if (statNoFollow(parentFd, table.nameOf(body.index).c_str(), 0, out.facts.st) != 0)
      return statusFromErrno(errno);
  }
  if (!sameObject(body, out.facts.st)) return fnfErr;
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
  if (a == WatchAnswer::kFailed) {
    status = statusFromErrno(err);
    return true;
  }
  if (!sameObject(body, w.st)) {
    status = fnfErr;
    return true;
  }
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
    if (!readObjectMetadataByPath(body.index, noSidecar, out.facts)) return false;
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
