// The intern table: nodes of 16 bytes, names packed in one arena, and an
// open-addressing hash of node indices; no heap node per entry.
#include "NameTable.h"

#include <platform/testing/NameTable.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

namespace platform {

namespace {

// Names are addressed by 32-bit offsets, nodes by 32-bit indices with
// kNone reserved, and the hash keeps at most 2^32 slots at half load.
constexpr uint64_t kMostNameBytes = UINT32_MAX;
constexpr uint64_t kMostNodes = uint64_t(1) << 31;
std::atomic<uint64_t> gNameBytesLimit{kMostNameBytes};

uint32_t hashName(uint32_t parent, const char* name, size_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t(parent) * 0xC2B2AE3D27D4EB4Full);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, name + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, name + i, length - i);
  h = (h ^ tail ^ (uint64_t(length) << 56)) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 32;
  return uint32_t(h);
}

int64_t nsOf(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How far the look clock leads the monotonic one: it changes only when
// the clock is set (and by a little under adjustment). Both are read as
// the kernel's coarse clocks, which move at the same tick.
int64_t clockLead() { return nsOf(CLOCK_REALTIME_COARSE) - nsOf(CLOCK_MONOTONIC_COARSE); }

// How much less lead counts as the clock set back: its adjustment, and the
// reads of the two clocks straddling a tick, stay well within it.
constexpr int64_t kClockSlack = 100'000'000;

}  // namespace

int64_t NameTable::lookClock() { return nsOf(CLOCK_REALTIME_COARSE); }

NameTable& NameTable::instance() {
  static NameTable* table = new NameTable;  // never destroyed: used until exit
  return *table;
}

NameTable::NameTable() : mostClockLead_(clockLead()) {
  nodes_.push_back(Node{kNone, 0, 0, 0, 0});
  slots_.assign(1024, kNone);
  slotMask_ = 1023;
}

void NameTable::grow() {
  size_t capacity = slots_.size() * 2;
  slots_.assign(capacity, kNone);
  slotMask_ = uint32_t(capacity - 1);
  for (uint32_t i = 1; i < nodes_.size(); ++i) {
    if (!nodes_[i].keyed) continue;
    uint32_t s = nodes_[i].hash & slotMask_;
    while (slots_[s] != kNone) s = (s + 1) & slotMask_;
    slots_[s] = i;
  }
}

uint32_t NameTable::internLocked(uint32_t parent, const char* name, size_t length,
                                 int64_t lookedAt) {
  return internLocked(parent, name, length, hashName(parent, name, length), lookedAt);
}

uint32_t NameTable::internLocked(uint32_t parent, const char* name, size_t length,
                                 uint32_t hash, int64_t lookedAt) {
  uint32_t s = hash & slotMask_;
  for (;;) {
    uint32_t i = slots_[s];
    if (i == kNone) break;
    const Node& n = nodes_[i];
    if (n.hash == hash && n.parent == parent && n.nameLength == length &&
        std::memcmp(names_.data() + n.nameOffset, name, length) == 0)
      return i;
    s = (s + 1) & slotMask_;
  }
  // The table's end: refused before any index or offset could wrap.
  if (nodes_.size() >= kMostNodes ||
      uint64_t(names_.size()) + length > gNameBytesLimit.load(std::memory_order_relaxed))
    throw std::bad_alloc();
  uint32_t index = uint32_t(nodes_.size());
  if (runs_.empty() || runs_.back().lookedAt != lookedAt) {
    runs_.reserve(runs_.size() + 1);
    mostClockLead_ = std::max(mostClockLead_, clockLead());
  }
  nodes_.push_back(Node{parent, hash, uint32_t(names_.size()), uint16_t(length), 1});
  names_.insert(names_.end(), name, name + length);
  if (runs_.empty() || runs_.back().lookedAt != lookedAt) runs_.push_back(Run{index, lookedAt});
  slots_[s] = index;
  if (nodes_.size() * 2 > slots_.size()) grow();
  return index;
}

uint32_t NameTable::intern(uint32_t parent, std::string_view name, int64_t lookedAt) {
  std::unique_lock lock(mutex_);
  return internLocked(parent, name.data(), name.size(), lookedAt);
}

void NameTable::internBatch(uint32_t parent, const char* base, const uint32_t* offsets,
                            const uint16_t* lengths, size_t count, uint32_t* indices,
                            int64_t lookedAt) {
  std::unique_lock lock(mutex_);
  // A folder listed again comes back in the order it was interned in, so
  // the node after the last one found is tried before the hash. Names met
  // by the hash each probe a slot anywhere in the table: while they come,
  // the slots of the names a few places on are asked of memory ahead, and
  // their hashes kept for their turn.
  constexpr size_t kAhead = 8;
  uint32_t ahead[kAhead];
  size_t hashedTo = 0;  // names before this one have their hash in ahead
  auto hashAhead = [&](size_t k) {
    uint32_t h = hashName(parent, base + offsets[k], lengths[k]);
    ahead[k % kAhead] = h;
    __builtin_prefetch(&slots_[h & slotMask_]);
  };
  uint32_t last = kNone;
  for (size_t i = 0; i < count; ++i) {
    const char* name = base + offsets[i];
    uint32_t next = last + 1;
    if (last != kNone && next < nodes_.size()) {
      const Node& n = nodes_[next];
      if (n.keyed && n.parent == parent && n.nameLength == lengths[i] &&
          std::memcmp(names_.data() + n.nameOffset, name, lengths[i]) == 0) {
        indices[i] = last = next;
        continue;
      }
    }
    if (hashedTo <= i) hashedTo = i;
    while (hashedTo < count && hashedTo <= i + kAhead - 1) hashAhead(hashedTo++);
    indices[i] = last = internLocked(parent, name, lengths[i], ahead[i % kAhead], lookedAt);
  }
}

bool NameTable::moveTo(uint32_t index, uint32_t parent, std::string_view name) {
  std::unique_lock lock(mutex_);
  if (index == kRoot || index >= nodes_.size() || parent >= nodes_.size()) return false;
  for (uint32_t i = parent; i != kNone; i = nodes_[i].parent)
    if (i == index) return false;
  Node& n = nodes_[index];
  if (n.parent == parent && n.nameLength == name.size() &&
      std::memcmp(names_.data() + n.nameOffset, name.data(), name.size()) == 0)
    return true;
  if (uint64_t(names_.size()) + name.size() > gNameBytesLimit.load(std::memory_order_relaxed))
    throw std::bad_alloc();
  names_.reserve(names_.size() + name.size());
  // Out of the old key's slot: the entries after it in its probe run move
  // up where their own slot allows, so that every run stays unbroken.
  if (n.keyed) {
    uint32_t hole = n.hash & slotMask_;
    while (slots_[hole] != index) hole = (hole + 1) & slotMask_;
    for (uint32_t s = (hole + 1) & slotMask_; slots_[s] != kNone; s = (s + 1) & slotMask_) {
      uint32_t home = nodes_[slots_[s]].hash & slotMask_;
      // Whether home lies cyclically in (hole, s]: then the entry stays.
      bool stays = hole <= s ? (hole < home && home <= s) : (hole < home || home <= s);
      if (stays) continue;
      slots_[hole] = slots_[s];
      hole = s;
    }
    slots_[hole] = kNone;
    n.keyed = 0;
  }
  const uint32_t hash = hashName(parent, name.data(), name.size());
  n.parent = parent;
  n.hash = hash;
  n.nameOffset = uint32_t(names_.size());
  n.nameLength = uint16_t(name.size());
  names_.insert(names_.end(), name.begin(), name.end());
  uint32_t s = hash & slotMask_;
  for (; slots_[s] != kNone; s = (s + 1) & slotMask_) {
    const Node& o = nodes_[slots_[s]];
    if (o.hash == hash && o.parent == parent && o.nameLength == name.size() &&
        std::memcmp(names_.data() + o.nameOffset, name.data(), name.size()) == 0)
      return true;  // another entry holds the key
  }
  slots_[s] = index;
  n.keyed = 1;
  return true;
}

int64_t NameTable::firstLook(uint32_t index) const {
  std::shared_lock lock(mutex_);
  if (index == kRoot || index >= nodes_.size() || clockLead() < mostClockLead_ - kClockSlack)
    return INT64_MIN;
  auto run = std::upper_bound(runs_.begin(), runs_.end(), index,
                              [](uint32_t i, const Run& r) { return i < r.first; });
  return run == runs_.begin() ? INT64_MIN : std::prev(run)->lookedAt;
}

uint32_t NameTable::find(uint32_t parent, std::string_view name, uint32_t hint) const {
  std::shared_lock lock(mutex_);
  if (hint < nodes_.size()) {
    const Node& n = nodes_[hint];
    if (n.keyed && n.parent == parent && n.nameLength == name.size() &&
        std::memcmp(names_.data() + n.nameOffset, name.data(), name.size()) == 0)
      return hint;
  }
  const uint32_t hash = hashName(parent, name.data(), name.size());
  for (uint32_t s = hash & slotMask_;; s = (s + 1) & slotMask_) {
    uint32_t i = slots_[s];
    if (i == kNone) return kNone;
    const Node& n = nodes_[i];
    if (n.hash == hash && n.parent == parent && n.nameLength == name.size() &&
        std::memcmp(names_.data() + n.nameOffset, name.data(), name.size()) == 0)
      return i;
  }
}

bool NameTable::contains(uint32_t index) const {
  std::shared_lock lock(mutex_);
  return index < nodes_.size();
}

uint32_t NameTable::parentOf(uint32_t index) const {
  std::shared_lock lock(mutex_);
  return index < nodes_.size() ? nodes_[index].parent : kNone;
}

std::string NameTable::nameOf(uint32_t index) const {
  std::shared_lock lock(mutex_);
  if (index >= nodes_.size()) return {};
  const Node& n = nodes_[index];
  return std::string(names_.data() + n.nameOffset, n.nameLength);
}

bool NameTable::pathOf(uint32_t index, std::string& path) const {
  std::shared_lock lock(mutex_);
  if (index >= nodes_.size()) return false;
  size_t total = 0;
  for (uint32_t i = index; i != kRoot; i = nodes_[i].parent) total += nodes_[i].nameLength + 1;
  if (total == 0) total = 1;  // the root alone
  path.assign(total, '/');
  size_t end = total;
  for (uint32_t i = index; i != kRoot; i = nodes_[i].parent) {
    const Node& n = nodes_[i];
    end -= n.nameLength;
    std::memcpy(path.data() + end, names_.data() + n.nameOffset, n.nameLength);
    --end;  // the '/' before it
  }
  return true;
}

size_t NameTable::nameBytes() const {
  std::shared_lock lock(mutex_);
  return names_.size();
}

std::string catalogName(uint32_t index) {
  if (index == NameTable::kRoot) return "/";
  return NameTable::instance().nameOf(index);
}

}  // namespace platform

extern "C" size_t PlatformNameTableLimit(size_t bytes) {
  using namespace platform;
  const uint64_t limit = bytes == 0 ? kMostNameBytes : std::min<uint64_t>(bytes, kMostNameBytes);
  gNameBytesLimit.store(limit, std::memory_order_relaxed);
  return NameTable::instance().nameBytes();
}
