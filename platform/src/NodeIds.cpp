// The table of node IDs for inode numbers that cannot be their own: one
// hash map per volume under one reader-writer lock, read locked for an ID
// already given, write locked to give a new one.
#include "NodeIds.h"

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

namespace {

struct Volume {
  std::unordered_map<uint64_t, uint32_t> ids;  // inode -> ID
  uint64_t next = kFirstTableNodeId;
};

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<Volume>> volumes;  // by device
};

Table& table() {
  static Table* t = new Table;  // never destroyed: used until exit
  return *t;
}

}  // namespace

uint32_t tableNodeId(uint64_t dev, uint64_t ino) noexcept {
  Table& t = table();
  {
    std::shared_lock lock(t.mutex);
    auto v = t.volumes.find(dev);
    if (v != t.volumes.end()) {
      auto id = v->second->ids.find(ino);
      if (id != v->second->ids.end()) return id->second;
    }
  }
  try {
    std::unique_lock lock(t.mutex);
    std::unique_ptr<Volume>& volume = t.volumes[dev];
    if (!volume) volume = std::make_unique<Volume>();
    auto [id, added] = volume->ids.try_emplace(ino, 0);
    if (added) {
      if (volume->next > UINT32_MAX) {
        volume->ids.erase(id);
        return 0;
      }
      id->second = uint32_t(volume->next++);
    }
    return id->second;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace platform
