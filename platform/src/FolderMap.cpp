// The folder map: two hash maps (folder by key, key by folder) under a
// reader-writer lock.
#include "FolderMap.h"

#include "NameTable.h"
#include "Volumes.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

namespace {

// At most one row per name-table index: a folder met at a path that held
// another folder before (removed and made again, or replaced) takes that
// folder's row, so the map grows with the name table and not with every
// folder ever made, and the node ID of a folder that is gone no longer
// reaches the folder now at its path.
struct Row {
  uint64_t key;  // (mount ID << 32) ^ node ID
  uint64_t dev;
  uint64_t ino;
};

struct Map {
  std::shared_mutex mutex;
  std::unordered_map<uint64_t, uint32_t> folders;  // (mount ID << 32) ^ node ID
  std::unordered_map<uint32_t, Row> keys;          // the key and identity of each index's row
};

Map& map() {
  static Map* m = new Map;  // never destroyed: used until exit
  return *m;
}

uint64_t keyOf(uint64_t mountId, uint32_t nodeId) { return (mountId << 32) ^ nodeId; }

void remember(uint64_t mountId, uint32_t nodeId, uint32_t index, uint64_t dev, uint64_t ino) {
  Map& m = map();
  const uint64_t key = keyOf(mountId, nodeId);
  std::unique_lock lock(m.mutex);
  auto [row, added] = m.folders.try_emplace(key, index);
  if (!added && row->second != index) {
    // The folder moved: its old index no longer has a row.
    if (auto old = m.keys.find(row->second); old != m.keys.end() && old->second.key == key) {
      m.keys.erase(old);
    }
    row->second = index;
  }
  auto [reverse, first] = m.keys.try_emplace(index, Row{key, dev, ino});
  if (!first) {
    if (reverse->second.key != key) m.folders.erase(reverse->second.key);
    reverse->second = Row{key, dev, ino};
  }
}

}  // namespace

void rememberFolder(const Facts& facts, uint32_t index) {
  if (!S_ISDIR(facts.st.stx_mode)) return;
  if (uint32_t id = nodeIdOf(facts); id != 0)
    remember(mountIdOf(facts.st), id, index, devOf(facts.st), facts.st.stx_ino);
}

bool folderIdentityOf(uint32_t index, uint64_t& dev, uint64_t& ino) {
  Map& m = map();
  std::shared_lock lock(m.mutex);
  auto it = m.keys.find(index);
  if (it == m.keys.end()) return false;
  dev = it->second.dev;
  ino = it->second.ino;
  return true;
}

uint32_t findFolder(uint64_t mountId, uint32_t nodeId) {
  Map& m = map();
  std::shared_lock lock(m.mutex);
  auto it = m.folders.find(keyOf(mountId, nodeId));
  return it == m.folders.end() ? NameTable::kNone : it->second;
}

}  // namespace platform
