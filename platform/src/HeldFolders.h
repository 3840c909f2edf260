// The descriptors of the last folders listed, kept after their iterators
// close, so that a folder that moves (renamed, or moved into another folder
// of its volume, with any folder above it) is found where it went: the
// kernel keeps a descriptor on its object, and /proc/self/fd tells its path.
// At most a few, each taken only while the process has descriptors to
// spare, and only on the mount of "/": a descriptor keeps its mount busy
// (an unmount answers EBUSY), and that mount is not unmounted while the
// system runs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Takes over fd, a descriptor (O_CLOEXEC) of the folder at table index
// `index` that was just listed: kept in place of the one held for that
// index, or else of the folder held longest, whose descriptor goes to the
// caller in released (-1 for none) to close. False, with fd left to the
// caller, when the process has few descriptors left, the folder is on
// another mount than "/" (whose unmount a held descriptor would refuse), or
// not on a file system whose changes all pass through this kernel
// (ext2/3/4, XFS, Btrfs, tmpfs, F2FS).
bool holdListedFolder(uint32_t index, int fd, int& released);

// An O_PATH descriptor (the caller's) of the folder held for `index`, with
// its device and inode numbers and its path now (empty where the kernel does
// not give one); -1 where none is held, or the one held was removed.
int openHeldFolder(uint32_t index, std::string& path, uint64_t& dev, uint64_t& ino);

// How many descriptors are held (PlatformHeldFolders).
int heldFolderCount();

}  // namespace platform
