// The one set of kept names, under a mutex, and the checks that decide
// whether names may be kept and taken.
#include "KeptNames.h"

#include "CatalogInfo.h"
#include "Volumes.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace platform {

namespace {

struct Kept {
  std::mutex mutex;
  std::optional<FolderState> state;
  FolderNamesRead read;
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: iterators may close during exit
  return *k;
}

}  // namespace

FolderState folderStateOf(uint32_t folder, const struct ::statx& st) {
  FolderState s;
  s.folder = folder;
  s.dev = devOf(st);
  s.ino = st.stx_ino;
  s.ctimeSec = st.stx_ctime.tv_sec;
  s.ctimeNsec = st.stx_ctime.tv_nsec;
  s.mtimeSec = st.stx_mtime.tv_sec;
  s.mtimeNsec = st.stx_mtime.tv_nsec;
  return s;
}

bool folderIsQuiet(const struct ::statx& st, const timespec& when) {
  if ((st.stx_mask & (STATX_CTIME | STATX_MTIME)) != (STATX_CTIME | STATX_MTIME)) return false;
  int64_t last = std::max<int64_t>(st.stx_ctime.tv_sec, st.stx_mtime.tv_sec);
  // Whole seconds of margin cover file systems that keep only seconds and
  // the coarse clock that stamps changes.
  return int64_t(when.tv_sec) - last > kQuietSeconds;
}

void keepNames(int fd, const FolderState& state, FolderNamesRead&& read) {
  if (!onLocalFileSystem(fd)) return;
  Kept& k = kept();
  FolderNamesRead dropped;
  std::lock_guard lock(k.mutex);
  std::swap(dropped, k.read);  // freed after the lock is released
  k.read = std::move(read);
  k.state = state;
}

bool takeNames(const FolderState& state, FolderNamesRead& out) {
  Kept& k = kept();
  FolderNamesRead taken;
  bool match;
  {
    std::lock_guard lock(k.mutex);
    if (!k.state) return false;
    match = *k.state == state;
    std::swap(taken, k.read);
    k.state.reset();
  }
  if (match) out = std::move(taken);
  return match;
}

}  // namespace platform
