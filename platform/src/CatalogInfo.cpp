// Catalog information from statx and Mac metadata.
#include "CatalogInfo.h"

#include "MacMetadataReader.h"
#include "NameTable.h"
#include "NodeIds.h"
#include "SystemCallTable.h"
#include "Volumes.h"

#include <support/CivilDate.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/sysmacros.h>

namespace platform {

// Turns one stat of an object into the catalog fields a caller asks for. statNoFollow gets the
// stat, in statx form whichever system call answered; readObjectMetadata or
// readObjectMetadataByPath may then add Mac metadata to the same Facts; fillCatalog writes the
// fields, first from the stat and then with the metadata laid over them. The stat has to come
// first, because the metadata readers take the object's kind from facts.st and stillAt compares
// its identity with it. Names and folder paths come from the shared NameTable.
bool isMountRoot(const struct ::statx& st, bool* known) {
  bool k = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  if (known != nullptr) *known = k;
  return k && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

namespace {

// Bytes in 512-byte blocks, saturated: a file system may report more blocks
// than 64 bits of bytes hold, and a wrapped count would be taken for a
// small file.
uint64_t allocatedBytes(uint64_t blocks) {
  constexpr uint64_t kBlockBytes = 512;
  return blocks > UINT64_MAX / kBlockBytes ? UINT64_MAX : blocks * kBlockBytes;
}

// A plain stat has no birth time and no attributes, so the mask omits STATX_BTIME and the
// attribute words stay zero. As a result isMountRoot reports "not known", and fillCatalog gives a
// zero creation date and no locked flag.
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

// A second's nanoseconds (below 10^9) in 1/65536 s, rounded down: n * 2^16 /
// 10^9 is n * 2^7 / 5^9, split at multiples of 5^9 so that every step fits
// 32 bits (a 64-bit division is a library call on i386, made four times
// for every entry of a listing).
uint16_t fractionOf(uint32_t nanoseconds) {
  constexpr uint32_t kFiveToNine = 1953125;
  // Half a second, 500000000, is 256 * 5^9 with no remainder and gives 256 * 128 = 32768. The
  // largest input, 999999999, gives 511 * 128 + 127 = 65535, so the result fits 16 bits.
  return uint16_t(nanoseconds / kFiveToNine * 128 + nanoseconds % kFiveToNine * 128 / kFiveToNine);
}

// UTCDateTime from Unix seconds and nanoseconds; zero when not representable.
UTCDateTime macDate(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t k1904To1970 = -support::kDays1904 * 86400;
  UTCDateTime d{0, 0, 0};
  // fractionOf relies on this limit: a full second would come out as 65536 and wrap to 0.
  if (nanoseconds >= 1000000000u) return d;
  // Compared before the sum, which would overflow near the ends of int64.
  if (seconds < -k1904To1970 || seconds >= (int64_t(1) << 48) - k1904To1970) return d;
  // The range test leaves mac between 0 and 2^48 - 1, so its upper part fits the 16 bits of
  // highSeconds. Unix time 0 becomes highSeconds 0 and lowSeconds 2082844800.
  int64_t mac = seconds + k1904To1970;
  d.highSeconds = uint16_t(uint64_t(mac) >> 32);
  d.lowSeconds = uint32_t(uint64_t(mac));
  d.fraction = fractionOf(nanoseconds);
  return d;
}

// The Finder information of an object that has no Mac metadata.
void defaultFinderInfo(const struct ::statx& st, uint8_t finderInfo[16]) {
  std::memset(finderInfo, 0, 16);
  if (S_ISLNK(st.stx_mode)) {
    const uint32_t type = 0x736C6E6B;     // 'slnk'
    const uint32_t creator = 0x72686170;  // 'rhap'
    // Both codes are copied as native integers, so code that loads a 32-bit integer from byte 0 or
    // byte 4 gets the constant back on either byte order.
    std::memcpy(finderInfo, &type, 4);
    std::memcpy(finderInfo + 4, &creator, 4);
  }
}

}  // namespace

int statNoFollow(int dirfd, const char* path, int extraFlags, struct ::statx& st) {
  int rc = sys::statx(dirfd, path, AT_SYMLINK_NOFOLLOW | extraFlags, kStatxMask, &st);
  // Only ENOSYS leads to the fallback. Any other failure, such as ENOENT, is the answer for this
  // object and returns with errno as statx set it.
  if (rc == 0 || errno != ENOSYS) return rc;
  struct ::stat s;
  if (sys::fstatat(dirfd, path, &s, AT_SYMLINK_NOFOLLOW | extraFlags) != 0) return -1;
  statToStatx(s, st);
  return 0;
}

uint32_t nodeIdOf(const Facts& facts) {
  if (facts.volumeRoot) return fsRtDirID;
  const uint64_t dev = devOf(facts.st);
  if (!(facts.st.stx_mask & STATX_MNT_ID)) return nodeIdFor({dev, false}, dev, dev, facts.st.stx_ino);
  const uint64_t mount = facts.st.stx_mnt_id;
  const uint64_t rootDev = rootDeviceOf(mount, dev, mountRootDevice);
  return rootDev == 0 ? 0 : nodeIdFor({mount, true}, rootDev, dev, facts.st.stx_ino);
}

// A failed stat counts as "no longer there". The kind is compared too, since a file system may
// give a freed inode number to a new object; permission bits are masked out, so a chmod in between
// does not matter.
bool stillAt(int dirfd, const char* name, const struct ::statx& st) {
  struct ::statx now;
  return statNoFollow(dirfd, name, 0, now) == 0 && devOf(now) == devOf(st) &&
         now.stx_ino == st.stx_ino && (now.stx_mode & S_IFMT) == (st.stx_mode & S_IFMT);
}

bool readObjectMetadata(int parentFd, uint32_t index, Facts& facts) {
  // Cleared first, so that an early return cannot leave a flag from an earlier use of the same
  // Facts.
  facts.hasMetadata = false;
  // Having nowhere to look is not a failure: false is kept for metadata that may belong to another
  // object.
  if (parentFd < 0 || index == NameTable::kRoot) return true;
  NameTable& table = NameTable::instance();
  std::string name = table.nameOf(index);
  std::string folder;
  if (!table.pathOf(table.parentOf(index), folder)) return true;
  // "._NAME" beside the object is read as its sidecar, which counts only
  // as a regular file with an AppleDouble header, as in a listing.
  bool hasSidecar = false;
  // With the two bytes of "._" the sidecar's name must still fit NAME_MAX (255): a name of 253
  // bytes can have a sidecar, one of 254 cannot, and the lookup is spared.
  if (name.size() + 2 <= NAME_MAX) {
    struct ::stat st;
    hasSidecar = sys::fstatat(parentFd, ("._" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  facts.hasMetadata = readMacMetadata(parentFd, folder.c_str(), name.c_str(),
                                      S_ISDIR(facts.st.stx_mode), hasSidecar, &facts.metadata);
  // Nothing found takes nothing from another object; what was found is
  // this object's only if it is still at the name.
  if (facts.hasMetadata && !stillAt(parentFd, name.c_str(), facts.st)) {
    facts.hasMetadata = false;
    return false;
  }
  return true;
}

bool readObjectMetadataByPath(uint32_t index, bool noSidecar, Facts& facts) {
  facts.hasMetadata = false;
  if (index == NameTable::kRoot) return true;
  NameTable& table = NameTable::instance();
  std::string name = table.nameOf(index);
  std::string folder;
  // Unlike readObjectMetadata, this reports a missing folder path as false, because the path is
  // the only way to the object here.
  if (!table.pathOf(table.parentOf(index), folder)) return false;
  // Avoids a double slash: folder "/" gives "/._a", folder "/usr" gives "/usr/._a".
  std::string prefix = folder == "/" ? folder : folder + "/";
  if (!noSidecar && name.size() + 2 <= NAME_MAX) {
    struct ::stat st;
    if (sys::fstatat(AT_FDCWD, (prefix + "._" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // The sidecar is read through the folder, as in a listing.
      int fd = sys::openat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (fd < 0) return false;
      // The descriptor must stay open through this call, which uses it for the sidecar lookup, the
      // read and the final identity check.
      bool stayed = readObjectMetadata(fd, index, facts);
      sys::closeQuietly(fd);
      return stayed;
    }
  }
  // Without a sidecar the object is read by its absolute path, and no stillAt check follows: the
  // caller's knowledge that the path leads to the folder stands in for it.
  facts.hasMetadata = readMacMetadata(AT_FDCWD, nullptr, (prefix + name).c_str(), S_ISDIR(facts.st.stx_mode),
                                      false, &facts.metadata);
  return true;
}

void fillCatalog(const Facts& facts, uint32_t parentDirID, FSCatalogInfoBitmap which,
                 FSCatalogInfo* info) {
  const struct ::statx& st = facts.st;
  bool dir = S_ISDIR(st.stx_mode);
  if (which & kFSCatInfoTextEncoding) info->textEncodingHint = 0x0100;  // Unicode
  if (which & kFSCatInfoNodeFlags) {
    UInt16 flags = 0;
    if (dir) flags |= kFSNodeIsDirectoryMask;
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
    info->dataPhysicalSize = dir ? 0 : allocatedBytes(st.stx_blocks);
  }
  if (which & kFSCatInfoRsrcSizes) {
    info->rsrcLogicalSize = 0;
    info->rsrcPhysicalSize = 0;
  }
  if (which & kFSCatInfoValence) info->valence = 0;
  if (which & kFSCatInfoSharingFlags) info->sharingFlags = 0;
  if (which & kFSCatInfoUserPrivs) info->userPrivileges = 0;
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

}  // namespace platform
