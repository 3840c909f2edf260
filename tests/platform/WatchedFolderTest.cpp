// The watched folder: once the answers about entries of one folder stop
// walking its path, a change between two answers is still seen (also deep
// in a tree whose folders were watched in turn), watching each folder of a
// walk costs the same at any depth, nothing is held open, no unmount is
// refused, a forked child leaves the parent's watch alone, and a program's
// own descriptors stay its own.
#include "Environment.h"
#include "MacMetadataFixtures.h"
#include "PlatformHelpers.h"
#include "RefAnswers.h"

#include <platform/FolderWalks.h>
#include <platform/testing/SystemCalls.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/magic.h>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform_test {
namespace {

template <typename Fn>
Fn original(const char* name) {
  return reinterpret_cast<Fn>(PlatformSystemCallFind(name)->defaultCall);
}

int gOpens = 0;
int countingOpenat(int d, const char* p, int f, mode_t m) {
  ++gOpens;
  return original<PlatformOpenatFn>("openat")(d, p, f, m);
}
int countingOpenat2(int d, const char* p, int f) {
  ++gOpens;
  return original<PlatformOpenNoSymlinksFn>("openat2")(d, p, f);
}

int gSidecarLookups = 0;
int countingFstatat(int d, const char* p, struct stat* out, int f) {
  int rc = original<PlatformFstatatFn>("fstatat")(d, p, out, f);
  const char* base = std::strrchr(p, '/');
  if (rc != 0 && std::strncmp(base != nullptr ? base + 1 : p, "._", 2) == 0) ++gSidecarLookups;
  return rc;
}

// Counts the sidecar names the layer looks up in vain while it lives.
struct CountedSidecarLookups {
  CountedSidecarLookups() {
    gSidecarLookups = 0;
    PlatformSystemCallSet("fstatat", reinterpret_cast<void*>(countingFstatat));
  }
  ~CountedSidecarLookups() { PlatformSystemCallSet("fstatat", nullptr); }
};

// Counts the opens (walks of a path) the layer makes while it lives.
struct CountedOpens {
  CountedOpens() {
    gOpens = 0;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(countingOpenat));
    PlatformSystemCallSet("openat2", reinterpret_cast<void*>(countingOpenat2));
  }
  ~CountedOpens() {
    PlatformSystemCallSet("openat", nullptr);
    PlatformSystemCallSet("openat2", nullptr);
  }
};

// The answers a folder item needs, in the order the class asks them, and
// one stat made now; the first status that is not noErr.
OSStatus askAsFolderItem(const FSRef& ref) {
  FSCatalogInfo info;
  OSStatus s = askFolderItem(ref);
  if (s == noErr) pathOf(ref, &s);
  if (s == noErr) s = FSGetCatalogInfo(&ref, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr);
  return s;
}

// Why folders under path cannot be watched: a folder of its path on a file
// system the layer does not watch; empty when they can.
std::string notWatchable(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = end == std::string::npos ? path : path.substr(0, end);
    struct statfs fs;
    if (statfs(prefix.c_str(), &fs) != 0) return prefix + ": " + std::strerror(errno);
    switch (static_cast<unsigned long>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case 0xF2F52010:  // F2FS
        break;
      default:
        return prefix + " is on a file system whose changes need not pass through this kernel";
    }
    if (end == std::string::npos) return {};
  }
}

// Asks until the answers about ref walk no path; false when they keep
// walking (the watch never began). Any mount or unmount on the machine, and
// a removal in any folder of the path (other programs' files in /tmp), drop
// the watch: a round of some microseconds rarely meets one, a hundred in a
// row never do, while tests beside this one mount and unmount.
bool watchBegins(const FSRef& ref) {
  for (int round = 0; round < 100; ++round) {
    CountedOpens opens;
    if (askAsFolderItem(ref) != noErr) return false;
    if (gOpens == 0) return true;
  }
  return false;
}

bool mountTmpfs(const std::string& at) { return mount("none", at.c_str(), "tmpfs", 0, "size=1m") == 0; }

class WatchedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(notWatchable(folder_.path()));
    root_ = folder_.path();
    ASSERT_EQ(mkdir((root_ + "/outer").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/outer/box").c_str(), 0755), 0);
    writeFile(root_ + "/outer/box/item.txt", "first");
    writeFile(root_ + "/outer/box/other.txt", "second");
  }
  void TearDown() override {
    for (const char* at : {"/outer/box", "/outer"}) umount2((root_ + at).c_str(), MNT_DETACH);
  }
  TempFolder folder_;
  std::string root_;
};

TEST_F(WatchedFolder, AnswersAboutEntriesOfOneFolderStopWalkingAndStayRight) {
  FSRef item = refOf(root_ + "/outer/box/item.txt");
  FSRef other = refOf(root_ + "/outer/box/other.txt");
  ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
  // Another entry of the same folder is stat'ed by its path: no open either
  // (unless a change elsewhere dropped the watch, and the round is asked
  // again).
  ASSERT_TRUE(watchBegins(other)) << "the answers about another entry walk its path";

  FSCatalogInfo info;
  FSRef parent;
  ASSERT_EQ(FSGetCatalogInfo(&other, kFSCatInfoNodeID | kFSCatInfoDataSizes | kFSCatInfoParentDirID, &info,
                             nullptr, nullptr, &parent),
            noErr);
  struct stat st, box;
  ASSERT_EQ(lstat((root_ + "/outer/box/other.txt").c_str(), &st), 0);
  ASSERT_EQ(lstat((root_ + "/outer/box").c_str(), &box), 0);
  EXPECT_EQ(info.nodeID, UInt32(st.st_ino));
  EXPECT_EQ(info.parentDirID, UInt32(box.st_ino));
  EXPECT_EQ(info.dataLogicalSize, uint64_t(st.st_size));
  EXPECT_EQ(pathOf(parent), root_ + "/outer/box");
  EXPECT_EQ(pathOf(other), root_ + "/outer/box/other.txt");

  // A stat made now: the size written since the last answer.
  writeFile(root_ + "/outer/box/other.txt", "grown by some bytes");
  ASSERT_EQ(FSGetCatalogInfo(&other, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.dataLogicalSize, uint64_t(std::strlen("grown by some bytes")));
}

// The folder that the faked fstatfs shows on a network file system, and
// the times the layer asked whether it could watch it.
struct ::statx gRemoteFolder;
int gRemoteTries = 0;
int remoteFolderFstatfs(int fd, struct statfs* out) {
  int rc = original<PlatformFstatfsFn>("fstatfs")(fd, out);
  struct ::statx st;
  if (rc == 0 && statx(fd, "", AT_EMPTY_PATH, STATX_INO, &st) == 0 && st.stx_ino == gRemoteFolder.stx_ino &&
      st.stx_dev_major == gRemoteFolder.stx_dev_major && st.stx_dev_minor == gRemoteFolder.stx_dev_minor) {
    out->f_type = NFS_SUPER_MAGIC;
    ++gRemoteTries;
  }
  return rc;
}

// A folder that cannot be watched (its file system's changes need not pass
// through this kernel) is tried once, not at every other answer about its
// entries, each try walking and watching its path; a mount change has it
// tried again.
TEST_F(WatchedFolder, AFolderThatCannotBeWatchedIsTriedOnceUntilAMountChanges) {
  const std::string box = root_ + "/outer/box";
  ASSERT_EQ(statx(AT_FDCWD, box.c_str(), 0, STATX_INO, &gRemoteFolder), 0);
  FSRef item = refOf(box + "/item.txt");
  FSRef other = refOf(box + "/other.txt");
  PlatformSystemCallSet("fstatfs", reinterpret_cast<void*>(remoteFolderFstatfs));
  gRemoteTries = 0;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(askAsFolderItem(item), noErr);
    ASSERT_EQ(askAsFolderItem(other), noErr);
  }
  EXPECT_GE(gRemoteTries, 1) << "the folder was never tried";
  // Once, and once more after each mount change on the machine meanwhile
  // (the tests beside this one mount and unmount); every other answer
  // tried it before, 100 times here.
  EXPECT_LE(gRemoteTries, kRounds / 10) << "the folder's path was walked and watched again and again";

  if (geteuid() == 0) {
    const std::string spare = root_ + "/spare";
    ASSERT_EQ(mkdir(spare.c_str(), 0755), 0);
    ASSERT_TRUE(mountTmpfs(spare));
    umount2(spare.c_str(), MNT_DETACH);
    const int before = gRemoteTries;
    for (int round = 0; round < 3; ++round) ASSERT_EQ(askAsFolderItem(item), noErr);
    EXPECT_GT(gRemoteTries, before) << "a mount change did not have the folder tried again";
  }
  PlatformSystemCallSet("fstatfs", nullptr);
}

// Mac metadata is read afresh at each answer, from the attributes and from
// a sidecar: a change of it raises no event that the watch looks at.
TEST_F(WatchedFolder, MacMetadataIsReadAtEveryAnswer) {
  using namespace mac_fixtures;
  SKIP_IF_MISSING(test_helpers::missingUserAttributes(folder_.path()));
  const std::string box = root_ + "/outer/box";
  const std::string attributed = box + "/attributed.txt";
  writeFile(attributed, "x");
  auto setFinderInfo = [&](uint32_t type) {
    Bytes info = finderInfo(type, fourCC("ttxt"), mac_fixtures::kIsInvisible);
    ASSERT_EQ(setxattr(attributed.c_str(), "user.com.apple.FinderInfo", info.data(), info.size(), 0), 0);
  };
  setFinderInfo(fourCC("TEXT"));
  writeFile(box + "/sided.txt", "y");
  Bytes side = sidecar(finderInfo(fourCC("APPL"), fourCC("abcd"), 0), 10);
  writeFile(box + "/._sided.txt", std::string(side.begin(), side.end()));

  FSRef a = refOf(attributed);
  FSRef b = refOf(box + "/sided.txt");
  ASSERT_TRUE(watchBegins(a)) << "the answers about the entry still walk its path";
  auto typeOf = [](const FSRef& ref, LSItemInfoFlags* flags = nullptr) {
    LSItemInfoRecord info;
    EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator | kLSRequestAllFlags, &info), noErr);
    if (flags != nullptr) *flags = info.flags;
    return info.filetype;
  };
  LSItemInfoFlags flags = 0;
  EXPECT_EQ(typeOf(a, &flags), fourCC("TEXT"));
  EXPECT_NE(flags & kLSItemInfoIsInvisible, 0u);
  EXPECT_EQ(typeOf(b), fourCC("APPL"));
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&b, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.rsrcLogicalSize, 10u);

  setFinderInfo(fourCC("MOOV"));
  EXPECT_EQ(typeOf(a), fourCC("MOOV"));
  ASSERT_EQ(unlink((box + "/._sided.txt").c_str()), 0);
  EXPECT_EQ(typeOf(b), 0u);
}

// The file type an answer gives, from the object's Mac metadata.
OSType typeOf(const FSRef& ref) {
  LSItemInfoRecord info;
  EXPECT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestTypeCreator, &info), noErr);
  return info.filetype;
}

// Once the answers about a folder's entries have looked up enough sidecar
// names, its names are read for them instead; a sidecar there before, or
// made in any way since, is still read.
TEST_F(WatchedFolder, SidecarsAreKnownWithoutALookupEachAndNoneIsMissed) {
  using namespace mac_fixtures;
  const std::string box = root_ + "/outer/box";
  const Bytes side = sidecar(finderInfo(fourCC("APPL"), fourCC("abcd"), 0), 10);
  auto writeSidecar = [&](const std::string& path) { writeFile(path, std::string(side.begin(), side.end())); };
  std::vector<std::string> names;
  for (int i = 0; i < 80; ++i) names.push_back("file" + std::to_string(i));
  for (const std::string& name : names) writeFile(box + "/" + name, "x");
  writeSidecar(box + "/._file0");  // before the watch
  std::vector<FSRef> refs;
  for (const std::string& name : names) refs.push_back(refOf(box + "/" + name));
  ASSERT_TRUE(watchBegins(refs[0])) << "the answers about the entry still walk its path";
  writeSidecar(box + "/._file1");  // after the watch began, before the read

  // A round of answers about every entry that looks up no sidecar name: the
  // names were read. A mount anywhere drops the watch and its names, so a
  // few rounds are allowed.
  bool readOnce = false;
  for (int round = 0; round < 20 && !readOnce; ++round) {
    CountedSidecarLookups lookups;
    for (const FSRef& ref : refs) typeOf(ref);
    readOnce = gSidecarLookups == 0;
  }
  ASSERT_TRUE(readOnce) << "every round still looked up each sidecar name";
  EXPECT_EQ(typeOf(refs[0]), fourCC("APPL"));
  EXPECT_EQ(typeOf(refs[1]), fourCC("APPL"));
  EXPECT_EQ(typeOf(refs[2]), 0u);

  // After the read, each asked before the next is made (a rename drops the
  // watch).
  writeSidecar(box + "/._file2");
  EXPECT_EQ(typeOf(refs[2]), fourCC("APPL")) << "made in place";
  writeSidecar(root_ + "/outer/spare");
  ASSERT_EQ(link((root_ + "/outer/spare").c_str(), (box + "/._file3").c_str()), 0);
  EXPECT_EQ(typeOf(refs[3]), fourCC("APPL")) << "linked in";
  ASSERT_EQ(mkdir((box + "/._file4").c_str(), 0755), 0);  // the name taken, by no sidecar
  EXPECT_EQ(typeOf(refs[4]), 0u);
  writeSidecar(box + "/made");
  ASSERT_EQ(rename((box + "/made").c_str(), (box + "/._file5").c_str()), 0);
  EXPECT_EQ(typeOf(refs[5]), fourCC("APPL")) << "renamed in";

}

int gStats = 0;
int countingStatx(int d, const char* p, int f, unsigned m, struct statx* out) {
  ++gStats;
  return original<PlatformStatxFn>("statx")(d, p, f, m, out);
}
int countingStatFallback(int d, const char* p, struct stat* out, int f) {
  ++gStats;
  return original<PlatformFstatatFn>("fstatat")(d, p, out, f);
}

// Counts the stats the layer makes while it lives.
struct CountedStats {
  CountedStats() {
    gStats = 0;
    PlatformSystemCallSet("statx", reinterpret_cast<void*>(countingStatx));
    PlatformSystemCallSet("fstatat", reinterpret_cast<void*>(countingStatFallback));
  }
  ~CountedStats() {
    PlatformSystemCallSet("statx", nullptr);
    PlatformSystemCallSet("fstatat", nullptr);
  }
};

// What a folder item of ref costs the class and the host: the class's
// three answers, then the object at its name in the folder and that
// object's path. The path, or the first status that is not noErr.
std::string folderItemPath(const FSRef& ref, OSStatus* status) {
  FSCatalogInfo info;
  FSRef parent, child;
  HFSUniStr255 name;
  OSStatus& s = *status;
  s = FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, &parent);
  if (s == noErr) s = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr);
  if (s == noErr) s = FSGetCatalogInfo(&parent, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr);
  if (s == noErr) s = FSMakeFSRefUnicode(&parent, name.length, name.unicode, kTextEncodingUnknown, &child);
  return s == noErr ? pathOf(child, &s) : std::string();
}

// Once the answers about a folder's entries have stat'ed enough of them by
// their paths, the folder's names are read, which vouch for every entry
// that is no folder: a folder item then costs no stat, and is the entry's.
TEST_F(WatchedFolder, FolderItemsOfEntriesCostNoStatOnceTheNamesAreRead) {
  const std::string box = root_ + "/outer/box";
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) paths.push_back(box + "/file" + std::to_string(i));
  for (const std::string& path : paths) writeFile(path, "x");
  ASSERT_EQ(mkdir((box + "/folder").c_str(), 0755), 0);
  std::vector<FSRef> refs;
  for (const std::string& path : paths) refs.push_back(refOf(path));
  ASSERT_TRUE(watchBegins(refs[0])) << "the answers about the entry still walk its path";
  // A mount anywhere drops the watch and its names: a few rounds are
  // allowed for one that stats nothing.
  bool none = false;
  for (int round = 0; round < 20 && !none; ++round) {
    CountedStats stats;
    for (size_t i = 0; i < refs.size(); ++i) {
      OSStatus s;
      EXPECT_EQ(folderItemPath(refs[i], &s), paths[i]);
      ASSERT_EQ(s, noErr);
    }
    none = gStats == 0;
  }
  EXPECT_TRUE(none) << "every round still stat'ed entries";
  // A folder, which may be another device's root, is answered as ever.
  OSStatus s;
  FSRef folder = refOf(box + "/folder");
  EXPECT_EQ(folderItemPath(folder, &s), box + "/folder");
  EXPECT_EQ(s, noErr);
}

// The names read say which inode each name names, except where something
// is mounted: a file bound over another, before the watch began, is the
// file its path now reaches, whichever inode the folder's record names.
TEST_F(WatchedFolder, NamesReadVouchForNoMountPoint) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const std::string box = root_ + "/outer/box";
  for (int i = 0; i < 100; ++i) writeFile(box + "/file" + std::to_string(i), "x");
  const std::string covered = box + "/covered", cover = root_ + "/outer/cover";
  writeFile(covered, "under");
  writeFile(cover, "over");
  const FSRef under = refOf(covered);
  ASSERT_EQ(mount(cover.c_str(), covered.c_str(), "none", MS_BIND, nullptr), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{covered};
  const FSRef over = refOf(covered);
  std::vector<FSRef> refs;
  for (int i = 0; i < 100; ++i) refs.push_back(refOf(box + "/file" + std::to_string(i)));
  // Until a round of answers stats no file entry, the names were not read
  // under the watch (a mount elsewhere drops it: a few rounds are allowed).
  bool read = false;
  for (int round = 0; round < 20 && !read; ++round) {
    ASSERT_TRUE(watchBegins(refs[0])) << "the answers about the entry still walk its path";
    CountedStats stats;
    for (const FSRef& ref : refs) {
      OSStatus s;
      folderItemPath(ref, &s);
    }
    read = gStats == 0;
  }
  ASSERT_TRUE(read) << "every round still stat'ed entries";
  OSStatus s;
  EXPECT_EQ(folderItemPath(over, &s), covered);
  EXPECT_EQ(s, noErr) << "the file mounted over the name is not found there";
  folderItemPath(under, &s);
  EXPECT_EQ(s, fnfErr) << "the covered file is taken for what its name reaches";
}

// Changes that leave every name of the path and every entry of the folder
// as they were keep the watch: the answers after each walk no path.
TEST_F(WatchedFolder, ChangesToOtherNamesKeepTheWatch) {
  const std::string box = root_ + "/outer/box";
  FSRef item = refOf(box + "/item.txt");
  ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
  struct Harmless {
    const char* label;
    std::function<void(const std::string& unique)> apply;
  };
  const Harmless changes[] = {
      {"a name made in the folder", [&](const std::string& u) { writeFile(box + "/" + u, "x"); }},
      {"a name removed from the folder above",
       [&](const std::string& u) {
         writeFile(root_ + "/outer/" + u, "x");
         ASSERT_EQ(unlink((root_ + "/outer/" + u).c_str()), 0);
       }},
      {"a name renamed two folders above",
       [&](const std::string& u) {
         ASSERT_EQ(mkdir((root_ + "/" + u).c_str(), 0755), 0);
         ASSERT_EQ(rename((root_ + "/" + u).c_str(), (root_ + "/" + u + ".moved").c_str()), 0);
       }},
  };
  // A mount anywhere drops the watch: one round of the hundred is enough.
  for (const Harmless& change : changes) {
    bool kept = false;
    for (int round = 0; round < 100 && !kept; ++round) {
      change.apply("n" + std::to_string(round));
      if (HasFatalFailure()) return;
      CountedOpens opens;
      ASSERT_EQ(askAsFolderItem(item), noErr);
      kept = gOpens == 0;
    }
    EXPECT_TRUE(kept) << change.label << " dropped the watch each time";
  }
}

// A folder above the watched one whose flags cannot be read may fold case,
// so that another name there may find the folder looked up: a removal of
// any name in it drops the watch.
int FailingIoctl(int, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

TEST_F(WatchedFolder, RemovalsAboveCountWhenFoldersFlagsCannotBeRead) {
  struct FlagsUnreadable {
    FlagsUnreadable() { PlatformSystemCallSet("ioctl", reinterpret_cast<void*>(FailingIoctl)); }
    ~FlagsUnreadable() { PlatformSystemCallSet("ioctl", nullptr); }
  } unreadable;
  const std::string box = root_ + "/outer/box";
  FSRef item = refOf(box + "/item.txt");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
    const std::string other = root_ + "/outer/n" + std::to_string(round);
    writeFile(other, "x");
    ASSERT_EQ(unlink(other.c_str()), 0);
    CountedOpens opens;
    ASSERT_EQ(askAsFolderItem(item), noErr);
    EXPECT_GT(gOpens, 0) << "the removal kept the watch";
  }
}

// Each change leaves other objects (or none) at the paths of item.txt and,
// unless folderStays, of box: an old reference then answers only of its own
// object, where that went, or fails.
struct Change {
  const char* label;
  bool mounts;       // root only
  bool folderStays;  // box's FSRef still names the same folder after it
  std::function<void(const std::string& root)> apply;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.label; }
const Change kChanges[] = {
    {"entry replaced by another file of the same name", false, true,
     [](const std::string& r) {
       writeFile(r + "/outer/box/item.new", "the other one");
       ASSERT_EQ(rename((r + "/outer/box/item.new").c_str(), (r + "/outer/box/item.txt").c_str()), 0);
     }},
    {"entry removed", false, true,
     [](const std::string& r) { ASSERT_EQ(unlink((r + "/outer/box/item.txt").c_str()), 0); }},
    {"folder moved and a link to it put in its place", false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer/box").c_str(), (r + "/outer/box.old").c_str()), 0);
       makeSymlink(r + "/outer/box", "box.old");
     }},
    // The same objects are there through the link: only a check that no
    // folder of the path was replaced tells.
    {"ancestor moved and a link to it put in its place", false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer").c_str(), (r + "/outer.old").c_str()), 0);
       makeSymlink(r + "/outer", "outer.old");
     }},
    {"ancestor renamed away and the path made again", false, false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/outer").c_str(), (r + "/outer.old").c_str()), 0);
       ASSERT_EQ(mkdir((r + "/outer").c_str(), 0755), 0);
       ASSERT_EQ(mkdir((r + "/outer/box").c_str(), 0755), 0);
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
    {"tmpfs mounted over the folder", true, false,
     [](const std::string& r) {
       ASSERT_TRUE(mountTmpfs(r + "/outer/box"));
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
    {"tmpfs mounted over an ancestor", true, false,
     [](const std::string& r) {
       ASSERT_TRUE(mountTmpfs(r + "/outer"));
       ASSERT_EQ(mkdir((r + "/outer/box").c_str(), 0755), 0);
       writeFile(r + "/outer/box/item.txt", "the other one");
     }},
};

class WatchedFolderChange : public WatchedFolder, public ::testing::WithParamInterface<Change> {};

TEST_P(WatchedFolderChange, IsSeenByTheNextAnswer) {
  const Change& change = GetParam();
  if (change.mounts && geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Each answer is asked right after the watch began, then the change made
  // and the answer asked again: every answer is the first to meet it.
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(a.label);
    TempFolder fresh;
    const std::string r = fresh.path();
    struct Unmount {  // before the folder is removed, however the case ends
      const std::string& r;
      ~Unmount() {
        for (const char* at : {"/outer/box", "/outer"}) umount2((r + at).c_str(), MNT_DETACH);
      }
    } unmount{r};
    ASSERT_EQ(mkdir((r + "/outer").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((r + "/outer/box").c_str(), 0755), 0);
    writeFile(r + "/outer/box/item.txt", "first");
    FSRef item = refOf(r + "/outer/box/item.txt");
    FSRef box = refOf(r + "/outer/box");
    struct stat oldItem, oldBox;
    ASSERT_EQ(lstat((r + "/outer/box/item.txt").c_str(), &oldItem), 0);
    ASSERT_EQ(lstat((r + "/outer/box").c_str(), &oldBox), 0);
    ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
    ASSERT_EQ(a.ask(item), noErr);
    change.apply(r);
    if (HasFatalFailure()) return;
    if (a.ask(item) == noErr) {
      EXPECT_TRUE(namesObject(item, oldItem)) << "the old entry's reference answers another object";
    }
    if (change.folderStays) {
      EXPECT_EQ(a.ask(box), noErr);
    } else if (a.ask(box) == noErr) {
      EXPECT_TRUE(namesObject(box, oldBox)) << "the old folder's reference answers another folder";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, WatchedFolderChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return caseName(info.param.label);
                         });

int gAddedWatches = 0;
int countingAddWatch(int fd, const char* p, uint32_t mask) {
  ++gAddedWatches;
  return original<PlatformInotifyAddWatchFn>("inotify_add_watch")(fd, p, mask);
}

// Makes a chain of depth folders "d" under root, each also holding a file
// "f"; the paths of its folders, top first.
std::vector<std::string> makeChain(const std::string& root, int depth) {
  std::vector<std::string> folders;
  std::string at = root;
  for (int i = 0; i < depth; ++i) {
    at += "/d";
    EXPECT_EQ(mkdir(at.c_str(), 0755), 0);
    writeFile(at + "/f", "x");
    folders.push_back(at);
  }
  return folders;
}

// The watches added and the opens made for each folder of a chain when its
// folders are taken in turn, as a recursive listing does: each one's FSRef
// from its path, then the answers about its file, twice, which watch it.
// The least of three walks of fresh chains: a mount anywhere on the
// machine drops the watch, whose next walk starts from "/".
struct WalkCost {
  double watchesPerFolder;
  double opensPerFolder;
};
WalkCost walkCost(int depth) {
  WalkCost least{1e9, 1e9};
  for (int attempt = 0; attempt < 3; ++attempt) {
    TempFolder fresh;
    std::vector<std::string> folders = makeChain(fresh.path(), depth);
    PlatformSystemCallSet("inotify_add_watch", reinterpret_cast<void*>(countingAddWatch));
    gAddedWatches = 0;
    int opens = 0;
    {
      CountedOpens counted;
      for (const std::string& folder : folders) {
        refOf(folder);
        FSRef file = refOf(folder + "/f");
        askAsFolderItem(file);
        askAsFolderItem(file);
      }
      opens = gOpens;
    }
    PlatformSystemCallSet("inotify_add_watch", nullptr);
    least.watchesPerFolder = std::min(least.watchesPerFolder, double(gAddedWatches) / depth);
    least.opensPerFolder = std::min(least.opensPerFolder, double(opens) / depth);
  }
  return least;
}

// Watching each folder of a walk in turn reuses the watches of the folders
// above it, and a path is resolved without a walk from "/": what each
// folder costs does not grow with its depth.
TEST_F(WatchedFolder, EachFolderOfADeepWalkCostsTheSameAtAnyDepth) {
  const WalkCost shallow = walkCost(50);
  const WalkCost deep = walkCost(200);
  ASSERT_GT(shallow.watchesPerFolder, 0) << "no folder was watched";
  EXPECT_LE(deep.watchesPerFolder, shallow.watchesPerFolder * 1.25)
      << "inotify_add_watch calls per folder: " << shallow.watchesPerFolder << " at depth 50, "
      << deep.watchesPerFolder << " at depth 200";
  // Without openat2 (valgrind does not know it) a path is walked from "/".
  const int probe = original<PlatformOpenNoSymlinksFn>("openat2")(AT_FDCWD, "/", O_PATH);
  const bool noOpenat2 = probe < 0 && errno == ENOSYS;
  if (probe >= 0) close(probe);
  if (noOpenat2) return;
  EXPECT_LE(deep.opensPerFolder, shallow.opensPerFolder * 1.25)
      << "opens per folder: " << shallow.opensPerFolder << " at depth 50, " << deep.opensPerFolder
      << " at depth 200";
}

int gWholePaths = 0;
// Whether a call names an object by a whole path from "/" (procfs aside).
void noteWholePath(int dirfd, const char* path) {
  if (dirfd == AT_FDCWD && path != nullptr && path[0] == '/' && std::strncmp(path, "/proc/", 6) != 0)
    ++gWholePaths;
}
int wholePathOpenat(int d, const char* p, int f, mode_t m) {
  noteWholePath(d, p);
  return original<PlatformOpenatFn>("openat")(d, p, f, m);
}
int wholePathOpenat2(int d, const char* p, int f) {
  noteWholePath(d, p);
  return original<PlatformOpenNoSymlinksFn>("openat2")(d, p, f);
}
int wholePathStatx(int d, const char* p, int f, unsigned int mask, struct statx* out) {
  noteWholePath(d, p);
  return original<PlatformStatxFn>("statx")(d, p, f, mask, out);
}
int wholePathFstatat(int d, const char* p, struct stat* out, int f) {
  noteWholePath(d, p);
  return original<PlatformFstatatFn>("fstatat")(d, p, out, f);
}

// Counts the lookups of whole paths the layer makes while it lives.
struct CountedWholePaths {
  CountedWholePaths() {
    gWholePaths = 0;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(wholePathOpenat));
    PlatformSystemCallSet("openat2", reinterpret_cast<void*>(wholePathOpenat2));
    PlatformSystemCallSet("statx", reinterpret_cast<void*>(wholePathStatx));
    PlatformSystemCallSet("fstatat", reinterpret_cast<void*>(wholePathFstatat));
  }
  ~CountedWholePaths() {
    for (const char* name : {"openat", "openat2", "statx", "fstatat"}) PlatformSystemCallSet(name, nullptr);
  }
};

// The folders of a chain taken in turn as a recursive listing takes them:
// each one's count and fill, then the answers a folder item needs about
// each of its entries. The whole paths looked up for the folders after the
// first `settle` (the watch begins on its second folder), the least of up to
// eight walks of fresh chains, the first that looks none up ending them (a mount anywhere on the machine drops the
// watch, whose next walk starts from "/"), and the descriptors open during
// the last walk and after it.
struct ChainWalk {
  int wholePaths = 1 << 30;
  int descriptorsDuring = 0;
};
ChainWalk walkChain(int depth, int settle) {
  ChainWalk least;
  for (int attempt = 0; attempt < 8 && (attempt == 0 || least.wholePaths > 0); ++attempt) {
    TempFolder fresh;
    std::vector<std::string> folders = makeChain(fresh.path(), depth);
    int looked = 0;
    {
      CountedWholePaths counted;
      for (size_t i = 0; i < folders.size(); ++i) {
        if (int(i) == settle) gWholePaths = 0;
        listEntries(folders[i], kCountBitmap);
        for (const Listed& e : listEntries(folders[i], kFillBitmap)) askAsFolderItem(e.ref);
      }
      looked = gWholePaths;
    }
    least.wholePaths = std::min(least.wholePaths, looked);
    least.descriptorsDuring = openDescriptors();
  }
  return least;
}

// During a walk, a folder found in the one listed before it, and every
// answer about its entries, is reached from the descriptors the watch
// keeps, whatever its depth: no path is looked up whole. The walk's end
// closes what it kept; outside a walk nothing is kept.
TEST_F(WatchedFolder, AWalkLooksNoPathUpWholeAndKeepsNothingAfter) {
  const int before = openDescriptors();
  PlatformWalkBegin();
  const ChainWalk walked = walkChain(40, 3);
  PlatformWalkEnd();
  const int after = openDescriptors();
  EXPECT_EQ(walked.wholePaths, 0) << "whole paths looked up for 37 folders of a walk";
  EXPECT_GT(walked.descriptorsDuring, before) << "the walk kept no descriptor";
  EXPECT_EQ(after, before) << "descriptors left open by the walk's end";
  const ChainWalk plain = walkChain(10, 3);
  EXPECT_GT(plain.wholePaths, 0) << "the layer outside a walk looked no path up whole";
  EXPECT_EQ(plain.descriptorsDuring, before) << "descriptors kept outside a walk";
}

// The kernel's limit of events queued on one inotify instance, or 0.
long maxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long n = 0;
  return in >> n ? n : 0;
}

// Each change takes item.txt, four folders down, from its path (and may put
// another object there), after the folders of the path were watched in
// turn, each reusing the watches above it: its old reference then answers
// only of its own object, where that went, or fails.
struct DeepChange {
  const char* label;
  bool mounts;  // root only
  std::function<void(const std::string& root)> apply;
};
void PrintTo(const DeepChange& c, std::ostream* os) { *os << c.label; }
const DeepChange kDeepChanges[] = {
    {"a folder above renamed", false,
     [](const std::string& r) { ASSERT_EQ(rename((r + "/a/b").c_str(), (r + "/a/b.old").c_str()), 0); }},
    {"a folder above replaced", false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/a/b").c_str(), (r + "/a/b.old").c_str()), 0);
       for (const char* at : {"/a/b", "/a/b/c", "/a/b/c/box"}) ASSERT_EQ(mkdir((r + at).c_str(), 0755), 0);
       writeFile(r + "/a/b/c/box/item.txt", "the other one");
     }},
    {"a mount made on a folder above", true,
     [](const std::string& r) {
       ASSERT_TRUE(mountTmpfs(r + "/a/b"));
       for (const char* at : {"/a/b/c", "/a/b/c/box"}) ASSERT_EQ(mkdir((r + at).c_str(), 0755), 0);
       writeFile(r + "/a/b/c/box/item.txt", "the other one");
     }},
    // The old entry is kept elsewhere, so that the new one cannot get its
    // inode number (which would make it the same object to an FSRef).
    {"a folder of the path removed and made again", false,
     [](const std::string& r) {
       ASSERT_EQ(rename((r + "/a/b/c/box/item.txt").c_str(), (r + "/item.kept").c_str()), 0);
       ASSERT_EQ(unlink((r + "/a/b/c/box/f").c_str()), 0);
       ASSERT_EQ(rmdir((r + "/a/b/c/box").c_str()), 0);
       ASSERT_EQ(mkdir((r + "/a/b/c/box").c_str(), 0755), 0);
       writeFile(r + "/a/b/c/box/item.txt", "the other one");
     }},
    // Creations alone never drop the watch; past the queue's limit the
    // replacement's own event is lost, and only the overflow tells.
    {"the queue overflowing, then the entry replaced", false,
     [](const std::string& r) {
       const long limit = maxQueuedEvents();
       for (long i = 0; i <= limit; ++i) {
         int fd = open((r + "/a/b/c/box/n" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
         ASSERT_GE(fd, 0);
         close(fd);
       }
       writeFile(r + "/a/b/c/box/item.new", "the other one");
       ASSERT_EQ(rename((r + "/a/b/c/box/item.new").c_str(), (r + "/a/b/c/box/item.txt").c_str()), 0);
     }},
};

class WatchedTreeChange : public ::testing::TestWithParam<DeepChange> {};

// Each answer the first to meet the change; or, within a walk, where the
// descriptors the watch keeps answer, the entry's path first.
void expectDeepChangeSeen(const DeepChange& change, bool pathFirst) {
  const long limit = maxQueuedEvents();
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "inotify's queue limit unknown or too large to fill";
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(a.label);
    TempFolder fresh;
    const std::string r = fresh.path();
    SKIP_IF_MISSING(notWatchable(r));
    struct Unmount {  // before the folder is removed, however the case ends
      const std::string& r;
      ~Unmount() { umount2((r + "/a/b").c_str(), MNT_DETACH); }
    } unmount{r};
    std::string at = r;
    for (const char* name : {"a", "b", "c", "box"}) {
      at += std::string("/") + name;
      ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
      writeFile(at + "/f", "x");
      ASSERT_TRUE(watchBegins(refOf(at + "/f"))) << at << ": the answers still walk its path";
    }
    writeFile(r + "/a/b/c/box/item.txt", "first");
    FSRef item = refOf(r + "/a/b/c/box/item.txt");
    const FSRef box = refOf(r + "/a/b/c/box");
    struct stat old, oldBox;
    ASSERT_EQ(lstat((r + "/a/b/c/box/item.txt").c_str(), &old), 0);
    ASSERT_EQ(lstat((r + "/a/b/c/box").c_str(), &oldBox), 0);
    ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
    ASSERT_EQ(a.ask(item), noErr);
    change.apply(r);
    if (::testing::Test::HasFatalFailure()) return;
    if (pathFirst) {
      // The folder's reference lists its own folder, where it went, or
      // none: never the folder at its old path now.
      FSIterator it = nullptr;
      if (FSOpenIterator(&box, kFSIterateFlat, &it) == noErr) {
        EXPECT_TRUE(namesObject(box, oldBox)) << "another folder was listed for the old one's reference";
        FSCloseIterator(it);
      }
      // What was kept of the old path is not taken for the new one.
      OSStatus now = noErr;
      FSRef again = refOf(r + "/a/b/c/box/item.txt", &now);
      if (now == noErr && std::memcmp(&again, &item, sizeof item) == 0) {
        EXPECT_TRUE(namesObject(again, old)) << "the path still names the old entry";
      }
    }
    if (a.ask(item) == noErr) {
      EXPECT_TRUE(namesObject(item, old)) << "the reference answers about another object or none";
    }
  }
}

TEST_P(WatchedTreeChange, IsSeenByTheNextAnswer) {
  const DeepChange& change = GetParam();
  if (change.mounts && geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  expectDeepChangeSeen(change, false);
}

TEST_P(WatchedTreeChange, IsSeenByTheNextAnswerDuringAWalk) {
  const DeepChange& change = GetParam();
  if (change.mounts && geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  PlatformWalkBegin();
  expectDeepChangeSeen(change, true);
  PlatformWalkEnd();
}

INSTANTIATE_TEST_SUITE_P(, WatchedTreeChange, ::testing::ValuesIn(kDeepChanges),
                         [](const ::testing::TestParamInfo<DeepChange>& info) {
                           return caseName(info.param.label);
                         });

// The watch holds no descriptor: the folder's file system unmounts at once
// (no EBUSY), and the answers then fail.
TEST_F(WatchedFolder, HoldsNoDescriptorAndRefusesNoUnmount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string box = root_ + "/outer/box";
  const int before = openDescriptors();
  ASSERT_TRUE(mountTmpfs(box));
  writeFile(box + "/item.txt", "on the tmpfs");
  FSRef item = refOf(box + "/item.txt");
  ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(umount2(box.c_str(), 0), 0) << std::strerror(errno);
  EXPECT_NE(askAsFolderItem(item), noErr);
  EXPECT_EQ(openDescriptors(), before);
}

// The layer owns only the descriptors it opens, where the kernel puts
// them, when it needs them: a program that closes every descriptor above 2
// it did not open itself (closefrom, a daemon's start-up) and then opens a
// file keeps that file through a watch and a listing of the watched folder.
// In a new process (a death test's re-run of this program), so that the
// library is loaded and nothing else has used it yet.
bool ownFileSurvivesAWatch(const std::string& box, const std::string& ownFile, std::string& why) {
  if (close_range(3, ~0U, 0) != 0) return why = std::string("close_range: ") + std::strerror(errno), false;
  const int own = open(ownFile.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat before;
  if (own < 0 || fstat(own, &before) != 0) return why = "the program's own file cannot be opened", false;
  FSRef item = refOf(box + "/item.txt");
  const bool watched = watchBegins(item);
  std::vector<Listed> listed = listEntries(box, kFillBitmap);
  bool answered = true;
  for (const Listed& e : listed) answered = answered && askAsFolderItem(e.ref) == noErr;
  // The program's file first: a watch that took its descriptor may fail too.
  struct stat after;
  if (fstat(own, &after) != 0) return why = "the program's descriptor was closed", false;
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino)
    return why = "the program's descriptor " + std::to_string(own) + " names another file now", false;
  if (!watched) return why = "the answers about the entry still walk its path", false;
  if (listed.size() != 2) return why = std::to_string(listed.size()) + " entries listed, not 2", false;
  if (!answered) return why = "an entry of the watched folder gave no answers", false;
  return true;
}

TEST_F(WatchedFolder, AProgramThatClosedEveryDescriptorKeepsTheFileItOpensNext) {
  const std::string ownFile = root_ + "/own.txt";
  writeFile(ownFile, "the program's own");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string why;
        bool kept = ownFileSurvivesAWatch(root_ + "/outer/box", ownFile, why);
        if (!kept) std::fprintf(stderr, "%s\n", why.c_str());
        // The re-run made a folder of its own, which _exit would leave.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        _exit(kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child shares the parent's inotify queue; if it read the queue, the
// parent would miss the change the child made.
TEST_F(WatchedFolder, ForkedChildLeavesTheParentsEventsAlone) {
  const std::string path = root_ + "/outer/box/item.txt";
  FSRef item = refOf(path);
  ASSERT_TRUE(watchBegins(item)) << "the answers about the entry still walk its path";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = askAsFolderItem(item) == noErr && unlink(path.c_str()) == 0 && askAsFolderItem(item) != noErr;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's answers were wrong";
  for (const Answer& a : kAnswers) EXPECT_NE(a.ask(item), noErr) << a.label << ": the parent missed the removal";
}

}  // namespace
}  // namespace platform_test
