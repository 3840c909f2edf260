// Folder-item paths through the platform layer.
#include "FolderItemPaths.h"

#include <vector>

namespace host::paths {

bool refFromPath(const std::string& path, FSRef* ref) {
  return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr) == noErr;
}

std::optional<std::string> pathFromRef(const FSRef* ref) {
  // Paths may be longer than PATH_MAX: grow the buffer until one fits.
  for (UInt32 size = 4096; size <= (1u << 20); size *= 4) {
    std::vector<UInt8> buf(size);
    if (FSRefMakePath(ref, buf.data(), size) == noErr) {
      return std::string(reinterpret_cast<const char*>(buf.data()));
    }
  }
  return std::nullopt;
}

bool refFromSpec(const FSSpec* fsSpec, FSRef* ref) { return FSpMakeFSRef(fsSpec, ref) == noErr; }

}  // namespace host::paths
