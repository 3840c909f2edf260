// Node IDs: 32-bit numbers for objects whose inode numbers are 64-bit.
// A volume's root is 2 (fsRtDirID) and its parent 1 (fsRtParID); that is
// decided by the caller, who knows which object is a root. A volume is one
// mount, which may span several devices, each numbering its inodes on its
// own (Btrfs subvolumes, overlayfs layers), so an object is known by its
// (device, inode) pair. Any other object's ID is its inode number when it
// lies on the device of its volume's root and that number is at least 3 and
// below 2^31, which costs nothing; every other pair (an inode number of 0,
// 1 or 2 on an object that is not a root, or of 2^31 and above, or any
// object on another device of the mount) gets the next free ID from 2^31 up
// in a table of its volume, on first sight, and keeps it for the life of
// the process. So no two objects of one volume share an ID, and no object
// but a root and its parent is 1 or 2.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint64_t kFirstTableNodeId = uint64_t(1) << 31;

// A volume: a mount by its ID, or, where the kernel gives no mount IDs, a
// device (every device is then a volume of its own, its root found by the
// device changing).
struct VolumeKey {
  uint64_t id = 0;
  bool isMount = false;
  bool operator==(const VolumeKey&) const = default;
};

// The ID of the object (dev, ino) of the volume that is not its root; 0
// when it needs the table and the table cannot give one (memory short, or
// all 2^31 IDs of the volume taken).
uint32_t tableNodeId(VolumeKey volume, uint64_t dev, uint64_t ino) noexcept;
// The same, for a volume whose root lies on device rootDev.
inline uint32_t nodeIdFor(VolumeKey volume, uint64_t rootDev, uint64_t dev, uint64_t ino) noexcept {
  if (dev == rootDev && ino >= 3 && ino < kFirstTableNodeId) return uint32_t(ino);
  return tableNodeId(volume, dev, ino);
}

// The device of the root of the mount mountId, for nodeIdFor: what
// probe(mountId) gave at the first call for the mount, or, where it gave 0
// (the root could not be stat'ed), firstSeen, the device of the object
// that call was made for. Kept for the life of the process, so that every
// later call gives the same device whatever probe would give then; 0 when
// memory to keep it is short.
uint64_t rootDeviceOf(uint64_t mountId, uint64_t firstSeen, uint64_t (*probe)(uint64_t)) noexcept;

}  // namespace platform
