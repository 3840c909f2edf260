// The volume table, read from /proc/self/mountinfo once, and again when a
// mount that it does not know is asked for or the kernel says the table
// changed.
#include "Volumes.h"

#include "CatalogInfo.h"
#include "SystemCallTable.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unordered_map>

namespace platform {

namespace {

std::mutex gMutex;
std::vector<Mount> gMounts;
std::unordered_map<uint64_t, FSVolumeRefNum> gNumbers;  // mount ID -> vRefNum
FSVolumeRefNum gNext = -1;

// /proc/self/mountinfo, open for the process's life so that poll tells
// whether a mount or unmount happened since the last look (the kernel marks
// it POLLPRI then, and each poll clears the mark). Opened at the first
// question that needs the table whole, wherever the kernel puts it: one
// taken at load could be a number the program closes and opens again for a
// file of its own. -1 until then, or without /proc (or a descriptor to
// spare), and the table is then read at every such question; gMutex held.
int gWatch = -1;

// Whether the table may differ from what was last read; gMutex held.
bool tableChangedLocked() {
  if (gWatch < 0) {
    // Changes before the open are not marked on it: the table is read anew.
    gWatch = sys::openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY);
    return true;
  }
  pollfd p{gWatch, POLLPRI, 0};
  if (sys::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
}

// Undoes the octal escapes (\040 and the like) of a mountinfo field.
std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Reads the mount table again; gMutex held.
void refreshLocked() {
  std::string text;
  if (!sys::readWholeFile("/proc/self/mountinfo", text)) return;
  std::vector<Mount> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // mount ID, parent ID, major:minor, root, mount point, ...
    std::string fields[5];
    size_t p = 0;
    bool ok = true;
    for (int f = 0; f < 5; ++f) {
      size_t q = line.find(' ', p);
      if (q == std::string::npos) q = line.size();
      if (q == p) { ok = false; break; }
      fields[f] = line.substr(p, q - p);
      p = q + 1;
    }
    if (!ok) continue;
    Mount m;
    char* last = nullptr;
    m.mountId = std::strtoull(fields[0].c_str(), &last, 10);
    if (last == nullptr || *last != '\0') continue;
    unsigned long major = 0, minor = 0;
    if (std::sscanf(fields[2].c_str(), "%lu:%lu", &major, &minor) != 2) continue;
    m.dev = makedev(major, minor);
    m.point = unescape(fields[4]);
    auto it = gNumbers.find(m.mountId);
    if (it == gNumbers.end()) {
      it = gNumbers.emplace(m.mountId, gNext).first;
      if (gNext > -32767) --gNext;
    }
    m.vRefNum = it->second;
    mounts.push_back(std::move(m));
  }
  gMounts = std::move(mounts);
}

// The volume reference number of the mount with that ID (0 if unknown).
FSVolumeRefNum volumeForMountId(uint64_t mountId) {
  std::lock_guard lock(gMutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = gNumbers.find(mountId);
    if (it != gNumbers.end()) return it->second;
    refreshLocked();
  }
  return 0;
}

// The first mount of a file system device, for kernels without mount IDs;
// its mount ID in *mountId (may be null).
FSVolumeRefNum volumeForDevice(uint64_t dev, uint64_t* mountId) {
  std::lock_guard lock(gMutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const Mount& m : gMounts)
      if (m.dev == dev) {
        if (mountId != nullptr) *mountId = m.mountId;
        return m.vRefNum;
      }
    refreshLocked();
  }
  return 0;
}

}  // namespace

bool mountForVolume(FSVolumeRefNum vRefNum, Mount& out) {
  std::lock_guard lock(gMutex);
  if (gMounts.empty()) refreshLocked();
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const Mount& m : gMounts)
      if (m.vRefNum == vRefNum) {
        out = m;
        return true;
      }
    refreshLocked();
  }
  return false;
}

uint64_t mountIdOf(const struct ::statx& st) {
  if (st.stx_mask & STATX_MNT_ID) return st.stx_mnt_id;
  uint64_t id = 0;
  volumeForDevice(devOf(st), &id);
  return id;
}

uint64_t mountRootDevice(uint64_t mountId) {
  std::string point;
  {
    std::lock_guard lock(gMutex);
    for (int attempt = 0; attempt < 2 && point.empty(); ++attempt) {
      for (const Mount& m : gMounts)
        if (m.mountId == mountId) point = m.point;
      if (point.empty()) refreshLocked();
    }
  }
  if (point.empty()) return 0;
  struct ::statx st;
  if (sys::statx(AT_FDCWD, point.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &st) != 0 ||
      !(st.stx_mask & STATX_MNT_ID) || st.stx_mnt_id != mountId)
    return 0;
  return devOf(st);
}

FSVolumeRefNum volumeOf(const struct ::statx& st) {
  if (st.stx_mask & STATX_MNT_ID) return volumeForMountId(st.stx_mnt_id);
  return volumeForDevice(devOf(st), nullptr);
}

std::vector<std::string> mountPointsIn(const std::string& folderPath) {
  std::lock_guard lock(gMutex);
  // Polled before the read, so that a change during the read is seen next time.
  if (tableChangedLocked() || gMounts.empty()) refreshLocked();
  std::vector<std::string> names;
  std::string prefix = folderPath == "/" ? "/" : folderPath + "/";
  for (const Mount& m : gMounts) {
    if (m.point.size() <= prefix.size() || m.point.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = m.point.substr(prefix.size());
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

#ifndef F2FS_SUPER_MAGIC
#define F2FS_SUPER_MAGIC 0xF2F52010
#endif

bool onLocalFileSystem(int fd) {
  struct ::statfs fs;
  if (sys::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
