// Folder-item paths through the platform layer.
#include "FolderItemPaths.h"

#include <vector>

#include <support/Utf8.h>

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

std::optional<std::string> pathFromParent(const FSRef* parent, const HFSUniStr255& name) {
  if (name.length > 255) return std::nullopt;
  // The object the layer finds at the name (a real name first, then a long
  // name's short form), and the path of what it found: the layer answers
  // both from its watch of the folder where it has one, with no stat.
  FSRef ref;
  const OSErr status = FSMakeFSRefUnicode(parent, name.length, name.unicode, kTextEncodingUnknown, &ref);
  if (status == noErr) return pathFromRef(&ref);
  // A folder item may name an object yet to be made: only there is the path
  // made of the folder's and the name, which the layer found to name nothing.
  if (status != fnfErr) return std::nullopt;
  std::string leaf;
  if (!support::utf16ToBytes(name.unicode, name.length, leaf, true)) return std::nullopt;
  std::optional<std::string> folder = pathFromRef(parent);
  if (!folder) return std::nullopt;
  if (folder->back() != '/') *folder += '/';
  return *folder + leaf;
}

}  // namespace host::paths
