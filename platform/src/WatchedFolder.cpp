// The watched folder: inotify watches on every folder of one path, and the
// objects they vouch for.
#include "WatchedFolder.h"

#include "CatalogInfo.h"
#include "NameTable.h"
#include "SystemCallTable.h"
#include "Volumes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/epoll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The events that change what a name of a watched folder names, and the
// folder's own end. IN_IGNORED, IN_UNMOUNT and IN_Q_OVERFLOW come unasked.
constexpr uint32_t kWatchMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Entries of the watched folder vouched for at once: the answers about one
// entry come together, so a few are enough.
constexpr size_t kEntries = 8;

// The three descriptors' numbers, taken at load, as the mount table's own
// descriptor is, so that they are there before any caller counts its
// descriptors; -1 where none could be had: nothing is watched then. Each
// holds /dev/null until the first watch puts its real file there (dup3):
// most processes never watch, and an inotify instance costs its process a
// wait of a few hundred microseconds when it is released at exit.
int reserveDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
const int gInotify = reserveDescriptor();
const int gMountInfo = reserveDescriptor();
const int gEpoll = reserveDescriptor();

// Puts the file of `made` at descriptor `at` and closes `made`.
bool moveTo(int made, int at) {
  if (made < 0) return false;
  bool moved = ::dup3(made, at, O_CLOEXEC) == at;
  ::close(made);
  return moved;
}

// The inotify instance, a descriptor of /proc/self/mountinfo of its own and
// one epoll set of both, so that a look costs one call that only reads its
// ready list: the kernel puts a descriptor there, within the call that
// changed a name or a mount, when an event is queued or the mount table is
// marked. Reading the mark (in that look) clears it. False, to be tried
// again at the next watch, where the kernel refuses one of them (no
// inotify instance or descriptor left, no /proc).
bool openDescriptors() {
  if (!moveTo(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), gInotify) ||
      !moveTo(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC), gMountInfo) ||
      !moveTo(::epoll_create1(EPOLL_CLOEXEC), gEpoll))
    return false;
  epoll_event events{EPOLLIN, {}};
  epoll_event mounts{EPOLLPRI, {}};
  return ::epoll_ctl(gEpoll, EPOLL_CTL_ADD, gInotify, &events) == 0 &&
         ::epoll_ctl(gEpoll, EPOLL_CTL_ADD, gMountInfo, &mounts) == 0;
}

// A child shares the parent's inotify queue: reading it there would take
// the parent's events. The child never uses it.
std::atomic<bool> gForked{false};
const int gAtFork = ::pthread_atfork(nullptr, nullptr, [] { gForked.store(true, std::memory_order_relaxed); });

struct Link {
  uint32_t index;
  struct ::statx st;
};

struct Entry {
  uint32_t index = NameTable::kNone;
  struct ::statx st;
};

struct State {
  std::mutex mutex;
  bool opened = false;                 // the descriptors hold their real files
  uint32_t folder = NameTable::kNone;  // the folder watched, or kNone
  std::vector<Link> chain;             // "/" first, the folder last
  std::vector<int> watches;
  Entry entries[kEntries];
  size_t nextEntry = 0;
  uint32_t lastSlow = NameTable::kNone;
  uint64_t generation = 0;  // counts the watches begun
};

State& state() {
  static State* s = new State;  // never destroyed: calls may come during exit
  return *s;
}

bool usable() {
  return gInotify >= 0 && gMountInfo >= 0 && gEpoll >= 0 && !gForked.load(std::memory_order_relaxed);
}

// Whether an event is queued or a mount changed since the last look (each
// look clears the mount table's mark).
bool changedLocked() {
  epoll_event ready[2];
  return ::epoll_wait(gEpoll, ready, 2, 0) != 0;
}

void dropLocked(State& s) {
  for (int wd : s.watches) ::inotify_rm_watch(gInotify, wd);
  s.watches.clear();
  // The queue then holds the events seen and the removals' IN_IGNORED.
  alignas(inotify_event) char buffer[4096];
  while (::read(gInotify, buffer, sizeof buffer) > 0) {
  }
  s.chain.clear();
  for (Entry& e : s.entries) e.index = NameTable::kNone;
  s.folder = NameTable::kNone;
}

// Walks the folder's path from "/", watching each folder before it looks
// the next name up in it; false (nothing watched) where a name is not a
// folder, a folder is not on a local file system or cannot be watched, or
// anything changed during the walk.
bool watchLocked(State& s, uint32_t folder) {
  dropLocked(s);
  if (!s.opened && !(s.opened = openDescriptors())) return false;
  changedLocked();  // clears a mount mark older than the walk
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
    Link link{path[i], {}};
    ok = onLocalFileSystem(fd) && statNoFollow(fd, "", AT_EMPTY_PATH, link.st) == 0;
    int wd = ok ? ::inotify_add_watch(gInotify, self, kWatchMask) : -1;
    if (wd >= 0) s.watches.push_back(wd);
    ok = ok && wd >= 0;
    if (ok) s.chain.push_back(link);
  }
  ok = ok && fd >= 0;
  sys::closeQuietly(fd);
  if (!ok || changedLocked()) {
    dropLocked(s);
    return false;
  }
  s.folder = folder;
  ++s.generation;
  return true;
}

}  // namespace

WatchAnswer lookUpWatched(uint32_t index, bool current, WatchedObject& out, int* err,
                          uint64_t* generation) {
  if (!usable()) return WatchAnswer::kUnknown;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone) return WatchAnswer::kUnknown;
  if (changedLocked()) {
    dropLocked(s);
    return WatchAnswer::kUnknown;
  }
  *generation = s.generation;
  NameTable& table = NameTable::instance();
  const struct ::statx* known = nullptr;
  const struct ::statx* parent = nullptr;
  Entry* entry = nullptr;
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
    for (Entry& e : s.entries)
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
  if (changedLocked()) {
    dropLocked(s);
    return WatchAnswer::kUnknown;
  }
  if (rc != 0) return WatchAnswer::kFailed;
  if (known == nullptr) {
    Entry& e = s.entries[s.nextEntry];
    s.nextEntry = (s.nextEntry + 1) % kEntries;
    e.index = index;
    e.st = out.st;
  }
  return WatchAnswer::kKnown;
}

bool watchHolds(uint64_t generation) {
  if (!usable()) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.folder == NameTable::kNone || s.generation != generation) return false;
  if (changedLocked()) {
    dropLocked(s);
    return false;
  }
  return true;
}

void noteSlowResolution(uint32_t folder) {
  if (!usable() || folder == NameTable::kNone) return;
  State& s = state();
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
  State& s = state();
  std::lock_guard lock(s.mutex);
  dropLocked(s);
  s.lastSlow = NameTable::kNone;
}

uint32_t watchedFolder() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.folder;
}

}  // namespace platform
