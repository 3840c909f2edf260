// The held folders: a few descriptors, the most recently listed last,
// under one mutex.
#include "HeldFolders.h"

#include "CatalogInfo.h"
#include "SystemCallTable.h"
#include "Volumes.h"

#include <platform/testing/HeldFolders.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr size_t kHeld = 4;
// Descriptors left free below the process's limit for a folder to be held:
// a listing's own (its folder, sidecars, the workers') never have to wait
// for a held one to go.
constexpr rlim_t kSpareDescriptors = 64;

struct Held {
  uint32_t index;
  int fd;
  dev_t dev;
  ino_t ino;
};

struct HeldSet {
  std::mutex mutex;
  Held held[kHeld];
  size_t count = 0;
};

HeldSet& heldSet() {
  static HeldSet* s = new HeldSet;  // never destroyed: iterators may close during exit
  return *s;
}

enum class Owner { kOurs, kNotOurs, kUnknown };

// Whether the descriptor is still the one taken: a program that closes
// descriptors it did not open may have put a file of its own at the
// number. Asked of the kernel directly, not through the system-call table,
// whose rows tests replace: the answer decides whether a descriptor is
// closed.
Owner ownerOf(const Held& h, struct ::stat& st) {
  if (::fstat(h.fd, &st) != 0) return errno == EBADF ? Owner::kNotOurs : Owner::kUnknown;
  return st.st_dev == h.dev && st.st_ino == h.ino && S_ISDIR(st.st_mode) ? Owner::kOurs : Owner::kNotOurs;
}

// The held descriptor, to close, unless its number may no longer be ours.
int release(const Held& h) {
  struct ::stat st;
  return ownerOf(h, st) == Owner::kOurs ? h.fd : -1;
}

void dropAt(HeldSet& s, size_t at) {
  for (size_t i = at; i + 1 < s.count; ++i) s.held[i] = s.held[i + 1];
  --s.count;
}

// The mount of "/" (its ID, or where statx gives none its device), looked
// up once: it is not unmounted while the system runs.
struct RootMount {
  bool known = false;
  bool byId = false;
  uint64_t id = 0;
};

RootMount rootMount() {
  RootMount r;
  struct ::statx root;
  if (statNoFollow(AT_FDCWD, "/", 0, root) != 0) return r;
  r.known = true;
  r.byId = (root.stx_mask & STATX_MNT_ID) != 0;
  r.id = r.byId ? root.stx_mnt_id : devOf(root);
  return r;
}

// Whether the folder open as fd is on the mount of "/": a held descriptor
// pins its mount, and one on any other (a USB stick, a network share, a
// tmpfs) would have its unmount refused.
bool onRootMount(int fd) {
  static const RootMount root = rootMount();
  struct ::statx folder;
  if (!root.known || statNoFollow(fd, "", AT_EMPTY_PATH, folder) != 0) return false;
  if (root.byId) return (folder.stx_mask & STATX_MNT_ID) != 0 && folder.stx_mnt_id == root.id;
  return devOf(folder) == root.id;
}

}  // namespace

bool holdListedFolder(uint32_t index, int fd, int& released) {
  released = -1;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY &&
       (limit.rlim_cur <= kSpareDescriptors || rlim_t(fd) >= limit.rlim_cur - kSpareDescriptors)))
    return false;
  struct ::stat st;
  if (!onLocalFileSystem(fd) || !onRootMount(fd) || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  HeldSet& s = heldSet();
  std::lock_guard lock(s.mutex);
  for (size_t i = 0; i < s.count; ++i) {
    if (s.held[i].index == index) {
      released = release(s.held[i]);
      dropAt(s, i);
      break;
    }
  }
  if (s.count == kHeld) {
    released = release(s.held[0]);
    dropAt(s, 0);
  }
  s.held[s.count++] = Held{index, fd, st.st_dev, st.st_ino};
  return true;
}

int openHeldFolder(uint32_t index, std::string& path, uint64_t& dev, uint64_t& ino) {
  HeldSet& s = heldSet();
  std::lock_guard lock(s.mutex);
  for (size_t i = 0; i < s.count; ++i) {
    const Held h = s.held[i];
    if (h.index != index) continue;
    struct ::stat st;
    const Owner owner = ownerOf(h, st);
    if (owner == Owner::kNotOurs) dropAt(s, i);  // not ours to close
    if (owner != Owner::kOurs || st.st_nlink == 0) return -1;  // or removed
    int fd = sys::openat(h.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", h.fd);
    std::string text(PATH_MAX, '\0');
    long n = sys::readlinkat(AT_FDCWD, link, text.data(), text.size());
    path.clear();
    if (n > 0 && size_t(n) < text.size() && text[0] == '/') path.assign(text.data(), size_t(n));
    dev = uint64_t(h.dev);
    ino = uint64_t(h.ino);
    return fd;
  }
  return -1;
}

int heldFolderCount() {
  HeldSet& s = heldSet();
  std::lock_guard lock(s.mutex);
  return int(s.count);
}

}  // namespace platform

extern "C" int PlatformHeldFolders(void) { return platform::heldFolderCount(); }
