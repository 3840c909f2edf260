// The folder map: one hash map under a reader-writer lock.
#include "FolderMap.h"

#include "NameTable.h"
#include "Volumes.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {

namespace {

struct Map {
  std::shared_mutex mutex;
  std::unordered_map<uint64_t, uint32_t> folders;  // (mount ID << 32) ^ node ID
};

Map& map() {
  static Map* m = new Map;  // never destroyed: used until exit
  return *m;
}

uint64_t keyOf(uint64_t mountId, uint32_t nodeId) { return (mountId << 32) ^ nodeId; }

void remember(uint64_t mountId, uint32_t nodeId, uint32_t index) {
  Map& m = map();
  std::unique_lock lock(m.mutex);
  m.folders[keyOf(mountId, nodeId)] = index;
}

}  // namespace

void rememberFolder(const Facts& facts, uint32_t index) {
  if (!S_ISDIR(facts.st.stx_mode)) return;
  if (uint32_t id = nodeIdOf(facts); id != 0) remember(mountIdOf(facts.st), id, index);
}

uint32_t findFolder(uint64_t mountId, uint32_t nodeId) {
  Map& m = map();
  std::shared_lock lock(m.mutex);
  auto it = m.folders.find(keyOf(mountId, nodeId));
  return it == m.folders.end() ? NameTable::kNone : it->second;
}

}  // namespace platform
