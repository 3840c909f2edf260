// The table of node IDs for (device, inode) pairs that cannot be their own
// inode number: one hash map per volume, and the device of each mount's
// root, under one reader-writer lock, read locked for what was given
// before, write locked to give something new.
#include "NodeIds.h"

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

namespace {

struct Object {
  uint64_t dev;
  uint64_t ino;
  bool operator==(const Object&) const = default;
};

struct ObjectHash {
  size_t operator()(const Object& o) const noexcept {
    return std::hash<uint64_t>()(o.ino * 0x9E3779B97F4A7C15ull ^ o.dev);
  }
};

struct VolumeHash {
  size_t operator()(const VolumeKey& v) const noexcept {
    return std::hash<uint64_t>()(v.id * 2 + (v.isMount ? 1 : 0));
  }
};

struct Volume {
  std::unordered_map<Object, uint32_t, ObjectHash> ids;
  uint64_t next = kFirstTableNodeId;
};

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<VolumeKey, std::unique_ptr<Volume>, VolumeHash> volumes;
  std::unordered_map<uint64_t, uint64_t> rootDevices;  // mount ID -> device
};

Table& table() {
  static Table* t = new Table;  // never destroyed: used until exit
  return *t;
}

// The last mount this thread asked about, since a listing asks about one
// mount again and again; a mount's root device never changes once given.
struct LastMount {
  bool known = false;
  uint64_t mountId = 0;
  uint64_t dev = 0;
};
thread_local LastMount tLast;

}  // namespace

uint32_t tableNodeId(VolumeKey volume, uint64_t dev, uint64_t ino) noexcept {
  Table& t = table();
  const Object object{dev, ino};
  {
    std::shared_lock lock(t.mutex);
    auto v = t.volumes.find(volume);
    if (v != t.volumes.end()) {
      auto id = v->second->ids.find(object);
      if (id != v->second->ids.end()) return id->second;
    }
  }
  try {
    std::unique_lock lock(t.mutex);
    std::unique_ptr<Volume>& v = t.volumes[volume];
    if (!v) v = std::make_unique<Volume>();
    auto [id, added] = v->ids.try_emplace(object, 0);
    if (added) {
      if (v->next > UINT32_MAX) {
        v->ids.erase(id);
        return 0;
      }
      id->second = uint32_t(v->next++);
    }
    return id->second;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

uint64_t rootDeviceOf(uint64_t mountId, uint64_t firstSeen, uint64_t (*probe)(uint64_t)) noexcept {
  if (tLast.known && tLast.mountId == mountId) return tLast.dev;
  Table& t = table();
  uint64_t dev = 0;
  bool found = false;
  {
    std::shared_lock lock(t.mutex);
    auto r = t.rootDevices.find(mountId);
    if (r != t.rootDevices.end()) {
      dev = r->second;
      found = true;
    }
  }
  if (!found) {
    // Probed without the lock (it stats a path); the first answer stored wins.
    dev = probe(mountId);
    if (dev == 0) dev = firstSeen;
    try {
      std::unique_lock lock(t.mutex);
      dev = t.rootDevices.try_emplace(mountId, dev).first->second;
    } catch (const std::bad_alloc&) {
      return 0;  // none that later calls would give too
    }
  }
  tLast = {true, mountId, dev};
  return dev;
}

}  // namespace platform
