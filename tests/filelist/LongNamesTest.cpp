// Folder items of entries whose names do not fit an HFSUniStr255 or an FSSpec: long names on the test file system beside their own prefixes, and mount points named with 63 bytes or more.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <platform/Files.h>

#include "Environment.h"
#include "PluginTest.h"
#include "Scenarios.h"
#include "TestFsMount.h"

namespace {

using namespace test_helpers;

constexpr int kLimitSeconds = 30;

std::string Cjk(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\xE4\xB8\xAD";  // U+4E2D
  return s;
}

// The entries of the long-name-twins scenario: each must get a folder item
// of its own path, whatever a cut of its name would name.
struct TwinCase {
  const char* label;
  std::string name;
};
const TwinCase kTwins[] = {
    {"300 bytes with an extension", std::string(296, 'n') + ".txt"},
    {"its 255-byte prefix", std::string(255, 'n')},
    {"exactly 255 units", std::string(255, 'u')},
    {"256 units beside their prefix", std::string(256, 'u')},
    {"256 CJK units", Cjk(256)},
    {"255 CJK units", Cjk(255)},
    {"folder of 300 bytes", std::string(300, 'd')},
    {"folder of its 255-byte prefix", std::string(255, 'd')},
};

class LongNamesTest : public PluginTest {};

// Item and TrueItem of each entry are its own path, and the size read there
// is the one served for it; a folder item made from the folder's FSRef and
// the entry's HFSUniStr255 (its short form when the name is long) names
// the same entry; DisplayName carries the whole name, Name a form no other
// entry has.
TEST_F(LongNamesTest, EachEntryGetsItsOwnItem) {
  TestFsMount mount(TESTFS_PROGRAM, "long-name-twins", {}, kLimitSeconds);
  SKIP_IF_MISSING(mount.missing());
  Load();
  std::map<std::string, const testfs::Node*> served;
  const testfs::Scenario scenario = *testfs::makeScenario("long-name-twins", {});
  for (const testfs::DirEntry& e : scenario.entries) served[e.name] = &scenario.nodes[e.node];

  auto toRef = reinterpret_cast<REALFSRefFromFolderItemFn>(h().resolve("REALFSRefFromFolderItem"));
  auto fromParent =
      reinterpret_cast<REALFolderItemFromParentFSRefFn>(h().resolve("REALFolderItemFromParentFSRef"));
  Value folder = h().makeFolderItem(mount.path());
  FSRef folderRef;
  ASSERT_EQ(toRef(folder.folderItem(), &folderRef, nullptr), 1);

  Value list = ListOf(mount.path());
  const int32_t count = Count(list);
  ASSERT_EQ(size_t(count), scenario.entries.size());
  std::map<uint32_t, int32_t> byNodeId;
  std::set<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    byNodeId[uint32_t(Answer(list, "NodeID", i).asInteger())] = i;
    names.insert(Answer(list, "Name", i).bytes());
  }
  EXPECT_EQ(names.size(), size_t(count)) << "two entries share a Name";

  for (const TwinCase& c : kTwins) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(served.count(c.name), 1u);
    const testfs::Node& node = *served[c.name];
    ASSERT_EQ(byNodeId.count(uint32_t(node.inode)), 1u);
    const int32_t i = byNodeId[uint32_t(node.inode)];
    const std::string path = mount.path() + "/" + c.name;
    for (const char* method : {"Item", "TrueItem"}) {
      Value item = Answer(list, method, i);
      ASSERT_EQ(item.type(), Value::Type::FolderItem) << method;
      EXPECT_EQ(item.path(), path) << method;
      if (S_ISREG(node.mode)) {
        struct stat st = {};
        ASSERT_EQ(lstat(item.path().c_str(), &st), 0) << method;
        EXPECT_EQ(uint64_t(st.st_size), node.size) << method << ": the size of another file";
      }
    }
    EXPECT_EQ(Answer(list, "DisplayName", i).bytes(), c.name);
    HFSUniStr255 name;
    const std::string bytes = Answer(list, "HFSUniStr255", i).bytes();
    ASSERT_EQ(bytes.size(), sizeof name);
    std::memcpy(&name, bytes.data(), sizeof name);
    Value again = h().adopt(fromParent(&folderRef, &name));
    ASSERT_EQ(again.type(), Value::Type::FolderItem);
    EXPECT_EQ(again.path(), path) << "from the folder and the HFSUniStr255";
  }

  // A folder's contents are its own: the long folder is not the short one.
  for (const auto& [folderName, inside] :
       {std::pair{std::string(300, 'd'), "in-long"}, std::pair{std::string(255, 'd'), "in-short"}}) {
    const int32_t i = byNodeId[uint32_t(served[folderName]->inode)];
    Value sub = ListOf(Answer(list, "Item", i).path());
    ASSERT_EQ(Count(sub), 1);
    EXPECT_EQ(Answer(sub, "Name", 0).bytes(), inside);
  }
}

// tmpfs mounted on folders of dir_, unmounted at the end.
class Mounts {
 public:
  ~Mounts() {
    for (const std::string& p : points_) umount2(p.c_str(), MNT_DETACH);
  }
  // Why a tmpfs cannot be mounted at path (made first); empty when it is.
  std::string add(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) return "mkdir " + path + ": " + std::strerror(errno);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0)
      return "tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
    points_.push_back(path);
    return {};
  }

 private:
  std::vector<std::string> points_;
};

// A volume root's folder item goes through its FSSpec, whose name holds 63
// bytes: mount points named with 63, 64 and 66 bytes (22 CJK characters,
// a plausible drive label) each get Item and TrueItem of their own path.
TEST_F(LongNamesTest, MountPointsWithLongNamesGetTheirItems) {
  struct MountCase {
    const char* label;
    std::string name;
  };
  const MountCase kMountPoints[] = {
      {"63 bytes", std::string(63, 'm')},
      {"64 bytes", std::string(64, 'm')},
      {"22 CJK characters", Cjk(22)},
  };
  Load();
  Mounts mounts;
  for (const MountCase& c : kMountPoints) SKIP_IF_MISSING(mounts.add(dir_ / c.name));
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  for (const MountCase& c : kMountPoints) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(indexes.count(c.name), 1u);
    for (const char* method : {"Item", "TrueItem"}) {
      Value item = Answer(list, method, indexes[c.name]);
      ASSERT_EQ(item.type(), Value::Type::FolderItem) << method;
      EXPECT_EQ(item.path(), dir_ / c.name) << method;
    }
  }
}

}  // namespace
