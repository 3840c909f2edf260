// The watched folder: inotify watches on every folder of one path, and the
// objects they vouch for.
#include "WatchedFolder.h"

#include "CatalogInfo.h"
#include "ExportedApi.h"
#include "MacMetadataReader.h"
#include "NameReading.h"
#include "NameTable.h"
#include "SidecarNames.h"
#include "SystemCallTable.h"
#include "Volumes.h"
#include "VouchScope.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/epoll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// The events that change what a name of a watched folder names, and the
// folder's own end. IN_IGNORED, IN_UNMOUNT and IN_Q_OVERFLOW come unasked.
constexpr uint32_t kWatchMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watched folder itself is also told of each name created in it: a new
// name changes what no other name names, but it may be a sidecar.
constexpr uint32_t kFolderMask = kWatchMask | IN_CREATE;
// Writes to an entry of the watched folder: its attributes or extended
// attributes, or its contents (a sidecar's). They change no name, and count
// only for the line scopes whose answers are about that entry. Asked for
// from the first line scope that rests on the watch: a watch of events of
// its entries costs the kernel a pass over the folder's entries when it is
// set, which a listing that asks nothing of the watch need not pay.
constexpr uint32_t kWrittenMask = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE;

// Which descriptor of the epoll set is ready.
constexpr uint64_t kEventsReady = 1;
constexpr uint64_t kMountsReady = 2;

// Sidecar lookups made under one watch before the folder's names are read
// instead: at least this many, and more in a large folder, whose names cost
// more to read (about one per 20 bytes of the folder's size, each read at a
// fraction of a lookup's cost).
constexpr uint64_t kLookupsBeforeRead = 64;
constexpr uint64_t kFolderBytesPerLookup = 160;
// Entries stat'ed by their path before the names are read instead, which
// then vouches for them: a stat by path costs about what reading five
// names does (one per 640 bytes of the folder's size is about a tenth of
// its entries).
constexpr uint64_t kFolderBytesPerStat = 640;

// Entries of the watched folder vouched for at once: the answers about one
// entry come together, so a few are enough.
constexpr size_t kVouchedEntries = 8;
// Folders remembered as not watchable (Watch::refused).
constexpr size_t kRefusedKept = 16;

// Names of the watched folder written since its watch began that are
// remembered; a write to one more drops the watch.
constexpr size_t kWrittenNames = 4096;

// The inotify instance, a descriptor of /proc/self/mountinfo of its own and
// one epoll set of both, so that a look costs one call that only reads its
// ready list: the kernel puts a descriptor there, within the call that
// changed a name or a mount, when an event is queued or the mount table is
// marked. Reading the mark (in that look) clears it. Made at the first
// watch, wherever the kernel puts them, and kept for the process's life:
// most processes never watch, an inotify instance costs its process a wait
// of a few hundred microseconds when it is released at exit, and a
// descriptor taken earlier, or placed on a number of the program's choosing,
// could be one the program closes and opens again for a file of its own.
// -1 while not made; read and written under the watch's mutex only.
int gInotify = -1;
int gMountInfo = -1;
int gEpoll = -1;

void closeDescriptorsLocked() {
  for (int* fd : {&gInotify, &gMountInfo, &gEpoll}) {
    sys::closeQuietly(*fd);
    *fd = -1;
  }
}

// False, with none kept, to be tried again at the next watch, where the
// kernel refuses one of them (no inotify instance or descriptor left, no
// /proc).
bool openDescriptorsLocked() {
  gInotify = sys::inotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
  gMountInfo = sys::openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY);
  gEpoll = sys::epollCreate1(EPOLL_CLOEXEC);
  epoll_event events{};
  events.events = EPOLLIN;
  events.data.u64 = kEventsReady;
  epoll_event mounts{};
  mounts.events = EPOLLPRI;
  mounts.data.u64 = kMountsReady;
  if (gInotify >= 0 && gMountInfo >= 0 && gEpoll >= 0 &&
      sys::epollCtl(gEpoll, EPOLL_CTL_ADD, gInotify, &events) == 0 &&
      sys::epollCtl(gEpoll, EPOLL_CTL_ADD, gMountInfo, &mounts) == 0)
    return true;
  closeDescriptorsLocked();
  return false;
}

// A child shares the parent's inotify queue: reading it there would take
// the parent's events. The child never uses it.
std::atomic<bool> gForked{false};
const int gAtFork = ::pthread_atfork(nullptr, nullptr, [] { gForked.store(true, std::memory_order_relaxed); });

// One folder of the watched path, "/" first: its stat as the walk found
// it, its watch, and the one name in it that the path looks up next (none
// for the watched folder itself).
struct PathNode {
  uint32_t index;
  struct ::statx st;
  int wd;
  uint32_t mask;
  std::string next;
  bool anyName;  // every name counts: it may look the next one up (case-folding)
  int fd = -1;        // during a walk, an O_PATH descriptor of it, kept
  std::string path;   // its path, while fd is kept
};

struct VouchedEntry {
  uint32_t index = NameTable::kNone;
  struct ::statx st;
  // Stat'ed inside a line scope with no poll after it yet: it vouches only
  // for line scopes (whose end polls) until a poll finds no change.
  bool pending = false;
};

// An entry's inode number and type as a read of the folder's names gave
// them.
struct ReadIdentity {
  uint64_t ino;
  uint8_t type;  // d_type
};

struct Watch {
  std::mutex mutex;
  bool opened = false;                 // the descriptors are made
  uint32_t folder = NameTable::kNone;  // the folder watched, or kNone
  // The folders of the watched path, "/" first, the folder last. Watching
  // another folder keeps the folders its path shares with this one, and
  // their watches: each folder of a path is watched once however many of
  // the folders below it are watched in turn.
  std::vector<PathNode> chain;
  std::unordered_map<int, size_t> byWatch;  // a watch descriptor's place in chain
  int folderWatch = -1;  // the watched folder's own watch descriptor
  VouchedEntry entries[kVouchedEntries];
  // The names NAME beside which the watched folder holds a sidecar "._NAME"
  // (SidecarNames::ownerOf), complete once sidecarsRead: read from the
  // folder after its watch began, and added to by each creation the watch
  // is told of since.
  bool sidecarsRead = false;
  bool sidecarsUnreadable = false;  // the folder could not be opened to read them
  std::unordered_set<std::string> sidecars;
  uint64_t sidecarLookups = 0;  // made under this watch before the read
  // Once the names are read (with the sidecars, under this watch): each
  // entry's inode number and type by table index, for an entry that is no
  // folder, no mount point and has a d_type, whose name can then name
  // nothing else on the same device. It stands for a stat by path of the
  // entry.
  std::unordered_map<uint32_t, ReadIdentity> identities;
  uint64_t entriesMet = 0;  // entries stat'ed by path under this watch before the read
  // Each name of the folder written since the watch began (and, for a
  // sidecar's, its owner's), with the count of event reads that read the
  // last such event.
  std::unordered_map<std::string, uint64_t> written;
  bool writesWatched = false;  // the folder's watch asks for kWrittenMask
  uint64_t eventReads = 0;     // reads of the inotify queue, counted
  size_t nextEntry = 0;
  uint32_t lastSlow = NameTable::kNone;
  uint64_t generation = 0;  // counts the watches begun
  // Folders that could not be watched for what their path is (a folder of
  // it not on a local file system, met twice, or refused a watch), with
  // the mount changes seen when they were tried: a folder is tried again
  // only once the mount table has changed, so that answers about entries
  // of, say, a FUSE folder do not walk and watch its whole path at every
  // other slow resolution.
  struct Refused {
    uint32_t folder;
    uint64_t mountChanges;
  };
  std::vector<Refused> refused;  // the last kRefusedKept, oldest first
  uint64_t mountChanges = 0;     // mount table changes seen by the polls
};

Watch& watch() {
  static Watch* s = new Watch;  // never destroyed: calls may come during exit
  return *s;
}

// Walks under way (PlatformWalkBegin less PlatformWalkEnd), and how many of
// the deepest folders of the watched path keep their descriptors meanwhile;
// under the watch's mutex. gWalking spares the lock outside a walk.
int gWalks = 0;
size_t gKeptFolders = 0;
std::atomic<bool> gWalking{false};

// At most 8 descriptors kept, one per 128 of the descriptor limit, none
// under 256: a tight limit is left to the listings.
size_t keptFoldersForLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 256) return 0;
  return size_t(std::min<rlim_t>(8, limit.rlim_cur / 128));
}

void closeKeptLocked(PathNode& node) {
  sys::closeQuietly(node.fd);
  node.fd = -1;
  node.path.clear();
}

// Only the deepest gKeptFolders folders of the path keep their descriptors.
void trimKeptLocked(Watch& s) {
  size_t first = s.chain.size() > gKeptFolders ? s.chain.size() - gKeptFolders : 0;
  for (size_t i = 0; i < first; ++i) closeKeptLocked(s.chain[i]);
}

// The folder of the path at table index `index` whose descriptor is kept,
// or null.
const PathNode* keptLocked(const Watch& s, uint32_t index) {
  for (auto it = s.chain.rbegin(); it != s.chain.rend(); ++it) {
    if (it->index == index) return it->fd >= 0 ? &*it : nullptr;
  }
  return nullptr;
}

// The stat of the object at index from a kept descriptor (its own, or its
// folder's), as a stat of its whole path gives it; -2 where none is kept.
int statKeptLocked(const Watch& s, uint32_t index, struct ::statx& st) {
  if (const PathNode* own = keptLocked(s, index)) return statNoFollow(own->fd, "", AT_EMPTY_PATH, st);
  NameTable& table = NameTable::instance();
  if (index == NameTable::kRoot) return -2;
  const PathNode* folder = keptLocked(s, table.parentOf(index));
  if (folder == nullptr) return -2;
  return statNoFollow(folder->fd, table.nameOf(index).c_str(), 0, st);
}

bool usable() { return !gForked.load(std::memory_order_relaxed); }

// Notes the sidecar owner of a name of the watched folder, if it has one.
void noteSidecarLocked(Watch& s, std::string_view name) {
  std::string_view owner = SidecarNames::ownerOf(name);
  if (!owner.empty()) s.sidecars.insert(std::string(owner));
}

// Notes a write to a name of the watched folder, and to its owner's when
// it is a sidecar's; false when no more can be noted.
bool noteWrittenLocked(Watch& s, std::string_view name) {
  if (s.written.size() + 2 > kWrittenNames) return false;
  s.written[std::string(name)] = s.eventReads;
  std::string_view owner = SidecarNames::ownerOf(name);
  if (!owner.empty()) s.written[std::string(owner)] = s.eventReads;
  return true;
}

// Whether an event can change what the watch vouches for: any event of
// the watched folder but the creation of a name (noted when it is a
// sidecar's) and a write (noted), and, in a folder above it, an event about the name the path
// looks up there or about the folder itself. A creation changes what no
// other name names. Events of watches removed since (a folder no longer on
// the path, and the IN_IGNORED its removal queues) vouch for nothing: watch
// descriptors are given out in turn, not reused.
bool mattersLocked(Watch& s, const inotify_event& event) {
  constexpr uint32_t kCreated = IN_CREATE | IN_ISDIR;
  if (event.wd == s.folderWatch) {
    if ((event.mask & kWrittenMask) != 0 && (event.mask & ~(kWrittenMask | IN_ISDIR)) == 0)
      return !noteWrittenLocked(s, event.len > 0 ? std::string_view(event.name) : std::string_view());
    if ((event.mask & IN_CREATE) == 0 || (event.mask & ~kCreated) != 0) return true;
    if (s.sidecarsRead) noteSidecarLocked(s, event.name);
    return false;
  }
  auto at = s.byWatch.find(event.wd);
  if (at == s.byWatch.end()) return (event.mask & IN_Q_OVERFLOW) != 0;
  if ((event.mask & IN_CREATE) != 0 && (event.mask & ~kCreated) == 0) return false;
  constexpr uint32_t kAboutAName = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ISDIR;
  if ((event.mask & ~kAboutAName) != 0 || event.len == 0) return true;
  const PathNode& node = s.chain[at->second];
  return node.anyName || node.next.empty() || strcasecmp(event.name, node.next.c_str()) == 0;
}

// Takes every queued event: true when none matters.
bool onlyHarmlessLocked(Watch& s) {
  alignas(inotify_event) char buffer[4096];
  bool harmless = true;
  ++s.eventReads;
  for (;;) {
    long n = sys::read(gInotify, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) return harmless;
    if (n <= 0) return false;
    for (long pos = 0; pos < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      pos += long(sizeof(inotify_event) + event->len);
      try {
        if (mattersLocked(s, *event)) harmless = false;
      } catch (const std::bad_alloc&) {
        harmless = false;  // a sidecar not noted: the set is no longer whole
      }
    }
  }
}

// Whether an event that changes what the watch vouches for is queued, or a
// mount changed, since the last look (each look clears the mount table's
// mark).
// A look that finds none confirms every entry stat'ed before it.
bool changedLocked(Watch& s) {
  epoll_event ready[2];
  int n = sys::epollWait(gEpoll, ready, 2, 0);
  bool changed = false;
  if (n != 0) {
    bool events = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u64 == kMountsReady) {
        ++s.mountChanges;
        return true;
      }
      events = true;
    }
    changed = !events || !onlyHarmlessLocked(s);
  }
  if (!changed)
    for (VouchedEntry& e : s.entries) e.pending = false;
  return changed;
}

// Forgets the watched folder's own state and the folders of the path from
// place `keep` on, with their watches. Their events, and the IN_IGNORED
// each removal queues, stay queued and count for nothing.
void pruneLocked(Watch& s, size_t keep) {
  for (size_t i = keep; i < s.chain.size(); ++i) {
    sys::inotifyRmWatch(gInotify, s.chain[i].wd);
    s.byWatch.erase(s.chain[i].wd);
    closeKeptLocked(s.chain[i]);
  }
  if (keep < s.chain.size()) s.chain.resize(keep);
  s.folderWatch = -1;
  s.sidecarsRead = false;
  s.sidecarsUnreadable = false;
  s.sidecars.clear();
  s.sidecarLookups = 0;
  s.identities.clear();
  s.entriesMet = 0;
  s.written.clear();
  s.writesWatched = false;
  for (VouchedEntry& e : s.entries) e.index = NameTable::kNone;
  s.folder = NameTable::kNone;
}

void dropLocked(Watch& s) {
  pruneLocked(s, 0);
  // The queue then holds the events seen and the removals' IN_IGNORED.
  alignas(inotify_event) char buffer[4096];
  while (gInotify >= 0 && sys::read(gInotify, buffer, sizeof buffer) > 0) {
  }
}

// The poll an answer starts with: none where the calling thread's vouch
// scope already rests on this watch, whose poll then vouches. True, with
// the watch dropped, when it found a change.
bool startPollLocked(Watch& s, VouchScopeState* scope) {
  if (scope != nullptr && scope->trusted == s.generation) return false;
  if (changedLocked(s)) {
    dropLocked(s);
    if (scope != nullptr) scope->changed = true;
    return true;
  }
  if (scope != nullptr) {
    scope->trusted = s.generation;
    scope->trustedEvents = s.eventReads;
  }
  return false;
}

enum class Confirmed { kChanged, kLeftToTheEnd, kYes };

// The poll after a read by path: none inside a line scope resting on this
// watch, whose end's poll confirms the read.
Confirmed confirmPollLocked(Watch& s, VouchScopeState* scope) {
  if (scope != nullptr && scope->kind == kPlatformVouchLine && scope->trusted == s.generation)
    return Confirmed::kLeftToTheEnd;
  if (changedLocked(s)) {
    dropLocked(s);
    if (scope != nullptr) scope->changed = true;
    return Confirmed::kChanged;
  }
  return Confirmed::kYes;
}

// Whether a name other than the one looked up in a folder (given by a
// /proc/self/fd path) may find the same entry there: a folder that folds
// case, or one whose flags cannot be read. Names are also compared without
// regard to ASCII case, for file systems made case-insensitive as a whole.
bool mayFoldCase(const char* folder) {
  int fd = sys::openat(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;
  int flags = 0;
  bool known = sys::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  sys::closeQuietly(fd);
  return !known || (flags & FS_CASEFOLD_FL) != 0;
}

// Opens, as O_PATH, the folder of the path at place `at`, by its path (in
// pieces shorter than PATH_MAX where the path is longer); -1 unless it is
// the folder the walk found there. How the path reached it does not
// matter: the watches say that the path still names it.
int openOnPathLocked(Watch& s, size_t at) {
  std::string path;
  if (!NameTable::instance().pathOf(s.chain[at].index, path)) return -1;
  int fd = AT_FDCWD;
  for (size_t from = 0; from < path.size();) {
    size_t end = path.size();
    if (end - from >= PATH_MAX) {
      end = path.rfind('/', from + PATH_MAX - 1);
      if (end == std::string::npos || end <= from) end = path.size();
    }
    std::string piece = path.substr(from, end - from);
    int next = sys::openat(fd, piece.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd != AT_FDCWD) sys::closeQuietly(fd);
    if (next < 0) return -1;
    fd = next;
    from = end + 1;
  }
  struct ::statx st;
  const struct ::statx& found = s.chain[at].st;
  if (fd == AT_FDCWD || statNoFollow(fd, "", AT_EMPTY_PATH, st) != 0 || devOf(st) != devOf(found) ||
      st.stx_ino != found.stx_ino || st.stx_mnt_id != found.stx_mnt_id) {
    if (fd != AT_FDCWD) sys::closeQuietly(fd);
    return -1;
  }
  return fd;
}

// Sets the watch of the folder at place `at`, open as fd, to ask for mask:
// the same watch, or false.
bool rewatchLocked(Watch& s, size_t at, int fd, uint32_t mask) {
  PathNode& node = s.chain[at];
  if (node.mask == mask) return true;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (sys::inotifyAddWatch(gInotify, self, mask) != node.wd) return false;
  node.mask = mask;
  return true;
}

// Adds the writes to the watched folder's watch; false when it cannot be
// (the folder no longer at its path, or the watch refused).
bool watchWritesLocked(Watch& s) {
  size_t last = s.chain.size() - 1;
  // During a walk the folder's descriptor is kept: no lookup of its path.
  const int kept = s.chain[last].fd;
  int fd = kept >= 0 ? kept : openOnPathLocked(s, last);
  bool ok = fd >= 0 && rewatchLocked(s, last, fd, kFolderMask | kWrittenMask);
  if (fd != kept) sys::closeQuietly(fd);
  s.writesWatched = ok;
  return ok;
}

// Watches the folder: keeps the folders its path shares with the path
// watched (after a poll that finds nothing changed), and walks the rest of
// the path from the last of them, watching each folder before it looks
// the next name up in it; false (nothing watched) where a name is not a
// folder, a folder is not on a local file system or cannot be watched, or
// anything changed during the walk. *lasting tells the failures that the
// same path would meet again until a mount changes.
bool watchLocked(Watch& s, uint32_t folder, bool* lasting) {
  *lasting = false;
  VouchScopeState* scope = currentVouchScope();
  if (!s.opened && !(s.opened = openDescriptorsLocked())) {
    if (scope != nullptr) scope->unwatchable = true;
    return false;
  }
  if (changedLocked(s) || s.folder == NameTable::kNone)  // a mount mark older than the walk is cleared
    dropLocked(s);
  NameTable& table = NameTable::instance();
  std::vector<uint32_t> path;
  for (uint32_t i = folder; i != NameTable::kNone; i = table.parentOf(i)) path.push_back(i);
  if (path.empty() || path.back() != NameTable::kRoot) {
    if (scope != nullptr) scope->unwatchable = true;
    dropLocked(s);
    return false;
  }
  std::reverse(path.begin(), path.end());
  size_t shared = 0;
  while (shared < s.chain.size() && shared < path.size() && s.chain[shared].index == path[shared]) ++shared;
  pruneLocked(s, shared);
  int fd = -1;
  bool ownFd = true;  // fd is the walk's, not a kept one
  const bool keeping = gWalking.load(std::memory_order_relaxed) && gKeptFolders > 0;
  if (shared > 0) {
    PathNode& last = s.chain[shared - 1];
    if (last.fd >= 0) {
      fd = last.fd;
      ownFd = false;
    } else {
      fd = openOnPathLocked(s, shared - 1);
    }
    bool folderHere = shared == path.size();
    if (fd >= 0) last.next = folderHere ? std::string() : table.nameOf(path[shared]);
    if (fd < 0 || !rewatchLocked(s, shared - 1, fd, folderHere ? kFolderMask : kWatchMask)) {
      if (ownFd) sys::closeQuietly(fd);
      fd = -1;
      ownFd = true;
      dropLocked(s);
      shared = 0;
    } else if (folderHere) {
      s.folderWatch = last.wd;
    }
  }
  if (shared == 0) fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  bool ok = fd >= 0;
  for (size_t i = shared; ok && i < path.size(); ++i) {
    if (i > 0) {
      int next = sys::openat(fd, table.nameOf(path[i]).c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY);
      if (ownFd) sys::closeQuietly(fd);
      fd = next;
      ownFd = true;
      if (fd < 0) break;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool last = i + 1 == path.size();
    PathNode node{path[i], {}, -1, last ? kFolderMask : kWatchMask, {}, false, -1, {}};
    if (!onLocalFileSystem(fd)) {
      *lasting = true;
      if (scope != nullptr) scope->unwatchable = true;
      ok = false;
      break;
    }
    ok = statNoFollow(fd, "", AT_EMPTY_PATH, node.st) == 0;
    node.wd = ok ? sys::inotifyAddWatch(gInotify, self, node.mask) : -1;
    // A folder met twice on one path (a bind mount of a folder above) has
    // one watch for both: not watched.
    ok = node.wd >= 0 && s.byWatch.count(node.wd) == 0;
    if (!ok) {
      *lasting = node.wd >= 0 || errno == ENOSPC || errno == ENOMEM || errno == EACCES;
      if (scope != nullptr) scope->unwatchable = true;
      break;
    }
    if (!last) node.next = table.nameOf(path[i + 1]);
    node.anyName = mayFoldCase(self);
    s.byWatch[node.wd] = s.chain.size();
    s.chain.push_back(std::move(node));
    if (last) s.folderWatch = s.chain.back().wd;
    if (keeping && i + gKeptFolders >= path.size()) {
      PathNode& kept = s.chain.back();
      const PathNode* above = s.chain.size() > 1 ? &s.chain[s.chain.size() - 2] : nullptr;
      if (above != nullptr && above->fd >= 0)
        kept.path = (above->path == "/" ? "" : above->path) + "/" + table.nameOf(kept.index);
      else if (!table.pathOf(kept.index, kept.path))
        continue;
      kept.fd = fd;
      ownFd = false;
    }
  }
  ok = ok && fd >= 0;
  if (ownFd) sys::closeQuietly(fd);
  if (!ok || changedLocked(s)) {
    // A change during the walk (a name gone, an event): the answers of the
    // calling thread's scope made without the watch may rest on it at the
    // next try.
    if (scope != nullptr && !scope->unwatchable) scope->changed = true;
    dropLocked(s);
    return false;
  }
  trimKeptLocked(s);
  s.folder = folder;
  ++s.generation;
  return true;
}

// Reads the watched folder's names for its sidecars and its entries'
// identities; false, with the watch dropped, when the folder cannot be read
// or changed meanwhile. Creations the look after the read is told of count
// too: a sidecar made during the read is noted either way. With no event
// since the watch began, each name still names the inode the read found; a
// mount point's name names what is mounted there, and a folder's may be a
// subvolume's root on another device: neither is kept.
bool readSidecarsLocked(Watch& s) {
  NameTable& table = NameTable::instance();
  std::string path;
  if (!table.pathOf(s.folder, path)) return false;
  const int kept = s.chain.back().fd;
  int fd = kept >= 0 ? sys::openat(kept, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    s.sidecarsUnreadable = true;  // each name is looked up, as before the read
    return false;
  }
  bool ok = true;
  try {
    s.sidecarsRead = true;
    uint32_t next = NameTable::kNone;  // names come back in the order they were interned
    ok = readEachRecord(fd, [&](const DirentRecord& d) {
           std::string_view name(d.d_name);
           noteSidecarLocked(s, name);
           if (d.d_type == DT_DIR || d.d_type == DT_UNKNOWN) return;
           uint32_t index = table.find(s.folder, name, next);
           if (index == NameTable::kNone) return;
           s.identities[index] = ReadIdentity{d.d_ino, d.d_type};
           next = index + 1;
         }) == 0;
    for (const std::string& name : mountPointsIn(path)) s.identities.erase(table.find(s.folder, name));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  sys::closeQuietly(fd);
  if (!ok || changedLocked(s)) {
    dropLocked(s);
    return false;
  }
  return true;
}

// How many lookups of one kind (sidecar names, entries stat'ed by path)
// the watch makes before it reads the folder's names instead.
uint64_t lookupsBeforeReadLocked(const Watch& s, uint64_t folderBytesPerLookup) {
  return std::max<uint64_t>(kLookupsBeforeRead, s.chain.back().st.stx_size / folderBytesPerLookup);
}

// The stat that stands for entry index when the read of the folder's names
// vouches for it: the folder's device and mount, the entry's inode number
// and type, nothing else.
bool identityFromReadLocked(const Watch& s, uint32_t index, struct ::statx& out) {
  if (!s.sidecarsRead || s.chain.empty()) return false;
  auto at = s.identities.find(index);
  if (at == s.identities.end()) return false;
  const struct ::statx& folder = s.chain.back().st;
  std::memset(&out, 0, sizeof out);
  out.stx_mask = STATX_TYPE | STATX_INO | (folder.stx_mask & STATX_MNT_ID);
  out.stx_mode = uint16_t(DTTOIF(at->second.type));
  out.stx_ino = at->second.ino;
  out.stx_dev_major = folder.stx_dev_major;
  out.stx_dev_minor = folder.stx_dev_minor;
  out.stx_mnt_id = folder.stx_mnt_id;
  out.stx_attributes_mask = folder.stx_attributes_mask;  // so: known not to be a mount root
  return true;
}

// identityFromReadLocked, the folder's names read first once enough
// entries have been stat'ed by path under this watch.
bool readIdentityLocked(Watch& s, uint32_t index, struct ::statx& out) {
  if (!s.sidecarsRead) {
    if (s.sidecarsUnreadable || ++s.entriesMet < lookupsBeforeReadLocked(s, kFolderBytesPerStat) ||
        !readSidecarsLocked(s))
      return false;
  }
  return identityFromReadLocked(s, index, out);
}

}  // namespace

WatchAnswer lookUpWatched(uint32_t index, bool current, WatchedObject& out, int* err,
                          uint64_t* generation) {
  if (!usable()) return WatchAnswer::kUnknown;
  Watch& s = watch();
  VouchScopeState* scope = currentVouchScope();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone) return WatchAnswer::kUnknown;
  // A line scope needs the writes: what it then rests on is a poll made
  // after they are asked for.
  if (scope != nullptr && scope->kind == kPlatformVouchLine && !s.writesWatched) {
    if (!watchWritesLocked(s)) {
      dropLocked(s);
      scope->changed = true;
      return WatchAnswer::kUnknown;
    }
    scope->trusted = 0;
  }
  if (startPollLocked(s, scope)) return WatchAnswer::kUnknown;
  *generation = s.generation;
  NameTable& table = NameTable::instance();
  const struct ::statx* known = nullptr;
  const struct ::statx* parent = nullptr;
  VouchedEntry* entry = nullptr;
  for (size_t i = 0; i < s.chain.size(); ++i) {
    if (s.chain[i].index == index) {
      known = &s.chain[i].st;
      if (i > 0) parent = &s.chain[i - 1].st;
      break;
    }
  }
  bool inFolder = known == nullptr;
  if (inFolder) {
    if (table.parentOf(index) != s.folder) return WatchAnswer::kUnknown;
    parent = &s.chain.back().st;
    for (VouchedEntry& e : s.entries)
      if (e.index == index) entry = &e;
    bool line = scope != nullptr && scope->kind == kPlatformVouchLine;
    if (entry != nullptr && (!entry->pending || line)) known = &entry->st;
  }
  out.hasParent = parent != nullptr;
  if (parent != nullptr) out.parentSt = *parent;
  if (scope != nullptr) {
    scope->rested = true;
    if (inFolder) noteObject(index, scope->touched, scope->touchedCount, scope->touchedMore);
  }
  if (known != nullptr && !current) {
    out.st = *known;
    return WatchAnswer::kKnown;
  }
  if (known == nullptr && !current && readIdentityLocked(s, index, out.st)) return WatchAnswer::kKnown;
  if (s.folder == NameTable::kNone) return WatchAnswer::kUnknown;  // the read dropped the watch
  // Every folder of the path is the one the walk found, none a link: the
  // whole path, or a name in a kept folder of it, reaches what a walk would.
  int rc = statKeptLocked(s, index, out.st);
  if (rc == -2) {
    std::string path;
    if (!table.pathOf(index, path) || path.size() >= PATH_MAX) return WatchAnswer::kUnknown;
    rc = statNoFollow(AT_FDCWD, path.c_str(), 0, out.st);
  }
  *err = errno;
  Confirmed confirmed = confirmPollLocked(s, scope);
  if (confirmed == Confirmed::kChanged) return WatchAnswer::kUnknown;
  if (rc != 0) return WatchAnswer::kFailed;
  if (known == nullptr) {
    VouchedEntry* e = entry;
    if (e == nullptr) {
      e = &s.entries[s.nextEntry];
      s.nextEntry = (s.nextEntry + 1) % kVouchedEntries;
    }
    e->index = index;
    e->st = out.st;
    e->pending = confirmed == Confirmed::kLeftToTheEnd;
  }
  return WatchAnswer::kKnown;
}

bool watchHolds(uint64_t generation) {
  if (!usable()) return false;
  Watch& s = watch();
  VouchScopeState* scope = currentVouchScope();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone || s.generation != generation) return false;
  return confirmPollLocked(s, scope) != Confirmed::kChanged;
}

uint64_t watchGeneration() {
  if (!usable()) return 0;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  return s.generation;
}

// Whether each entry a line scope's answers were about is still, by its
// whole path, the object the watch took it for.
bool entriesStayedLocked(Watch& s, const VouchScopeState& scope) {
  NameTable& table = NameTable::instance();
  for (size_t i = 0; i < scope.touchedCount; ++i) {
    const uint32_t index = scope.touched[i];
    // What the watch took the entry for: its stat, or what the read of the
    // folder's names vouched for. One it holds neither of was found gone:
    // it must still be.
    struct ::statx taken;
    bool known = false;
    for (const VouchedEntry& e : s.entries) {
      if (e.index == index) {
        taken = e.st;
        known = true;
      }
    }
    if (!known) known = identityFromReadLocked(s, index, taken);
    struct ::statx now;
    int rc = statKeptLocked(s, index, now);
    if (rc == -2) {
      std::string path;
      if (!table.pathOf(index, path)) return false;
      rc = statNoFollow(AT_FDCWD, path.c_str(), 0, now);
    }
    const bool there = rc == 0;
    if (!known) {
      if (there || (errno != ENOENT && errno != ENOTDIR)) return false;
      continue;
    }
    if (!there || devOf(now) != devOf(taken) || now.stx_ino != taken.stx_ino ||
        (now.stx_mode & S_IFMT) != (taken.stx_mode & S_IFMT))
      return false;
  }
  return true;
}

int finishVouchScope(VouchScopeState& scope) {
  if (scope.changed) return kPlatformVouchChanged;
  if (!scope.slow && !scope.rested) return kPlatformVouchHeld;
  if (!usable()) return kPlatformVouchUnwatched;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  // Answers made without the watch before a watch began are of other
  // instants than those made with it; made again, they rest on it, unless a
  // folder they are about cannot be watched (one of a file system that
  // cannot be, below one that can).
  if (scope.slow && !scope.unwatchable && s.folder != NameTable::kNone &&
      s.generation != scope.slowGeneration)
    return kPlatformVouchChanged;
  // A call scope's answers were confirmed as they were made; a line
  // scope's are by this poll.
  if (scope.rested && scope.kind == kPlatformVouchLine) {
    // (A scope about more entries than it notes is made again: a line is
    // about one.)
    if (s.folder == NameTable::kNone || s.generation != scope.trusted || scope.touchedMore)
      return kPlatformVouchChanged;
    // The kernel queues a rename's events only after the names have
    // changed: a read made in between sees the change before any poll can.
    // So each entry is stat'ed once more, last: where it is still the
    // object that the answers took it for, a change that the reads saw was
    // undone by another one, whose events the poll below then finds.
    if (!entriesStayedLocked(s, scope)) return kPlatformVouchChanged;
    if (changedLocked(s)) {
      dropLocked(s);
      return kPlatformVouchChanged;
    }
    // Names unchanged since the poll the answers rest on; attributes and
    // sidecars written since then count for the entries they are about.
    NameTable& table = NameTable::instance();
    bool written = false;
    for (size_t i = 0; i < scope.touchedCount && !written; ++i) {
      auto at = s.written.find(table.nameOf(scope.touched[i]));
      written = at != s.written.end() && at->second > scope.trustedEvents;
    }
    // This poll is where the thread's next line scope starts from.
    scope.heldGeneration = s.generation;
    scope.heldEvents = s.eventReads;
    if (written) return kPlatformVouchChanged;
  }
  return scope.slow ? kPlatformVouchUnwatched : kPlatformVouchHeld;
}

bool watchedSidecarAbsent(uint32_t index, uint64_t generation) {
  if (!usable()) return false;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  NameTable& table = NameTable::instance();
  if (s.folder == NameTable::kNone || s.generation != generation || table.parentOf(index) != s.folder)
    return false;
  if (!s.sidecarsRead) {
    if (s.sidecarsUnreadable) return false;
    if (++s.sidecarLookups < lookupsBeforeReadLocked(s, kFolderBytesPerLookup) || !readSidecarsLocked(s))
      return false;
  }
  return s.sidecars.count(table.nameOf(index)) == 0;
}

void noteSlowResolution(uint32_t folder) {
  if (!usable() || folder == NameTable::kNone) return;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  if (s.lastSlow != folder) {
    s.lastSlow = folder;
    return;
  }
  // Watched already: what it could not answer, a walk again would not.
  if (s.folder == folder) return;
  s.lastSlow = NameTable::kNone;
  auto refused = std::find_if(s.refused.begin(), s.refused.end(),
                              [folder](const Watch::Refused& r) { return r.folder == folder; });
  if (refused != s.refused.end()) {
    // A look at the mount table, which also tells whether a folder watched
    // still holds.
    if (changedLocked(s)) dropLocked(s);
    if (refused->mountChanges == s.mountChanges) {
      if (VouchScopeState* scope = currentVouchScope()) scope->unwatchable = true;
      return;
    }
    s.refused.erase(refused);
  }
  bool lasting = false;
  if (watchLocked(s, folder, &lasting) || !lasting) return;
  if (s.refused.size() == kRefusedKept) s.refused.erase(s.refused.begin());
  s.refused.push_back({folder, s.mountChanges});
}

int openFromKept(uint32_t index, int finalFlags, int* parentFd, int& err) {
  if (!gWalking.load(std::memory_order_relaxed) || !usable() || index == NameTable::kRoot) return kNotKept;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone) return kNotKept;
  NameTable& table = NameTable::instance();
  const PathNode* own = keptLocked(s, index);
  const PathNode* folder = keptLocked(s, table.parentOf(index));
  if ((own == nullptr && folder == nullptr) || (parentFd != nullptr && folder == nullptr)) return kNotKept;
  int fd = own != nullptr ? sys::openat(own->fd, ".", finalFlags)
                          : sys::openat(folder->fd, table.nameOf(index).c_str(), finalFlags);
  int openErr = errno;
  int dir = -1;
  if (fd >= 0 && parentFd != nullptr) {
    dir = sys::openat(folder->fd, ".", O_PATH | O_DIRECTORY);
    openErr = errno;
    if (dir < 0) {
      sys::closeQuietly(fd);
      fd = -1;
    }
  }
  if (changedLocked(s)) {
    sys::closeQuietly(fd);
    sys::closeQuietly(dir);
    dropLocked(s);
    return kNotKept;
  }
  if (fd < 0) {
    err = openErr;
    return -1;
  }
  if (parentFd != nullptr) *parentFd = dir;
  err = 0;
  return fd;
}

namespace {

// The kept folder that the absolute path `full` names (leaf then empty) or
// holds as its entry leaf; null where none does.
const PathNode* keptForPathLocked(const Watch& s, const std::string& full, std::string& leaf) {
  if (full.empty() || full[0] != '/') return nullptr;
  const size_t slash = full.rfind('/');
  const std::string_view above = slash == 0 ? std::string_view("/") : std::string_view(full).substr(0, slash);
  const PathNode* node = nullptr;
  bool itself = false;
  for (const PathNode& n : s.chain) {
    if (n.fd < 0) continue;
    if (n.path == full) {
      node = &n;
      itself = true;
      break;
    }
    if (n.path == above) node = &n;
  }
  if (node == nullptr) return nullptr;
  leaf = itself ? std::string() : full.substr(slash + 1);
  if (!itself && (leaf.empty() || leaf == "." || leaf == "..")) return nullptr;
  return node;
}

}  // namespace

int openPathFromKept(const std::string& full, int flags) {
  if (!gWalking.load(std::memory_order_relaxed) || !usable()) return -1;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  std::string leaf;
  const PathNode* node = s.folder == NameTable::kNone ? nullptr : keptForPathLocked(s, full, leaf);
  if (node == nullptr) return -1;
  int fd = sys::openat(node->fd, leaf.empty() ? "." : leaf.c_str(), flags | O_NOFOLLOW);
  if (changedLocked(s)) {
    sys::closeQuietly(fd);
    dropLocked(s);
    return -1;
  }
  return fd;
}

bool statFromKept(const std::string& full, struct ::statx& st, uint32_t& folder, std::string& leaf) {
  if (!gWalking.load(std::memory_order_relaxed) || !usable()) return false;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  const PathNode* node = s.folder == NameTable::kNone ? nullptr : keptForPathLocked(s, full, leaf);
  if (node == nullptr) return false;
  const bool itself = leaf.empty();
  folder = node->index;
  int rc = itself ? statNoFollow(node->fd, "", AT_EMPTY_PATH, st) : statNoFollow(node->fd, leaf.c_str(), 0, st);
  if (changedLocked(s)) {
    dropLocked(s);
    return false;
  }
  return rc == 0;
}

int openEntryFromKept(uint32_t index, int flags, struct ::statx& st, struct ::statx& parent) {
  if (!gWalking.load(std::memory_order_relaxed) || !usable() || index == NameTable::kRoot) return kNotKept;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone) return kNotKept;
  NameTable& table = NameTable::instance();
  const PathNode* folder = keptLocked(s, table.parentOf(index));
  if (folder == nullptr) return kNotKept;
  int fd = sys::openat(folder->fd, table.nameOf(index).c_str(), flags | O_NOFOLLOW);
  if (fd >= 0 && statNoFollow(fd, "", AT_EMPTY_PATH, st) != 0) {
    sys::closeQuietly(fd);
    fd = -1;
  }
  if (fd >= 0) parent = folder->st;
  if (changedLocked(s)) {
    sys::closeQuietly(fd);
    dropLocked(s);
    return kNotKept;
  }
  return fd >= 0 ? fd : kNotKept;
}

KeptRead readMetadataFromKept(uint32_t index, bool noSidecar, uint64_t generation, Facts& facts) {
  if (!gWalking.load(std::memory_order_relaxed) || !usable() || index == NameTable::kRoot)
    return KeptRead::kUnknown;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  NameTable& table = NameTable::instance();
  if (s.folder == NameTable::kNone || s.generation != generation) return KeptRead::kUnknown;
  const PathNode* folder = keptLocked(s, table.parentOf(index));
  if (folder == nullptr) return KeptRead::kUnknown;
  facts.hasMetadata = false;
  std::string name = table.nameOf(index);
  if (!noSidecar && name.size() + 2 <= NAME_MAX) {
    struct ::stat st;
    // A sidecar is read as a listing reads it, with the identity re-check.
    if (sys::fstatat(folder->fd, ("._" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return readObjectMetadata(folder->fd, index, facts) ? KeptRead::kRead : KeptRead::kFailed;
  }
  facts.hasMetadata = readMacMetadata(folder->fd, folder->path.c_str(), name.c_str(), S_ISDIR(facts.st.stx_mode),
                                      false, &facts.metadata);
  return KeptRead::kRead;
}

void forgetWatchedFolder() {
  if (!usable()) return;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  dropLocked(s);
  s.lastSlow = NameTable::kNone;
  s.refused.clear();
}

uint32_t watchedFolder() {
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  return s.folder;
}

}  // namespace platform

extern "C" {

void PlatformWalkBegin(void) {
  using namespace platform;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  if (gWalks++ == 0) {
    gKeptFolders = keptFoldersForLimit();
    gWalking.store(gKeptFolders > 0, std::memory_order_relaxed);
  }
}

int PlatformWalkOpenFolder(const char* path) {
  using namespace platform;
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  try {
    int fd = openPathFromKept(path, kFlags);
    if (fd >= 0) return fd;
  } catch (const std::bad_alloc&) {
    // Opened by its path.
  }
  return sys::openat(AT_FDCWD, path, kFlags);
}

void PlatformWalkEnd(void) {
  using namespace platform;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  if (gWalks == 0 || --gWalks > 0) return;
  gWalking.store(false, std::memory_order_relaxed);
  for (PathNode& node : s.chain) closeKeptLocked(node);
}

}  // extern "C"
