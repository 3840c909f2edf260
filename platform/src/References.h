// FSRef contents and their resolution. An FSRef holds a magic word, the
// NameTable index of the object, its device and inode numbers, its kind
// and, where the file system gives one, its birth time. A path of
// the NameTable is opened without following any symbolic link: with one
// openat2 (RESOLVE_NO_SYMLINKS) where the kernel has and allows it and the
// path is shorter than PATH_MAX, else by walking the path from "/" one
// component at a time with openat and O_PATH | O_NOFOLLOW. resolveRef opens
// the object's folder so, stats the object's name in it without following
// a final link, and checks that it is the FSRef's object: the same device,
// inode number and kind, and the same birth time where both have one. A
// file system may give a freed inode number to the next object made (ext4
// does at once); the kind and the birth time tell that one from the old.
#pragma once

#include "CatalogInfo.h"
#include "ExportedApi.h"

#include <cstdint>

namespace platform {

constexpr uint32_t kRefMagic = 0x464C5246;  // 'FLRF'

struct RefBody {
  uint32_t magic;
  uint32_t index;  // into NameTable
  uint64_t dev;
  uint64_t ino;
  int64_t birthSec;    // with birthNsec: 0 and kNoBirthTime when not known
  uint32_t birthNsec;
  uint16_t kind;       // the S_IFMT bits of the mode; 0 when not known
  uint16_t reserved;
};
static_assert(sizeof(RefBody) <= sizeof(FSRef));
constexpr uint32_t kNoBirthTime = UINT32_MAX;

// The FSRef of the object at a table index, from its stat (one made from
// d_type alone has its kind and no birth time).
void makeRef(uint32_t index, const struct ::statx& st, FSRef* ref);
// Whether st is the object that body names.
bool sameObject(const RefBody& body, const struct ::statx& st);
// paramErr for the zero FSRef, a wrong magic or an unknown index.
OSErr decodeRef(const FSRef* ref, RefBody& body);

// An object found from its FSRef: an O_PATH descriptor of its parent folder
// (-1 for the root, or when not asked for), its facts, and for the root
// only a descriptor of it in fd. Closed by the destructor.
struct Resolved {
  int fd = -1;
  int parentFd = -1;
  uint32_t index = 0;
  Facts facts;
  ~Resolved();
};

// Opens the FSRef's folder as openIndex does, stats the object by its name
// in it, and checks that it is the one the FSRef names (fnfErr otherwise). keepParent keeps the parent's
// descriptor open in out.parentFd.
OSErr resolveRef(const FSRef* ref, bool keepParent, Resolved& out);
// Opens the object at a table index, with no identity check; finalFlags
// are the open flags of the last component (O_PATH | O_NOFOLLOW if 0).
// parentFd (may be null) receives a descriptor of its folder (-1 for the
// root). -1 with the errno in err on failure.
int openIndex(uint32_t index, int finalFlags, int* parentFd, int& err);

}  // namespace platform
