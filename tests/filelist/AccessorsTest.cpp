// FileListKWT's per-entry accessors through the simulated host, against folders the tests make and their own lstat.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <platform/Files.h>
#include <platform/testing/SystemCalls.h>
#include "BirthTimes.h"
#include "FileWriter.h"
#include "EntryAnswers.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

// A folder under / that is a mount point (the root of another volume), or
// empty when there is none.
std::string MountPointUnderRoot() {
  // A mount point is recognised by its device number: a folder on another volume has an st_dev
  // that differs from that of "/". The function thus needs the root's own stat first, and answers
  // empty when that fails.
  struct stat root = {};
  if (lstat("/", &root) != 0) return {};
  // The name is returned without a slash, as a listing of "/" shows it; callers put "/" in front
  // where they need the path.
  for (const char* candidate : {"proc", "sys", "dev"}) {
    struct stat st = {};
    // The order of the tests matters: st is read only once lstat has succeeded. lstat does not
    // follow links, so a symbolic link of that name is turned down by S_ISDIR even when it points
    // to a folder on another volume.
    if (lstat((std::string("/") + candidate).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev != root.st_dev) {
      return candidate;
    }
  }
  return {};
}

class AccessorsTest : public PluginTest {
 protected:
  // The derived fixtures below override this without calling it, so that the plugin is loaded
  // once, with their own set of missing entry points.
  void SetUp() override { Load(); }

  // Calls a method of the indexed table with the arguments it takes, adding true for UTC where the
  // table asks for it. The raw result is returned, so that a raised exception reaches the caller
  // as something to examine.
  CallResult CallAt(const Value& list, const IndexedMethod& method, int32_t index) {
    std::vector<Value> args = {Value::integer(index)};
    if (method.utcArgument) args.push_back(Value::boolean(true));
    return Call(list, method.name, args);
  }

  // The call raised the range error that names the method.
  void ExpectRangeError(const CallResult& result, const IndexedMethod& method, int32_t index,
                        int32_t limit) {
    // A name can stand for two forms, with and without the UTC argument, so the trace says which
    // form failed and at which index.
    SCOPED_TRACE(std::string(method.name) + (method.utcArgument ? "(index, UTC)" : "(index)") +
                 " at " + std::to_string(index));
    // A failed ASSERT leaves only this helper: the calling loop goes on with the next method. The
    // check of the exception below has to be fatal, as the lines after it read through the
    // optional.
    ASSERT_TRUE(result.error.empty()) << result.error;
    ASSERT_TRUE(result.exception.has_value());
    EXPECT_EQ(result.exception->className, "OutOfBoundsException");
    EXPECT_EQ(result.exception->errorNumber, 0);
    // Index -1 in a list of 3 gives "is too small. Range is 0 to 2, but value is -1."; index 3
    // gives "is too big" with the same range. For an empty list the upper end is printed as -1.
    const std::string text = std::string("Parameter index to method ") + method.name + " is too " +
                             (index < 0 ? "small" : "big") + ". Range is 0 to " +
                             std::to_string(limit - 1) + ", but value is " +
                             std::to_string(index) + ".";
    EXPECT_EQ(result.exception->message, text);
    EXPECT_TRUE(result.value.isNil());
  }
};

// Four lists in different states go through the same table: one with three entries, one of an
// empty folder, one made by NewList without a folder, and one closed after listing. The last three
// must all act as lists of length 0.
TEST_F(AccessorsTest, EveryIndexedMethodRefusesIndexesOutsideTheList) {
  writeFile(dir_ / "a", std::string(3, 'x'));
  writeFile(dir_ / "b", std::string(5, 'x'));
  makeFolder(dir_ / "empty");
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), 3);
  Value empty = ListOf(dir_ / "empty");
  ASSERT_EQ(Count(empty), 0);
  Value bare = NewList();
  // A second list of the same folder is closed, so that the first keeps its records for the checks
  // in the loop.
  Value closed = ListOf(dir_.path());
  ASSERT_TRUE(Call(closed, "Close").ok());

  for (const IndexedMethod& method : kIndexedMethods) {
    // -1 and 3 lie directly beside the valid range 0 to 2. INT32_MIN, two lines down, has no
    // positive counterpart in 32 bits, so a range check that negated the index would overflow on
    // it.
    ExpectRangeError(CallAt(list, method, -1), method, -1, 3);
    ExpectRangeError(CallAt(list, method, 3), method, 3, 3);
    ExpectRangeError(CallAt(list, method, INT32_MIN), method, INT32_MIN, 3);
    // With no entries even index 0 is too big, and the message reads "Range is 0 to -1, but value
    // is 0."
    ExpectRangeError(CallAt(empty, method, 0), method, 0, 0);
    ExpectRangeError(CallAt(bare, method, 0), method, 0, 0);
    ExpectRangeError(CallAt(closed, method, 0), method, 0, 0);
    // The last index in the list answers without raising.
    CallResult last = CallAt(list, method, 2);
    EXPECT_TRUE(last.ok()) << method.name << ": " << last.error
                           << (last.exception ? last.exception->message : "");
  }
}

// Count assigned by script code beyond the records held: the indexes without
// a record are refused like any index outside the list.
TEST_F(AccessorsTest, IndexesBeyondTheRecordsHeldAreRefused) {
  writeFile(dir_ / "a");
  writeFile(dir_ / "b");
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), 2);
  // Count now says 6 while the list holds two records. The message takes its range from Count, so
  // index 2 is refused with "Range is 0 to 5, but value is 2.", although 2 lies inside the range
  // it prints.
  ASSERT_TRUE(h().setProperty(list, "Count", Value::integer(6)).ok());
  for (const IndexedMethod& method : kIndexedMethods) {
    ExpectRangeError(CallAt(list, method, 2), method, 2, 6);
    ExpectRangeError(CallAt(list, method, 5), method, 5, 6);
    // Index 1 still has a record, so the raised Count must not disturb it.
    EXPECT_TRUE(CallAt(list, method, 1).ok()) << method.name;
  }
  // Count is set back to the number of records before the list is released.
  ASSERT_TRUE(h().setProperty(list, "Count", Value::integer(2)).ok());
}

// Names on disk come back through the plugin as the same bytes, in UTF-8.
struct NameCase {
  const char* label;
  // The exact bytes given to the file system, which Name must return unchanged.
  std::string onDisk;
  std::u16string units;  // the name as UTF-16, as the catalog holds it
};
const NameCase kNames[] = {
    {"ascii", "a.txt", u"a.txt"},
    {"accented", "caf\xC3\xA9", u"caf\u00E9"},
    {"outside the BMP", "\xF0\x9F\x92\xA9", u"\U0001F4A9"},
    {"not UTF-8", "bad\xFF", u"bad\xDCFF"},
    {"longest", std::string(255, 'n'), std::u16string(255, u'n')},
};

TEST_F(AccessorsTest, NamesAndCatalogNameBlocks) {
  for (const NameCase& c : kNames) writeFile(dir_ / c.onDisk);
  Value list = ListOf(dir_.path());
  // Together with the lookup of each name below, the equal count shows that no name was dropped
  // and none added.
  ASSERT_EQ(Count(list), static_cast<int32_t>(std::size(kNames)));
  // Entries are looked up by name because the order of a listing is not assumed.
  std::map<std::string, int32_t> indexes = IndexByName(list);
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(indexes.count(c.onDisk), 1u);
    const int32_t i = indexes[c.onDisk];
    Value name = Answer(list, "Name", i);
    EXPECT_EQ(name.bytes(), c.onDisk);
    // The tag is UTF-8 for the name with the byte FF too, though its bytes are not valid UTF-8.
    EXPECT_EQ(name.encoding(), static_cast<uint32_t>(kREALTextEncodingUTF8));

    // The whole catalog name record: the length, the units, zeros after.
    Value block = Answer(list, "HFSUniStr255", i);
    ASSERT_EQ(block.type(), Value::Type::MemoryBlock);
    const std::string bytes = block.bytes();
    // 2 bytes of length and 255 units of 2 bytes make 512. The check is fatal because the copies
    // below read that many bytes.
    ASSERT_EQ(bytes.size(), 512u);
    uint16_t length = 0;
    // The length is copied out in the machine's byte order; memcpy avoids reading a uint16_t
    // through a char pointer that may not be aligned for it.
    std::memcpy(&length, bytes.data(), 2);
    EXPECT_EQ(length, c.units.size());
    std::u16string held(255, u'\0');
    std::memcpy(held.data(), bytes.data() + 2, 510);
    // The comparison covers the unused units as well: "a.txt" must be followed by 250 zeros, so
    // bytes left over from another name would fail here.
    EXPECT_EQ(held, c.units + std::u16string(255 - c.units.size(), u'\0'));
  }
}

// Each answer is compared with an lstat the test makes itself. The seven entries cover the cases
// where an answer is not a plain copy of a stat field: an empty file, a dot name, two names of one
// inode, a folder with contents and a link to a folder.
TEST_F(AccessorsTest, FlagsLengthsAndIdsMatchLstat) {
  writeFile(dir_ / "file", std::string(10000, 'x'));
  writeFile(dir_ / "empty");
  writeFile(dir_ / ".hidden", std::string(7, 'x'));
  writeFile(dir_ / "linked", std::string(3, 'x'));
  makeHardLink(dir_ / "linked2", dir_ / "linked");
  makeFolder(dir_ / "folder");
  // This file is not an entry of the list; it gives the folder contents, which must not show up in
  // the folder's length of 0.
  writeFile(dir_ / "folder/inside", std::string(5000, 'x'));
  makeSymlink(dir_ / "link", "folder");
  // The listed folder's own inode is what every entry must answer as its ParentDirectoryID.
  struct stat parent = {};
  ASSERT_EQ(lstat(dir_.path().c_str(), &parent), 0);

  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), 7u);
  for (const auto& [name, i] : indexes) {
    SCOPED_TRACE(name);
    struct stat st = {};
    ASSERT_EQ(lstat((dir_ / name).c_str(), &st), 0);
    const bool isDirectory = S_ISDIR(st.st_mode);
    EXPECT_EQ(Answer(list, "Directory", i).asBoolean(), isDirectory);
    EXPECT_EQ(Answer(list, "Visible", i).asBoolean(), name[0] != '.');
    // Folders are left out because many file systems give them a link count above 1 for "." and
    // their subfolders, which does not make them hard links.
    EXPECT_EQ(Answer(list, "IsHardLinked", i).asBoolean(), !isDirectory && st.st_nlink > 1);
    // For a symbolic link st_size is the length of its target text, here 6 for "folder", and not
    // the size of what it points to.
    EXPECT_EQ(Answer(list, "LogicalDataLength", i).asDouble(),
              isDirectory ? 0.0 : static_cast<double>(st.st_size));
    // st_blocks counts units of 512 bytes whatever the block size of the file system, hence the
    // fixed factor.
    EXPECT_EQ(Answer(list, "PhysicalDataLength", i).asDouble(),
              isDirectory ? 0.0 : static_cast<double>(st.st_blocks) * 512.0);
    EXPECT_EQ(Answer(list, "LogicalResourceLength", i).asDouble(), 0.0);
    EXPECT_EQ(Answer(list, "PhysicalResourceLength", i).asDouble(), 0.0);
    // The ID is a signed 32-bit integer while st_ino is wider, so the expected value is narrowed
    // in the same way before the comparison.
    EXPECT_EQ(Answer(list, "NodeID", i).asInteger(), static_cast<int32_t>(st.st_ino));
    EXPECT_EQ(Answer(list, "ParentDirectoryID", i).asInteger(),
              static_cast<int32_t>(parent.st_ino));
    EXPECT_EQ(Answer(list, "FinderFlags", i).asInteger(), 0);
    EXPECT_EQ(Answer(list, "WinFileAttributes", i).asInteger(), 0);
  }
  // The counts that make the cases above mean something.
  EXPECT_TRUE(Answer(list, "IsHardLinked", indexes["linked2"]).asBoolean());
  // The link points to this folder, yet only the folder itself answers true: entries are described
  // without following links.
  EXPECT_TRUE(Answer(list, "Directory", indexes["folder"]).asBoolean());
  EXPECT_FALSE(Answer(list, "Directory", indexes["link"]).asBoolean());
  // Without an entry that occupies blocks, the comparison of physical lengths above could hold as
  // 0 equal to 0 throughout.
  EXPECT_GT(Answer(list, "PhysicalDataLength", indexes["file"]).asDouble(), 0.0);
}

// Inode numbers of 2^31 and above, which this file system does not hand
// out, come from a statx that the test puts into the platform's table: they
// get IDs from 2^31 up, which the class answers as negative integers, and a
// folder's ID is its entries' parent ID.
struct FakeInode {
  uint64_t real;
  uint64_t fake;
};
// A global, because the table takes a plain function, which cannot carry state of its own. The
// test fills both elements before it installs FakeStatx.
FakeInode gFakeInodes[2];

int FakeStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  // defaultCall is the platform's own function, kept in the row beside the replacement. Calling
  // whatever the row currently uses would lead straight back here.
  auto real = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  const int rc = real(dirfd, path, flags, mask, out);
  // The result is filled in only when the call succeeds, so a failure is passed on untouched.
  if (rc == 0) {
    for (const FakeInode& inode : gFakeInodes) {
      if (out->stx_ino == inode.real) out->stx_ino = inode.fake;
    }
  }
  return rc;
}

TEST_F(AccessorsTest, IdsOfTwoToTheThirtyFirstAndAboveAreSigned) {
  makeFolder(dir_ / "folder");
  writeFile(dir_ / "folder/file");
  writeFile(dir_ / "folder/other");
  // The real inode numbers are read with the test's own lstat, before the replacement goes in;
  // they are the keys by which FakeStatx finds the entries to change.
  struct stat folder = {}, file = {}, other = {};
  ASSERT_EQ(lstat((dir_ / "folder").c_str(), &folder), 0);
  ASSERT_EQ(lstat((dir_ / "folder/file").c_str(), &file), 0);
  ASSERT_EQ(lstat((dir_ / "folder/other").c_str(), &other), 0);
  // FFFFFFF0 still fits in 32 unsigned bits, and is negative when read as signed. The file's
  // number below needs 33 bits, so it cannot be an ID as it stands. The checks fix the sign of
  // both IDs and that they differ, not their exact values.
  gFakeInodes[0] = {folder.st_ino, 0xFFFFFFF0u};
  gFakeInodes[1] = {file.st_ino, 0x180000005u};
  // FakeStatx reads through the row it looks up, so the row has to exist before the replacement is
  // installed.
  ASSERT_NE(PlatformSystemCallFind("statx"), nullptr);
  // A guard and not a last statement: a failed ASSERT returns from the test at once, and the
  // replaced statx would otherwise stay in the table for the tests that follow.
  struct Restore {
    ~Restore() { PlatformSystemCallSet("statx", nullptr); }
  } restore;
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(FakeStatx));
  {
    // The block releases both lists while the replaced statx is still in place.
    Value outer = ListOf(dir_.path());
    // The folder's ID comes from the listing of its parent, the parent IDs below from a listing of
    // the folder itself, so the two must agree across separate lists.
    const int32_t folderId = Answer(outer, "NodeID", IndexByName(outer)["folder"]).asInteger();
    Value list = ListOf(dir_ / "folder");
    std::map<std::string, int32_t> indexes = IndexByName(list);
    ASSERT_EQ(indexes.size(), 2u);
    const int32_t fileId = Answer(list, "NodeID", indexes["file"]).asInteger();
    EXPECT_LT(fileId, 0);
    EXPECT_LT(folderId, 0);
    EXPECT_NE(fileId, folderId);
    // This inode was not replaced, which shows that ordinary numbers come through unchanged beside
    // the large ones.
    EXPECT_EQ(Answer(list, "NodeID", indexes["other"]).asInteger(),
              static_cast<int32_t>(other.st_ino));
    EXPECT_EQ(Answer(list, "ParentDirectoryID", indexes["file"]).asInteger(), folderId);
    EXPECT_EQ(Answer(list, "ParentDirectoryID", indexes["other"]).asInteger(), folderId);
  }
}

// Type and creator: nil for the code 0, a four-byte string otherwise. Files
// without Mac metadata have no codes; a symbolic link reports 'slnk' by
// 'rhap'.
TEST_F(AccessorsTest, TypeAndCreator) {
  writeFile(dir_ / "plain");
  makeFolder(dir_ / "folder");
  makeSymlink(dir_ / "link", "plain");
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), 3u);
  for (const char* name : {"plain", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Answer(list, "Type", indexes[name]).isNil());
    EXPECT_TRUE(Answer(list, "Creator", indexes[name]).isNil());
  }
  Value type = Answer(list, "Type", indexes["link"]);
  Value creator = Answer(list, "Creator", indexes["link"]);
  EXPECT_EQ(type.bytes(), "slnk");
  // The codes are tagged ASCII, unlike names, which carry the UTF-8 tag.
  EXPECT_EQ(type.encoding(), static_cast<uint32_t>(kREALTextEncodingASCII));
  EXPECT_EQ(creator.bytes(), "rhap");
  EXPECT_EQ(creator.encoding(), static_cast<uint32_t>(kREALTextEncodingASCII));
}

// The FSRef block is the entry's reference: 80 bytes that name the same
// object as a reference the platform makes from its path.
TEST_F(AccessorsTest, FSRefBlockNamesTheEntry) {
  writeFile(dir_ / "one");
  writeFile(dir_ / "two");
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  ASSERT_EQ(indexes.size(), 2u);
  for (const auto& [name, i] : indexes) {
    SCOPED_TRACE(name);
    Value block = Answer(list, "FSRef", i);
    ASSERT_EQ(block.type(), Value::Type::MemoryBlock);
    // Fatal, as the copy into an FSRef further down reads 80 bytes from this block.
    ASSERT_EQ(block.bytes().size(), 80u);
    FSRef fromPath = {};
    // The last argument would receive whether the path is a folder; null leaves that answer out.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((dir_ / name).c_str()), &fromPath,
                            nullptr),
              noErr);
    EXPECT_EQ(block.bytes(), std::string(reinterpret_cast<const char*>(fromPath.hidden), 80));
    // The way back: the bytes alone, put into a fresh FSRef, must resolve to the entry's path.
    // This shows that the block can be used as a reference and does not merely look like one.
    FSRef held = {};
    std::memcpy(held.hidden, block.bytes().data(), 80);
    UInt8 path[4096] = {};
    ASSERT_EQ(FSRefMakePath(&held, path, sizeof path), noErr);
    EXPECT_EQ(reinterpret_cast<const char*>(path), dir_ / name);
  }
  // Indexes 0 and 1 are the two files in whichever order the listing gave them.
  EXPECT_NE(Answer(list, "FSRef", 0).bytes(), Answer(list, "FSRef", 1).bytes());
}

TEST_F(AccessorsTest, MemoryBlockTheHostCannotMakeRaisesOutOfMemory) {
  writeFile(dir_ / "f");
  Value list = ListOf(dir_.path());
  // 512 is the size of the catalog name block alone; an FSRef block has 80 bytes, so the last
  // check of this test can still get one from the same host.
  h().failMemoryBlocksOfSize(512);
  CallResult name = Call(list, "HFSUniStr255", {Value::integer(0)});
  ASSERT_TRUE(name.exception.has_value());
  EXPECT_EQ(name.exception->className, "OutOfMemoryException");
  EXPECT_EQ(name.exception->message, "Failed to allocate a memoryblock with 512 bytes in size.");
  EXPECT_EQ(name.exception->errorNumber, 0);
  EXPECT_TRUE(name.value.isNil());
  // Other sizes are still made.
  EXPECT_EQ(Answer(list, "FSRef", 0).bytes().size(), 80u);
}

// Each missing entry point skips its step: what it would have produced is
// nil, and only a missing "newMemoryBlock" is reported.
struct MissingCase {
  // The name the host leaves unresolved when the plugin asks for it.
  const char* entryPoint;
  const char* method;
  const char* entry;        // which entry of the folder
  const char* exception;    // expected class, or null
  // The expected text, or null together with the class when nothing is to be raised.
  const char* message;
};
// Type and Creator are asked of the link because it has codes. A plain file answers nil for them
// even with every entry point present, so the case would prove nothing there.
const MissingCase kMissing[] = {
    {"newMemoryBlock", "FSRef", "file", "OutOfMemoryException",
     "Failed to allocate a memoryblock with 80 bytes in size."},
    {"newMemoryBlock", "HFSUniStr255", "file", "OutOfMemoryException",
     "Failed to allocate a memoryblock with 512 bytes in size."},
    {"memoryBlockGetPtr", "FSRef", "file", nullptr, nullptr},
    {"memoryBlockGetPtr", "HFSUniStr255", "file", nullptr, nullptr},
    {"REALBuildString", "Name", "file", nullptr, nullptr},
    {"REALBuildString", "DisplayName", "file", nullptr, nullptr},
    {"REALBuildString", "Type", "link", nullptr, nullptr},
    {"REALBuildString", "Creator", "link", nullptr, nullptr},
    {"REALConvertString", "Name", "file", nullptr, nullptr},
    {"REALFolderItemFromParentFSRef", "Item", "file", nullptr, nullptr},
    {"REALFolderItemFromParentFSRef", "TrueItem", "folder", nullptr, nullptr},
};

TEST_F(AccessorsTest, MissingEntryPointsSkipTheirStep) {
  writeFile(dir_ / "file");
  makeFolder(dir_ / "folder");
  makeSymlink(dir_ / "link", "file");
  for (const MissingCase& c : kMissing) {
    SCOPED_TRACE(std::string(c.entryPoint) + " missing, " + c.method + " of " + c.entry);
    // A fresh host for each case: the plugin caches an entry point once found.
    host::Options options;
    options.missing = {c.entryPoint};
    // This local h hides the fixture's h(), so every call in the loop goes to the host that lacks
    // the entry point.
    host::Host h(options);
    std::string error;
    ASSERT_TRUE(h.load(pluginBundle(), &error)) << error;
    {
      // The block releases the list and the result before the handles are counted below; otherwise
      // they would be counted as left behind.
      CallResult list = h.newObject("FileListKWT", {h.makeFolderItem(dir_.path())});
      ASSERT_TRUE(list.ok()) << list.error;
      // The entry is told apart by its node ID, which needs no string.
      struct stat st = {};
      ASSERT_EQ(lstat((dir_ / c.entry).c_str(), &st), 0);
      int32_t index = -1;
      const int32_t count = h.getProperty(list.value, "Count").value.asInteger();
      ASSERT_EQ(count, 3);
      // Looking an entry up by name would fail in the very cases that take the string functions
      // away, hence the search by inode number.
      for (int32_t i = 0; i < count; ++i) {
        if (h.call(list.value, "NodeID", {Value::integer(i)}).value.asInteger() ==
            static_cast<int32_t>(st.st_ino)) {
          index = i;
        }
      }
      ASSERT_GE(index, 0);
      CallResult result = h.call(list.value, c.method, {Value::integer(index)});
      EXPECT_TRUE(result.error.empty()) << result.error;
      EXPECT_TRUE(result.value.isNil()) << result.value.describe();
      if (c.exception == nullptr) {
        // The streamed message is evaluated only when the check fails, which is when there is an
        // exception to read it from. The same holds for the first fault at the end of the loop.
        EXPECT_FALSE(result.exception.has_value()) << result.exception->message;
      } else {
        ASSERT_TRUE(result.exception.has_value());
        EXPECT_EQ(result.exception->className, c.exception);
        EXPECT_EQ(result.exception->message, c.message);
      }
    }
    EXPECT_EQ(h.liveHandles(), 0);
    EXPECT_TRUE(h.faults().empty()) << h.faults().front();
  }
}

// A host without "REALSetStringEncoding" still gets the strings, untagged;
// one without "FolderItemFromFSSpec" gets no folder item for a volume root.
class NoEncodingTest : public AccessorsTest {
 protected:
  // Two independent gaps share one host: the first shows in the strings, the second in the items
  // of volume roots.
  void SetUp() override { Load({.missing = {"REALSetStringEncoding", "FolderItemFromFSSpec"}}); }
};

TEST_F(NoEncodingTest, StringsComeUntaggedAndVolumeRootsGetNoItem) {
  writeFile(dir_ / "file");
  makeSymlink(dir_ / "link", "file");
  struct stat st = {};
  ASSERT_EQ(lstat((dir_ / "link").c_str(), &st), 0);
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), 2);
  // There are two entries, so when index 0 does not carry the link's inode number, index 1 is the
  // link.
  const int32_t link =
      Answer(list, "NodeID", 0).asInteger() == static_cast<int32_t>(st.st_ino) ? 0 : 1;
  Value type = Answer(list, "Type", link);
  EXPECT_EQ(type.bytes(), "slnk");
  // The bytes are the same as with the entry point present; the missing step costs the string its
  // encoding tag and nothing else.
  EXPECT_EQ(type.encoding(), host::kEncodingNone);
  Value shown = Answer(list, "DisplayName", link);
  EXPECT_EQ(shown.bytes(), "link");
  EXPECT_EQ(shown.encoding(), host::kEncodingNone);
  // Files still take the parent route.
  EXPECT_EQ(Answer(list, "Item", link).path(), dir_ / "link");

  std::string mountPoint = MountPointUnderRoot();
  // The checks above have already run by now, and a failure among them still fails the test; the
  // skip concerns the volume root part.
  if (mountPoint.empty()) GTEST_SKIP() << "no mount point under / to list";
  Value top = ListOf("/");
  // Without this flag the test would pass when no entry matched, as the two nil checks would not
  // have run.
  bool found = false;
  for (int32_t i = 0; i < Count(top); ++i) {
    if (Answer(top, "DisplayName", i).bytes() != mountPoint) continue;
    found = true;
    // The parent route is present in this host but is not used as a substitute for a volume root,
    // so the answer is nil.
    EXPECT_TRUE(Answer(top, "Item", i).isNil());
    EXPECT_TRUE(Answer(top, "TrueItem", i).isNil());
  }
  EXPECT_TRUE(found);
}

// Items of a listing's entries name them where they went after the
// listing: renamed in their folder, or with their folder renamed or moved;
// nil once they are gone.
TEST_F(AccessorsTest, ItemsFollowTheirEntriesAfterTheListing) {
  struct Case {
    const char* label;
    std::function<void(const std::string& root)> apply;
    const char* file;    // where box/a.txt is now, relative to the case's folder; "" for gone
    const char* folder;  // where box/sub is now
  };
  auto move = [](const std::string& root, const char* from, const char* to) {
    ASSERT_EQ(rename((root + "/" + from).c_str(), (root + "/" + to).c_str()), 0) << from;
  };
  const Case cases[] = {
      {"entry renamed", [&](const std::string& r) { move(r, "top/box/a.txt", "top/box/c.txt"); },
       "top/box/c.txt", "top/box/sub"},
      {"folder renamed", [&](const std::string& r) { move(r, "top/box", "top/box2"); },
       "top/box2/a.txt", "top/box2/sub"},
      {"folder above renamed", [&](const std::string& r) { move(r, "top", "top2"); },
       "top2/box/a.txt", "top2/box/sub"},
      {"folder moved to another parent", [&](const std::string& r) { move(r, "top/box", "other/box"); },
       "other/box/a.txt", "other/box/sub"},
      {"entry removed", [&](const std::string& r) { ASSERT_EQ(unlink((r + "/top/box/a.txt").c_str()), 0); },
       "", "top/box/sub"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string root = dir_ / ("case" + std::to_string(n++));
    for (const char* f : {"", "/top", "/top/box", "/top/box/sub", "/other"}) makeFolder(root + f);
    writeFile(root + "/top/box/a.txt", "a");
    if (!waitPastBirthOf(root + "/top/box/a.txt")) GTEST_SKIP() << "no birth times here";
    Value list = ListOf(root + "/top/box");
    std::map<std::string, int32_t> indexes = IndexByName(list);
    c.apply(root);
    for (const char* method : {"Item", "TrueItem"}) {
      SCOPED_TRACE(method);
      Value file = Answer(list, method, indexes["a.txt"]);
      if (*c.file == '\0') {
        EXPECT_TRUE(file.isNil());
      } else {
        EXPECT_EQ(file.path(), root + "/" + c.file);
      }
      EXPECT_EQ(Answer(list, method, indexes["sub"]).path(), root + "/" + c.folder);
    }
  }
}

// Folder items: a file and a folder through their parent's reference and
// name, a volume root through its FSSpec.
TEST_F(AccessorsTest, FolderItemsOfFilesFoldersAndVolumeRoots) {
  writeFile(dir_ / "file");
  makeFolder(dir_ / "folder");
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  for (const char* name : {"file", "folder"}) {
    SCOPED_TRACE(name);
    for (const char* method : {"Item", "TrueItem"}) {
      // The trace is emptied before each call, so that the checks below speak of this call alone
      // and not of the other method or the other entry.
      h().clearTrace();
      Value item = Answer(list, method, indexes[name]);
      ASSERT_EQ(item.type(), Value::Type::FolderItem) << method;
      EXPECT_EQ(item.path(), dir_ / name) << method;
      EXPECT_TRUE(Traced("REALFolderItemFromParentFSRef")) << method;
      // Checking that the other route was not taken matters as much as the path, since both routes
      // end in a folder item.
      EXPECT_FALSE(Traced("FolderItemFromFSSpec")) << method;
    }
  }

  std::string mountPoint = MountPointUnderRoot();
  if (mountPoint.empty()) GTEST_SKIP() << "no mount point under / to list";
  Value top = ListOf("/");
  std::map<std::string, int32_t> topIndexes = IndexByName(top);
  // Fatal, because operator[] on a missing name would insert index 0 and the checks would then
  // look at another entry.
  ASSERT_EQ(topIndexes.count(mountPoint), 1u);
  for (const char* method : {"Item", "TrueItem"}) {
    h().clearTrace();
    Value item = Answer(top, method, topIndexes[mountPoint]);
    ASSERT_EQ(item.type(), Value::Type::FolderItem) << method;
    EXPECT_EQ(item.path(), "/" + mountPoint) << method;
    EXPECT_TRUE(Traced("FolderItemFromFSSpec")) << method;
    // The reverse of the case above: the same two methods choose their route by the kind of entry.
    EXPECT_FALSE(Traced("REALFolderItemFromParentFSRef")) << method;
  }
}

// Without the parent route only volume roots still get a folder item.
class NoParentRouteTest : public AccessorsTest {
 protected:
  void SetUp() override { Load({.missing = {"REALFolderItemFromParentFSRef"}}); }
};

TEST_F(NoParentRouteTest, OnlyVolumeRootsGetFolderItems) {
  writeFile(dir_ / "file");
  makeFolder(dir_ / "folder");
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), 2);
  // Both entries are checked, so the file and the folder need not be told apart.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(Answer(list, "Item", i).isNil());
    EXPECT_TRUE(Answer(list, "TrueItem", i).isNil());
  }
  std::string mountPoint = MountPointUnderRoot();
  if (mountPoint.empty()) GTEST_SKIP() << "no mount point under / to list";
  Value top = ListOf("/");
  std::map<std::string, int32_t> topIndexes = IndexByName(top);
  ASSERT_EQ(topIndexes.count(mountPoint), 1u);
  // The volume root has its own route, so it still gets its item with the parent route gone.
  EXPECT_EQ(Answer(top, "Item", topIndexes[mountPoint]).path(), "/" + mountPoint);
  EXPECT_EQ(Answer(top, "TrueItem", topIndexes[mountPoint]).path(), "/" + mountPoint);
}

// Display names: the fixed buffer below 100 UTF-16 units, the heap buffer
// from 100 on, both converted whole.
std::string Repeat(const std::string& unit, size_t times) {
  // Joins the copies end to end; 0 times gives an empty string.
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}
struct DisplayCase {
  const char* label;
  std::string onDisk;
  std::string shown;
};
const std::string kEuro = "\xE2\x82\xAC";             // 3 bytes, 1 unit
const std::string kGrin = "\xF0\x9F\x98\x80";         // 4 bytes, 2 units
// The limit counts units, not bytes. 49 four-byte characters and "x" are 197 bytes but 49 * 2 + 1
// = 99 units; 50 of them are exactly 100. 30 * 1 + 41 * 2 gives 112 units in 254 bytes, while 85
// three-byte characters take 255 bytes and only 85 units. The byte FF is shown as U+FFFD, whose
// UTF-8 form is EF BF BD, whereas Name returns the byte itself.
const DisplayCase kDisplayNames[] = {
    {"99 units", std::string(99, 'd'), std::string(99, 'd')},
    {"100 units", std::string(100, 'e'), std::string(100, 'e')},
    {"99 units, 4-byte characters", Repeat(kGrin, 49) + "x", Repeat(kGrin, 49) + "x"},
    {"100 units, 4-byte characters", Repeat(kGrin, 50), Repeat(kGrin, 50)},
    {"3- and 4-byte characters, 112 units", Repeat(kEuro, 30) + Repeat(kGrin, 41),
     Repeat(kEuro, 30) + Repeat(kGrin, 41)},
    {"85 units of 3-byte characters", Repeat(kEuro, 85), Repeat(kEuro, 85)},
    {"255 units", std::string(255, 'f'), std::string(255, 'f')},
    {"application", "Tool.app", "Tool"},
    {"not UTF-8", "bad\xFF", "bad\xEF\xBF\xBD"},
};

TEST_F(AccessorsTest, DisplayNames) {
  for (const DisplayCase& c : kDisplayNames) {
    // The application has to be a folder, as a bundle is one; the other cases are plain files. The
    // length test asks for a name in front of the suffix.
    if (c.onDisk.size() > 4 && c.onDisk.ends_with(".app")) {
      makeFolder(dir_ / c.onDisk);
    } else {
      writeFile(dir_ / c.onDisk);
    }
  }
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  for (const DisplayCase& c : kDisplayNames) {
    SCOPED_TRACE(c.label);
    // The lookup uses the name on disk, since the shown name can differ from it, as with "Tool"
    // for "Tool.app".
    ASSERT_EQ(indexes.count(c.onDisk), 1u);
    Value shown = Answer(list, "DisplayName", indexes[c.onDisk]);
    EXPECT_EQ(shown.bytes(), c.shown);
    EXPECT_EQ(shown.encoding(), static_cast<uint32_t>(kREALTextEncodingUTF8));
  }
}

// An entry that is gone makes Launch Services fail: DisplayName falls back to
// the catalog name, IsBundle answers false.
TEST_F(AccessorsTest, LaunchServicesErrors) {
  writeFile(dir_ / "gone.txt");
  makeFolder(dir_ / "Gone.app");
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  // These two answers are taken while the folder exists. They show that the suffix is hidden and
  // the bundle recognised at first, so the different answers after the removal come from the
  // failure.
  ASSERT_TRUE(Answer(list, "IsBundle", indexes["Gone.app"]).asBoolean());
  ASSERT_EQ(Answer(list, "DisplayName", indexes["Gone.app"]).bytes(), "Gone");
  // The list is not made again: its records outlive the entries on disk, and the calls below ask
  // about objects that no longer exist.
  ASSERT_EQ(unlink((dir_ / "gone.txt").c_str()), 0);
  ASSERT_EQ(rmdir((dir_ / "Gone.app").c_str()), 0);
  EXPECT_EQ(Answer(list, "DisplayName", indexes["gone.txt"]).bytes(), "gone.txt");
  // The whole catalog name comes back, suffix included, because hiding ".app" was the work of the
  // call that now fails.
  EXPECT_EQ(Answer(list, "DisplayName", indexes["Gone.app"]).bytes(), "Gone.app");
  EXPECT_FALSE(Answer(list, "IsBundle", indexes["Gone.app"]).asBoolean());
}

// "Tool.app" and "plain" are both empty folders, so the name alone makes the difference between
// them; the file covers an entry that is no folder at all.
TEST_F(AccessorsTest, IsBundle) {
  makeFolder(dir_ / "Tool.app");
  makeFolder(dir_ / "plain");
  writeFile(dir_ / "file");
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  EXPECT_TRUE(Answer(list, "IsBundle", indexes["Tool.app"]).asBoolean());
  EXPECT_FALSE(Answer(list, "IsBundle", indexes["plain"]).asBoolean());
  EXPECT_FALSE(Answer(list, "IsBundle", indexes["file"]).asBoolean());
}

}  // namespace
