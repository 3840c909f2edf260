// Built with pluginhost.pc only: a bundle whose constructor takes a string and a folder item, keeps the string and makes a folder item for "made" in the folder, both shown as its properties.
#include <cstddef>
#include <cstring>

#include <platform/Files.h>
#include <sdk/REALplugin.h>

namespace {

// Null until REALPluginMain fills them. Constructor and Destructor call these pointers without a
// check, which holds because the class is registered only once all four are resolved.
REALLockObjectFn gLock = nullptr;
REALUnlockObjectFn gUnlock = nullptr;
REALFSRefFromFolderItemFn gRefFromItem = nullptr;
REALFolderItemFromParentFSRefFn gItemInFolder = nullptr;

// Lives inside each object at the offset dataOf adds. The property table reads both members by
// their offsetof, so a member's type must agree with the type name given there.
struct ShelfData {
  REALstring label;
  REALfolderItem item;
};

REALclassDefinition gClass = {};

// The offset is read from gClass at each call and not set anywhere in this code, so gClass has to
// be the very definition that was registered.
ShelfData* dataOf(REALobject self) {
  return reinterpret_cast<ShelfData*>(reinterpret_cast<char*>(self) + gClass.forSystemUse);
}

// Locks the label because it is kept after the call returns. The new item gets no lock of its own,
// yet Destructor unlocks both. If the folder yields no FSRef, the label is already stored and item
// is not written.
void Constructor(REALobject self, REALstring label, REALfolderItem folder) {
  ShelfData* d = dataOf(self);
  gLock(reinterpret_cast<REALobject>(label));
  d->label = label;
  FSRef ref;
  if (!gRefFromItem(folder, &ref, nullptr)) return;
  HFSUniStr255 name = {};
  // Plain ASCII widens to UTF-16 unit by unit. The zeroed length doubles as the write index and
  // ends at 4, with no terminator needed.
  for (const char* c = "made"; *c != '\0'; ++c) name.unicode[name.length++] = static_cast<UniChar>(*c);
  d->item = gItemInFolder(&ref, &name);
}

// Gives back one reference for each member that is set; item is null-checked because Constructor
// can return before assigning it.
void Destructor(REALobject self) {
  ShelfData* d = dataOf(self);
  if (d->label != nullptr) gUnlock(reinterpret_cast<REALobject>(d->label));
  if (d->item != nullptr) gUnlock(reinterpret_cast<REALobject>(d->item));
}

// Read-only properties in the instance data; every field named, as g++'s
// -Wextra asks of designated initialisers.
#define READ_ONLY(propertyName, typeName, member)                                                                  \
  {.group = nullptr, .name = propertyName, .type = typeName, .flags = 0, .getter = REALpropertyDirectAccess,        \
   .setter = nullptr, .param = offsetof(ShelfData, member), .editor = nullptr, .enumCount = 0, .enumEntries = nullptr, \
   .attributeTable = nullptr, .attributeCount = 0}

REALproperty gProperties[] = {
    READ_ONLY("Label", "String", label),
    READ_ONLY("Item", "FolderItem", item),
};

// The cast to REALproc hides the signature from the compiler, so the declaration string must be
// kept in step with Constructor's parameters after self.
REALmethodDefinition gMethods[] = {
    {.function = reinterpret_cast<REALproc>(&Constructor), .setterFunction = nullptr,
     .declaration = "Constructor(label as string, folder as folderitem)", .mFlags = 0, .attributeTable = nullptr,
     .attributeCount = 0},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  gLock = reinterpret_cast<REALLockObjectFn>(resolver("REALLockObject"));
  gUnlock = reinterpret_cast<REALUnlockObjectFn>(resolver("REALUnlockObject"));
  gRefFromItem = reinterpret_cast<REALFSRefFromFolderItemFn>(resolver("REALFSRefFromFolderItem"));
  gItemInFolder = reinterpret_cast<REALFolderItemFromParentFSRefFn>(resolver("REALFolderItemFromParentFSRef"));
  auto registerClass = reinterpret_cast<PluginRegisterClassFn>(resolver("PluginRegisterClass"));
  // All or nothing: with one function unresolved, no class is registered.
  if (gLock == nullptr || gUnlock == nullptr || gRefFromItem == nullptr || gItemInFolder == nullptr ||
      registerClass == nullptr) {
    return;
  }
  gClass.version = 10;
  gClass.name = "Shelf";
  gClass.dataSize = sizeof(ShelfData);
  gClass.destructor = &Destructor;
  gClass.properties = gProperties;
  gClass.propertyCount = sizeof gProperties / sizeof gProperties[0];
  gClass.methods = gMethods;
  gClass.methodCount = sizeof gMethods / sizeof gMethods[0];
  // Comes last, when the definition is complete; the address passed is that of a static, as are
  // the tables it points to.
  registerClass(&gClass);
}
