// Volumes: each mount point of /proc/self/mountinfo is one volume with its
// own volume reference number, stable for the life of the process.
#pragma once

#include "ExportedApi.h"

#include <cstdint>
#include <string>
#include <vector>

struct statx;

namespace platform {

struct Mount {
  uint64_t mountId = 0;
  uint64_t dev = 0;  // major:minor of the mounted file system
  std::string point; // absolute, without escapes
  FSVolumeRefNum vRefNum = 0;
};

// The mount that is the volume vRefNum; false when none is.
bool mountForVolume(FSVolumeRefNum vRefNum, Mount& out);
// The mount ID of the object that st describes: statx's own where the
// kernel gives it, else that of the first mount of its device.
uint64_t mountIdOf(const struct ::statx& st);
// The device of the root of the mount mountId, as a statx of its mount
// point gives it; 0 when the mount is unknown or its point now shows
// another mount (mounted over) or cannot be stat'ed. For Btrfs this is the
// device of the subvolume mounted, which /proc/self/mountinfo does not give.
uint64_t mountRootDevice(uint64_t mountId);
// The volume of the object that st describes (0 if its mount is unknown).
FSVolumeRefNum volumeOf(const struct ::statx& st);
// The names of the mount points directly inside the folder at path.
std::vector<std::string> mountPointsIn(const std::string& folderPath);
// Whether the open object lies on a local file system whose every change
// passes through this kernel and stamps the changed folder's times (ext2/3/4,
// XFS, Btrfs, tmpfs, F2FS); procfs, sysfs, network and FUSE file systems
// need not.
bool onLocalFileSystem(int fd);

}  // namespace platform
