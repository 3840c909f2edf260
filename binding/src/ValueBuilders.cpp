// Host values made from platform data: memory blocks, four-character-code
// strings and folder items.
#include <binding/ValueBuilders.h>

#include <cstdio>
#include <cstring>

#include <binding/Exceptions.h>
#include <binding/HostInterface.h>

REALmemoryBlock REALBuildMemoryblock(const void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return nullptr;

  // The largest signed 32-bit size is never asked of the host: it counts as a
  // failed allocation, like a host that has no block to give.
  if (length != INT32_MAX) {
    if (newMemoryBlockFn newBlock = gNewMemoryBlock.Get()) {
      if (REALmemoryBlock block = newBlock(length)) {
        memoryBlockGetPtrFn getPtr = gMemoryBlockGetPtr.Get();
        void* storage = getPtr != nullptr ? getPtr(block) : nullptr;
        if (storage == nullptr) {
          // A block whose bytes cannot be reached is not handed out; drop
          // the reference the host gave us so that it is not leaked.
          if (REALUnlockObjectFn unlock = gREALUnlockObject.Get()) {
            unlock(reinterpret_cast<REALobject>(block));
          }
          return nullptr;
        }
        std::memcpy(storage, bytes, static_cast<size_t>(length));
        return block;
      }
    }
  }

  char message[200] = {};
  std::snprintf(message, sizeof message,
                "Failed to allocate a memoryblock with %lld bytes in size.",
                static_cast<long long>(length));
  RaiseException("OutOfMemoryException", message);
  return nullptr;
}

REALstring REALBuildOSTypeString(uint32_t code) {
  const char bytes[4] = {
      static_cast<char>((code >> 24) & 0xFF), static_cast<char>((code >> 16) & 0xFF),
      static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
  // Mac OS Roman as soon as one byte leaves ASCII.
  const uint32_t encoding =
      (code & 0x80808080u) != 0 ? kREALTextEncodingMacRoman : kREALTextEncodingASCII;

  REALBuildStringFn build = gREALBuildString.Get();
  if (build == nullptr) return nullptr;
  REALstring text = build(bytes, 4);
  if (text == nullptr) return nullptr;
  if (REALSetStringEncodingFn setEncoding = gREALSetStringEncoding.Get()) {
    setEncoding(text, encoding);
  }
  return text;
}

REALfolderItem REALFolderItemFromFSRef(const FSRef* ref) {
  // Route one: the parent folder's reference and the object's Unicode name.
  // A volume root has no usable parent, so its cleared parent reference fails
  // the probe and it takes route two, through its FSSpec.
  FSCatalogInfo info = {};
  FSRef parent = {};
  if (FSGetCatalogInfo(ref, kFSCatInfoNodeID, &info, nullptr, nullptr, &parent) == noErr) {
    if (info.nodeID == fsRtDirID) std::memset(&parent, 0, sizeof parent);
    HFSUniStr255 name = {};
    const OSErr nameStatus =
        FSGetCatalogInfo(ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr);
    const OSErr parentStatus =
        FSGetCatalogInfo(&parent, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr);
    if (nameStatus == noErr && parentStatus == noErr) {
      REALFolderItemFromParentFSRefFn fromParent = gREALFolderItemFromParentFSRef.Get();
      return fromParent != nullptr ? fromParent(&parent, &name) : nullptr;
    }
  }

  FSSpec fsSpec = {};
  if (FSGetCatalogInfo(ref, kFSCatInfoNone, nullptr, nullptr, &fsSpec, nullptr) != noErr) {
    return nullptr;
  }
  FolderItemFromFSSpecFn fromSpec = gFolderItemFromFSSpec.Get();
  return fromSpec != nullptr ? fromSpec(&fsSpec) : nullptr;
}
