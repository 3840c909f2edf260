// FSRef contents and their resolution. An FSRef holds a magic word, the
// NameTable index of the object, its device and inode numbers and its kind
// (all of which d_type and d_ino give too, so that an object's FSRef has
// the same bytes however it was listed). A path of
// the NameTable is opened without following any symbolic link: with one
// openat2 (RESOLVE_NO_SYMLINKS) where the kernel has and allows it and the
// path is shorter than PATH_MAX, else by walking the path from "/" one
// component at a time with openat and O_PATH | O_NOFOLLOW. resolveRef opens
// the object's folder so, stats the object's name in it without following
// a final link, and checks that it is the FSRef's object: the same device,
// inode number and kind. A file system may give a freed inode number to the
// next object made (ext4 often does at once); the kind tells a folder made
// so from the file that was there, not a file from a file.
//
// An object not at its place is followed where it went (platform/README.md,
// "References that follow their objects"): a folder listed lately through
// the descriptor the layer holds of it (HeldFolders.h), an entry among its
// folder's names by its inode number where its object was born before the
// entry's first look (NameTable::firstLook). Its table entry then takes the
// place found, so that later answers give the new path.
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
  uint32_t kind;  // the S_IFMT bits of the mode; 0 when not known
  // Zero: the four bytes x86-64 would leave as padding, so that every byte
  // an FSRef is compared by is defined, and its size is the same in i386.
  uint32_t unused = 0;
};
static_assert(sizeof(RefBody) <= sizeof(FSRef));

// The FSRef of the object at a table index, from its stat or from what
// d_type and d_ino give.
void makeRef(uint32_t index, const struct ::statx& st, FSRef* ref);
// Whether st is the object that body names.
bool sameObject(const RefBody& body, const struct ::statx& st);
// paramErr for the zero FSRef, a wrong magic or an unknown index.
OSErr decodeRef(const FSRef* ref, RefBody& body);

// An object found from its FSRef: an O_PATH descriptor of its parent folder
// (-1 for the root, or when not asked for), its facts, its folder's facts
// when asked for, and for the root only a descriptor of it in fd. Closed by
// the destructor.
struct Resolved {
  int fd = -1;
  int parentFd = -1;
  uint32_t index = 0;
  Facts facts;
  bool haveParent = false;  // parent holds the folder's facts (never for the root)
  Facts parent;
  ~Resolved();
};

// What a resolution is asked for besides the object's identity (its type,
// device, inode, mount and whether it is a volume root, which hold as long
// as the FSRef names it).
enum ResolveNeeds : unsigned {
  kNeedIdentity = 0,
  kNeedCurrentStat = 1,         // facts from a stat made now (times, sizes, links)
  kNeedParentFacts = 2,         // out.parent: the folder's identity
  kNeedMetadata = 4,            // the Mac metadata, read into out.facts
};

// Resolves the FSRef as below, checked with one poll instead of a walk
// where the watched folder (WatchedFolder.h) vouches for its path; what it
// then reads by path (a stat, the Mac metadata) counts only when a second
// poll finds the watch still holding, else the resolution walks. Leaves
// out.parentFd closed.
OSErr resolveRef(const FSRef* ref, unsigned needs, Resolved& out);

// Opens the FSRef's folder as openIndex does, stats the object by its name
// in it, and checks that it is the one the FSRef names, following it as
// above where it is not (fnfErr when it is not found). keepParent keeps the parent's
// descriptor open in out.parentFd. Never takes the watched folder's word
// (during a walk openIndex opens from a descriptor the watch keeps).
OSErr resolveRef(const FSRef* ref, bool keepParent, Resolved& out);
// Opens the object at a table index, with no identity check (during a walk
// from a descriptor the watch keeps, where it keeps one); finalFlags
// are the open flags of the last component (O_PATH | O_NOFOLLOW if 0).
// parentFd (may be null) receives a descriptor of its folder (-1 for the
// root). -1 with the errno in err on failure.
int openIndex(uint32_t index, int finalFlags, int* parentFd, int& err);

}  // namespace platform
