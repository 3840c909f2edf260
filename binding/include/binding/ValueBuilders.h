// New host values made from platform data; each result carries one
// reference that the caller hands to the host, or is nil.
#ifndef BINDING_VALUEBUILDERS_H
#define BINDING_VALUEBUILDERS_H

#include <cstdint>

#include <platform/Files.h>
#include <sdk/REALplugin.h>

// A memory block holding a copy of the bytes; raises OutOfMemoryException
// when the host cannot make one of that size.
REALmemoryBlock REALBuildMemoryblock(const void* bytes, int32_t length);
// The four bytes of a four-character code, most significant first.
REALstring REALBuildOSTypeString(uint32_t code);
// A folder item for the object the reference names.
REALfolderItem REALFolderItemFromFSRef(const FSRef* ref);

#endif  // BINDING_VALUEBUILDERS_H
