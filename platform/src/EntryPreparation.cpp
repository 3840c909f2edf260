// One entry of a folder being listed, prepared: from d_type and d_ino, one
// statx (fstatat where the kernel lacks it), and Mac metadata re-checked
// against the stat'ed object.
#include "EntryPreparation.h"

#include "MacMetadataReader.h"
#include "Status.h"
#include "SystemCallTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/sysmacros.h>

namespace platform {

namespace {

// The catalog fields that d_type and d_ino answer without a stat.
constexpr FSCatalogInfoBitmap kNoStatInfo =
    kFSCatInfoTextEncoding | kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID |
    kFSCatInfoVolume;

// Looks at an entry this many times, at most, for a stat and Mac metadata
// of one object.
constexpr int kMetadataLooks = 4;

void statEntry(ListedFolder& folder, const FolderEntry& e, PreparedEntry& p) {
  Facts& facts = p.facts;
  facts.hasMetadata = false;
  const char* name = folder.read.nameOf(e);
  int rc = -1;
  bool fallback = folder.useFstatat.load(std::memory_order_relaxed);
  if (!fallback) {
    rc = sys::statx(folder.fd, name, AT_SYMLINK_NOFOLLOW, kStatxMask, &facts.st);
    if (rc != 0 && errno == ENOSYS) {
      folder.useFstatat.store(true, std::memory_order_relaxed);
      fallback = true;
    }
  }
  if (fallback) rc = statNoFollow(folder.fd, name, 0, facts.st);
  if (rc != 0) {
    // Removed between reading its name and its stat: not an entry any more.
    p.state = errno == ENOENT ? EntryState::kVanished : EntryState::kFailed;
    p.error = statusFromErrno(errno);
    return;
  }
  bool known = false;
  facts.volumeRoot = isMountRoot(facts.st, &known);
  if (!known) facts.volumeRoot = S_ISDIR(facts.st.stx_mode) && devOf(facts.st) != folder.dev;
  p.state = EntryState::kReady;
}

// The facts that d_type gives, for calls that ask for nothing more; a stat
// only where d_type is unknown or the entry is a mount point.
void typeEntry(ListedFolder& folder, const FolderEntry& e, PreparedEntry& p) {
  bool mountPoint = false;
  if (e.type == DT_DIR && !folder.mountPoints.empty()) {
    std::string_view name(folder.read.nameOf(e), e.nameLength);
    mountPoint = std::find(folder.mountPoints.begin(), folder.mountPoints.end(), name) !=
                 folder.mountPoints.end();
  }
  if (e.type == DT_UNKNOWN || mountPoint) {
    statEntry(folder, e, p);
    return;
  }
  Facts& facts = p.facts;
  std::memset(&facts.st, 0, sizeof facts.st);
  facts.st.stx_mask = STATX_TYPE | STATX_INO;
  facts.st.stx_mode = uint16_t(DTTOIF(e.type));
  facts.st.stx_ino = e.ino;
  facts.st.stx_nlink = 1;
  facts.st.stx_dev_major = major(folder.dev);
  facts.st.stx_dev_minor = minor(folder.dev);
  facts.volumeRoot = false;
  facts.hasMetadata = false;
  p.state = EntryState::kReady;
}

// The entry's stat and Mac metadata. The metadata is read by name after
// the stat, so an object put in the stat'ed one's place meanwhile would
// lend it its own: metadata found counts only when the stat'ed object is
// still at the name after it, and the entry is looked at again otherwise.
// One replaced at every look is left out as gone. An entry with none found
// takes no other object's and costs no second stat (most have none).
void statWithMetadata(ListedFolder& folder, const FolderEntry& e, PreparedEntry& p, bool onWorker) {
  const char* name = folder.read.nameOf(e);
  for (int look = 1;; ++look) {
    statEntry(folder, e, p);
    if (p.state != EntryState::kReady) return;
    OSErr failure = noErr;
    p.facts.hasMetadata = readMacMetadata(folder.fd, folder.path.c_str(), name,
                                          S_ISDIR(p.facts.st.stx_mode),
                                          (e.flags & kHasSidecar) != 0, &p.facts.metadata,
                                          &failure);
    if (failure != noErr) {
      if (onWorker && failure == tmfoErr) throw OutOfDescriptors{};
      p.state = EntryState::kFailed;
      p.error = failure;
      return;
    }
    if (!p.facts.hasMetadata || stillAt(folder.fd, name, p.facts.st)) return;
    if (look == kMetadataLooks) {
      p.state = EntryState::kVanished;
      return;
    }
  }
}

}  // namespace

Level levelFor(const FSCatalogInfo* infos, FSCatalogInfoBitmap which) {
  if (infos == nullptr || (which & ~kNoStatInfo) == 0) return kTyped;
  return (which & kMetadataInfo) ? kMetadata : kStat;
}

size_t ListedFolder::prepare(size_t begin, size_t end, Level level, bool onWorker,
                             PreparedEntry* out) {
  size_t prepared = 0;
  for (size_t i = begin; i < end; ++i) {
    const FolderEntry& e = read.entries[i];
    if (e.flags & kSidecar) continue;
    PreparedEntry& p = out[i - begin];
    if (level == kTyped)
      typeEntry(*this, e, p);
    else if (level == kStat)
      statEntry(*this, e, p);
    else
      statWithMetadata(*this, e, p, onWorker);
    ++prepared;
  }
  return prepared;
}

}  // namespace platform
