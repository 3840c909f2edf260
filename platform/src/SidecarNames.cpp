// The sidecar name set: open addressing over an arena of name bytes.
#include "SidecarNames.h"

namespace platform {

namespace {

// Answers whether a name, or "._" followed by a name, was added, without joining the two in a
// buffer. add sets the name's filter bit, appends its bytes to bytes_ and an Entry to entries_,
// and puts the entry's number in slots_. A lookup tests the filter bit first, and hashes and
// probes only when it is set. Filter and hash treat prefix and name as one string, so both must
// give the same result however it is split.
constexpr std::string_view kSidecarPrefix = "._";

uint32_t hashBytes(uint32_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}
constexpr uint32_t kHashSeed = 2166136261u;

bool isDotName(std::string_view s) { return s.empty() || s == "." || s == ".."; }

constexpr uint32_t kFilterBits = 1 << 16;

}  // namespace

// Needs at least one byte in prefix + name, since the last one is read; add and contains turn an
// empty name away first. "._" + "a" has length 3 and takes 'a' twice, just as "._a" added whole
// does.
uint32_t SidecarNames::filterBit(std::string_view prefix, std::string_view name) {
  const size_t length = prefix.size() + name.size();
  const auto at = [&](size_t i) -> unsigned char {
    return i < prefix.size() ? prefix[i] : name[i - prefix.size()];
  };
  const uint32_t third = length > 2 ? at(2) : 0;
  uint32_t h = (uint32_t(length) * 0x9E3779B1u) ^ (uint32_t(at(length - 1)) << 8) ^ third;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 16;
  return h & (kFilterBits - 1);
}

bool SidecarNames::mayHold(std::string_view prefix, std::string_view name) const {
  if (filter_.empty()) return false;
  const uint32_t bit = filterBit(prefix, name);
  return (filter_[bit / 64] >> (bit % 64)) & 1;
}

void SidecarNames::reserve(size_t names, size_t nameBytes) {
  bytes_.reserve(nameBytes);
  entries_.reserve(names);
  // The size stays a power of two so that & (want - 1) wraps a probe: 20 names give 64 slots.
  size_t want = 16;
  while (want < names * 2) want *= 2;
  if (want > slots_.size()) {
    slots_.assign(want, 0);
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      size_t at = entries_[i].hash & (want - 1);
      while (slots_[at] != 0) at = (at + 1) & (want - 1);
      slots_[at] = i + 1;
    }
  }
}

void SidecarNames::grow() {
  // Asking for as many names as there are slots doubles the table: 16 slots become 32.
  reserve(slots_.empty() ? 8 : slots_.size(), bytes_.capacity());
}

bool SidecarNames::find(uint32_t hash, std::string_view prefix,
                       std::string_view name) const {
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  const size_t length = prefix.size() + name.size();
  // The probe ends at an empty slot, and add keeps at least half the slots empty.
  for (size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const Entry& e = entries_[slots_[at] - 1];
    if (e.hash != hash || e.length != length) continue;
    const std::string_view stored(bytes_.data() + e.offset, e.length);
    if (stored.starts_with(prefix) && stored.substr(prefix.size()) == name) return true;
  }
  return false;
}

void SidecarNames::add(std::string_view name) {
  if (name.empty()) return;  // no directory entry has an empty name
  if (filter_.empty()) filter_.assign(kFilterBits / 64, 0);
  const uint32_t bit = filterBit({}, name);
  filter_[bit / 64] |= uint64_t(1) << (bit % 64);
  const uint32_t hash = hashBytes(kHashSeed, name);
  if (find(hash, {}, name)) return;
  // Grows before a slot is sought, because reserve places the entries anew: with 16 slots the
  // ninth name makes 18 > 16.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const Entry e{bytes_.size(), static_cast<uint32_t>(name.size()), hash};
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  entries_.push_back(e);
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = static_cast<uint32_t>(entries_.size());
  ++count_;
}

bool SidecarNames::contains(std::string_view name) const {
  if (name.empty() || !mayHold({}, name)) return false;
  return find(hashBytes(kHashSeed, name), {}, name);
}

std::string_view SidecarNames::ownerOf(std::string_view name) {
  if (!name.starts_with(kSidecarPrefix)) return {};
  const std::string_view owner = name.substr(kSidecarPrefix.size());
  return isDotName(owner) ? std::string_view() : owner;
}

bool SidecarNames::isSidecar(std::string_view name) const {
  const std::string_view owner = ownerOf(name);
  return !owner.empty() && contains(owner);
}

bool SidecarNames::hasSidecar(std::string_view name) const {
  if (isDotName(name) || !mayHold(kSidecarPrefix, name)) return false;
  // Hashing goes on from the prefix's hash, which gives the hash of "._NAME" as add computed it.
  const uint32_t hash = hashBytes(hashBytes(kHashSeed, kSidecarPrefix), name);
  return find(hash, kSidecarPrefix, name);
}

}  // namespace platform
