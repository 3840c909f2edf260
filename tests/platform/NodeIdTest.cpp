// Node IDs: 1 and 2 only for a volume root's parent and root, none shared within a volume, inodes above 2^32 included, a folder's ID its entries' parent ID.
#include "Environment.h"
#include "PlatformHelpers.h"

#include <platform/testing/SystemCalls.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

using namespace platform_test;

namespace {

// The inode numbers the test gives objects, in place of their own, through
// an injected statx: every stat of one object then shows the same number.
std::map<uint64_t, uint64_t> gFakeInodes;  // real -> shown
int fakeInodeStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  auto real = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  int rc = real(d, p, f, m, o);
  if (rc == 0) {
    auto fake = gFakeInodes.find(o->stx_ino);
    if (fake != gFakeInodes.end()) o->stx_ino = fake->second;
  }
  return rc;
}

uint64_t inodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The listing's node ID of each entry, by name.
std::map<std::u16string, Listed> byName(const std::vector<Listed>& listed) {
  std::map<std::u16string, Listed> out;
  for (const Listed& e : listed) out[uni(e.name)] = e;
  return out;
}

// The FSSpec of the entry leads back to it through the folder's node ID.
void expectFSSpecLeadsBack(const std::string& path) {
  FSRef ref = refOf(path);
  FSSpec fsSpec{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &fsSpec, nullptr), noErr);
  FSRef back;
  ASSERT_EQ(FSpMakeFSRef(&fsSpec, &back), noErr) << path;
  EXPECT_EQ(pathOf(back), path);
}

TEST(NodeIds, InodesThatCannotBeTheirOwnIdGetIdsOfTheirOwn) {
  TempFolder dir;
  struct Case {
    const char* name;
    uint64_t shown;  // the inode number statx gives
    bool keepsIt;    // the ID is that number
  };
  const Case cases[] = {
      {"two", 2, false},
      {"one", 1, false},
      {"zero", 0, false},
      {"five", 5, true},
      {"2^32 + 5", (uint64_t(1) << 32) + 5, false},
      {"2^31 + 7", (uint64_t(1) << 31) + 7, false},
      {"2^32 + 2^31 + 7", (uint64_t(1) << 32) + (uint64_t(1) << 31) + 7, false},
      {"2^31 - 1", (uint64_t(1) << 31) - 1, true},
      {"2^64 - 1", UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    writeFile(dir / c.name);
    gFakeInodes[inodeOf(dir / c.name)] = c.shown;
  }
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  writeFile(dir / "sub/x");
  gFakeInodes[inodeOf(dir / "sub")] = (uint64_t(1) << 40) + 3;
  gFakeInodes[inodeOf(dir / "sub/x")] = 3;
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(fakeInodeStatx));

  std::map<std::u16string, Listed> top = byName(listFolder(dir.path()));
  ASSERT_EQ(top.size(), std::size(cases) + 1);
  std::set<UInt32> ids;
  for (const auto& [name, e] : top) {
    EXPECT_NE(e.info.nodeID, UInt32(fsRtParID));
    EXPECT_NE(e.info.nodeID, UInt32(fsRtDirID));
    ids.insert(e.info.nodeID);
  }
  EXPECT_EQ(ids.size(), top.size()) << "two objects share an ID";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string name(c.name, c.name + std::strlen(c.name));
    const UInt32 id = top[name].info.nodeID;
    if (c.keepsIt) {
      EXPECT_EQ(id, UInt32(c.shown));
    }
    // The same ID from the single-object call, and again in a new listing.
    FSRef ref = refOf(dir / c.name);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.nodeID, id);
  }
  std::map<std::u16string, Listed> again = byName(listFolder(dir.path()));
  for (const auto& [name, e] : top) EXPECT_EQ(again[name].info.nodeID, e.info.nodeID);

  // A folder's ID is its entries' parent ID, and leads back to it.
  std::map<std::u16string, Listed> inner = byName(listFolder(dir / "sub"));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[u"x"].info.parentDirID, top[u"sub"].info.nodeID);
  EXPECT_EQ(inner[u"x"].info.nodeID, 3u);
  expectFSSpecLeadsBack(dir / "sub/x");
  PlatformSystemCallResetAll();
}

// A fresh tmpfs gives its first folder inode 2, the number of a volume's
// root: that folder is not the root, and its entries do not seem to be in
// the root.
TEST(NodeIds, AFolderWithInodeTwoIsNotTheRoot) {
  SKIP_IF_MISSING(test_helpers::missingMountRights());
  TempFolder dir;
  if (mount("none", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  ASSERT_EQ(mkdir((dir / "first").c_str(), 0755), 0);
  writeFile(dir / "first/x");
  writeFile(dir / "top");
  if (inodeOf(dir / "first") != 2) GTEST_SKIP() << "this tmpfs gave the first folder another inode";

  std::map<std::u16string, Listed> root = byName(listFolder(dir.path()));
  ASSERT_EQ(root.size(), 2u);
  const UInt32 first = root[u"first"].info.nodeID;
  EXPECT_NE(first, UInt32(fsRtDirID));
  EXPECT_NE(first, UInt32(fsRtParID));
  EXPECT_EQ(root[u"top"].info.parentDirID, UInt32(fsRtDirID));
  std::map<std::u16string, Listed> inner = byName(listFolder(dir / "first"));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[u"x"].info.parentDirID, first);
  expectFSSpecLeadsBack(dir / "first/x");
  expectFSSpecLeadsBack(dir / "top");
}

// Runs a command of the shell with its output dropped; whether it succeeded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A Btrfs volume whose three subvolumes each number their inodes from 256
// under a device of their own, as its top does: every node ID that
// listings of the volume give is its own object's, the same in a second
// round of listings, and a subvolume's ID its entries' parent ID.
TEST(NodeIds, BtrfsSubvolumesShareNoId) {
  SKIP_IF_MISSING(test_helpers::missingMountRights());
  if (!run("command -v mkfs.btrfs") || !run("command -v btrfs"))
    GTEST_SKIP() << "no mkfs.btrfs or btrfs (btrfs-progs)";
  TempFolder dir;
  const std::string image = dir / "volume.img", mountPoint = dir / "volume";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (!run("truncate -s 256M " + image) || !run("mkfs.btrfs -q " + image))
    GTEST_SKIP() << "mkfs.btrfs cannot make a volume here";
  if (!run("mount -o loop " + image + " " + mountPoint))
    GTEST_SKIP() << "cannot mount a Btrfs image on a loop device";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const char* const kSubvolumes[] = {"s1", "s2", "s3"};
  for (const char* s : kSubvolumes) {
    ASSERT_TRUE(run("btrfs subvolume create " + mountPoint + "/" + s)) << s;
    ASSERT_EQ(mkdir((mountPoint + "/" + s + "/folder").c_str(), 0755), 0);
    writeFile(mountPoint + "/" + s + "/folder/file");
  }
  ASSERT_EQ(mkdir((mountPoint + "/top").c_str(), 0755), 0);
  struct stat s1, s2, top, s1Folder;
  ASSERT_EQ(lstat((mountPoint + "/s1").c_str(), &s1), 0);
  ASSERT_EQ(lstat((mountPoint + "/s2").c_str(), &s2), 0);
  ASSERT_EQ(lstat((mountPoint + "/top").c_str(), &top), 0);
  ASSERT_EQ(lstat((mountPoint + "/s1/folder").c_str(), &s1Folder), 0);
  if (s1.st_ino != s2.st_ino || s1.st_dev == s2.st_dev || s1Folder.st_ino != top.st_ino)
    GTEST_SKIP() << "this Btrfs does not number each subvolume from the same inode";

  // Every listing of the volume, by the path of what it lists.
  auto listAll = [&] {
    std::map<std::string, UInt32> ids;
    std::vector<std::string> folders = {mountPoint};
    for (const char* s : kSubvolumes) {
      folders.push_back(mountPoint + "/" + s);
      folders.push_back(mountPoint + "/" + s + "/folder");
    }
    for (const std::string& folder : folders) {
      const std::vector<Listed> listed = listFolder(folder);
      EXPECT_FALSE(listed.empty()) << folder;
      std::set<UInt32> inThisListing;
      for (const Listed& e : listed) {
        EXPECT_TRUE(inThisListing.insert(e.info.nodeID).second) << e.path << " shares its listing's ID";
        EXPECT_NE(e.info.nodeID, UInt32(fsRtDirID)) << e.path;
        EXPECT_NE(e.info.nodeID, UInt32(fsRtParID)) << e.path;
        ids[e.path] = e.info.nodeID;
        if (folder != mountPoint) {
          EXPECT_EQ(e.info.parentDirID, ids.at(folder)) << e.path;
        }
      }
    }
    return ids;
  };
  const std::map<std::string, UInt32> first = listAll();
  ASSERT_EQ(first.size(), 10u);  // s1-s3, top, three folders, three files
  std::map<UInt32, std::string> owners;
  for (const auto& [path, id] : first) {
    auto [at, added] = owners.emplace(id, path);
    EXPECT_TRUE(added) << path << " and " << at->second << " share ID " << id;
  }
  EXPECT_EQ(listAll(), first) << "a second round of listings gave other IDs";
}

}  // namespace
