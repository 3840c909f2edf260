// The watched folder: inotify watches on every folder of one path, and the
// objects they vouch for.
#include "WatchedFolder.h"

#include "CatalogInfo.h"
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

// Entries of the watched folder vouched for at once: the answers about one
// entry come together, so a few are enough.
constexpr size_t kVouchedEntries = 8;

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
};

struct VouchedEntry {
  uint32_t index = NameTable::kNone;
  struct ::statx st;
  // Stat'ed inside a line scope with no poll after it yet: it vouches only
  // for line scopes (whose end polls) until a poll finds no change.
  bool pending = false;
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
  // Each name of the folder written since the watch began (and, for a
  // sidecar's, its owner's), with the count of event reads that read the
  // last such event.
  std::unordered_map<std::string, uint64_t> written;
  bool writesWatched = false;  // the folder's watch asks for kWrittenMask
  uint64_t eventReads = 0;     // reads of the inotify queue, counted
  size_t nextEntry = 0;
  uint32_t lastSlow = NameTable::kNone;
  uint64_t generation = 0;  // counts the watches begun
};

Watch& watch() {
  static Watch* s = new Watch;  // never destroyed: calls may come during exit
  return *s;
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
      if (ready[i].data.u64 == kMountsReady) return true;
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
  }
  if (keep < s.chain.size()) s.chain.resize(keep);
  s.folderWatch = -1;
  s.sidecarsRead = false;
  s.sidecarsUnreadable = false;
  s.sidecars.clear();
  s.sidecarLookups = 0;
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
  int fd = openOnPathLocked(s, last);
  bool ok = fd >= 0 && rewatchLocked(s, last, fd, kFolderMask | kWrittenMask);
  sys::closeQuietly(fd);
  s.writesWatched = ok;
  return ok;
}

// Watches the folder: keeps the folders its path shares with the path
// watched (after a poll that finds nothing changed), and walks the rest of
// the path from the last of them, watching each folder before it looks
// the next name up in it; false (nothing watched) where a name is not a
// folder, a folder is not on a local file system or cannot be watched, or
// anything changed during the walk.
bool watchLocked(Watch& s, uint32_t folder) {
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
  if (shared > 0) {
    fd = openOnPathLocked(s, shared - 1);
    PathNode& last = s.chain[shared - 1];
    bool folderHere = shared == path.size();
    if (fd >= 0) last.next = folderHere ? std::string() : table.nameOf(path[shared]);
    if (fd < 0 || !rewatchLocked(s, shared - 1, fd, folderHere ? kFolderMask : kWatchMask)) {
      sys::closeQuietly(fd);
      fd = -1;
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
      sys::closeQuietly(fd);
      fd = next;
      if (fd < 0) break;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool last = i + 1 == path.size();
    PathNode node{path[i], {}, -1, last ? kFolderMask : kWatchMask, {}, false};
    ok = onLocalFileSystem(fd) && statNoFollow(fd, "", AT_EMPTY_PATH, node.st) == 0;
    node.wd = ok ? sys::inotifyAddWatch(gInotify, self, node.mask) : -1;
    // A folder met twice on one path (a bind mount of a folder above) has
    // one watch for both: not watched.
    ok = node.wd >= 0 && s.byWatch.count(node.wd) == 0;
    if (!ok) {
      if (scope != nullptr) scope->unwatchable = true;
      break;
    }
    if (!last) node.next = table.nameOf(path[i + 1]);
    node.anyName = mayFoldCase(self);
    s.byWatch[node.wd] = s.chain.size();
    s.chain.push_back(std::move(node));
    if (last) s.folderWatch = s.chain.back().wd;
  }
  ok = ok && fd >= 0;
  sys::closeQuietly(fd);
  if (!ok || changedLocked(s)) {
    // A change during the walk (a name gone, an event): the answers of the
    // calling thread's scope made without the watch may rest on it at the
    // next try.
    if (scope != nullptr && !scope->unwatchable) scope->changed = true;
    dropLocked(s);
    return false;
  }
  s.folder = folder;
  ++s.generation;
  return true;
}

// Reads the watched folder's names for its sidecars; false, with the watch
// dropped, when the folder cannot be read or changed meanwhile. Creations
// the look after the read is told of count too: a sidecar made during the
// read is noted either way.
bool readSidecarsLocked(Watch& s) {
  std::string path;
  if (!NameTable::instance().pathOf(s.folder, path)) return false;
  int fd = sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    s.sidecarsUnreadable = true;  // each name is looked up, as before the read
    return false;
  }
  bool ok = true;
  try {
    s.sidecarsRead = true;
    ok = readEachName(fd, [&](std::string_view name) { noteSidecarLocked(s, name); }) == 0;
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
  // Every folder of the path is the one the walk found, none a link: the
  // whole path reaches what a walk would.
  std::string path;
  if (!table.pathOf(index, path) || path.size() >= PATH_MAX) return WatchAnswer::kUnknown;
  int rc = statNoFollow(AT_FDCWD, path.c_str(), 0, out.st);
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
    const VouchedEntry* entry = nullptr;
    for (const VouchedEntry& e : s.entries)
      if (e.index == scope.touched[i]) entry = &e;
    // One the watch holds no stat of was found gone: it must still be.
    std::string path;
    struct ::statx now;
    if (!table.pathOf(scope.touched[i], path)) return false;
    bool there = statNoFollow(AT_FDCWD, path.c_str(), 0, now) == 0;
    if (entry == nullptr) {
      if (there || (errno != ENOENT && errno != ENOTDIR)) return false;
      continue;
    }
    if (!there || devOf(now) != devOf(entry->st) || now.stx_ino != entry->st.stx_ino ||
        (now.stx_mode & S_IFMT) != (entry->st.stx_mode & S_IFMT))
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
    uint64_t lookups =
        std::max<uint64_t>(kLookupsBeforeRead, s.chain.back().st.stx_size / kFolderBytesPerLookup);
    if (++s.sidecarLookups < lookups || !readSidecarsLocked(s)) return false;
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
  watchLocked(s, folder);
}

void forgetWatchedFolder() {
  if (!usable()) return;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  dropLocked(s);
  s.lastSlow = NameTable::kNone;
}

uint32_t watchedFolder() {
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  return s.folder;
}

}  // namespace platform
