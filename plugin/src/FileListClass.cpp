// The plugin's entry point and the tables that describe FileListKWT to the
// host: the class definition, its properties and its methods.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <binding/HostInterface.h>
#include <binding/OlderLayout.h>
#include <filelist/FileListMethods.h>

namespace {

// Describes one script class to the host as static tables, then registers it when the host loads
// the plugin. The property and method arrays feed the class record, which stays writable because
// the loader fills in its version and rounded size and the host later writes the data offset.
// Loading runs in a fixed order: keep the resolver, read the host's version, choose a revision,
// announce it, then register in the layout that revision calls for. After registration, method
// bodies find their instance's data through the offset in that same record.
constexpr int32_t kPropertyFlags = 6;
constexpr int32_t kMethodFlags = 4;
constexpr int32_t kClassFlags = 4;

// Erases a function's signature so that bodies of different types fit one table. The compiler
// therefore cannot check a body against the declaration string beside it; whoever edits an entry
// must keep the two in step.
template <typename Fn>
REALproc Body(Fn* function) {
  return reinterpret_cast<REALproc>(function);
}

// No accessor functions run for these: the host reads and writes the instance data at the offset
// in param. Because offsetof supplies it, fields of FileListData may be reordered freely, but each
// field's representation must stay what the host expects for the type named here.
REALproperty FileListProperties[] = {
    {nullptr, "Folder", "Folderitem", kPropertyFlags, REALpropertyDirectAccess,
     REALpropertyDirectAccess, offsetof(FileListData, Folder), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "Count", "Integer", kPropertyFlags, REALpropertyDirectAccess,
     REALpropertyDirectAccess, offsetof(FileListData, Count), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "OK", "Boolean", kPropertyFlags, REALpropertyDirectAccess,
     REALpropertyDirectAccess, offsetof(FileListData, OK), nullptr, 0, nullptr, nullptr, 0},
};

// Scripts see the name in the declaration string, not the C++ one, so GetPD is called as
// PhysicalDataLength. Some names are overloaded by parameters: CreationDate(index) reaches GetCD
// and gives a double, while CreationDate(index, UTC) reaches GetCDo and gives a Date.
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

// Takes the array by reference, so the count follows the table (3 for FileListProperties) and
// passing a mere pointer does not compile.
template <typename T, size_t N>
constexpr int32_t CountOf(T (&)[N]) {
  return static_cast<int32_t>(N);
}

// Stays 0.0 when the host's version cannot be read, which selects the older layout.
double gHostVersion = 0.0;
bool gLoaded = false;

}  // namespace

// The plugin API revision chosen at load.
int32_t CurrentREALControlVersion = 0;

// The initializers are positional and must follow the field order of REALclassDefinition exactly.
// ListDataOf reads forSystemUse from this object, so its results mean nothing until the host has
// registered the class.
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
  // Set before any call into the host, so a nested call also returns at once.
  gLoaded = true;

  // The second assignment stores the field's address rather than its value, since the offset is
  // still 0 here and is written only at registration.
  gResolver = resolver;
  // Both layouts keep forSystemUse at the same offset of FileListClass.
  gInstanceDataOffset = &FileListClass.forSystemUse;
  // A null resolver and an unknown name both end as a null pointer, and the step that needs it is
  // skipped.
  auto announce = resolver != nullptr
                      ? reinterpret_cast<RegisterPluginVersionFn>(resolver("RegisterPluginVersion"))
                      : nullptr;
  auto hostVersion = resolver != nullptr
                         ? reinterpret_cast<REALGetRBVersionFn>(resolver("REALGetRBVersion"))
                         : nullptr;
  if (hostVersion != nullptr) gHostVersion = hostVersion();

  // A version that is not a number fails every comparison and gives 9.
  int32_t revision = kOlderLayoutRevision;
  // Tested from the newest threshold down, so the first match is the highest revision that
  // applies: 2013.02 fails here but passes the next test and gives 11, and 2012.01 gives 10.
  if (gHostVersion >= 2013.03) {
    revision = 12;
  } else if (gHostVersion >= 2013.0) {
    revision = 11;
  } else if (gHostVersion >= 2012.0) {
    revision = 10;
  }
  CurrentREALControlVersion = revision;

  // The host hears the revision before it receives a class record, and the same value picks the
  // record's layout below, so the two agree.
  if (announce != nullptr) announce(revision);

  // Rounds up to a multiple of 16: 20 becomes 32, and 32 stays 32. It comes before the branch so
  // that both ways of registering start from the rounded size.
  FileListClass.dataSize = (FileListClass.dataSize + 15) & ~int32_t{15};

  if (revision > kOlderLayoutRevision) {
    // Must be in place before the record is handed over.
    FileListClass.version = revision;
    // If the entry point cannot be found, loading ends quietly with the class unregistered.
    if (PluginRegisterClassFn registerClass = gPluginRegisterClass.Get()) {
      registerClass(&FileListClass);
    }
    return;
  }
  // Reached for revision 9 only. FileListClass may hold the older, shorter layout afterwards, so
  // its fields should not be read through the newer type from here on, except forSystemUse, whose
  // offset is the same in both.
  RegisterOlderLayout(FileListClass);
}
