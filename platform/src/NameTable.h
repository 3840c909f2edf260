// The process-wide table of the objects the layer has named: each entry is
// (parent index, name bytes), deduplicated, so that an FSRef can carry a
// small index and an object named twice costs nothing the second time.
// Entries are never removed: an index stays valid for the life of the
// process, and names the same (parent, name) until the object found there
// is found at another place (moveTo), which the entry then takes. A (parent,
// name) is the key of at most one entry. Each entry keeps the time of its
// first look: every object an FSRef of it names was seen there then or later.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class NameTable {
 public:
  static constexpr uint32_t kRoot = 0;  // "/"
  static constexpr uint32_t kNone = UINT32_MAX;

  static NameTable& instance();

  // The clock that the kernel stamps birth times with, now, in ns: read
  // before a look (a stat, a read of names) that may add entries.
  static int64_t lookClock();

  // The index of (parent, name), added when new. parent must be valid.
  // lookedAt is lookClock() before the look that found the name.
  // Throws std::bad_alloc, adding nothing, where a new name would pass the
  // table's end (2^32 - 1 bytes of names, 2^31 nodes) or memory is short.
  uint32_t intern(uint32_t parent, std::string_view name, int64_t lookedAt);

  // Interns many names under one parent while holding the lock once.
  // names[i] is (offset into base, length); indices receives the results.
  void internBatch(uint32_t parent, const char* base, const uint32_t* offsets,
                   const uint16_t* lengths, size_t count, uint32_t* indices, int64_t lookedAt);

  // Gives the entry the place (parent, name): its object was found there.
  // The key comes to it unless another entry holds it. False, changing
  // nothing, where parent is the entry itself or below it. Throws
  // std::bad_alloc, changing nothing, as intern does.
  bool moveTo(uint32_t index, uint32_t parent, std::string_view name);

  // lookClock() before the entry's first look; INT64_MIN for the root, or
  // where the clock has been set back since a look (it fell behind the
  // monotonic clock), which makes the times of looks and births unordered.
  int64_t firstLook(uint32_t index) const;

  // The index of (parent, name) when the table holds it, else kNone; adds
  // nothing and takes the lock shared. hint, an index that may be the one
  // (the one after the last name found, for names in the order interned),
  // is tried first.
  uint32_t find(uint32_t parent, std::string_view name, uint32_t hint = kNone) const;

  bool contains(uint32_t index) const;
  // kNone for the root or an unknown index.
  uint32_t parentOf(uint32_t index) const;
  // The entry's own name bytes ("" for the root).
  std::string nameOf(uint32_t index) const;
  // The absolute path of the entry, "/" for the root.
  bool pathOf(uint32_t index, std::string& path) const;
  // The bytes of names held.
  size_t nameBytes() const;

 private:
  struct Node {
    uint32_t parent;
    uint32_t hash;
    uint32_t nameOffset;
    uint16_t nameLength;
    uint16_t keyed;  // the hash finds this entry by (parent, name)
  };
  // The entries from `first` on were first looked at from lookedAt on.
  struct Run {
    uint32_t first;
    int64_t lookedAt;
  };

  NameTable();
  uint32_t internLocked(uint32_t parent, const char* name, size_t length, int64_t lookedAt);
  uint32_t internLocked(uint32_t parent, const char* name, size_t length, uint32_t hash,
                        int64_t lookedAt);
  void grow();

  mutable std::shared_mutex mutex_;
  std::vector<Node> nodes_;
  std::vector<char> names_;       // every name's bytes, back to back
  std::vector<uint32_t> slots_;   // open addressing; kNone is empty
  uint32_t slotMask_ = 0;
  // Where looks change time, by first index: one run per clock tick of
  // interning, not one time per entry.
  std::vector<Run> runs_;
  int64_t mostClockLead_;  // the most the look clock led the monotonic one at a run
};

// The name that the catalog gives the object at index: its own name bytes,
// "/" for the root.
std::string catalogName(uint32_t index);

}  // namespace platform
