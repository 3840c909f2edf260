// The one folder whose path the layer watches, so that an FSRef inside it
// (or naming it or one of its ancestors) is checked with one poll instead of
// a walk of its whole path.
//
// Watching a folder walks its path from "/" with openat (O_PATH |
// O_NOFOLLOW), and puts an inotify watch on each folder of the path before
// it looks the next name up in it (the folders it shares with the path
// watched before keep their watches, and the walk starts from the last of
// them, opened by its path and checked to be the same folder), for the events that change what a name
// names: IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO (and the folder's own
// deletion, move or unmount). The folder's own watch also takes IN_CREATE,
// so that the sidecars beside its entries are known without a lookup each:
// a new name changes what no other name names, and drops nothing; and
// IN_ATTRIB, IN_MODIFY and IN_CLOSE_WRITE, noted by the entry's name (a
// sidecar's by its owner's too) for the vouch scopes, dropping nothing. From then
// on, while neither the inotify queue holds any other event nor
// /proc/self/mountinfo is marked changed, every name of the path still
// names the folder it named during the walk, with no symbolic link on the
// way; and an entry of the folder stat'ed by its whole path after the walk
// still names what that stat found. One look at both descriptors
// (epoll_wait on a set of them, the "poll" below) tells; any other event
// drops the watch and everything it vouched for, and the caller resolves
// the slow way. Only folders whose whole path lies on local file systems
// (ext2/3/4, XFS, Btrfs, tmpfs, F2FS), where every change goes through this
// kernel and so raises its event, are watched.
//
// Watches hold no mount: an unmount is never refused because of them (the
// kernel removes them and queues IN_UNMOUNT). The three descriptors
// (inotify, /proc/self/mountinfo, the epoll set) take their numbers when
// the library loads and their files at the first watch, and are kept for
// the process's life; a forked child, which shares the parent's inotify
// queue, never uses them.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace platform {

// What the watch knows of one object.
struct WatchedObject {
  struct ::statx st;        // its stat when the watch vouched for it (or now)
  bool hasParent = false;   // false for the root
  struct ::statx parentSt;  // its folder's, as the watch's walk found it
};

enum class WatchAnswer {
  kUnknown,  // the watch says nothing: resolve the slow way
  kKnown,    // out holds the object found at the index's path
  kFailed,   // the path was stat'ed and the stat failed with *err
};

// Under the watch's lock, after one poll (none where the calling thread's
// vouch scope rests on this watch already): the object at table index
// `index` when it is the watched folder, one of its ancestors, or an entry
// of the watched folder. An entry not met since the watch began, or when
// `current` asks for a stat made now, is stat'ed by its whole path (that
// stat then vouches for it), unless the folder's names, read once under
// this watch after enough such stats, vouch for it. The stat a vouched-for
// object gives is the one it had then: its type, device, inode and mount
// hold, its times and sizes may not (and for an entry the names vouch for,
// only those four are filled).
// A stat by path is followed by a second poll: only what both polls
// bracket counts. *generation receives the watch's number, for watchHolds.
WatchAnswer lookUpWatched(uint32_t index, bool current, WatchedObject& out, int* err,
                          uint64_t* generation);

// Whether the watch numbered generation still holds, after one poll: what
// a caller read by path since lookUpWatched gave that number was read
// through the folders the watch vouches for.
bool watchHolds(uint64_t generation);

// Whether entry `index` of the watched folder has no sidecar "._NAME"
// beside it, told without looking that name up: true only while the watch
// numbered generation holds, once the folder's names have been read for
// their sidecars (after the lookups made under one watch would have cost
// more than that read). The caller's lookUpWatched of that generation, in
// the same call, made the look that brought the creations up to date.
bool watchedSidecarAbsent(uint32_t index, uint64_t generation);

// Notes that an FSRef inside folder `folder` was resolved the slow way;
// the second such resolution in a row for the same folder starts watching
// it, in place of the folder watched before.
void noteSlowResolution(uint32_t folder);

struct Facts;

// During a walk (platform/FolderWalks.h) the watch keeps O_PATH descriptors
// of the deepest folders of its path, and these calls answer from them, an
// answer counting only when a poll after its system calls finds the watch
// holding (else the watch is dropped). One poll after is enough: the poll
// that last found the watch holding came before the calls, and an event or
// mount change since then stays marked until a poll takes it. Where no
// descriptor is kept for the object, nothing is watched or the watch
// changed, they say so, and the caller walks the path.

// What openFromKept returns where it cannot answer.
constexpr int kNotKept = -2;
// Opens the object at table index `index` as openIndex does (finalFlags for
// the object itself; a descriptor of its folder in *parentFd when parentFd
// is not null), where it is a kept folder or an entry of one: its
// descriptor, or -1 with the errno in err, or kNotKept.
int openFromKept(uint32_t index, int finalFlags, int* parentFd, int& err);

// The stat, final link not followed, of the object at the absolute path
// `full` where it is a kept folder (leaf then empty) or the entry `leaf` of
// one, and that folder's table index; false where it cannot answer or the
// stat fails (the walk then gives the failure's own status).
bool statFromKept(const std::string& full, struct ::statx& st, uint32_t& folder, std::string& leaf);

// The folder at the absolute path `full` opened with flags (the last
// component not followed), where it is a kept folder or an entry of one;
// its descriptor, or -1 where the open failed or it cannot answer.
int openPathFromKept(const std::string& full, int flags);

// Opens, with flags (a final link not followed), the entry at table index
// `index` of a kept folder, and stats it through the new descriptor into
// st, with the folder's stat as the watch's walk found it in parent: the
// descriptor, or kNotKept where it cannot answer or the open or the stat
// failed (the caller's walk then gives the failure's own status).
int openEntryFromKept(uint32_t index, int flags, struct ::statx& st, struct ::statx& parent);

enum class KeptRead { kUnknown, kRead, kFailed };
// The Mac metadata of the entry at table index `index` of a kept folder
// under the watch numbered generation, read through the folder's
// descriptor into facts (whose stat is the entry's), as
// readObjectMetadataByPath reads it by path; kFailed where the entry was
// found to have left its name meanwhile.
KeptRead readMetadataFromKept(uint32_t index, bool noSidecar, uint64_t generation, Facts& facts);

struct VouchScopeState;
// The number of the watch last begun (0: none yet).
uint64_t watchGeneration();
// The outermost end of the calling thread's vouch scope: what its answers
// held (a PlatformVouchScopeEnd answer). A line scope's end polls when an
// answer rested on the watch.
int finishVouchScope(VouchScopeState& scope);

// Stops watching (tests; a forked child).
void forgetWatchedFolder();
// The table index of the folder watched, or UINT32_MAX (tests).
uint32_t watchedFolder();

}  // namespace platform
