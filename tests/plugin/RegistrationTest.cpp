// Loading the bundle: revision per host version, announcement, class record and tables in both layouts.
#include <dlfcn.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include <sdk/REALplugin.h>

#include "FileWriter.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

// Where the host must find Folder, Count and OK in the instance data.
#if defined(__i386__)
constexpr intptr_t kFolderAt = 16, kCountAt = 8, kOKAt = 4;
#else
constexpr intptr_t kFolderAt = 24, kCountAt = 8, kOKAt = 4;
#endif

// Rows are matched to the registered properties by index, so their order is part of what is
// tested.
struct PropertyRow {
  const char* name;
  const char* type;
  // Expected byte offset of the field in the instance data. It is compared both with what the host
  // parsed and, at revision 9, with the raw table entry.
  intptr_t param;
};
const PropertyRow kProperties[] = {
    {"Folder", "Folderitem", kFolderAt},
    {"Count", "Integer", kCountAt},
    {"OK", "Boolean", kOKAt},
};

// Each declaration is compared as a whole string at the same index, so letter case counts too: "as
// boolean" and "as Boolean" are different rows. Adding, removing or moving a method means editing
// this table, and kCloseRow if "Close" moves.
const char* const kMethods[] = {
    "IsHardLinked(index as integer) as boolean",
    "IsBundle(index as integer) as Boolean",
    "FinderFlags(index as integer) as Integer",
    "FSRef(index as integer) as memoryblock",
    "HFSUniStr255(index as integer) as memoryblock",
    "Creator(index as integer) as string",
    "Type(index as integer) as string",
    "Name(index as integer) as string",
    "DisplayName(index as integer) as string",
    "Visible(index as integer) as boolean",
    "Directory(index as integer) as boolean",
    "Item(index as integer) as folderitem",
    "TrueItem(index as integer) as folderitem",
    "PhysicalDataLength(index as integer) as double",
    "LogicalDataLength(index as integer) as double",
    "PhysicalResourceLength(index as integer) as double",
    "LogicalResourceLength(index as integer) as double",
    "Close",
    "Constructor(filelist as FileListKWT, index as integer)",
    "Constructor(folder as folderitem)",
    "Constructor",
    "CreationDate(index as integer) as double",
    "ModificationDate(index as integer) as double",
    "LastAccessDate(index as integer) as double",
    "BackupDate(index as integer) as double",
    "AttributeModificationDate(index as integer) as double",
    "CreationDate(index as integer, UTC as boolean) as Date",
    "ModificationDate(index as integer, UTC as boolean) as Date",
    "LastAccessDate(index as integer, UTC as boolean) as Date",
    "BackupDate(index as integer, UTC as boolean) as Date",
    "AttributeModificationDate(index as integer, UTC as boolean) as Date",
    "SortByModificationDate",
    "SortByCreationDate",
    "WinFileAttributes(index as integer) as integer",
    "NodeID(index as integer) as integer",
    "ParentDirectoryID(index as integer) as integer",
};
// "Close" is row 18.
constexpr size_t kCloseRow = 17;

// One host to load the bundle into, and the revision the bundle must announce to it. The same
// revision is expected in the class record and selects which table layout is checked.
struct VersionCase {
  const char* label;
  double version;
  // When set, the host offers no REALGetRBVersion. That row still has version 2019.0, which would
  // give 12 if it could be read, so its expected 9 shows that the oldest layout is the fallback.
  bool versionMissing;
  int32_t revision;
};
// The rows sit on both sides of each step: 2013.03 gives 12 but 2013.02 gives 11, 2012.9 gives 10,
// and 2011.99 gives 9. Zero, negative and NaN versions must also end at 9; NaN needs its own row
// because every ordered comparison with it is false.
const VersionCase kVersions[] = {
    {"2019", 2019.0, false, 12},
    {"2013.03", 2013.03, false, 12},
    {"2013.02", 2013.02, false, 11},
    {"2013.0", 2013.0, false, 11},
    {"2012.9", 2012.9, false, 10},
    {"2012.0", 2012.0, false, 10},
    {"2011.99", 2011.99, false, 9},
    {"0.0", 0.0, false, 9},
    {"negative", -2013.5, false, 9},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), false, 9},
    {"no REALGetRBVersion", 2019.0, true, 9},
};

// GoogleTest finds this overload by argument type and prints the label in its messages instead of
// the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.label; }

// The loaded object that holds an address, or null.
const void* ObjectBase(const void* address) {
  Dl_info info;
  // dladdr returns 0 when no loaded object contains the address, as with heap memory. Two
  // addresses in the same library give the same base, which is how the tests tell the bundle's
  // static data from tables built at load.
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

class RegistrationTest : public PluginTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RegistrationTest, RegistersTheClassForTheHostVersion) {
  const VersionCase& c = GetParam();
  host::Options options;
  options.version = c.version;
  if (c.versionMissing) options.missing.insert("REALGetRBVersion");
  Load(options);

  EXPECT_EQ(h().announcedRevision(), c.revision);
  EXPECT_EQ(h().lookupCount("RegisterPluginVersion"), 1);
  ASSERT_EQ(h().registeredClassNames(), std::vector<std::string>{"FileListKWT"});
  const host::ClassInfo* cls = h().registeredClass("FileListKWT");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->layoutVersion, c.revision);
  EXPECT_EQ(cls->name, "FileListKWT");
  EXPECT_EQ(cls->superName, "");
  EXPECT_EQ(cls->dataSize, 32);
  EXPECT_NE(cls->instanceOffset, 0);
  EXPECT_EQ(cls->flags, 4);
  EXPECT_FALSE(cls->hasConstructor);
  EXPECT_TRUE(cls->hasDestructor);
  EXPECT_EQ(cls->eventCount, 0);
  EXPECT_EQ(cls->constantCount, 0);
  EXPECT_EQ(cls->sharedPropertyCount, 0);
  EXPECT_EQ(cls->sharedMethodCount, 0);

  // A wrong size has to end the test here, because the loop below indexes the registered rows by
  // the expected count.
  ASSERT_EQ(cls->properties.size(), std::size(kProperties));
  for (size_t i = 0; i < std::size(kProperties); ++i) {
    SCOPED_TRACE(kProperties[i].name);
    EXPECT_EQ(cls->properties[i].name, kProperties[i].name);
    EXPECT_EQ(cls->properties[i].type, kProperties[i].type);
    EXPECT_EQ(cls->properties[i].flags, 6);
    EXPECT_TRUE(cls->properties[i].directAccess);
    EXPECT_EQ(cls->properties[i].getter, -1);
    EXPECT_EQ(cls->properties[i].setter, -1);
    EXPECT_EQ(cls->properties[i].param, kProperties[i].param);
  }
  ASSERT_EQ(cls->methods.size(), std::size(kMethods));
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    SCOPED_TRACE(kMethods[i]);
    EXPECT_EQ(cls->methods[i].declaration, kMethods[i]);
    EXPECT_EQ(cls->methods[i].parseError, "");
    EXPECT_EQ(cls->methods[i].flags, 4);
    EXPECT_NE(cls->methods[i].function, nullptr);
  }

  // The record is the bundle's own static FileListClass, in both layouts:
  // the host writes the data offset into the storage the methods read.
  const void* bundle = ObjectBase(cls->methods[kCloseRow].function);
  // Without this check, two failed lookups would both be null and the comparison below would pass.
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(ObjectBase(cls->record), bundle);
  // The record is read through the newer definition at every revision, 9 included, so the fields
  // checked here rely on having the same offsets in both layouts.
  const auto* record = static_cast<const REALclassDefinition*>(cls->record);
  EXPECT_EQ(record->version, c.revision);
  EXPECT_EQ(record->forSystemUse, cls->instanceOffset);
  // "Close" runs the destructor's body.
  EXPECT_EQ(reinterpret_cast<void*>(record->destructor), cls->methods[kCloseRow].function);
  EXPECT_EQ(record->bindDescriptions, nullptr);
  EXPECT_EQ(record->bindDescriptionCount, 0);
  EXPECT_EQ(record->delegates, nullptr);
  EXPECT_EQ(record->delegateCount, 0);
  EXPECT_EQ(record->enums, nullptr);
  EXPECT_EQ(record->enumCount, 0);

  // Of the expected revisions, 9 alone uses the older entries. Revisions 10, 11 and 12 take the
  // other branch, where the tables must lie inside the bundle itself.
  if (c.revision == 9) {
    // Older layout: 40-byte property and 16-byte method entries, in tables
    // converted at load (not the bundle's static ones).
    const auto* older = static_cast<const REALclassDefinitionOld*>(cls->record);
    ASSERT_NE(older->properties, nullptr);
    ASSERT_NE(older->methods, nullptr);
    // The table pointers are known to be non-null by now, so a null base here means memory outside
    // any loaded object, which counts as converted.
    EXPECT_NE(ObjectBase(older->properties), bundle);
    EXPECT_NE(ObjectBase(older->methods), bundle);
    ASSERT_EQ(older->propertyCount, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(older->properties[i].name, kProperties[i].name);
      EXPECT_STREQ(older->properties[i].type, kProperties[i].type);
      EXPECT_EQ(older->properties[i].param, kProperties[i].param);
      EXPECT_EQ(older->properties[i].group, nullptr);
      EXPECT_EQ(older->properties[i].editor, nullptr);
    }
    ASSERT_EQ(older->methodCount, static_cast<int32_t>(std::size(kMethods)));
    for (size_t i = 0; i < std::size(kMethods); ++i) {
      EXPECT_STREQ(older->methods[i].declaration, kMethods[i]);
      EXPECT_EQ(older->methods[i].mFlags, 4);
      EXPECT_EQ(older->methods[i].setterFunction, nullptr);
    }
  } else {
    EXPECT_EQ(ObjectBase(record->properties), bundle);
    EXPECT_EQ(ObjectBase(record->methods), bundle);
  }

  // The class works through the tables the host read.
  writeFile(dir_ / "a");
  // One file and one folder, so the count of 2 below shows that both kinds are listed.
  makeFolder(dir_ / "b");
  {
    host::Value list = ListOf(dir_.path());
    EXPECT_EQ(Count(list), 2);
    EXPECT_TRUE(OK(list));
    EXPECT_EQ(FolderPath(list), dir_.path());
    // Close empties the list but leaves the object usable: Count and Folder still answer
    // afterwards, with 0 and nil.
    EXPECT_TRUE(h().call(list, "Close").ok());
    EXPECT_EQ(Count(list), 0);
    EXPECT_EQ(FolderPath(list), "nil");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RegistrationTest, ::testing::ValuesIn(kVersions),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "2013.03" becomes "2013_03". Labels must stay distinct after this
                             // replacement, since test names may not repeat. The cast matters
                             // because isalnum is undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// For hosts that lack an entry point, and for the empty constructor. Each test calls Load itself,
// so options can be set first.
class LoadTest : public PluginTest {};

TEST_F(LoadTest, WithoutRegisterPluginVersionTheClassIsStillRegistered) {
  // 2019.0 selects revision 12 and 2011.0 selects revision 9, so both table layouts are covered.
  for (double version : {2019.0, 2011.0}) {
    SCOPED_TRACE(version);
    host::Options options;
    options.version = version;
    options.missing.insert("RegisterPluginVersion");
    Load(options);
    EXPECT_EQ(h().announcedRevision(), 0);
    ASSERT_NE(h().registeredClass("FileListKWT"), nullptr);
    host::Value list = NewList({});
    EXPECT_EQ(Count(list), 0);
    // Drops the object before the explicit TearDown; otherwise the variable would still hold it
    // while the host is being taken down.
    list = host::Value();
    // Ends this pass so that the next can load a fresh host. GoogleTest calls TearDown again after
    // the body, so it has to tolerate a second call.
    TearDown();
  }
}

TEST_F(LoadTest, WithoutPluginRegisterClassNothingIsRegistered) {
  for (double version : {2019.0, 2011.0}) {
    SCOPED_TRACE(version);
    host::Options options;
    options.version = version;
    options.missing.insert("PluginRegisterClass");
    Load(options);
    // The revision is announced even though the class cannot be registered afterwards.
    EXPECT_GT(h().announcedRevision(), 0);
    EXPECT_EQ(h().lookupCount("PluginRegisterClass"), 1);
    EXPECT_TRUE(h().registeredClassNames().empty());
    // Creating an object of the unregistered class must come back as an error text and a nil
    // value.
    host::CallResult made = h().newObject("FileListKWT");
    EXPECT_NE(made.error, "");
    EXPECT_TRUE(made.value.isNil());
    TearDown();
  }
}

TEST_F(LoadTest, TheEmptyConstructorGivesTheEmptyList) {
  Load();
  for (bool explicitCall : {false, true}) {
    SCOPED_TRACE(explicitCall);
    host::Value list = NewList({});
    // The second pass calls the constructor by name on an object that NewList has already
    // returned; the list must be just as empty after it.
    if (explicitCall) {
      EXPECT_TRUE(h().call(list, "Constructor").ok());
    }
    EXPECT_EQ(Count(list), 0);
    // An empty list made this way is not OK, unlike one that has listed a folder.
    EXPECT_FALSE(OK(list));
    EXPECT_EQ(FolderPath(list), "nil");
  }
}

}  // namespace
