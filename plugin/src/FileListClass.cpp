// The plugin's entry point and the tables that describe FileListKWT to the
// host: the class definition, its properties and its methods.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <filelist/FileListMethods.h>
#include <plugin/HostInterface.h>

namespace {

constexpr int32_t kPropertyFlags = 6;
constexpr int32_t kMethodFlags = 4;
constexpr int32_t kClassFlags = 4;
constexpr int32_t kOlderLayoutRevision = 9;

template <typename Fn>
REALproc Body(Fn* function) {
  return reinterpret_cast<REALproc>(function);
}

REALproperty FileListProperties[] = {
    {nullptr, "Folder", "Folderitem", kPropertyFlags, REALpropertyDirectAccess,
     REALpropertyDirectAccess, offsetof(FileListData, Folder), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "Count", "Integer", kPropertyFlags, REALpropertyDirectAccess,
     REALpropertyDirectAccess, offsetof(FileListData, Count), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "OK", "Boolean", kPropertyFlags, REALpropertyDirectAccess,
     REALpropertyDirectAccess, offsetof(FileListData, OK), nullptr, 0, nullptr, nullptr, 0},
};

REALmethodDefinition Methods[] = {
    {Body(IsHardLinked), nullptr, "IsHardLinked(index as integer) as boolean", kMethodFlags, nullptr, 0},
    {Body(IsBundle), nullptr, "IsBundle(index as integer) as Boolean", kMethodFlags, nullptr, 0},
    {Body(GetFinderFlags), nullptr, "FinderFlags(index as integer) as Integer", kMethodFlags, nullptr, 0},
    {Body(GetFSRef), nullptr, "FSRef(index as integer) as memoryblock", kMethodFlags, nullptr, 0},
    {Body(GetHFSUniStr255), nullptr, "HFSUniStr255(index as integer) as memoryblock", kMethodFlags, nullptr, 0},
    {Body(GetCreator), nullptr, "Creator(index as integer) as string", kMethodFlags, nullptr, 0},
    {Body(GetType), nullptr, "Type(index as integer) as string", kMethodFlags, nullptr, 0},
    {Body(GetName), nullptr, "Name(index as integer) as string", kMethodFlags, nullptr, 0},
    {Body(GetDisplayName), nullptr, "DisplayName(index as integer) as string", kMethodFlags, nullptr, 0},
    {Body(GetVisible), nullptr, "Visible(index as integer) as boolean", kMethodFlags, nullptr, 0},
    {Body(GetDirectory), nullptr, "Directory(index as integer) as boolean", kMethodFlags, nullptr, 0},
    {Body(GetItem), nullptr, "Item(index as integer) as folderitem", kMethodFlags, nullptr, 0},
    {Body(GetTrueItem), nullptr, "TrueItem(index as integer) as folderitem", kMethodFlags, nullptr, 0},
    {Body(GetPD), nullptr, "PhysicalDataLength(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetLD), nullptr, "LogicalDataLength(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetPR), nullptr, "PhysicalResourceLength(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetLR), nullptr, "LogicalResourceLength(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(FileListDestructor), nullptr, "Close", kMethodFlags, nullptr, 0},
    {Body(FileListConstructor3), nullptr, "Constructor(filelist as FileListKWT, index as integer)", kMethodFlags, nullptr, 0},
    {Body(FileListConstructor2), nullptr, "Constructor(folder as folderitem)", kMethodFlags, nullptr, 0},
    {Body(FileListConstructor1), nullptr, "Constructor", kMethodFlags, nullptr, 0},
    {Body(GetCD), nullptr, "CreationDate(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetMD), nullptr, "ModificationDate(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetLAT), nullptr, "LastAccessDate(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetBT), nullptr, "BackupDate(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetAMT), nullptr, "AttributeModificationDate(index as integer) as double", kMethodFlags, nullptr, 0},
    {Body(GetCDo), nullptr, "CreationDate(index as integer, UTC as boolean) as Date", kMethodFlags, nullptr, 0},
    {Body(GetMDo), nullptr, "ModificationDate(index as integer, UTC as boolean) as Date", kMethodFlags, nullptr, 0},
    {Body(GetLATo), nullptr, "LastAccessDate(index as integer, UTC as boolean) as Date", kMethodFlags, nullptr, 0},
    {Body(GetBTo), nullptr, "BackupDate(index as integer, UTC as boolean) as Date", kMethodFlags, nullptr, 0},
    {Body(GetAMTo), nullptr, "AttributeModificationDate(index as integer, UTC as boolean) as Date", kMethodFlags, nullptr, 0},
    {Body(sort_modtime), nullptr, "SortByModificationDate", kMethodFlags, nullptr, 0},
    {Body(sort_createtime), nullptr, "SortByCreationDate", kMethodFlags, nullptr, 0},
    {Body(GetWinFileAttributes), nullptr, "WinFileAttributes(index as integer) as integer", kMethodFlags, nullptr, 0},
    {Body(GetNodeID), nullptr, "NodeID(index as integer) as integer", kMethodFlags, nullptr, 0},
    {Body(GetParentDirectoryID), nullptr, "ParentDirectoryID(index as integer) as integer", kMethodFlags, nullptr, 0},
};

template <typename T, size_t N>
constexpr int32_t CountOf(T (&)[N]) {
  return static_cast<int32_t>(N);
}

// A zero-filled table of count entries, or null when count is not above 0,
// the size exceeds the largest signed 32-bit value, or memory is short.
template <typename T>
T* NewTable(int32_t count) {
  if (count <= 0) return nullptr;
  if (static_cast<uint64_t>(count) * sizeof(T) > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// True when a source table needs a converted copy.
template <typename T>
bool Present(const T* table, int32_t count) {
  return table != nullptr && count > 0;
}

// The property table in the older layout: each entry without its last two
// fields; null when the table is absent or empty.
REALpropertyOld* FixProperties(const REALproperty* table, int32_t count) {
  if (!Present(table, count)) return nullptr;
  REALpropertyOld* older = NewTable<REALpropertyOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].group = table[i].group;
    older[i].name = table[i].name;
    older[i].type = table[i].type;
    older[i].flags = table[i].flags;
    older[i].getter = table[i].getter;
    older[i].setter = table[i].setter;
    older[i].param = table[i].param;
    older[i].editor = table[i].editor;
    older[i].enumCount = table[i].enumCount;
    older[i].enumEntries = table[i].enumEntries;
  }
  return older;
}

REALmethodDefinitionOld* FixMethods(const REALmethodDefinition* table, int32_t count) {
  if (!Present(table, count)) return nullptr;
  REALmethodDefinitionOld* older = NewTable<REALmethodDefinitionOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].function = table[i].function;
    older[i].setterFunction = table[i].setterFunction;
    older[i].declaration = table[i].declaration;
    older[i].mFlags = table[i].mFlags;
  }
  return older;
}

// The source entries' second field is pointed at their converted copies.
REALeventOld* FixEvents(REALevent* table, int32_t count) {
  if (!Present(table, count)) return nullptr;
  REALeventOld* older = NewTable<REALeventOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].declaration = table[i].declaration;
    older[i].forSystemUse = table[i].forSystemUse;
    table[i].forSystemUse = reinterpret_cast<intptr_t>(&older[i]);
  }
  return older;
}

REALconstantOld* FixConstants(const REALconstant* table, int32_t count) {
  if (!Present(table, count)) return nullptr;
  REALconstantOld* older = NewTable<REALconstantOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].name = table[i].name;
    older[i].type = table[i].type;
    older[i].definition = table[i].definition;
  }
  return older;
}

// The common fields lie at the same offsets in both layouts, so the older
// record can be copied over the start of the newer one.
static_assert(offsetof(REALclassDefinition, sharedMethodCount) ==
              offsetof(REALclassDefinitionOld, sharedMethodCount));
static_assert(sizeof(REALclassDefinitionOld) <= sizeof(REALclassDefinition));

// Rewrites FileListClass into the older layout and registers it. When a
// record or a converted table cannot be had, nothing is registered and
// FileListClass keeps the newer layout, since a record whose table is
// missing but whose count is not 0 would mislead the host.
void RegisterOlderLayout(REALclassDefinition& definition) {
  REALclassDefinitionOld* older =
      static_cast<REALclassDefinitionOld*>(std::calloc(1, sizeof(REALclassDefinitionOld)));
  if (older == nullptr) return;

  older->version = kOlderLayoutRevision;
  older->name = definition.name;
  older->superName = definition.superName;
  older->dataSize = definition.dataSize;
  older->forSystemUse = definition.forSystemUse;
  older->constructor = definition.constructor;
  older->destructor = definition.destructor;
  older->properties = FixProperties(definition.properties, definition.propertyCount);
  older->propertyCount = definition.propertyCount;
  older->methods = FixMethods(definition.methods, definition.methodCount);
  older->methodCount = definition.methodCount;
  older->events = FixEvents(definition.events, definition.eventCount);
  older->eventCount = definition.eventCount;
  older->eventInstances = definition.eventInstances;
  older->eventInstanceCount = definition.eventInstanceCount;
  older->interfaces = definition.interfaces;
  older->bindDescriptions = nullptr;
  older->bindDescriptionCount = 0;
  older->constants = FixConstants(definition.constants, definition.constantCount);
  older->constantCount = definition.constantCount;
  older->mFlags = definition.mFlags;
  older->sharedProperties =
      FixProperties(definition.sharedProperties, definition.sharedPropertyCount);
  older->sharedPropertyCount = definition.sharedPropertyCount;
  older->sharedMethods = FixMethods(definition.sharedMethods, definition.sharedMethodCount);
  older->sharedMethodCount = definition.sharedMethodCount;

  const bool converted =
      (older->properties != nullptr || !Present(definition.properties, definition.propertyCount)) &&
      (older->methods != nullptr || !Present(definition.methods, definition.methodCount)) &&
      (older->events != nullptr || !Present(definition.events, definition.eventCount)) &&
      (older->constants != nullptr || !Present(definition.constants, definition.constantCount)) &&
      (older->sharedProperties != nullptr ||
       !Present(definition.sharedProperties, definition.sharedPropertyCount)) &&
      (older->sharedMethods != nullptr ||
       !Present(definition.sharedMethods, definition.sharedMethodCount));
  if (!converted) {
    std::free(older->properties);
    std::free(older->methods);
    std::free(older->events);
    std::free(older->constants);
    std::free(older->sharedProperties);
    std::free(older->sharedMethods);
    std::free(older);
    return;
  }

  std::memcpy(&definition, older, sizeof(REALclassDefinitionOld));
  if (PluginRegisterClassFn registerClass = gPluginRegisterClass.get()) {
    registerClass(&definition);
  }
  std::free(older);
}

double gHostVersion = 0.0;
bool gLoaded = false;

}  // namespace

// The plugin API revision chosen at load.
int32_t CurrentREALControlVersion = 0;

REALclassDefinition FileListClass = {
    0,                              // version, written at load
    "FileListKWT",                  // name
    nullptr,                        // superName
    sizeof(FileListData),           // dataSize, rounded at load
    0,                              // forSystemUse: the host writes the data offset here
    nullptr,                        // constructor
    FileListDestructor,             // destructor
    FileListProperties,             // properties
    CountOf(FileListProperties),    // propertyCount
    Methods,                        // methods
    CountOf(Methods),               // methodCount
    nullptr, 0,                     // events
    nullptr, 0,                     // eventInstances
    nullptr,                        // interfaces
    nullptr, 0,                     // bindDescriptions
    nullptr, 0,                     // constants
    kClassFlags,                    // mFlags
    nullptr, 0,                     // sharedProperties
    nullptr, 0,                     // sharedMethods
    nullptr, 0,                     // delegates
    nullptr, 0,                     // enums
};

// The host calls this once, when it loads the plugin. A second call in the
// same process is ignored: FileListClass may already hold the older layout
// and the host keeps the record it was given.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  if (gLoaded) return;
  gLoaded = true;

  gResolver = resolver;
  // Both layouts keep forSystemUse at the same offset of FileListClass.
  gInstanceDataOffset = &FileListClass.forSystemUse;
  auto announce = resolver != nullptr
                      ? reinterpret_cast<RegisterPluginVersionFn>(resolver("RegisterPluginVersion"))
                      : nullptr;
  auto hostVersion = resolver != nullptr
                         ? reinterpret_cast<REALGetRBVersionFn>(resolver("REALGetRBVersion"))
                         : nullptr;
  if (hostVersion != nullptr) gHostVersion = hostVersion();

  // A version that is not a number fails every comparison and gives 9.
  int32_t revision = kOlderLayoutRevision;
  if (gHostVersion >= 2013.03) {
    revision = 12;
  } else if (gHostVersion >= 2013.0) {
    revision = 11;
  } else if (gHostVersion >= 2012.0) {
    revision = 10;
  }
  CurrentREALControlVersion = revision;

  if (announce != nullptr) announce(revision);

  FileListClass.dataSize = (FileListClass.dataSize + 15) & ~int32_t{15};

  if (revision > kOlderLayoutRevision) {
    FileListClass.version = revision;
    if (PluginRegisterClassFn registerClass = gPluginRegisterClass.get()) {
      registerClass(&FileListClass);
    }
    return;
  }
  RegisterOlderLayout(FileListClass);
}
