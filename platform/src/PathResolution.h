// FSRefs from names: a path, stat'ed in a folder whose descriptor a walk
// keeps (WatchedFolder.h), or opened whole by one openat2 that follows no
// symbolic link, or else walked from "/" one component at a time with
// openat, so that the symbolic links on the way are followed here; and one
// name inside a folder already in the NameTable. Each object found is interned in the NameTable.
#pragma once

#include "ExportedApi.h"

#include <cstdint>
#include <string>

namespace platform {

// The FSRef of path (relative paths from the current directory). followLeaf
// follows a final symbolic link; at most 40 links are followed in all, and
// a path that needs more (a loop) gives kPOSIXErrorELOOP. A link's target
// is read whole whatever size its stat gives (0 in procfs and sysfs).
// indexOut (may be null) receives the object's table index. A folder found
// is remembered in the FolderMap.
OSStatus refFromPath(const char* path, bool followLeaf, FSRef* ref, Boolean* isDirectory,
                  uint32_t* indexOut);

// The FSRef of the object named name inside the folder at table index
// folder (the folder itself for the empty name), interned only when it
// exists; bdNamErr for ".", ".." or a name with a '/'.
OSErr refFromChild(uint32_t folder, const std::string& name, FSRef* ref);

}  // namespace platform
