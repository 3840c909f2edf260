// The entry points the host has, in the order of its table: one list that
// names them for the resolver and numbers them for the instrument, which
// counts each one's calls in the slot of its number.
#ifndef HOST_ENTRYPOINTLIST_H
#define HOST_ENTRYPOINTLIST_H

#include <cstddef>
#include <iterator>
#include <string_view>

// X(NAME) for each entry point; NAME##Fn is its function type.
#define HOST_ENTRY_POINTS(X)      \
  X(RegisterPluginVersion)        \
  X(REALGetRBVersion)             \
  X(PluginRegisterClass)          \
  X(PluginNewInstance)            \
  X(REALSetPropValueInt)          \
  X(REALSetPropValueDouble)       \
  X(REALSetPropValueString)       \
  X(RuntimeRaiseException)        \
  X(REALBuildString)              \
  X(REALSetStringEncoding)        \
  X(REALConvertString)            \
  X(REALUnlockString)             \
  X(REALLockObject)               \
  X(REALUnlockObject)             \
  X(REALFSRefFromFolderItem)      \
  X(REALFolderItemFromParentFSRef) \
  X(FolderItemFromFSSpec)         \
  X(newMemoryBlock)               \
  X(memoryBlockGetPtr)

namespace host {

enum class EntryId : int {
#define HOST_ENTRY_ID(NAME) NAME,
  HOST_ENTRY_POINTS(HOST_ENTRY_ID)
#undef HOST_ENTRY_ID
};

inline constexpr const char* kEntryPointNames[] = {
#define HOST_ENTRY_NAME(NAME) #NAME,
    HOST_ENTRY_POINTS(HOST_ENTRY_NAME)
#undef HOST_ENTRY_NAME
};

inline constexpr size_t kEntryPointCount = std::size(kEntryPointNames);

inline const char* entryPointName(EntryId id) { return kEntryPointNames[static_cast<size_t>(id)]; }

// The number of the entry point of that name; -1 when there is none.
inline int entryPointNumber(std::string_view name) {
  for (size_t i = 0; i < kEntryPointCount; ++i) {
    if (name == kEntryPointNames[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace host

#endif  // HOST_ENTRYPOINTLIST_H
