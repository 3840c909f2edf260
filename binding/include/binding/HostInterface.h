// The host's services, each reached by name through the resolver and kept
// in a process-wide cache of its own. A cache that is still empty is looked
// up again at every use, so an entry point the host lacks reads as null and
// the caller skips that one operation.
#ifndef BINDING_HOSTINTERFACE_H
#define BINDING_HOSTINTERFACE_H

#include <cstdint>

#include <sdk/REALplugin.h>

// The resolver that the host gave REALPluginMain, for the life of the process.
extern REALResolver gResolver;

// The field of the registered class definition into which the host writes,
// at registration, the offset of each instance's data. REALPluginMain points
// it there before it registers the class.
extern const intptr_t* gInstanceDataOffset;

// The instance data of an object of the plugin's class.
inline void* InstanceDataOf(REALobject instance) {
  return reinterpret_cast<char*>(instance) + *gInstanceDataOffset;
}

template <typename Fn>
class HostEntryPoint {
 public:
  explicit constexpr HostEntryPoint(const char* name) : name_(name) {}

  // The entry point, or null while the host lacks it.
  Fn Get() {
    if (fn_ == nullptr && gResolver != nullptr) {
      fn_ = reinterpret_cast<Fn>(gResolver(name_));
    }
    return fn_;
  }

 private:
  const char* name_;
  Fn fn_ = nullptr;
};

extern HostEntryPoint<PluginRegisterClassFn> gPluginRegisterClass;
extern HostEntryPoint<PluginNewInstanceFn> gPluginNewInstance;
extern HostEntryPoint<REALSetPropValueIntFn> gREALSetPropValueInt;
extern HostEntryPoint<REALSetPropValueDoubleFn> gREALSetPropValueDouble;
extern HostEntryPoint<REALSetPropValueStringFn> gREALSetPropValueString;
extern HostEntryPoint<RuntimeRaiseExceptionFn> gRuntimeRaiseException;
extern HostEntryPoint<REALBuildStringFn> gREALBuildString;
extern HostEntryPoint<REALSetStringEncodingFn> gREALSetStringEncoding;
extern HostEntryPoint<REALConvertStringFn> gREALConvertString;
extern HostEntryPoint<REALUnlockStringFn> gREALUnlockString;
extern HostEntryPoint<REALLockObjectFn> gREALLockObject;
extern HostEntryPoint<REALUnlockObjectFn> gREALUnlockObject;
extern HostEntryPoint<REALFSRefFromFolderItemFn> gREALFSRefFromFolderItem;
extern HostEntryPoint<REALFolderItemFromParentFSRefFn> gREALFolderItemFromParentFSRef;
extern HostEntryPoint<FolderItemFromFSSpecFn> gFolderItemFromFSSpec;
extern HostEntryPoint<newMemoryBlockFn> gNewMemoryBlock;
extern HostEntryPoint<memoryBlockGetPtrFn> gMemoryBlockGetPtr;

#endif  // BINDING_HOSTINTERFACE_H
