// Folder-item paths through the platform layer.
#include "FolderItemPaths.h"

#include <vector>

namespace host::paths {

bool refFromPath(const std::string& path, FSRef* ref) {
  return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr) == noErr;
}

std::optional<std::string> pathFromRef(const FSRef* ref) {
  // Paths may be longer than PATH_MAX: only a buffer too small is worth
  // another call with a larger one; any other failure is the answer.
  char first[4096];
  OSStatus status = FSRefMakePath(ref, reinterpret_cast<UInt8*>(first), sizeof first);
  if (status == noErr) return std::string(first);
  for (UInt32 size = 4 * sizeof first; status == pathTooLongErr && size <= (1u << 20); size *= 4) {
    std::vector<UInt8> buf(size);
    status = FSRefMakePath(ref, buf.data(), size);
    if (status == noErr) return std::string(reinterpret_cast<const char*>(buf.data()));
  }
  return std::nullopt;
}

bool refFromSpec(const FSSpec* fsSpec, FSRef* ref) { return FSpMakeFSRef(fsSpec, ref) == noErr; }

}  // namespace host::paths
