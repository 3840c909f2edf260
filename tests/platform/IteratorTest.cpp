// Flat iteration: every entry once with its fields, the count without stat, bulk counts, open errors, threads.
#include "PlatformHelpers.h"

#include <platform/testing/SystemCalls.h>

#include <atomic>
#include <map>
#include <thread>

using namespace platform_test;

namespace {

// Compares flat folder iteration with what lstat reports for a folder of ten different entries,
// among them a 255-byte name, a name that is not UTF-8, a dangling link and a hard link. SetUp
// builds the folder anew for each test. The tests then list it through listFolder or drive
// FSOpenIterator, FSGetCatalogInfoBulk and FSCloseIterator themselves. Some tests replace system
// calls by name, so TearDown resets them even when an assertion ends the test early. The totals
// 10, 9 and 4 + 4 + 2 below follow from these entries, so a new entry changes them.
class IteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir / "file", "hello");
    writeFile(dir / ".hidden");
    writeFile(dir / std::string(255, 'L'));
    writeFile(dir / "x");
    // 0xFE and 0xFF never occur in UTF-8, so this name has no ordinary UTF-16 form.
    writeFile(dir / "bad\xFE\xFF");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "broken").c_str()), 0);
    // This raises the link count of "file" to 2, so both names must carry the hard link flag.
    ASSERT_EQ(link((dir / "file").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { PlatformSystemCallResetAll(); }
  TempFolder dir;
};

TEST_F(IteratorTest, FillPassListsEveryEntryOnceAsLstatSeesIt) {
  struct stat folder;
  ASSERT_EQ(lstat(dir.path().c_str(), &folder), 0);
  OSErr end = noErr;
  std::vector<Listed> entries = listFolder(dir.path(), &end);
  EXPECT_EQ(end, errFSNoMoreItems);
  // Counts instead of a set, so that an entry listed twice shows as 2 and fails the comparison at
  // the end.
  std::map<std::string, int> seen;
  for (const Listed& e : entries) {
    std::string name = e.path.substr(dir.path().size() + 1);
    SCOPED_TRACE(name);
    ++seen[name];
    struct stat st;
    ASSERT_EQ(lstat(e.path.c_str(), &st), 0);
    // Node IDs hold the low 32 bits of the inode number. The unary plus hands the macro a value
    // instead of a reference to the field.
    EXPECT_EQ(+e.info.nodeID, UInt32(st.st_ino));
    EXPECT_EQ(+e.info.parentDirID, UInt32(folder.st_ino));
    EXPECT_EQ((e.info.nodeFlags & kFSNodeIsDirectoryMask) != 0, S_ISDIR(st.st_mode));
    // Folders are left out because their link count can exceed 1 without any hard link, through
    // "." and the ".." of subfolders.
    EXPECT_EQ((e.info.nodeFlags & kFSNodeHardLinkMask) != 0, !S_ISDIR(st.st_mode) && st.st_nlink > 1);
    EXPECT_EQ(+e.info.dataLogicalSize, S_ISDIR(st.st_mode) ? 0u : UInt64(st.st_size));
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. Folders report 0 for both sizes.
    EXPECT_EQ(+e.info.dataPhysicalSize, S_ISDIR(st.st_mode) ? 0u : UInt64(st.st_blocks) * 512);
    // Mac dates count from 1904, which lies 2082844800 seconds before the Unix epoch.
    EXPECT_EQ(macSeconds(e.info.contentModDate), UInt64(st.st_mtim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(e.info.accessDate), UInt64(st.st_atim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(e.info.attributeModDate), UInt64(st.st_ctim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(e.info.backupDate), 0u);
    EXPECT_EQ(+e.info.rsrcLogicalSize, 0u);
    UInt32 type;
    // Copied out because finderInfo is raw bytes. The type is compared in host byte order, and
    // only links have one.
    std::memcpy(&type, e.info.finderInfo, 4);
    EXPECT_EQ(type, S_ISLNK(st.st_mode) ? 0x736C6E6Bu : 0u);
    // The ref and parent + name reach the same object.
    FSRef parent;
    HFSUniStr255 n2{};
    ASSERT_EQ(FSGetCatalogInfo(&e.ref, kFSCatInfoNone, nullptr, &n2, nullptr, &parent), noErr);
    EXPECT_EQ(uni(n2), uni(e.name));
    EXPECT_EQ(pathOf(parent), dir.path());
  }
  std::map<std::string, int> expected;
  for (const char* n : {"file", ".hidden", "x", "bad\xFE\xFF", "folder", "link", "broken", "hard", "fifo"})
    expected[n] = 1;
  expected[std::string(255, 'L')] = 1;
  EXPECT_EQ(seen, expected);
  for (const Listed& e : entries)
    if (e.path == dir / "bad\xFE\xFF") {
      // Each undecodable byte b becomes the lone surrogate 0xDC00 + b, so 0xFE gives 0xDCFE.
      // Different bad bytes thus stay different names.
      EXPECT_EQ(uni(e.name), u"bad\xDCFE\xDCFF");
    }
}

TEST_F(IteratorTest, ListingTwiceGivesTheSameRefs) {
  std::vector<Listed> a = listFolder(dir.path()), b = listFolder(dir.path());
  ASSERT_EQ(a.size(), b.size());
  // Compares by position and byte for byte, so the order of the entries must repeat as well as the
  // refs.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::memcmp(&a[i].ref, &b[i].ref, sizeof(FSRef)), 0);
}

// Atomic because stats may be made on worker threads.
std::atomic<int> gStats{0};
int countingStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  ++gStats;
  // Goes to the default call directly; looking up the current one would lead back into this
  // function.
  return reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall)(d, p, f, m, o);
}
int countingFstatat(int d, const char* p, struct stat* o, int f) {
  ++gStats;
  return reinterpret_cast<PlatformFstatatFn>(PlatformSystemCallFind("fstatat")->defaultCall)(d, p, o, f);
}

TEST_F(IteratorTest, CountingPassNeedsNoStatPerEntry) {
  FSRef ref = refOf(dir.path());
  FSIterator it;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  // Installed after the open, so that stats of the folder itself are not counted. Both calls are
  // hooked, since either could serve to stat an entry.
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(countingStatx));
  PlatformSystemCallSet("fstatat", reinterpret_cast<void*>(countingFstatat));
  gStats = 0;
  int count = 0, folders = 0;
  for (;;) {
    FSCatalogInfo info{};
    FSRef entry;
    ItemCount n = 0;
    // Only node flags are asked for, and the directory bit can come from the type that the folder
    // read delivers with each name.
    if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, &entry, nullptr, nullptr) != noErr)
      break;
    count += int(n);
    folders += (info.nodeFlags & kFSNodeIsDirectoryMask) ? 1 : 0;
  }
  PlatformSystemCallResetAll();
  EXPECT_EQ(FSCloseIterator(it), noErr);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(gStats.load(), 0);
}

TEST_F(IteratorTest, BulkCallsReturnUpToTheirMaximum) {
  FSRef ref = refOf(dir.path());
  FSIterator it;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  ItemCount n = 99;
  FSCatalogInfo infos[4];
  FSRef refs[4];
  HFSUniStr255 names[4];
  // A maximum of 0 is refused without using up the iterator: the loop below still gets all ten
  // entries.
  EXPECT_EQ(FSGetCatalogInfoBulk(it, 0, &n, nullptr, kFillBitmap, infos, refs, nullptr, names),
            errFSBadItemCount);
  std::vector<ItemCount> sizes;
  for (;;) {
    // The short last batch of 2 still returns noErr. The end is reported by the next call, with a
    // count of 0.
    OSErr s = FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFillBitmap, infos, refs, nullptr, names);
    if (s != noErr) {
      EXPECT_EQ(s, errFSNoMoreItems);
      EXPECT_EQ(n, 0u);
      break;
    }
    sizes.push_back(n);
  }
  EXPECT_EQ(sizes, (std::vector<ItemCount>{4, 4, 2}));
  // The end stays the end.
  EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, infos, refs, nullptr, names),
            errFSNoMoreItems);
  EXPECT_EQ(FSCloseIterator(it), noErr);
  EXPECT_EQ(FSCloseIterator(nullptr), paramErr);
}

TEST_F(IteratorTest, SpecsFromTheIterationLeadBackToTheirEntries) {
  FSRef ref = refOf(dir.path());
  FSIterator it;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  int checked = 0;
  for (;;) {
    FSRef entry;
    FSSpec fsSpec;
    HFSUniStr255 name;
    ItemCount n = 0;
    if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNone, nullptr, &entry, &fsSpec, &name) != noErr) break;
    std::string path = pathOf(entry);
    SCOPED_TRACE(path);
    // What remains after the folder's path and one slash is the name's length in bytes. Only the
    // 255-byte name exceeds 63, which leaves 9 of the 10 entries to check.
    if (path.size() - dir.path().size() - 1 > 63) continue;  // short names only in an FSSpec
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&fsSpec, &back), noErr);
    EXPECT_EQ(std::memcmp(&back, &entry, sizeof back), 0);
    ++checked;
  }
  EXPECT_EQ(FSCloseIterator(it), noErr);
  EXPECT_EQ(checked, 9);
}

int deniedOpenat(int d, const char* p, int f, mode_t m) {
  // Refuses only opens that would read a folder. O_PATH opens pass, so a ref can still be resolved
  // and the failure comes from the open proper.
  if ((f & O_PATH) == 0 && (f & O_DIRECTORY) != 0) {
    errno = EACCES;
    return -1;
  }
  return reinterpret_cast<PlatformOpenatFn>(PlatformSystemCallFind("openat")->defaultCall)(d, p, f, m);
}

TEST_F(IteratorTest, OpenFailsForFilesMissingAndUnreadableFolders) {
  int descriptors = openDescriptors();
  // Starts as a non-null value, so the check below proves that a failed open sets it to null.
  FSIterator it = reinterpret_cast<FSIterator>(1);
  FSRef file = refOf(dir / "file");
  EXPECT_EQ(FSOpenIterator(&file, kFSIterateFlat, &it), errFSNotAFolder);
  EXPECT_EQ(it, nullptr);
  FSRef link;
  // Without this option the ref would lead to "file", and the same error would come back without a
  // link being tested.
  ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / "link").c_str()),
                                     kFSPathMakeRefDoNotFollowLeafSymlink, &link, nullptr),
            noErr);
  EXPECT_EQ(FSOpenIterator(&link, kFSIterateFlat, &it), errFSNotAFolder);
  // Taken while the folder exists, so that the open meets a ref whose object is gone.
  FSRef folder = refOf(dir / "folder");
  ASSERT_EQ(rmdir((dir / "folder").c_str()), 0);
  EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), fnfErr);
  FSRef top = refOf(dir.path());
  EXPECT_EQ(FSOpenIterator(&top, kFSIterateSubtree, &it), errFSIteratorNotSupported);

  // Unreadable: by permissions where they apply, else by an injected EACCES.
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0), 0);
  FSRef locked = refOf(dir / "locked");
  // Root may read a folder whatever its mode bits say, so the denial has to be injected.
  if (geteuid() == 0) PlatformSystemCallSet("openat", reinterpret_cast<void*>(deniedOpenat));
  OSErr s = FSOpenIterator(&locked, kFSIterateFlat, &it);
  PlatformSystemCallResetAll();
  EXPECT_TRUE(s == afpAccessDenied || s == permErr) << s;
  EXPECT_EQ(it, nullptr);
  // None of the failed opens may leave a descriptor behind.
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(IteratorTest, ThreadsListingTogetherSeeTheSameEntries) {
  std::vector<Listed> expected = listFolder(dir.path());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        std::vector<Listed> got = listFolder(dir.path());
        // Sizes come first, because the loop indexes both lists by the same i. Threads only count
        // mismatches; the verdict falls after all have joined.
        if (got.size() != expected.size()) ++mismatches;
        else
          for (size_t i = 0; i < got.size(); ++i)
            if (std::memcmp(&got[i].ref, &expected[i].ref, sizeof(FSRef)) != 0 || got[i].path != expected[i].path)
              ++mismatches;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
