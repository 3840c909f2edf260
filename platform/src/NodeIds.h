// Node IDs: 32-bit numbers for objects whose inode numbers are 64-bit.
// A volume's root is 2 (fsRtDirID) and its parent 1 (fsRtParID); that is
// decided by the caller, who knows which object is a root. Any other
// object's ID is its inode number when that is at least 3 and below 2^31,
// which costs nothing; every other inode number (0, 1 and 2 on an object
// that is not a root, and 2^31 and above) gets the next free ID from 2^31
// up in a table of its volume (its device), on first sight, and keeps it
// for the life of the process. So no two objects of one volume share an
// ID, and no object but a root and its parent is 1 or 2.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint64_t kFirstTableNodeId = uint64_t(1) << 31;

// The ID of the object (dev, ino) that is not a volume root; 0 when it
// needs the table and the table cannot give one (memory short, or all
// 2^31 IDs of the volume taken).
uint32_t tableNodeId(uint64_t dev, uint64_t ino) noexcept;
inline uint32_t nodeIdFor(uint64_t dev, uint64_t ino) noexcept {
  if (ino >= 3 && ino < kFirstTableNodeId) return uint32_t(ino);
  return tableNodeId(dev, ino);
}

}  // namespace platform
