// The resolver and one cache per host entry point, filled on first use.
#include <binding/HostInterface.h>

// Defines the process-wide state through which the binding code reaches the host. The resolver
// must be stored here before a cache can fill: while it is null, Get skips the lookup and an
// unfilled cache stays null.
REALResolver gResolver = nullptr;

namespace {
const intptr_t kNoOffset = 0;
}  // namespace
// Points at a constant zero rather than at nothing, so InstanceDataOf can read through it before
// registration; it then yields the object's own address.
const intptr_t* gInstanceDataOffset = &kNoOffset;

// Each name must belong to its function type, because Get casts the resolved address unchecked.
HostEntryPoint<PluginRegisterClassFn> gPluginRegisterClass("PluginRegisterClass");
HostEntryPoint<PluginNewInstanceFn> gPluginNewInstance("PluginNewInstance");
HostEntryPoint<REALSetPropValueIntFn> gREALSetPropValueInt("REALSetPropValueInt");
HostEntryPoint<REALSetPropValueDoubleFn> gREALSetPropValueDouble("REALSetPropValueDouble");
HostEntryPoint<REALSetPropValueStringFn> gREALSetPropValueString("REALSetPropValueString");
HostEntryPoint<RuntimeRaiseExceptionFn> gRuntimeRaiseException("RuntimeRaiseException");
HostEntryPoint<REALBuildStringFn> gREALBuildString("REALBuildString");
HostEntryPoint<REALSetStringEncodingFn> gREALSetStringEncoding("REALSetStringEncoding");
HostEntryPoint<REALConvertStringFn> gREALConvertString("REALConvertString");
HostEntryPoint<REALUnlockStringFn> gREALUnlockString("REALUnlockString");
HostEntryPoint<REALLockObjectFn> gREALLockObject("REALLockObject");
HostEntryPoint<REALUnlockObjectFn> gREALUnlockObject("REALUnlockObject");
HostEntryPoint<REALFSRefFromFolderItemFn> gREALFSRefFromFolderItem("REALFSRefFromFolderItem");
HostEntryPoint<REALFolderItemFromParentFSRefFn> gREALFolderItemFromParentFSRef(
    "REALFolderItemFromParentFSRef");
HostEntryPoint<FolderItemFromFSSpecFn> gFolderItemFromFSSpec("FolderItemFromFSSpec");
HostEntryPoint<newMemoryBlockFn> gNewMemoryBlock("newMemoryBlock");
HostEntryPoint<memoryBlockGetPtrFn> gMemoryBlockGetPtr("memoryBlockGetPtr");
