// Answers about an object after its folder, an ancestor, the object itself or the mount under it changed between two calls: an old FSRef never names what is there now (it names its own object where that went, or nothing).
#include "PlatformHelpers.h"
#include "RefAnswers.h"

#include <platform/testing/SystemCalls.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Environment.h"

namespace platform_test {
namespace {

bool mountTmpfs(const std::string& at) { return mount("none", at.c_str(), "tmpfs", 0, "size=1m") == 0; }

// The layout: ROOT/outer/box/item.txt. Each change leaves a different
// object (or none) at the same paths.
struct Change {
  const char* label;
  bool onTmpfs;          // box is a tmpfs of its own from the start
  bool mountsOver;       // the change mounts a tmpfs (root only)
  bool oldFolderStays;   // box's FSRef still names the same folder after it
  std::function<void(const std::string& root)> apply;
};
// What GoogleTest prints of a case: its label, not its bytes.
void PrintTo(const Change& c, std::ostream* os) { *os << c.label; }
const Change kChanges[] = {
    {"entry replaced by another file of the same name", false, false, true,
     [](const std::string& r) {
       writeFile(r + "/outer/box/item.new", "the other one");
       ASSERT_EQ(rename((r + "/outer/box/item.new").c_str(), (r + "/outer/box/item.txt").c_str()), 0);
     }},
    {"entry removed", false, false, true,
     [](const std::string& r) { ASSERT_EQ(unlink((r + "/outer/box/item.txt").c_str()), 0); }},
    {"folder renamed away and another put in its place", false, false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer/box").c_str(), (r + "/outer/box.old").c_str()), 0);
       ASSERT_EQ(mkdir((r + "/outer/box").c_str(), 0755), 0);
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
    {"ancestor renamed away and the path made again", false, false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer").c_str(), (r + "/outer.old").c_str()), 0);
       ASSERT_EQ(mkdir((r + "/outer").c_str(), 0755), 0);
       ASSERT_EQ(mkdir((r + "/outer/box").c_str(), 0755), 0);
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
    {"folder moved and a link to it put in its place", false, false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer/box").c_str(), (r + "/outer/box.old").c_str()), 0);
       makeSymlink(r + "/outer/box", "box.old");
     }},
    {"ancestor moved and a link to it put in its place", false, false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer").c_str(), (r + "/outer.old").c_str()), 0);
       makeSymlink(r + "/outer", "outer.old");
     }},
    {"tmpfs folder unmounted and another mounted", true, true, false,
     [](const std::string& r) {
       ASSERT_EQ(umount2((r + "/outer/box").c_str(), MNT_DETACH), 0);
       ASSERT_TRUE(mountTmpfs(r + "/outer/box"));
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
    {"tmpfs mounted over the folder", false, true, false,
     [](const std::string& r) {
       ASSERT_TRUE(mountTmpfs(r + "/outer/box"));
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
};

class ChangedObject : public ::testing::TestWithParam<Change> {
 protected:
  void TearDown() override {
    // Mounts first, innermost last made first; a test that failed midway may
    // have left one or two.
    for (int i = 0; i < 3; ++i) umount2((folder_ / "outer/box").c_str(), MNT_DETACH);
    umount2((folder_ / "outer.old/box").c_str(), MNT_DETACH);
    umount2((folder_ / "outer/box.old").c_str(), MNT_DETACH);
  }
  TempFolder folder_;
};

TEST_P(ChangedObject, OldReferenceFailsAndNewOneNamesWhatIsThere) {
  const Change& change = GetParam();
  const std::string& root = folder_.path();
  ASSERT_EQ(mkdir((root + "/outer").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/outer/box").c_str(), 0755), 0);
  if (change.onTmpfs || change.mountsOver) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (change.onTmpfs && !mountTmpfs(root + "/outer/box"))
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  writeFile(root + "/outer/box/item.txt", "first");
  const std::string item = root + "/outer/box/item.txt";
  const std::string box = root + "/outer/box";

  // Asked twice before the change, so that whatever the layer keeps from one
  // answer to the next is there when the change happens.
  OSStatus s;
  FSRef itemRef = refOf(item, &s);
  ASSERT_EQ(s, noErr);
  FSRef boxRef = refOf(box, &s);
  ASSERT_EQ(s, noErr);
  for (int round = 0; round < 2; ++round)
    for (const Answer& a : kAnswers) {
      ASSERT_EQ(a.ask(itemRef), noErr) << a.label;
      ASSERT_EQ(a.ask(boxRef), noErr) << a.label;
    }

  // A tmpfs unmounted for good frees its device number, and the next one may
  // get it and the same inode numbers: then nothing tells the objects apart.
  // Holding the old root open keeps the number taken, as any user of the old
  // mount would.
  struct stat oldItem, oldBox;
  ASSERT_EQ(lstat(item.c_str(), &oldItem), 0);
  ASSERT_EQ(lstat(box.c_str(), &oldBox), 0);
  int holder = open(box.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{holder};
  change.apply(root);
  if (::testing::Test::HasFatalFailure()) return;

  // The old references answer only of their own objects, wherever those
  // went (a folder moved is followed, see FollowTest).
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(a.label);
    if (a.ask(itemRef) == noErr) {
      EXPECT_TRUE(namesObject(itemRef, oldItem)) << "the old item's reference answers another object";
    }
    if (change.oldFolderStays) {
      EXPECT_EQ(a.ask(boxRef), noErr);
    } else if (a.ask(boxRef) == noErr) {
      EXPECT_TRUE(namesObject(boxRef, oldBox)) << "the old folder's reference answers another folder";
    }
  }
  FSIterator it = nullptr;
  OSErr opened = FSOpenIterator(&boxRef, kFSIterateFlat, &it);
  if (opened == noErr) FSCloseIterator(it);
  if (change.oldFolderStays) {
    EXPECT_EQ(opened, noErr);
  } else if (opened == noErr) {
    EXPECT_TRUE(namesObject(boxRef, oldBox)) << "the old folder's reference lists another folder";
  }

  // What is there now, asked afresh, is the new object.
  struct stat now;
  if (lstat(item.c_str(), &now) != 0) return;  // removed
  FSRef fresh = refOf(item, &s);
  ASSERT_EQ(s, noErr);
  char* real = realpath(item.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(pathOf(fresh), std::string(real));
  std::free(real);
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&fresh, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.dataLogicalSize, uint64_t(now.st_size));
}

INSTANTIATE_TEST_SUITE_P(, ChangedObject, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return caseName(info.param.label);
                         });

// A mount made inside a folder between two listings is seen by the second:
// the listing that asks only what d_type gives still stats the mount point,
// so its FSRef names the mounted root and not the folder beneath it.
TEST(MountTable, MountInsideAFolderBetweenListingsIsSeen) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempFolder folder;
  const std::string point = folder / "m";
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{point};

  auto refOfM = [&](const std::vector<Listed>& listed) -> const FSRef* {
    for (const Listed& e : listed)
      if (uni(e.name) == u"m") return &e.ref;
    return nullptr;
  };
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step == 0 ? "before the mount" : step == 1 ? "mounted" : "unmounted");
    if (step == 1 && !mountTmpfs(point)) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    if (step == 2) {
      ASSERT_EQ(umount2(point.c_str(), 0), 0);
    }
    std::vector<Listed> listed = listFolder(folder.path(), nullptr, kFSCatInfoNodeFlags);
    const FSRef* m = refOfM(listed);
    ASSERT_NE(m, nullptr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(m, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr)
        << "the listed reference does not name what is at the path";
    EXPECT_EQ(info.nodeID == UInt32(fsRtDirID), step == 1);
  }
}

// An object removed and one of the other kind made at its name that gets
// the freed inode number (ext4 often gives it at once; each case tries
// until it does): the old FSRef names no object.
TEST(ReusedInode, TheOldReferenceFailsOnAnObjectOfTheOtherKind) {
  TempFolder folder;
  const std::string item = folder / "item";
  auto make = [&](bool asFolder) {
    if (asFolder)
      test_helpers::makeFolder(item);
    else
      writeFile(item, "some bytes");
  };
  auto removeItem = [&] {
    if (unlink(item.c_str()) != 0) {
      ASSERT_EQ(rmdir(item.c_str()), 0);
    }
  };
  int reused = 0;
  for (bool folderFirst : {false, true}) {
    SCOPED_TRACE(folderFirst ? "a file made in a folder's place" : "a folder made in a file's place");
    for (int attempt = 0; attempt < 60; ++attempt) {
      make(folderFirst);
      struct stat before, after;
      ASSERT_EQ(lstat(item.c_str(), &before), 0);
      OSStatus s;
      FSRef ref = refOf(item, &s);
      ASSERT_EQ(s, noErr);
      removeItem();
      make(!folderFirst);
      ASSERT_EQ(lstat(item.c_str(), &after), 0);
      if (after.st_ino == before.st_ino) {
        ++reused;
        FSCatalogInfo info;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), fnfErr);
        OSStatus made;
        pathOf(ref, &made);
        EXPECT_EQ(made, fnfErr);
        // What is there now, asked afresh, answers.
        FSRef fresh = refOf(item, &s);
        EXPECT_EQ(s, noErr);
        EXPECT_EQ(FSGetCatalogInfo(&fresh, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
        removeItem();
        break;
      }
      removeItem();
    }
  }
  if (reused == 0) GTEST_SKIP() << "the file system gave every new object a new inode number";
}

// Mac metadata is read by name after the object's stat. Here the first
// read of the attribute list of "item", a folder, exchanges it with "other",
// a file with a Finder type, so that the file is at the folder's name when
// its metadata is read; every answer must still be of one object.
std::atomic<bool> gExchangeArmed{false};
std::string gExchangeA, gExchangeB;

void exchangeOnce(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (std::strcmp(slash != nullptr ? slash + 1 : path, "item") != 0) return;
  if (gExchangeArmed.exchange(false)) {
    ASSERT_EQ(renameat2(AT_FDCWD, gExchangeA.c_str(), AT_FDCWD, gExchangeB.c_str(), RENAME_EXCHANGE),
              0)
        << std::strerror(errno);
  }
}
long exchangingListxattrat(int dirfd, const char* path, char* list, size_t size) {
  exchangeOnce(path);
  auto* real = reinterpret_cast<PlatformListxattratFn>(PlatformSystemCallFind("listxattrat")->defaultCall);
  return real(dirfd, path, list, size);
}
long exchangingLlistxattr(const char* path, char* list, size_t size) {
  exchangeOnce(path);
  auto* real = reinterpret_cast<PlatformLlistxattrFn>(PlatformSystemCallFind("llistxattr")->defaultCall);
  return real(path, list, size);
}

class ReplacedWhileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(test_helpers::missingUserAttributes(folder_.path()));
    folder = folder_ / "item";
    file = folder_ / "other";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    writeFile(file, "abc");
    char finderInfo[32] = {'B', 'B', 'B', 'B'};
    test_helpers::setAttribute(file, "user.com.apple.FinderInfo", std::string(finderInfo, 32));
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    folderNode = UInt32(st.st_ino);
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    fileNode = UInt32(st.st_ino);
    gExchangeA = folder;
    gExchangeB = file;
    PlatformSystemCallSet("listxattrat", reinterpret_cast<void*>(&exchangingListxattrat));
    PlatformSystemCallSet("llistxattr", reinterpret_cast<void*>(&exchangingLlistxattr));
  }
  void TearDown() override {
    gExchangeArmed = false;
    PlatformSystemCallResetAll();
  }
  // The answer's kind, node and type are those of one of the two objects.
  void ExpectOneObject(const char* what, bool directory, UInt32 node, uint32_t type) {
    SCOPED_TRACE(what);
    if (directory) {
      EXPECT_EQ(node, folderNode);
      EXPECT_EQ(type, 0u) << "the folder has the file's Finder type";
    } else {
      EXPECT_EQ(node, fileNode);
      EXPECT_EQ(type, 0x42424242u);
    }
  }
  static uint32_t typeOf(const FSCatalogInfo& info) {
    uint32_t type;
    std::memcpy(&type, info.finderInfo, sizeof type);
    return type;
  }

  TempFolder folder_;
  std::string folder, file;
  UInt32 folderNode = 0, fileNode = 0;
};

TEST_F(ReplacedWhileRead, AListingHandsOutEachEntryAsOneObject) {
  gExchangeArmed = true;
  std::vector<Listed> listed = listFolder(folder_.path());
  EXPECT_FALSE(gExchangeArmed) << "no attribute list was read";
  ASSERT_EQ(listed.size(), 2u);
  for (const Listed& e : listed)
    ExpectOneObject(e.path.c_str(), (e.info.nodeFlags & kFSNodeIsDirectoryMask) != 0,
                    e.info.nodeID, typeOf(e.info));
}

TEST_F(ReplacedWhileRead, CatalogInformationOfAReplacedObjectIsAnError) {
  FSRef ref = refOf(folder);
  gExchangeArmed = true;
  FSCatalogInfo info = {};
  OSErr s = FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoNodeFlags | kFSCatInfoFinderInfo,
                             &info, nullptr, nullptr, nullptr);
  EXPECT_FALSE(gExchangeArmed);
  EXPECT_EQ(s, fnfErr) << "it answered of the object now at its name";
  if (s == noErr) {
    ExpectOneObject("FSGetCatalogInfo", (info.nodeFlags & kFSNodeIsDirectoryMask) != 0,
                    info.nodeID, typeOf(info));
  }
}

TEST_F(ReplacedWhileRead, LaunchServicesOfAReplacedObjectIsAnError) {
  FSRef ref = refOf(folder);
  gExchangeArmed = true;
  LSItemInfoRecord item = {};
  OSStatus s = LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &item);
  if (item.extension != nullptr) CFRelease(item.extension);
  EXPECT_FALSE(gExchangeArmed);
  EXPECT_EQ(s, fnfErr) << "it answered with the Finder type of the file now at its name";
}

}  // namespace
}  // namespace platform_test
