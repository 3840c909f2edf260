// What the File Manager and Launch Services share: FSRef contents, the
// resolution of an FSRef by an openat walk, and catalog fields from statx.
#pragma once

#include "Api.h"
#include "MacMetadata.h"

#include <cstdint>
#include <new>
#include <string>
#include <sys/stat.h>

namespace platform {

constexpr uint32_t kRefMagic = 0x464C5246;  // 'FLRF'

struct RefBody {
  uint32_t magic;
  uint32_t index;  // into NameTable
  uint64_t dev;
  uint64_t ino;
};
static_assert(sizeof(RefBody) <= sizeof(FSRef));

void makeRef(uint32_t index, uint64_t dev, uint64_t ino, FSRef* ref);
// paramErr for the zero FSRef, a wrong magic or an unknown index.
OSErr decodeRef(const FSRef* ref, RefBody& body);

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
uint64_t devOf(const struct ::statx& st);
bool isMountRoot(const struct ::statx& st, bool* known);

// The mapping of errno to a status, for a given kind of call.
OSErr statusFromErrno(int err);

// An object found from its FSRef: an O_PATH descriptor of it, one of its
// parent folder (-1 for the root), and its facts. Close both when done.
struct Resolved {
  int fd = -1;
  int parentFd = -1;
  uint32_t index = 0;
  Facts facts;
  ~Resolved();
};

// Walks the FSRef's path from "/" with O_PATH | O_NOFOLLOW and checks that
// the object is the one the FSRef names (fnfErr otherwise). keepParent
// keeps the parent's descriptor open in out.parentFd.
OSErr resolveRef(const FSRef* ref, bool keepParent, Resolved& out);
// The same walk for a table index, with no identity check; finalFlags are
// the open flags of the last component (O_PATH | O_NOFOLLOW if 0).
int openIndex(uint32_t index, int finalFlags, int* parentFd, int& err);

// Reads the Mac metadata of a resolved object (resolved with its parent
// kept) into out.facts, as the iterator reads it for the folder's entry: the
// sidecar "._NAME" counts when that name exists beside it.
void readObjectMetadata(Resolved& out);

// The node ID of an object: 2 for a volume root, else its inode's low bits.
uint32_t nodeIdOf(const Facts& facts);

// Fills the catalog fields of whichInfo, except kFSCatInfoVolume, from the
// file system and, where the facts hold them, the Mac metadata. parentDirID
// is that of the object's folder (1 for a volume root).
void fillCatalog(const Facts& facts, uint32_t parentDirID, FSCatalogInfoBitmap whichInfo,
                 FSCatalogInfo* info);
// UTCDateTime from Unix seconds and nanoseconds; zero when not representable.
UTCDateTime macDate(int64_t seconds, uint32_t nanoseconds);
// The Finder information of an object that has no Mac metadata.
void defaultFinderInfo(const struct ::statx& st, uint8_t finderInfo[16]);

// name bytes -> HFSUniStr255, invalid bytes as lone surrogates.
void makeUniName(const std::string& name, HFSUniStr255* out);
void makeUniName(const char* name, size_t length, HFSUniStr255* out);
// The name that the catalog gives the object at index ("/" for the root).
std::string catalogName(uint32_t index);
void makeSpecName(const std::string& name, Str63 out);

// Runs the body of a public call: an allocation that fails inside it is
// memFullErr, never an exception through a C caller.
template <typename Body>
OSErr guarded(Body&& body) noexcept {
  try {
    return OSErr(body());
  } catch (const std::bad_alloc&) {
    return memFullErr;
  } catch (...) {
    return ioErr;
  }
}

}  // namespace platform
