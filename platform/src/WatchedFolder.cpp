// The watched folder: inotify watches on every folder of one path, and the
// objects they vouch for.
#include "WatchedFolder.h"

#include "CatalogInfo.h"
#include "NameReading.h"
#include "NameTable.h"
#include "SidecarNames.h"
#include "SystemCallTable.h"
#include "Volumes.h"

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

struct PathFolder {
  uint32_t index;
  struct ::statx st;
};

// The watch on one folder above the watched one, and the one name in it
// that the path looks up.
struct AncestorWatch {
  int wd;
  std::string next;
  bool anyName;  // every name counts: it may look the next one up (case-folding)
};

struct VouchedEntry {
  uint32_t index = NameTable::kNone;
  struct ::statx st;
};

struct Watch {
  std::mutex mutex;
  bool opened = false;                 // the descriptors are made
  uint32_t folder = NameTable::kNone;  // the folder watched, or kNone
  std::vector<PathFolder> chain;             // "/" first, the folder last
  std::vector<AncestorWatch> ancestors;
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

// Whether an event can change what the watch vouches for: any event of
// the watched folder but the creation of a name (noted when it is a
// sidecar's), and, in a folder above it, an event about the name the path
// looks up there or about the folder itself.
bool mattersLocked(Watch& s, const inotify_event& event) {
  if (event.wd == s.folderWatch) {
    if ((event.mask & IN_CREATE) == 0 || (event.mask & ~(IN_CREATE | IN_ISDIR)) != 0) return true;
    if (s.sidecarsRead) noteSidecarLocked(s, event.name);
    return false;
  }
  constexpr uint32_t kAboutAName = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ISDIR;
  if ((event.mask & ~kAboutAName) != 0 || event.len == 0) return true;
  for (const AncestorWatch& a : s.ancestors)
    if (a.wd == event.wd) return a.anyName || strcasecmp(event.name, a.next.c_str()) == 0;
  return true;
}

// Takes every queued event: true when none matters.
bool onlyHarmlessLocked(Watch& s) {
  alignas(inotify_event) char buffer[4096];
  bool harmless = true;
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
bool changedLocked(Watch& s) {
  epoll_event ready[2];
  int n = sys::epollWait(gEpoll, ready, 2, 0);
  if (n == 0) return false;
  bool events = false;
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.u64 == kMountsReady) return true;
    events = true;
  }
  return !events || !onlyHarmlessLocked(s);
}

void dropLocked(Watch& s) {
  for (const AncestorWatch& a : s.ancestors) sys::inotifyRmWatch(gInotify, a.wd);
  s.ancestors.clear();
  if (s.folderWatch >= 0) sys::inotifyRmWatch(gInotify, s.folderWatch);
  s.folderWatch = -1;
  s.sidecarsRead = false;
  s.sidecarsUnreadable = false;
  s.sidecars.clear();
  s.sidecarLookups = 0;
  // The queue then holds the events seen and the removals' IN_IGNORED.
  alignas(inotify_event) char buffer[4096];
  while (gInotify >= 0 && sys::read(gInotify, buffer, sizeof buffer) > 0) {
  }
  s.chain.clear();
  for (VouchedEntry& e : s.entries) e.index = NameTable::kNone;
  s.folder = NameTable::kNone;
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

// Walks the folder's path from "/", watching each folder before it looks
// the next name up in it; false (nothing watched) where a name is not a
// folder, a folder is not on a local file system or cannot be watched, or
// anything changed during the walk.
bool watchLocked(Watch& s, uint32_t folder) {
  dropLocked(s);
  if (!s.opened && !(s.opened = openDescriptorsLocked())) return false;
  changedLocked(s);  // clears a mount mark older than the walk
  NameTable& table = NameTable::instance();
  std::vector<uint32_t> path;
  for (uint32_t i = folder; i != NameTable::kNone; i = table.parentOf(i)) path.push_back(i);
  if (path.empty() || path.back() != NameTable::kRoot) return false;
  std::reverse(path.begin(), path.end());
  int fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  bool ok = fd >= 0;
  for (size_t i = 0; ok && i < path.size(); ++i) {
    if (i > 0) {
      int next = sys::openat(fd, table.nameOf(path[i]).c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY);
      sys::closeQuietly(fd);
      fd = next;
      if (fd < 0) break;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    PathFolder pathFolder{path[i], {}};
    ok = onLocalFileSystem(fd) && statNoFollow(fd, "", AT_EMPTY_PATH, pathFolder.st) == 0;
    bool last = i + 1 == path.size();
    int wd = ok ? sys::inotifyAddWatch(gInotify, self, last ? kFolderMask : kWatchMask) : -1;
    if (wd >= 0 && last) s.folderWatch = wd;
    if (wd >= 0 && !last) s.ancestors.push_back({wd, table.nameOf(path[i + 1]), mayFoldCase(self)});
    ok = ok && wd >= 0;
    if (ok) s.chain.push_back(pathFolder);
  }
  ok = ok && fd >= 0;
  sys::closeQuietly(fd);
  if (!ok || changedLocked(s)) {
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
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone) return WatchAnswer::kUnknown;
  if (changedLocked(s)) {
    dropLocked(s);
    return WatchAnswer::kUnknown;
  }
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
  if (known == nullptr) {
    if (table.parentOf(index) != s.folder) return WatchAnswer::kUnknown;
    parent = &s.chain.back().st;
    for (VouchedEntry& e : s.entries)
      if (e.index == index) entry = &e;
    if (entry != nullptr) known = &entry->st;
  }
  out.hasParent = parent != nullptr;
  if (parent != nullptr) out.parentSt = *parent;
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
  if (changedLocked(s)) {
    dropLocked(s);
    return WatchAnswer::kUnknown;
  }
  if (rc != 0) return WatchAnswer::kFailed;
  if (known == nullptr) {
    VouchedEntry& e = s.entries[s.nextEntry];
    s.nextEntry = (s.nextEntry + 1) % kVouchedEntries;
    e.index = index;
    e.st = out.st;
  }
  return WatchAnswer::kKnown;
}

bool watchHolds(uint64_t generation) {
  if (!usable()) return false;
  Watch& s = watch();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone || s.generation != generation) return false;
  if (changedLocked(s)) {
    dropLocked(s);
    return false;
  }
  return true;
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
