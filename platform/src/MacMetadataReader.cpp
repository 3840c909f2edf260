// The per-entry Mac metadata reader: one attribute listing, then only the
// sources that the listing or the sidecar mark says are there.
#include "MacMetadataReader.h"

#include "Status.h"
#include "SystemCallTable.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Set once the *at forms answered ENOSYS; then the path forms are used.
std::atomic<bool> gNoAtForms{false};

// Bits for the attribute names a listing holds.
enum : unsigned {
  kHasNetatalkMetadata = 1u << 0,
  kHasAfpInfo = 1u << 1,
  kHasNetatalkResource = 1u << 2,
  kHasAfpResource = 1u << 3,
  kHasAppleFinderInfo = 1u << 4,
  kHasAppleResource = 1u << 5,
};

struct KnownAttr {
  std::string_view name;
  unsigned bit;
};
constexpr KnownAttr kKnownAttrs[] = {
    {kAttrNetatalkMetadata, kHasNetatalkMetadata},
    {kAttrAfpInfo, kHasAfpInfo},
    {kAttrNetatalkResource, kHasNetatalkResource},
    {kAttrAfpResource, kHasAfpResource},
    {kAttrAppleFinderInfo, kHasAppleFinderInfo},
    {kAttrAppleResource, kHasAppleResource},
};

unsigned knownAttrs(const char* list, size_t size) {
  unsigned bits = 0;
  const char* end = list + size;
  for (const char* p = list; p < end;) {
    const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
    if (nul == nullptr) break;  // the kernel ends every name with a NUL
    const std::string_view one(p, nul - p);
    if (one.starts_with("user.")) {
      for (const KnownAttr& k : kKnownAttrs)
        if (one == k.name) bits |= k.bit;
    }
    p += one.size() + 1;
  }
  return bits;
}

// Records, in *failure when it holds none yet, the status of a read that
// failed for a reason other than the source being absent or unsupported.
void noteFailure(int error, OSErr* failure) {
  switch (error) {
    case 0:
    case ENODATA:
    case ENOENT:  // the entry or its sidecar vanished meanwhile
    case ENOTSUP:
    case ENAMETOOLONG:  // a path form too long: read as having no attributes
    case ERANGE:
    case E2BIG:
      return;
    default:
      if (*failure == noErr) *failure = statusFromErrno(error);
  }
}

// One entry's attributes, by the *at forms or, where the kernel lacks them,
// by its path.
class EntryAttrs {
 public:
  EntryAttrs(int dirFd, const char* folderPath, const char* name)
      : dirFd_(dirFd), folderPath_(folderPath), name_(name) {}

  ssize_t list(char* buf, size_t size) {
    if (!gNoAtForms.load(std::memory_order_relaxed)) {
      ssize_t r = sys::listxattrat(dirFd_, name_, buf, size);
      if (r >= 0 || errno != ENOSYS) return r;
      gNoAtForms.store(true, std::memory_order_relaxed);
    }
    if (!buildPath()) return -1;
    return sys::llistxattr(path_, buf, size);
  }

  ssize_t get(const char* attr, void* value, size_t size) {
    if (!gNoAtForms.load(std::memory_order_relaxed)) {
      ssize_t r = sys::getxattrat(dirFd_, name_, attr, value, size);
      if (r >= 0 || errno != ENOSYS) return r;
      gNoAtForms.store(true, std::memory_order_relaxed);
    }
    if (!buildPath()) return -1;
    return sys::lgetxattr(path_, attr, value, size);
  }

  // The whole value into `small`, or into `large` when it does not fit;
  // null when it cannot be read, with the failure noted in *failure.
  const uint8_t* read(const char* attr, uint8_t* small, size_t smallSize,
                      std::vector<uint8_t>& large, size_t* size, OSErr* failure) {
    ssize_t r = get(attr, small, smallSize);
    if (r >= 0) {
      *size = static_cast<size_t>(r);
      return small;
    }
    if (errno != ERANGE) {
      noteFailure(errno, failure);
      return nullptr;
    }
    r = get(attr, nullptr, 0);
    if (r < 0) noteFailure(errno, failure);
    if (r <= 0) return nullptr;
    large.resize(static_cast<size_t>(r));
    r = get(attr, large.data(), large.size());
    if (r < 0) {
      // ERANGE: it grew meanwhile, and this source is skipped.
      noteFailure(errno, failure);
      return nullptr;
    }
    *size = static_cast<size_t>(r);
    return large.data();
  }

 private:
  // The path form needs the folder's path; a path too long for it gives
  // ENAMETOOLONG, and the entry is read as having no attributes.
  bool buildPath() {
    if (pathBuilt_) return true;
    if (folderPath_ == nullptr && name_[0] == '/') {
      const size_t n = strlen(name_);
      if (n >= sizeof path_) {
        errno = ENAMETOOLONG;
        return false;
      }
      memcpy(path_, name_, n + 1);
      pathBuilt_ = true;
      return true;
    }
    if (folderPath_ == nullptr) {
      errno = ENOTSUP;
      return false;
    }
    const size_t f = strlen(folderPath_), n = strlen(name_);
    if (f + 1 + n >= sizeof path_) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(path_, folderPath_, f);
    path_[f] = '/';
    memcpy(path_ + f + 1, name_, n + 1);
    pathBuilt_ = true;
    return true;
  }

  int dirFd_;
  const char* folderPath_;
  const char* name_;
  bool pathBuilt_ = false;
  char path_[PATH_MAX];  // left uninitialized: most entries never need it
};

// The sidecar "._name": its header and the entries that lie beyond the
// bytes read first.
bool readSidecar(int dirFd, const char* name, MacMetadata* out, OSErr* failure) {
  const size_t n = strlen(name);
  char sidecar[NAME_MAX + 3];
  if (n + 2 > NAME_MAX) return false;
  memcpy(sidecar, "._", 2);
  memcpy(sidecar + 2, name, n + 1);

  // Only a regular file is opened: opening a device or a fifo can have
  // effects of its own. What the open gives is checked to be the file
  // stat'ed, since another may have been put under the name in between;
  // O_NONBLOCK keeps such a fifo from hanging the open.
  struct stat named;
  if (sys::fstatat(dirFd, sidecar, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    noteFailure(errno, failure);
    return false;
  }
  if (!S_ISREG(named.st_mode)) return false;
  const int fd = sys::openat(dirFd, sidecar, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ELOOP && errno != ENXIO) noteFailure(errno, failure);
    return false;
  }
  bool ok = false;
  struct stat st;
  // Sidecars keep their header in the first 4096 bytes.
  uint8_t head[4096];
  const bool opened = sys::fstat(fd, &st) == 0;
  if (!opened) noteFailure(errno, failure);
  if (opened && S_ISREG(st.st_mode) && st.st_dev == named.st_dev && st.st_ino == named.st_ino) {
    const ssize_t got = sys::pread(fd, head, sizeof head, 0);
    if (got < 0) noteFailure(errno, failure);
    AppleDoubleLayout layout;
    if (got > 0 &&
        parseAppleDoubleLayout(head, static_cast<size_t>(got),
                               static_cast<uint64_t>(st.st_size), &layout)) {
      ok = true;
      *out = MacMetadata{};
      auto fetch = [&](const AppleDoubleEntry& e, size_t need, uint8_t* to) {
        if (uint64_t{e.offset} + need <= static_cast<uint64_t>(got)) {
          memcpy(to, head + e.offset, need);
          return true;
        }
        const ssize_t r = sys::pread(fd, to, need, e.offset);
        if (r < 0) noteFailure(errno, failure);
        return r == static_cast<ssize_t>(need);
      };
      uint8_t bytes[kFinderInfoSize];
      if (layout.finderInfo.present) {
        if (fetch(layout.finderInfo, kFinderInfoSize, bytes))
          takeFinderInfo(bytes, out);
        else
          ok = false;
      }
      if (ok && layout.fileDates.present) {
        if (fetch(layout.fileDates, kFileDatesSize, bytes))
          takeFileDates(bytes, out);
        else
          ok = false;
      }
      if (layout.resourceFork.present) {
        out->hasResourceFork = true;
        out->resourceForkLength = layout.resourceFork.length;
      }
    }
  }
  sys::close(fd);
  return ok;
}

// Fills the facts of `from` that `to` lacks, among those `wanted` allows.
enum : unsigned {
  kFactFinderInfo = 1u << 0,
  kFactCreate = 1u << 1,
  kFactBackup = 1u << 2,
  kFactResource = 1u << 3,
};

void merge(const MacMetadata& from, unsigned wanted, MacMetadata* to) {
  if ((wanted & kFactFinderInfo) && from.hasFinderInfo && !to->hasFinderInfo) {
    memcpy(to->finderInfo, from.finderInfo, sizeof to->finderInfo);
    to->hasFinderInfo = true;
  }
  if ((wanted & kFactCreate) && from.hasCreateDate && !to->hasCreateDate) {
    to->createSeconds1904 = from.createSeconds1904;
    to->hasCreateDate = true;
  }
  if ((wanted & kFactBackup) && from.hasBackupDate && !to->hasBackupDate) {
    to->backupSeconds1904 = from.backupSeconds1904;
    to->hasBackupDate = true;
  }
  if ((wanted & kFactResource) && from.hasResourceFork && !to->hasResourceFork) {
    to->resourceForkLength = from.resourceForkLength;
    to->hasResourceFork = true;
  }
}

unsigned missing(const MacMetadata& m, bool isDirectory) {
  unsigned facts = 0;
  if (!m.hasFinderInfo) facts |= kFactFinderInfo;
  if (!m.hasCreateDate) facts |= kFactCreate;
  if (!m.hasBackupDate) facts |= kFactBackup;
  if (!isDirectory && !m.hasResourceFork) facts |= kFactResource;
  return facts;
}

}  // namespace

SidecarCheck checkSidecarFile(int dirFd, const char* sidecarName, unsigned char dType, int* error) {
  *error = 0;
  auto failedWith = [error](int e) {
    switch (e) {
      case ENOENT:   // gone meanwhile
      case ENOTDIR:
      case ELOOP:    // a link put at the name
      case ENXIO:    // a socket, or a device without its driver
      case ENODEV:
      case EISDIR:   // a folder put at the name
      case EAGAIN:
      case EACCES:   // not readable: nothing says it is a sidecar
      case EPERM:
        return SidecarCheck::kEntry;
      default:
        *error = e;
        return SidecarCheck::kFailed;
    }
  };
  if (dType == DT_UNKNOWN) {
    struct stat named;
    if (sys::fstatat(dirFd, sidecarName, &named, AT_SYMLINK_NOFOLLOW) != 0) return failedWith(errno);
    if (!S_ISREG(named.st_mode)) return SidecarCheck::kEntry;
  } else if (dType != DT_REG) {
    return SidecarCheck::kEntry;
  }
  // O_NONBLOCK: a fifo put at the name since it was read opens at once.
  const int fd = sys::openat(dirFd, sidecarName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failedWith(errno);
  SidecarCheck kind = SidecarCheck::kEntry;
  struct stat st;
  uint8_t head[kAppleDoubleHeaderSize];
  if (sys::fstat(fd, &st) != 0) {
    kind = failedWith(errno);
  } else if (S_ISREG(st.st_mode)) {
    const ssize_t got = sys::pread(fd, head, sizeof head, 0);
    if (got < 0)
      kind = failedWith(errno);
    else if (isAppleDoubleHeader(head, static_cast<size_t>(got)))
      kind = SidecarCheck::kSidecar;
  }
  sys::close(fd);
  return kind;
}

void resetMetadataSyscallProbe() { gNoAtForms.store(false, std::memory_order_relaxed); }

bool readMacMetadata(int dirFd, const char* folderPath, const char* name,
                     bool isDirectory, bool hasSidecar, MacMetadata* out, OSErr* failed) {
  *out = MacMetadata{};
  OSErr ignored = noErr;
  OSErr* failure = failed != nullptr ? failed : &ignored;
  *failure = noErr;
  EntryAttrs attrs(dirFd, folderPath, name);

  // The one call an entry without metadata costs.
  char listSmall[1024];
  std::vector<char> listLarge;
  unsigned present = 0;
  ssize_t listed = attrs.list(listSmall, sizeof listSmall);
  if (listed > 0) {
    present = knownAttrs(listSmall, static_cast<size_t>(listed));
  } else if (listed < 0 && errno == ERANGE) {
    const ssize_t need = attrs.list(nullptr, 0);
    if (need > 0) {
      listLarge.resize(static_cast<size_t>(need));
      listed = attrs.list(listLarge.data(), listLarge.size());
      if (listed > 0) present = knownAttrs(listLarge.data(), static_cast<size_t>(listed));
      if (listed < 0) noteFailure(errno, failure);
    } else if (need < 0) {
      noteFailure(errno, failure);
    }
  } else if (listed < 0) {
    noteFailure(errno, failure);
  }
  if (present == 0 && !hasSidecar) return false;

  MacMetadata source;
  uint8_t small[1024];
  std::vector<uint8_t> large;
  size_t size = 0;

  if (present & kHasNetatalkMetadata) {
    const uint8_t* v = attrs.read(kAttrNetatalkMetadata, small, sizeof small, large, &size, failure);
    if (v != nullptr && parseAppleDouble(v, size, &source))
      merge(source, kFactFinderInfo | kFactCreate | kFactBackup, out);
  }
  if ((present & kHasAfpInfo) &&
      (missing(*out, isDirectory) & (kFactFinderInfo | kFactBackup))) {
    const uint8_t* v = attrs.read(kAttrAfpInfo, small, sizeof small, large, &size, failure);
    if (v != nullptr && parseAfpInfo(v, size, &source))
      merge(source, kFactFinderInfo | kFactBackup, out);
  }
  if (hasSidecar && missing(*out, isDirectory) != 0 &&
      readSidecar(dirFd, name, &source, failure))
    merge(source, missing(*out, isDirectory), out);

  if (!isDirectory) {
    // A resource fork attribute's size is the fork's logical length.
    for (const auto& [bit, attr] : {std::pair{kHasNetatalkResource, kAttrNetatalkResource},
                                    std::pair{kHasAfpResource, kAttrAfpResource}}) {
      if (out->hasResourceFork || !(present & bit)) continue;
      const ssize_t r = attrs.get(attr, nullptr, 0);
      if (r >= 0) {
        out->hasResourceFork = true;
        out->resourceForkLength = static_cast<uint64_t>(r);
      } else {
        noteFailure(errno, failure);
      }
    }
  }
  if (!out->hasFinderInfo && (present & kHasAppleFinderInfo)) {
    uint8_t bytes[kFinderInfoSize + 1];
    const ssize_t r = attrs.get(kAttrAppleFinderInfo, bytes, sizeof bytes);
    if (r == static_cast<ssize_t>(kFinderInfoSize))
      takeFinderInfo(bytes, out);
    else if (r < 0)
      noteFailure(errno, failure);
  }
  if (!isDirectory && !out->hasResourceFork && (present & kHasAppleResource)) {
    const ssize_t r = attrs.get(kAttrAppleResource, nullptr, 0);
    if (r >= 0) {
      out->hasResourceFork = true;
      out->resourceForkLength = static_cast<uint64_t>(r);
    } else {
      noteFailure(errno, failure);
    }
  }
  return out->hasFinderInfo || out->hasResourceFork || out->hasCreateDate ||
         out->hasBackupDate;
}

}  // namespace platform
