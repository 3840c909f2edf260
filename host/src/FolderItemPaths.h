// The one place where the host turns folder-item paths into platform
// references and back, through the platform layer's FSPathMakeRef,
// FSRefMakePath, FSpMakeFSRef and FSMakeFSRefUnicode.
#ifndef HOST_FOLDERITEMPATHS_H
#define HOST_FOLDERITEMPATHS_H

#include <optional>
#include <string>

#include <platform/Files.h>

namespace host::paths {

// The reference of the existing object at path; false when there is none.
bool refFromPath(const std::string& path, FSRef* ref);
// The path of a valid reference.
std::optional<std::string> pathFromRef(const FSRef* ref);
bool refFromSpec(const FSSpec* fsSpec, FSRef* ref);
// The path of the object named name in the folder parent names, as the
// platform layer finds it (a long name's short form, which the layer hands
// out, names its own object); for a name that names nothing there, the path
// it would have. nullopt when parent names no folder, or name is no name
// of one ("." or "..", a '/', a NUL, units that do not convert).
std::optional<std::string> pathFromParent(const FSRef* parent, const HFSUniStr255& name);

}  // namespace host::paths

#endif  // HOST_FOLDERITEMPATHS_H
