// FSRef contents and their resolution. An FSRef holds a magic word, the
// NameTable index of the object and its device and inode numbers; it is
// resolved by walking its path from "/" with openat, O_PATH | O_NOFOLLOW,
// never through one path string, and is then checked against the object
// found.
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
};
static_assert(sizeof(RefBody) <= sizeof(FSRef));

void makeRef(uint32_t index, uint64_t dev, uint64_t ino, FSRef* ref);
// paramErr for the zero FSRef, a wrong magic or an unknown index.
OSErr decodeRef(const FSRef* ref, RefBody& body);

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

}  // namespace platform
