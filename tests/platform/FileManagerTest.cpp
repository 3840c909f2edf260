// FSRefs of paths and back, FSSpecs, and FSGetCatalogInfo of single objects.
#include "PlatformHelpers.h"

#include <platform/testing/SystemCalls.h>

#include <climits>
#include <sys/sysmacros.h>

using namespace platform_test;

namespace {

// Names on disk come back as the same bytes through FSRefMakePath, and as
// the expected UTF-16 through the catalog.
struct NameCase {
  const char* label;
  // Bytes as the file system holds them, which need not be valid UTF-8; none may be a slash or a
  // zero byte.
  std::string onDisk;
  std::u16string utf16;
};
// A byte that is not part of valid UTF-8 is expected as the lone unit 0xDC00 plus the byte, so FF
// gives DCFF. The three bytes ED B2 80, which would encode U+DC80 itself, must come out as three
// such units; decoded as one, they would be the same name as the single byte 80. The last case
// fills all 255 units of an HFSUniStr255.
const NameCase kNames[] = {
    {"one byte", "a", u"a"},
    {"dot name", ".hidden", u".hidden"},
    {"accented", "caf\xC3\xA9", u"caf\u00E9"},
    {"outside the BMP", "\xF0\x9F\x92\xA9", u"\U0001F4A9"},
    {"invalid byte", "bad\xFF", u"bad\xDCFF"},
    {"lone continuation", "\x80x", u"\xDC80x"},
    {"encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
    {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"longest", std::string(255, 'n'), std::u16string(255, u'n')},
};

TEST(FileManagerPaths, NamesRoundTripThroughPathAndCatalog) {
  TempFolder dir;
  // Made once, before any file exists, and compared byte for byte with the parent reported for
  // every entry, so adding entries must not change the folder's reference.
  FSRef folder = refOf(dir.path());
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    writeFile(dir / c.onDisk, "x");
    OSStatus s;
    FSRef ref = refOf(dir / c.onDisk, &s);
    ASSERT_EQ(s, noErr);
    EXPECT_EQ(pathOf(ref), dir / c.onDisk);

    HFSUniStr255 name{};
    FSRef parent;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, &parent), noErr);
    EXPECT_EQ(uni(name), c.utf16);
    EXPECT_EQ(std::memcmp(&parent, &folder, sizeof parent), 0);
    EXPECT_EQ(pathOf(parent), dir.path());
  }
}

// lstat is the reference for every expectation, so a link is judged as itself and never by its
// target; "broken" has none to judge.
TEST(FileManagerPaths, EveryKindOfEntryMatchesLstat) {
  TempFolder dir;
  writeFile(dir / "file", "12345");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "broken").c_str()), 0);
  // Raises the link count of "file" to 2 as well, so the hard link flag is expected on both names
  // and on neither the fifo nor the symbolic links.
  ASSERT_EQ(link((dir / "file").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct stat folderStat;
  ASSERT_EQ(lstat(dir.path().c_str(), &folderStat), 0);

  for (const char* name : {"file", "folder", "link", "broken", "hard", "fifo"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
    FSRef ref;
    // Neither 0 nor 1, so a call that leaves the flag unwritten fails the comparison below.
    Boolean isDir = 2;
    ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / name).c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &ref, &isDir),
              noErr);
    EXPECT_EQ(isDir, S_ISDIR(st.st_mode) ? 1 : 0);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFillBitmap | kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(+info.nodeID, UInt32(st.st_ino));
    EXPECT_EQ(+info.parentDirID, UInt32(folderStat.st_ino));
    EXPECT_EQ((info.nodeFlags & kFSNodeIsDirectoryMask) != 0, S_ISDIR(st.st_mode));
    // Folders are left out because their link count can exceed 1 through their subfolders, with no
    // hard link involved.
    EXPECT_EQ((info.nodeFlags & kFSNodeHardLinkMask) != 0, !S_ISDIR(st.st_mode) && st.st_nlink > 1);
    // For a symbolic link st_size is the length of its target text: 4 for "link", which holds
    // "file", and 7 for "broken". Folders report 0 whatever lstat gives.
    EXPECT_EQ(+info.dataLogicalSize, S_ISDIR(st.st_mode) ? 0u : UInt64(st.st_size));
    // st_blocks counts units of 512 bytes, whatever block size the file system uses.
    EXPECT_EQ(+info.dataPhysicalSize, S_ISDIR(st.st_mode) ? 0u : UInt64(st.st_blocks) * 512);
    // Only whole seconds are compared. The expected value is the Unix time shifted by a constant,
    // so a file modified at Unix second 0 would be expected at 2082844800.
    EXPECT_EQ(macSeconds(info.contentModDate), UInt64(st.st_mtim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(info.attributeModDate), UInt64(st.st_ctim.tv_sec + 2082844800LL));
    EXPECT_EQ(+info.permissions[2], UInt32(st.st_mode & 0xFFFF));
    UInt32 type, creator;
    // Copied as raw memory and compared with integers, so both fields are expected in the host's
    // byte order. The copy also avoids an unaligned read.
    std::memcpy(&type, info.finderInfo, 4);
    std::memcpy(&creator, info.finderInfo + 4, 4);
    EXPECT_EQ(type, S_ISLNK(st.st_mode) ? 0x736C6E6Bu : 0u);
    EXPECT_EQ(creator, S_ISLNK(st.st_mode) ? 0x72686170u : 0u);
  }
}

TEST(FileManagerPaths, SymbolicLinksOnTheWayAreResolvedAndTheLeafByChoice) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  // The file has to lie below the real folder, so that the same object can be reached through
  // "alias" in mid-path and through "absolute" as a leaf.
  writeFile(dir / "real/inner");
  ASSERT_EQ(symlink("real", (dir / "alias").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real/inner").c_str(), (dir / "absolute").c_str()), 0);
  EXPECT_EQ(pathOf(refOf(dir / "alias/inner")), dir / "real/inner");
  EXPECT_EQ(pathOf(refOf(dir / "alias")), dir / "real");
  EXPECT_EQ(pathOf(refOf(dir / "absolute")), dir / "real/inner");
  // Dot components vanish from the result as well: "real/../real/./inner" comes back as
  // "real/inner".
  EXPECT_EQ(pathOf(refOf(dir / "real/../real/./inner")), dir / "real/inner");
  FSRef leaf;
  ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / "alias").c_str()),
                                     kFSPathMakeRefDoNotFollowLeafSymlink, &leaf, nullptr),
            noErr);
  EXPECT_EQ(pathOf(leaf), dir / "alias");

  // The working directory belongs to the whole process. The check in between is an EXPECT, so a
  // mismatch still reaches the chdir back to "/", and the temporary folder is not left as the
  // current one.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(pathOf(refOf("alias/inner")), dir / "real/inner");
  ASSERT_EQ(chdir("/"), 0);
}

// Links whose stat gives size 0 (procfs, sysfs) are read whole: each path
// resolves to what realpath gives.
TEST(FileManagerPaths, LinksWithoutASizeAreFollowed) {
  const char* paths[] = {"/proc/self", "/proc/self/fd", "/dev/fd", "/proc/self/cwd",
                         "/sys/class/net/lo"};
  int tried = 0;
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // With a null buffer realpath allocates the result, which is copied into a string before it is
    // freed.
    char* real = realpath(path, nullptr);
    if (real == nullptr) continue;  // not on this machine
    const std::string expected = real;
    free(real);
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0);
    OSStatus s;
    FSRef ref = refOf(path, &s);
    ASSERT_EQ(s, noErr);
    EXPECT_EQ(pathOf(ref), expected);
    ++tried;
  }
  if (tried == 0) GTEST_SKIP() << "no procfs or sysfs here";
}

// More links than are followed, a loop among them, is its own status.
TEST(FileManagerPaths, ALoopOfLinksGivesTheLoopStatus) {
  TempFolder dir;
  makeSymlink(dir / "a", "b");
  makeSymlink(dir / "b", "a");
  makeSymlink(dir / "self", "self");
  // Here the loop is met in the middle of the path: "through" leads to "a/x", and "a" never
  // resolves, so "x" is never looked up.
  makeSymlink(dir / "through", "a/x");
  for (const char* name : {"a", "self", "through"}) {
    SCOPED_TRACE(name);
    OSStatus s;
    refOf(dir / name, &s);
    EXPECT_EQ(s, kPOSIXErrorELOOP);
  }
  // Not following the leaf, the link itself is found.
  FSRef ref;
  EXPECT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / "a").c_str()),
                                     kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
            noErr);
}

// Leaves a pattern where the next calls' locals go, so that a byte of an
// FSRef copied from an uninitialised one differs between two calls.
__attribute__((noinline)) void dirtyStack(unsigned char pattern) {
  // volatile keeps the writes from being dropped as dead stores, and noinline on the function
  // gives the array a frame of its own that later calls then overlap.
  volatile unsigned char junk[16384];
  for (auto& b : junk) b = pattern;
}

// Every byte of an FSRef is defined: the same object gives the same bytes
// by any path and from a listing, whatever the stack held before.
TEST(FileManagerPaths, SameObjectGivesTheSameRef) {
  TempFolder dir;
  writeFile(dir / "f");
  // 0xA5 and 0x5A differ in every bit, so a byte taken from the stale stack could not match in
  // both references.
  dirtyStack(0xA5);
  FSRef a = refOf(dir / "f");
  dirtyStack(0x5A);
  FSRef b = refOf(dir.path() + "//f");
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  for (unsigned char pattern : {0x00, 0xFF}) {
    dirtyStack(pattern);
    std::vector<Listed> listed = listEntries(dir.path(), kFSCatInfoNone);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::memcmp(&a, &listed[0].ref, sizeof a), 0) << "after a stack of " << int(pattern);
  }
}

TEST(FileManagerPaths, PathDeeperThanPathMaxResolves) {
  TempFolder dir;
  std::string name(200, 'd');
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string deep = dir.path();
  // Each level adds 201 characters, a slash and 200 letters. With a PATH_MAX of 4096 the loop goes
  // on until the path is longer than 4396, well past the limit.
  while (deep.size() <= PATH_MAX + 300) {
    // Made relative to the open parent, because the kernel refuses a single path argument longer
    // than PATH_MAX. Each step then closes the parent, so one descriptor is held however deep the
    // tree gets.
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    deep += "/" + name;
  }
  test_helpers::writeFileAt(fd, "leaf", {}, 0644, {});
  struct stat st;
  // Also relative to the descriptor: lstat on the full path would fail with ENAMETOOLONG.
  ASSERT_EQ(fstatat(fd, "leaf", &st, AT_SYMLINK_NOFOLLOW), 0);
  close(fd);
  deep += "/leaf";
  ASSERT_GT(deep.size(), size_t(PATH_MAX));

  OSStatus s;
  FSRef ref = refOf(deep, &s);
  ASSERT_EQ(s, noErr);
  EXPECT_EQ(pathOf(ref), deep);
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(+info.nodeID, UInt32(st.st_ino));
  // Far shorter than the path, which must give an error and not a truncated result.
  std::vector<UInt8> small(100);
  EXPECT_EQ(FSRefMakePath(&ref, small.data(), UInt32(small.size())), pathTooLongErr);
}

TEST(FileManagerRefs, InvalidRefsAreParamErrAndStaleRefsFnfErr) {
  TempFolder dir;
  writeFile(dir / "gone");
  writeFile(dir / "replaced");
  FSRef gone = refOf(dir / "gone");
  FSRef replaced = refOf(dir / "replaced");
  ASSERT_EQ(unlink((dir / "gone").c_str()), 0);
  // A new file under the old name: the old one is kept open so that its
  // inode number cannot be reused by the new one.
  int keep = open((dir / "replaced").c_str(), O_RDONLY);
  ASSERT_EQ(unlink((dir / "replaced").c_str()), 0);
  writeFile(dir / "replaced");

  FSRef zero{};
  FSRef badMagic = refOf(dir.path());
  // Flipping all bits of the byte guarantees a changed value, whatever it was.
  badMagic.hidden[0] ^= 0xFF;
  FSRef badIndex = refOf(dir.path());
  // The first four bytes stay as they were, so this reference can be refused only for what follows
  // them.
  std::memset(badIndex.hidden + 4, 0xFF, 4);
  struct Case { const char* label; const FSRef* ref; OSErr status; } cases[] = {
      {"removed", &gone, fnfErr},
      {"replaced", &replaced, fnfErr},
      {"zero", &zero, paramErr},
      {"bad magic", &badMagic, paramErr},
      {"bad index", &badIndex, paramErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(c.ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), c.status);
    UInt8 path[4096];
    EXPECT_EQ(FSRefMakePath(c.ref, path, sizeof path), c.status);
    FSIterator it = nullptr;
    // The iterator starts as null and must still be null after the failure, so a caller has
    // nothing to close.
    EXPECT_EQ(FSOpenIterator(c.ref, kFSIterateFlat, &it), c.status);
    EXPECT_EQ(it, nullptr);
  }
  // Closed only after the loop: until then the open descriptor keeps the old inode number taken,
  // on which the "replaced" case depends.
  close(keep);
  OSStatus s;
  refOf(dir / "nowhere", &s);
  EXPECT_EQ(s, fnfErr);
  // "replaced" is a regular file, so the path fails for a component that is no folder; the
  // expected status is the same as for a missing name.
  refOf(dir / "replaced/below", &s);
  EXPECT_EQ(s, fnfErr);
}

TEST(FileManagerSpecs, SpecOfAnEntryLeadsBackToIt) {
  TempFolder dir;
  writeFile(dir / "item");
  FSRef ref = refOf(dir / "item");
  FSSpec fsSpec{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &fsSpec, nullptr), noErr);
  struct stat folder;
  ASSERT_EQ(lstat(dir.path().c_str(), &folder), 0);
  // parID is signed, so an inode number above 0x7FFFFFFF turns negative: 0x80000001 is expected as
  // -2147483647.
  EXPECT_EQ(+fsSpec.parID, SInt32(UInt32(folder.st_ino)));
  // The name is a Pascal string: its first byte is the length, 4 for "item", and no terminator is
  // relied on.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fsSpec.name + 1), fsSpec.name[0]), "item");
  EXPECT_LT(+fsSpec.vRefNum, 0);
  FSRef back;
  ASSERT_EQ(FSpMakeFSRef(&fsSpec, &back), noErr);
  EXPECT_EQ(std::memcmp(&back, &ref, sizeof ref), 0);

  FSSpec missing = fsSpec;
  // The length byte has to change along with the text; left at 4, the name would read "miss".
  missing.name[0] = 7;
  std::memcpy(missing.name + 1, "missing", 7);
  EXPECT_EQ(FSpMakeFSRef(&missing, &back), fnfErr);
  FSSpec noVolume = fsSpec;
  // Positive, while the real volume number was just checked to be negative, so the two cannot be
  // equal.
  noVolume.vRefNum = 12345;
  EXPECT_EQ(FSpMakeFSRef(&noVolume, &back), nsvErr);
}

// A folder removed and made again at its path is another folder: the old
// one's node ID no longer reaches it, and each folder made there takes the
// same one row of the folder map.
TEST(FileManagerSpecs, SpecInAFolderThatWasReplacedFindsNoFolder) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  writeFile(dir / "d/f");
  FSRef ref = refOf(dir / "d/f");
  FSSpec old{};
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &old, nullptr), noErr);
  // Another folder in its place (the old one kept aside, so that the new
  // one cannot get its inode number), met by a resolution.
  ASSERT_EQ(rename((dir / "d").c_str(), (dir / "aside").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  writeFile(dir / "d/f");
  FSRef now = refOf(dir / "d/f");
  FSSpec current{};
  ASSERT_EQ(FSGetCatalogInfo(&now, kFSCatInfoNone, nullptr, nullptr, &current, nullptr), noErr);
  // The check below means something only if the two folders have different IDs, so equal ones end
  // the test here.
  ASSERT_NE(+current.parID, +old.parID);
  FSRef back;
  // The old folder still exists as "aside", yet its ID is not followed there. The status speaks of
  // the folder, not of the file, though an "f" exists in both.
  EXPECT_EQ(FSpMakeFSRef(&old, &back), dirNFErr);
  ASSERT_EQ(FSpMakeFSRef(&current, &back), noErr);
  EXPECT_EQ(pathOf(back), dir / "d/f");
}

TEST(FileManagerSpecs, VolumeRootIsNodeTwoWithParentOneAndItsOwnSpec) {
  FSRef root = refOf("/");
  FSCatalogInfo info{};
  FSSpec fsSpec{};
  FSRef parent;
  // Filled with a pattern so that the comparison with zero below proves the call cleared the
  // parent, since a root has none to report.
  std::memset(&parent, 0xAA, sizeof parent);
  ASSERT_EQ(FSGetCatalogInfo(&root, kFSCatInfoNodeID | kFSCatInfoParentDirID, &info, nullptr, &fsSpec,
                             &parent),
            noErr);
  EXPECT_EQ(+info.nodeID, UInt32(fsRtDirID));
  EXPECT_EQ(+info.parentDirID, UInt32(fsRtParID));
  EXPECT_EQ(+fsSpec.parID, fsRtParID);
  FSRef zero{};
  EXPECT_EQ(std::memcmp(&parent, &zero, sizeof zero), 0);
  FSRef back;
  ASSERT_EQ(FSpMakeFSRef(&fsSpec, &back), noErr);
  EXPECT_EQ(pathOf(back), "/");

  // Entries directly inside a volume root name 2 as their parent.
  FSRef etc = refOf("/etc");
  ASSERT_EQ(FSGetCatalogInfo(&etc, kFSCatInfoParentDirID, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(+info.parentDirID, UInt32(fsRtDirID));
  FSSpec etcSpec;
  ASSERT_EQ(FSGetCatalogInfo(&etc, kFSCatInfoNone, nullptr, nullptr, &etcSpec, nullptr), noErr);
  EXPECT_EQ(+etcSpec.parID, fsRtDirID);
  ASSERT_EQ(FSpMakeFSRef(&etcSpec, &back), noErr);
  EXPECT_EQ(pathOf(back), "/etc");

  // Another mount point, when the machine has one that is a folder here.
  for (const char* mount : {"/proc", "/sys", "/dev"}) {
    struct stat a, b;
    // A differing device number shows that the path is a mount point and not a plain folder of the
    // root volume; other candidates are passed over.
    if (lstat(mount, &a) != 0 || lstat("/", &b) != 0 || a.st_dev == b.st_dev) continue;
    SCOPED_TRACE(mount);
    FSRef ref = refOf(mount);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoParentDirID, &info, nullptr, &fsSpec,
                               nullptr),
              noErr);
    EXPECT_EQ(+info.nodeID, UInt32(fsRtDirID));
    EXPECT_EQ(+info.parentDirID, UInt32(fsRtParID));
    EXPECT_EQ(+fsSpec.parID, fsRtParID);
    // Adding 1 skips the leading slash, so "/proc" is compared as "proc".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fsSpec.name + 1), fsSpec.name[0]), mount + 1);
    FSSpec rootSpec;
    FSRef r2 = refOf("/");
    ASSERT_EQ(FSGetCatalogInfo(&r2, kFSCatInfoNone, nullptr, nullptr, &rootSpec, nullptr), noErr);
    // Both roots have node ID 2 and parent ID 1, so the volume number is what tells their specs
    // apart besides the name.
    EXPECT_NE(+fsSpec.vRefNum, rootSpec.vRefNum);
    ASSERT_EQ(FSpMakeFSRef(&fsSpec, &back), noErr);
    EXPECT_EQ(pathOf(back), mount);
    // One mount point is enough; the rest of the list only serves machines that lack the earlier
    // ones.
    break;
  }
}

}  // namespace
