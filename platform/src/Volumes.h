// Volumes: each mount point of /proc/self/mountinfo is one volume with its
// own volume reference number, stable for the life of the process.
#pragma once

#include <platform/Files.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Mount {
  uint64_t mountId = 0;
  uint64_t dev = 0;  // major:minor of the mounted file system
  std::string point; // absolute, without escapes
  FSVolumeRefNum vRefNum = 0;
};

// The volume reference number of the mount with that ID (0 if unknown).
FSVolumeRefNum volumeForMountId(uint64_t mountId);
// The first mount of a file system device, for kernels without mount IDs.
FSVolumeRefNum volumeForDevice(uint64_t dev, uint64_t* mountId);
bool mountForVolume(FSVolumeRefNum vRefNum, Mount& out);
// The names of the mount points directly inside the folder at path.
std::vector<std::string> mountPointsIn(const std::string& folderPath);

}  // namespace platform
