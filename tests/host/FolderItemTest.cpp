// Folder items through the platform layer: FSRefs of items, items from a parent FSRef and name, the byte escape.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <host/Host.h>
#include <platform/Files.h>

#include "FileWriter.h"
#include "TempFolder.h"

namespace {

using host::Value;

// Turns folder items into FSRefs and back, and checks that names, bytes and faults survive the
// trip. googletest builds a new fixture for each test, so call counts, hooks, trace and the
// temporary folder start afresh each time. The tests get their entry points by name from host_ and
// cast them to the function types, and the files they ask about are made under dir_.
class FolderItemTest : public ::testing::Test {
 protected:
  host::Host host_;
  test_helpers::TempFolder dir_;
};

// Goes the full circle: folder to FSRef, then FSRef and UTF-16 name to an item, then that item
// back to an FSRef and the same UTF-16 name.
TEST_F(FolderItemTest, RefFromFolderItemAndBack) {
  auto toRef = reinterpret_cast<REALFSRefFromFolderItemFn>(host_.resolve("REALFSRefFromFolderItem"));
  auto fromParent = reinterpret_cast<REALFolderItemFromParentFSRefFn>(host_.resolve("REALFolderItemFromParentFSRef"));
  // The third name ends in the byte 0xFF, which cannot occur in UTF-8. It is carried as the single
  // unit 0xDC00 + 0xFF = 0xDCFF, a lone low surrogate, so the byte can be recovered on the way
  // back.
  struct { const char* label; std::string name; std::u16string units; } cases[] = {
      {"ascii", "a.txt", u"a.txt"},
      {"accented", "caf\xC3\xA9", u"caf\u00E9"},
      {"not UTF-8", "bad\xFF", std::u16string{u'b', u'a', u'd', 0xDCFF}},
  };
  Value folder = host_.makeFolderItem(dir_.path());
  FSRef parent;
  ASSERT_EQ(toRef(folder.folderItem(), &parent, nullptr), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_helpers::writeFile(dir_ / c.name);
    HFSUniStr255 name;
    std::memset(&name, 0, sizeof name);
    // The length counts UTF-16 units, not bytes of the path: the accented name has 5 bytes but 4
    // units, so the copy below moves 8 bytes.
    name.length = static_cast<UInt16>(c.units.size());
    std::memcpy(name.unicode, c.units.data(), c.units.size() * 2);
    Value item = host_.adopt(fromParent(&parent, &name));
    ASSERT_EQ(item.type(), Value::Type::FolderItem);
    EXPECT_EQ(item.path(), dir_ / c.name);

    FSRef ref;
    HFSUniStr255 back;
    ASSERT_EQ(toRef(item.folderItem(), &ref, &back), 1);
    EXPECT_EQ(std::u16string(back.unicode, back.unicode + back.length), c.units);
  }
  // An item may name a path where nothing exists. Asking for its FSRef then returns 0, and that is
  // an ordinary answer rather than a fault.
  Value missing = host_.makeFolderItem(dir_ / "none");
  FSRef ref;
  EXPECT_EQ(toRef(missing.folderItem(), &ref, nullptr), 0);
  EXPECT_TRUE(host_.faults().empty());
}

// A parent and a name give the object the platform layer finds there: a
// name that is no name of one gives no item, never the path of another
// object; one that names nothing yet gives the path it would have.
TEST_F(FolderItemTest, ItemsFromAParentAreWhatTheFolderHolds) {
  auto toRef = reinterpret_cast<REALFSRefFromFolderItemFn>(host_.resolve("REALFSRefFromFolderItem"));
  auto fromParent = reinterpret_cast<REALFolderItemFromParentFSRefFn>(host_.resolve("REALFolderItemFromParentFSRef"));
  test_helpers::makeFolder(dir_ / "sub");
  test_helpers::writeFile(dir_ / "sub/f");
  // A null leaf marks a name that must give no item. The NUL case passes its length of 5, since
  // without it the string would end at "sub" and repeat the first case.
  struct { const char* label; std::u16string units; const char* leaf; } cases[] = {
      {"a folder", u"sub", "sub"},
      {"not made yet", u"none", "none"},
      {"the folder above", u"..", nullptr},
      {"the folder itself", u".", nullptr},
      {"a path", u"sub/f", nullptr},
      {"a NUL inside", std::u16string(u"sub\0f", 5), nullptr},
  };
  Value folder = host_.makeFolderItem(dir_.path());
  FSRef parent;
  ASSERT_EQ(toRef(folder.folderItem(), &parent, nullptr), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HFSUniStr255 name;
    std::memset(&name, 0, sizeof name);
    name.length = static_cast<UInt16>(c.units.size());
    std::memcpy(name.unicode, c.units.data(), c.units.size() * 2);
    Value item = host_.adopt(fromParent(&parent, &name));
    if (c.leaf == nullptr) {
      EXPECT_TRUE(item.isNil()) << item.describe();
    } else {
      ASSERT_EQ(item.type(), Value::Type::FolderItem);
      EXPECT_EQ(item.path(), dir_ / c.leaf);
    }
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(FolderItemTest, FolderItemFromAnFSSpec) {
  auto toRef = reinterpret_cast<REALFSRefFromFolderItemFn>(host_.resolve("REALFSRefFromFolderItem"));
  auto fromSpec = reinterpret_cast<FolderItemFromFSSpecFn>(host_.resolve("FolderItemFromFSSpec"));
  test_helpers::writeFile(dir_ / "fsSpec.txt");
  // The root is included because it has no parent folder to be named in, unlike the file and the
  // temporary folder.
  for (const std::string& path : {dir_ / "fsSpec.txt", dir_.path(), std::string("/")}) {
    SCOPED_TRACE(path);
    Value item = host_.makeFolderItem(path);
    FSRef ref;
    ASSERT_EQ(toRef(item.folderItem(), &ref, nullptr), 1);
    FSSpec fsSpec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &fsSpec, nullptr), noErr);
    Value back = host_.adopt(fromSpec(&fsSpec));
    ASSERT_EQ(back.type(), Value::Type::FolderItem);
    // Both paths are resolved first, so the comparison is of the objects reached and not of how
    // symbolic links or dots spell them.
    EXPECT_EQ(std::filesystem::canonical(back.path()), std::filesystem::canonical(path));
  }
  EXPECT_EQ(fromSpec(nullptr), nullptr);
}

TEST_F(FolderItemTest, HookAfterTheSecondCallSeesItOnce) {
  auto toRef = reinterpret_cast<REALFSRefFromFolderItemFn>(host_.resolve("REALFSRefFromFolderItem"));
  int fired = 0;
  host_.after("REALFSRefFromFolderItem", [&](const host::EntryCall& c) {
    // Counts start at 1 and the loop makes three calls, so this holds for i == 1 alone and fired
    // ends at 1.
    if (c.count == 2) {
      ++fired;
      test_helpers::writeFile(dir_ / "late");
    }
  });
  Value folder = host_.makeFolderItem(dir_.path());
  FSRef ref;
  for (int i = 0; i < 3; ++i) toRef(folder.folderItem(), &ref, nullptr);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "late"));
  // The trace is indexed from 0, so entry 1 is the second call, the one the hook acted on.
  EXPECT_EQ(host_.trace().at(1).result, "true");
}

}  // namespace
