// Node IDs: 1 and 2 only for a volume root's parent and root, none shared within a volume, inodes above 2^32 included, a folder's ID its entries' parent ID.
#include "Environment.h"
#include "PlatformHelpers.h"

#include <platform/testing/SystemCalls.h>

#include <sys/mount.h>
#include <sys/stat.h>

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

}  // namespace
