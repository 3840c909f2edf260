// Reading the names of one folder for an iteration: every getdents64
// record but "." and "..", each name interned in the NameTable, and the
// sidecar marks. Which "._NAME" entries are sidecars (not entries) and which
// entries have one follows from the names alone, so every name is read
// before any entry is counted or handed out.
//
// A folder that needs more than two reads of records has the rest read on a
// second thread, a few buffers ahead, while the calling thread parses and
// interns those read before: a large folder's reading then costs little
// more than its getdents64 calls.
#pragma once

#include "ExportedApi.h"

#include <cstdint>
#include <vector>

namespace platform {

// One record of getdents64, as the kernel writes it.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

enum FolderEntryFlags : uint8_t {
  kSidecar = 1,     // "._NAME" beside NAME: not an entry
  kHasSidecar = 2,  // "._NAME" of this NAME is in the folder
};

// One name read, for the life of an iteration.
struct FolderEntry {
  uint32_t nameOffset;  // into the names, zero-terminated there
  uint16_t nameLength;
  uint8_t type;         // d_type
  uint8_t flags;        // FolderEntryFlags
  uint32_t index;       // NameTable
  uint64_t ino;         // d_ino
};

// Every name of a folder, in the order read.
struct FolderNamesRead {
  std::vector<char> names;
  std::vector<FolderEntry> entries;
  const char* nameOf(const FolderEntry& e) const { return names.data() + e.nameOffset; }
};

// Reads every name of the folder open as fd, whose table index is folder,
// into out (empty before). noErr when every name was read. An error in
// mid-folder keeps the names read before it and returns its status; memory
// running out keeps only entries whose names were interned, none when a
// sidecar mark may be missing, and returns memFullErr.
OSErr readFolderNames(int fd, uint32_t folder, FolderNamesRead& out);

}  // namespace platform
