// The names that one iteration of a folder read, kept for the next
// iteration of the same folder. Listing a folder is a counting iteration
// followed at once by a filling one, and reading a large folder's names is
// a good part of the listing's cost; the second iteration may take the
// first one's names when the folder cannot have changed in between.
//
// "Cannot have changed" rests on the folder's change time: every file
// system kept here (ext2/3/4, XFS, Btrfs, tmpfs, F2FS) sets a folder's
// change time whenever an entry is added, removed or renamed, to at least
// the second. Names are kept only from a folder whose last change was more
// than kQuietSeconds before it was opened, so that any later change
// gives another change time; the next iteration takes them only when the
// folder's change and modification times are still the same. One set of
// names is kept at a time, and any iteration that opens drops it. Where
// the folder gave no d_type, an entry's type as the count's stat found it
// is kept in its place: the same names name the same inodes.
#pragma once

#include "NameReading.h"

#include <cstdint>
#include <ctime>

struct statx;

namespace platform {

// What the names were read from: the folder's table index, device and
// inode, and its change and modification times.
struct FolderState {
  uint32_t folder = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t ctimeSec = 0;
  uint32_t ctimeNsec = 0;
  int64_t mtimeSec = 0;
  uint32_t mtimeNsec = 0;
  bool operator==(const FolderState&) const = default;
};

inline constexpr int kQuietSeconds = 2;

FolderState folderStateOf(uint32_t folder, const struct ::statx& st);

// Whether the folder that st describes, taken at `when` (CLOCK_REALTIME),
// had its last change long enough before for its names to be kept.
bool folderIsQuiet(const struct ::statx& st, const timespec& when);

// Keeps the names read from a quiet folder open as fd, when its file system
// is one of those above.
void keepNames(int fd, const FolderState& state, FolderNamesRead&& read);
// Takes the names kept for exactly that state into `out`; names kept for
// any other state are dropped. False when none were taken.
bool takeNames(const FolderState& state, FolderNamesRead& out);

}  // namespace platform
