// The one place where the host turns folder-item paths into platform
// references and back, through the platform layer's FSPathMakeRef,
// FSRefMakePath and FSpMakeFSRef.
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

}  // namespace host::paths

#endif  // HOST_FOLDERITEMPATHS_H
