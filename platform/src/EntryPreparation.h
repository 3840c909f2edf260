// Preparing the entries of a folder being listed: the facts that d_type and
// d_ino give, or one statx, and the Mac metadata when the caller asks for
// fields it holds, re-checked against the stat'ed object. Any thread may
// prepare entries that no other thread touches: the folder's descriptor,
// path and names are set before preparation starts and unchanged while it
// runs.
#pragma once

#include "CatalogInfo.h"
#include "NameReading.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// How much of an entry is known, in increasing order.
enum Level : uint8_t { kNothing, kTyped, kStat, kMetadata };

// The level a call's catalog fields need: kTyped when d_type and d_ino
// answer them (or none are asked for).
Level levelFor(const FSCatalogInfo* infos, FSCatalogInfoBitmap which);

enum class EntryState : uint8_t { kReady, kVanished, kFailed };

// One entry as prepared. kVanished: gone from its name, left out silently;
// kFailed: could not be read, left out and reported (error).
struct PreparedEntry {
  Facts facts;
  EntryState state;
  OSErr error;
};

// Thrown by a preparation on a worker that ran out of descriptors: the
// entry is left to the calling thread, which has a better chance of one and
// reports the failure where it still has none.
struct OutOfDescriptors {};

// The folder being listed, as its entries' preparation reads it.
struct ListedFolder {
  int fd = -1;
  uint64_t dev = 0;
  std::string path;                      // for the calls that need one
  std::vector<std::string> mountPoints;  // entries that are mount points
  std::atomic<bool> useFstatat{false};   // the kernel lacks statx
  FolderNamesRead read;                  // every name, in the order read

  // Prepares entries [begin, end) to the level into out[0, end - begin),
  // skipping the sidecars; returns how many it prepared. An entry whose Mac
  // metadata could not be read is failed, not left without it. onWorker:
  // throws OutOfDescriptors instead of failing an entry for want of one.
  size_t prepare(size_t begin, size_t end, Level level, bool onWorker, PreparedEntry* out);
};

}  // namespace platform
