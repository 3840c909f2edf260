// Catalog information from the file system: the facts of one object from
// one statx (never following a symbolic link), the catalog fields made from
// them, and where the object has any, its Mac metadata.
#pragma once

#include "ExportedApi.h"
#include "MacMetadataFormats.h"

#include <cstdint>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

// The facts of one object, from statx (or fstatat where statx is missing),
// and its Mac metadata where it has any.
struct Facts {
  struct ::statx st;
  bool volumeRoot = false;
  bool hasMetadata = false;
  MacMetadata metadata;
};

// The catalog fields that Mac metadata can supply.
constexpr FSCatalogInfoBitmap kMetadataInfo = kFSCatInfoCreateDate | kFSCatInfoBackupDate |
                                              kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo |
                                              kFSCatInfoRsrcSizes;

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

// One stat of path relative to dirfd (path "" with AT_EMPTY_PATH for dirfd
// itself), never following a symbolic link; falls back to fstatat when the
// kernel lacks statx. -1 with errno on failure.
int statNoFollow(int dirfd, const char* path, int extraFlags, struct ::statx& st);
inline uint64_t devOf(const struct ::statx& st) { return makedev(st.stx_dev_major, st.stx_dev_minor); }
// Whether st is the root of a mount; *known (may be null) says whether the
// kernel answered at all.
bool isMountRoot(const struct ::statx& st, bool* known);

// The node ID of an object: 2 for a volume root, else as NodeIds.h maps
// its inode number; 0 when no ID can be had (memory short).
uint32_t nodeIdOf(const Facts& facts);

// Whether the object stat'ed as st is still the one at name in the folder
// open as dirfd (same device, inode number and kind). Mac metadata is read
// by name, so it is the stat'ed object's only when this holds after it.
bool stillAt(int dirfd, const char* name, const struct ::statx& st);

// Reads the Mac metadata of the object at table index `index`, open beside
// it as parentFd, into facts, as the iterator reads it for the folder's
// entry: the sidecar "._NAME" is read when that name exists beside it,
// and counts when it is a regular file with an AppleDouble header.
// Nothing for the root or without the parent's descriptor. False, with no
// metadata, when metadata was found but the object had left its name by
// then: it may be another object's.
bool readObjectMetadata(int parentFd, uint32_t index, Facts& facts);

// The same for an object whose folder's path is known to lead to its folder
// (the watched folder vouches for it), by absolute paths: the folder is
// opened only when the object has a sidecar, and the sidecar's name is not
// looked up when noSidecar says it is not there. False when it cannot be.
bool readObjectMetadataByPath(uint32_t index, bool noSidecar, Facts& facts);

// Fills the catalog fields of whichInfo, except kFSCatInfoVolume (a node
// ID that cannot be had is 0: callers that ask for one check nodeIdOf), from the
// file system and, where the facts hold them, the Mac metadata. parentDirID
// is that of the object's folder (1 for a volume root).
void fillCatalog(const Facts& facts, uint32_t parentDirID, FSCatalogInfoBitmap whichInfo,
                 FSCatalogInfo* info);

}  // namespace platform
