// The contents checks of a folder's "._NAME" entries that its names make
// candidates (SidecarNames.h): whether each is a sidecar, by its first bytes
// (checkSidecarFile, MacMetadataReader.h). A folder with many candidates has
// them checked on a few threads beside the calling one, which waits for
// them, so that a folder of many sidecars does not open them one after
// another.
#pragma once

#include "NameReading.h"

#include <cstdint>
#include <vector>

namespace platform {

// The candidates checked on one thread, at least, before another thread
// starts to share them.
constexpr size_t kSidecarChecksPerThread = 32;

// For each entry index in candidates, whether the entry of read (the folder
// open as fd) is folded into its NAME as a sidecar: 1 when its contents say
// so or cannot be read for a reason that says nothing of the name (no memory,
// an I/O error: NAME's read of it then reports the failure), 0 when it is an
// entry. A check that finds no descriptor on another thread is made again
// on the calling thread, and those threads then check no more. Threads:
// PlatformPrefetchThreads(), at most one per kSidecarChecksPerThread
// candidates; none when a thread cannot be started. Throws bad_alloc.
std::vector<uint8_t> checkSidecarCandidates(int fd, const FolderNamesRead& read,
                                            const std::vector<uint32_t>& candidates);

}  // namespace platform
