// FSRef contents, resolution by openat walk, and catalog fields from statx.
#include "Catalog.h"

#include "NameCoding.h"
#include "NameTable.h"
#include "Sys.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/sysmacros.h>

namespace platform {

// The index tells openIndex which path to open; dev and ino let resolveRef notice that the path
// has come to name another object. Clearing the reference first keeps bytes past the body zero.
void makeRef(uint32_t index, uint64_t dev, uint64_t ino, FSRef* ref) {
  std::memset(ref, 0, sizeof *ref);
  RefBody body{kRefMagic, index, dev, ino};
  std::memcpy(ref->hidden, &body, sizeof body);
}

// The body is copied out because an FSRef is plain bytes with no alignment promised for a RefBody.
// It is written before the checks, so use it only after noErr. The index is checked against the
// table before it can be looked up.
OSErr decodeRef(const FSRef* ref, RefBody& body) {
  if (ref == nullptr) return paramErr;
  std::memcpy(&body, ref->hidden, sizeof body);
  if (body.magic != kRefMagic) return paramErr;
  if (!NameTable::instance().contains(body.index)) return paramErr;
  return noErr;
}

uint64_t devOf(const struct ::statx& st) { return makedev(st.stx_dev_major, st.stx_dev_minor); }

// A false result with *known false means the kernel did not say, not that the object is no mount
// root; resolveRef then compares devices instead.
bool isMountRoot(const struct ::statx& st, bool* known) {
  bool k = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  if (known != nullptr) *known = k;
  return k && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

namespace {

// Attributes and their mask stay zero, so isMountRoot answers "not known", and STATX_BASIC_STATS
// lacks the birth time, so fillCatalog starts from no creation date.
void statToStatx(const struct ::stat& s, struct ::statx& st) {
  std::memset(&st, 0, sizeof st);
  st.stx_mask = STATX_BASIC_STATS;
  st.stx_mode = uint16_t(s.st_mode);
  st.stx_nlink = uint32_t(s.st_nlink);
  st.stx_uid = s.st_uid;
  st.stx_gid = s.st_gid;
  st.stx_ino = s.st_ino;
  st.stx_size = uint64_t(s.st_size);
  st.stx_blocks = uint64_t(s.st_blocks);
  st.stx_blksize = uint32_t(s.st_blksize);
  st.stx_atime = {int64_t(s.st_atim.tv_sec), uint32_t(s.st_atim.tv_nsec), 0};
  st.stx_mtime = {int64_t(s.st_mtim.tv_sec), uint32_t(s.st_mtim.tv_nsec), 0};
  st.stx_ctime = {int64_t(s.st_ctim.tv_sec), uint32_t(s.st_ctim.tv_nsec), 0};
  st.stx_dev_major = major(s.st_dev);
  st.stx_dev_minor = minor(s.st_dev);
}

}  // namespace

// Only ENOSYS leads to fstatat; other errors go back as -1 with errno set. With an empty path and
// AT_EMPTY_PATH the descriptor itself is examined.
int statNoFollow(int dirfd, const char* path, int extraFlags, struct ::statx& st) {
  int rc = sys::statx(dirfd, path, AT_SYMLINK_NOFOLLOW | extraFlags, kStatxMask, &st);
  if (rc == 0 || errno != ENOSYS) return rc;
  struct ::stat s;
  if (sys::fstatat(dirfd, path, &s, AT_SYMLINK_NOFOLLOW | extraFlags) != 0) return -1;
  statToStatx(s, st);
  return 0;
}

// ELOOP and ENOTDIR count as not found because a symbolic link met inside a stored path gives
// ELOOP from openat2 and ENOTDIR from the walk; both ways of opening thus report the same status.
OSErr statusFromErrno(int err) {
  switch (err) {
    case 0: return noErr;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESTALE: return fnfErr;
    case EACCES:
    case EPERM: return afpAccessDenied;
    case ENAMETOOLONG: return bdNamErr;
    case ENOMEM: return memFullErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    default: return ioErr;
  }
}

// resolveRef stores its descriptors before its last checks, so its early error returns leave the
// closing to this destructor.
Resolved::~Resolved() {
  sys::closeQuietly(fd);
  sys::closeQuietly(parentFd);
}

namespace {

// Opens path (absolute, below PATH_MAX) in one call; false when the kernel
// cannot (no openat2, or a seccomp filter that denies it), so that the
// caller walks instead.
bool openDirect(const char* path, int flags, int& fd, int& err) {
  // True means the kernel gave an answer, which may be a failure: fd is then negative and err says
  // why. On success err is not written.
  fd = sys::openNoSymlinks(AT_FDCWD, path, flags);
  if (fd >= 0) return true;
  if (errno == ENOSYS || errno == EPERM) return false;
  err = errno;
  return true;
}

}  // namespace

// Returns a descriptor the caller owns, or -1 with the reason in err. A parentFd, when asked for,
// is also the caller's to close; it stays -1 on failure and for the root.
int openIndex(uint32_t index, int finalFlags, int* parentFd, int& err) {
  if (parentFd != nullptr) *parentFd = -1;
  // O_PATH needs no read permission on the object, and O_NOFOLLOW opens a final link itself. As
  // O_RDONLY is 0 too, it cannot be asked for on its own.
  if (finalFlags == 0) finalFlags = O_PATH | O_NOFOLLOW;
  std::string path;
  if (!NameTable::instance().pathOf(index, path)) {
    err = ENOENT;
    return -1;
  }
  // The root has no name after its last slash, so neither the split nor the walk below could
  // handle it.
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
      // For "/a/b" the slash is at 2, giving parent "/a" and name "b". For "/a" it is at 0, where
      // the substring would be empty, so "/" is named outright.
      size_t slash = path.rfind('/');
      std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
      int dir = -1;
      if (openDirect(parent.c_str(), O_PATH | O_DIRECTORY, dir, err)) {
        if (dir < 0) return -1;
        // A single name opened relative to dir passes through no other folder, so plain openat is
        // enough, and dir is the very folder the object was found in.
        fd = sys::openat(dir, path.c_str() + slash + 1, finalFlags);
        if (fd < 0) {
          // Saved before the close, which may change errno.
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
  // The walk serves paths of PATH_MAX or longer and kernels without a usable openat2. Each call
  // passes one component, so the length of the whole path does not matter.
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
    // With O_NOFOLLOW and O_DIRECTORY together, a link in the middle of the path fails instead of
    // leading elsewhere.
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
    // The folder is released only after the next component is open, so at the last component fd is
    // still the parent.
    sys::close(fd);
    fd = next;
    p = slash + 1;
  }
}

// Expects a fresh Resolved, since the descriptors in it are overwritten without being closed. Only
// keepParent fills parentFd, which readObjectMetadata needs.
OSErr resolveRef(const FSRef* ref, bool keepParent, Resolved& out) {
  RefBody body;
  if (OSErr e = decodeRef(ref, body)) return e;
  int err = 0;
  out.index = body.index;
  out.fd = openIndex(body.index, 0, keepParent ? &out.parentFd : nullptr, err);
  if (out.fd < 0) return statusFromErrno(err);
  if (statNoFollow(out.fd, "", AT_EMPTY_PATH, out.facts.st) != 0) return statusFromErrno(errno);
  // The path still opens, but a different device or inode means the object was replaced, so the
  // reference no longer names anything.
  if (devOf(out.facts.st) != body.dev || out.facts.st.stx_ino != body.ino) return fnfErr;
  bool known = false;
  out.facts.volumeRoot = body.index == NameTable::kRoot || isMountRoot(out.facts.st, &known);
  // Without the kernel's answer, an object on another device than its parent is a mount root. If
  // the parent was not kept or cannot be examined, the object counts as an ordinary one.
  if (!known && !out.facts.volumeRoot && out.parentFd >= 0) {
    struct ::statx parent;
    if (statNoFollow(out.parentFd, "", AT_EMPTY_PATH, parent) == 0)
      out.facts.volumeRoot = devOf(parent) != body.dev;
  }
  return noErr;
}

// Call after resolveRef, whose parentFd and stat results it uses; without a parent the object
// simply has no metadata.
void readObjectMetadata(Resolved& out) {
  out.facts.hasMetadata = false;
  if (out.parentFd < 0 || out.index == NameTable::kRoot) return;
  NameTable& table = NameTable::instance();
  std::string name = table.nameOf(out.index);
  std::string folder;
  if (!table.pathOf(table.parentOf(out.index), folder)) return;
  // As in a listing: "._NAME" beside the object, whatever it is, makes it
  // the object's sidecar.
  bool hasSidecar = false;
  // With NAME_MAX at 255, a name of 253 bytes can still have a sidecar, while one of 254 cannot.
  // Any failure of the lookup counts as no sidecar.
  if (name.size() + 2 <= NAME_MAX) {
    struct ::stat st;
    hasSidecar = sys::fstatat(out.parentFd, ("._" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  out.facts.hasMetadata = readMacMetadata(out.parentFd, folder.c_str(), name.c_str(),
                                          S_ISDIR(out.facts.st.stx_mode), hasSidecar,
                                          &out.facts.metadata);
}

// A volume's root reports the fixed directory ID 2; other objects give the low 32 bits of their
// inode number.
uint32_t nodeIdOf(const Facts& facts) {
  return facts.volumeRoot ? uint32_t(fsRtDirID) : uint32_t(facts.st.stx_ino);
}

// Dates before 1904, past 48 bits or with invalid nanoseconds become all zero, meaning no date.
// For 0 seconds and 500000000 ns, highSeconds is 0, lowSeconds 2082844800 and fraction 32768.
UTCDateTime macDate(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t k1904To1970 = 2082844800;
  UTCDateTime d{0, 0, 0};
  if (nanoseconds >= 1000000000u) return d;
  if (seconds < -k1904To1970) return d;
  int64_t mac = seconds + k1904To1970;
  if (mac >= (int64_t(1) << 48)) return d;
  d.highSeconds = uint16_t(uint64_t(mac) >> 32);
  d.lowSeconds = uint32_t(uint64_t(mac));
  d.fraction = uint16_t((uint64_t(nanoseconds) << 16) / 1000000000u);
  return d;
}

// Type and creator are stored in the machine's byte order, so they must be read back as 32-bit
// numbers, not as four characters.
void defaultFinderInfo(const struct ::statx& st, uint8_t finderInfo[16]) {
  std::memset(finderInfo, 0, 16);
  if (S_ISLNK(st.stx_mode)) {
    const uint32_t type = 0x736C6E6B;     // 'slnk'
    const uint32_t creator = 0x72686170;  // 'rhap'
    std::memcpy(finderInfo, &type, 4);
    std::memcpy(finderInfo + 4, &creator, 4);
  }
}

// Only fields asked for in which are written; the rest of info keeps the caller's values.
void fillCatalog(const Facts& facts, uint32_t parentDirID, FSCatalogInfoBitmap which,
                 FSCatalogInfo* info) {
  const struct ::statx& st = facts.st;
  bool dir = S_ISDIR(st.stx_mode);
  if (which & kFSCatInfoTextEncoding) info->textEncodingHint = 0x0100;  // Unicode
  if (which & kFSCatInfoNodeFlags) {
    UInt16 flags = 0;
    if (dir) flags |= kFSNodeIsDirectoryMask;
    // A directory's link count commonly includes its subfolders, so it says nothing about hard
    // links.
    if (!dir && st.stx_nlink > 1) flags |= kFSNodeHardLinkMask;
    if (st.stx_attributes & STATX_ATTR_IMMUTABLE) flags |= kFSNodeLockedMask;
    info->nodeFlags = flags;
  }
  if (which & kFSCatInfoParentDirID) info->parentDirID = parentDirID;
  if (which & kFSCatInfoNodeID) info->nodeID = nodeIdOf(facts);
  if (which & kFSCatInfoCreateDate) {
    info->createDate = (st.stx_mask & STATX_BTIME)
                           ? macDate(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                           : UTCDateTime{0, 0, 0};
  }
  if (which & kFSCatInfoContentMod) info->contentModDate = macDate(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  if (which & kFSCatInfoAttrMod) info->attributeModDate = macDate(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec);
  if (which & kFSCatInfoAccessDate) info->accessDate = macDate(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
  if (which & kFSCatInfoBackupDate) info->backupDate = UTCDateTime{0, 0, 0};
  if (which & kFSCatInfoPermissions) {
    info->permissions[0] = st.stx_uid;
    info->permissions[1] = st.stx_gid;
    info->permissions[2] = st.stx_mode & 0xFFFF;
    info->permissions[3] = 0;
  }
  if (which & kFSCatInfoFinderInfo) defaultFinderInfo(st, info->finderInfo);
  if (which & kFSCatInfoFinderXInfo) std::memset(info->extFinderInfo, 0, 16);
  if (which & kFSCatInfoDataSizes) {
    info->dataLogicalSize = dir ? 0 : st.stx_size;
    // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
    // 4096 bytes.
    info->dataPhysicalSize = dir ? 0 : st.stx_blocks * 512;
  }
  if (which & kFSCatInfoRsrcSizes) {
    info->rsrcLogicalSize = 0;
    info->rsrcPhysicalSize = 0;
  }
  if (which & kFSCatInfoValence) info->valence = 0;
  if (which & kFSCatInfoSharingFlags) info->sharingFlags = 0;
  if (which & kFSCatInfoUserPrivs) info->userPrivileges = 0;
  // This must come after the defaults above: the copy starts from them, so a field the metadata
  // knows nothing about is copied back unchanged.
  if (facts.hasMetadata && (which & kMetadataInfo)) {
    // The metadata writes every field it has a fact for; keep those asked.
    FSCatalogInfo m = *info;
    applyMacMetadata(facts.metadata, dir, st.stx_blksize, &m);
    if (which & kFSCatInfoCreateDate) info->createDate = m.createDate;
    if (which & kFSCatInfoBackupDate) info->backupDate = m.backupDate;
    if (which & kFSCatInfoFinderInfo) std::memcpy(info->finderInfo, m.finderInfo, 16);
    if (which & kFSCatInfoFinderXInfo) std::memcpy(info->extFinderInfo, m.extFinderInfo, 16);
    if (which & kFSCatInfoRsrcSizes) {
      info->rsrcLogicalSize = m.rsrcLogicalSize;
      info->rsrcPhysicalSize = m.rsrcPhysicalSize;
    }
  }
}

void makeUniName(const char* name, size_t length, HFSUniStr255* out) {
  // File names on Linux are arbitrary bytes, so invalid UTF-8 is escaped rather than refused. 255
  // is the room in UTF-16 units, not bytes.
  out->length = UInt16(bytesToUtf16(name, length, out->unicode, 255, InvalidBytes::kEscape));
}

void makeUniName(const std::string& name, HFSUniStr255* out) {
  makeUniName(name.data(), name.size(), out);
}

std::string catalogName(uint32_t index) {
  if (index == NameTable::kRoot) return "/";
  return NameTable::instance().nameOf(index);
}

void makeSpecName(const std::string& name, Str63 out) {
  // When byte 63 of a longer name is the second byte of a two-byte character, n drops to 62 and
  // the whole character is left out.
  size_t n = name.size() < 63 ? name.size() : 63;
  // Never cut a UTF-8 sequence in two.
  if (n < name.size())
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  // A Str63 starts with its length byte and has no terminator; the unused tail is zeroed below.
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, name.data(), n);
  std::memset(out + 1 + n, 0, 63 - n);
}

}  // namespace platform
