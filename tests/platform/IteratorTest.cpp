// Flat iteration: every entry once with its fields, the count without stat, bulk counts, open errors, handles that name no live iterator, threads,
// and counts of large folders that hand out entries while the names are read.
#include "DirentRecords.h"
#include "MacMetadataFixtures.h"
#include "PlatformHelpers.h"

#include <platform/testing/SystemCalls.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

using namespace platform_test;

namespace {

// Checks flat iteration through real temporary folders: entries are listed by a fill (all fields)
// or a count (node flags), then compared with lstat, with readOrder or with each other. Tests
// replace system calls by name with wrappers that count, delay, deny or blank out type data and
// then forward to the default call. Counters are atomics because the calls may come from other
// threads, and they are reset before the measured part. TearDown puts the system calls back even
// when a test stops early. The fixture folder here holds ten entries, one of them a directory, and
// several tests rely on those totals.
class IteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir / "file", "hello");
    writeFile(dir / ".hidden");
    writeFile(dir / std::string(255, 'L'));
    writeFile(dir / "x");
    // The bytes 0xFE and 0xFF never occur in UTF-8, so this name tests the conversion to UTF-16 of
    // a name that is not valid text.
    writeFile(dir / "bad\xFE\xFF");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    // The target does not exist, so a listing that followed links would fail on this entry instead
    // of describing the link.
    ASSERT_EQ(symlink("nowhere", (dir / "broken").c_str()), 0);
    // Raises the link count of "file" to 2, so "file" and "hard" both have to carry the hard link
    // flag.
    ASSERT_EQ(link((dir / "file").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { PlatformSystemCallResetAll(); }
  TempFolder dir;
};

TEST_F(IteratorTest, FillPassListsEveryEntryOnceAsLstatSeesIt) {
  struct stat folder;
  ASSERT_EQ(lstat(dir.path().c_str(), &folder), 0);
  // Starts as noErr so that the check below proves listFolder stored the status that ended the
  // iteration.
  OSErr end = noErr;
  std::vector<Listed> entries = listFolder(dir.path(), &end);
  EXPECT_EQ(end, errFSNoMoreItems);
  std::map<std::string, int> seen;
  for (const Listed& e : entries) {
    std::string name = e.path.substr(dir.path().size() + 1);
    SCOPED_TRACE(name);
    // Counts instead of recording presence: a name given twice becomes 2 and a missing one has no
    // key, and both break the comparison with the expected map.
    ++seen[name];
    struct stat st;
    ASSERT_EQ(lstat(e.path.c_str(), &st), 0);
    // The node ID has 32 bits, so a longer inode number is compared by its low half. Unary plus
    // hands the macro a value instead of a reference to the struct's field.
    EXPECT_EQ(+e.info.nodeID, UInt32(st.st_ino));
    EXPECT_EQ(+e.info.parentDirID, UInt32(folder.st_ino));
    EXPECT_EQ((e.info.nodeFlags & kFSNodeIsDirectoryMask) != 0, S_ISDIR(st.st_mode));
    // Directories are excluded because their link count commonly exceeds 1 through "." and the
    // ".." of subfolders, without any hard link being made.
    EXPECT_EQ((e.info.nodeFlags & kFSNodeHardLinkMask) != 0, !S_ISDIR(st.st_mode) && st.st_nlink > 1);
    EXPECT_EQ(+e.info.dataLogicalSize, S_ISDIR(st.st_mode) ? 0u : UInt64(st.st_size));
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    EXPECT_EQ(+e.info.dataPhysicalSize, S_ISDIR(st.st_mode) ? 0u : UInt64(st.st_blocks) * 512);
    // The Mac value is the Unix time plus a fixed offset: Unix second 0 must come out as
    // 2082844800. The sum needs more than 32 signed bits, hence the LL constant.
    EXPECT_EQ(macSeconds(e.info.contentModDate), UInt64(st.st_mtim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(e.info.accessDate), UInt64(st.st_atim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(e.info.attributeModDate), UInt64(st.st_ctim.tv_sec + 2082844800LL));
    EXPECT_EQ(macSeconds(e.info.backupDate), 0u);
    EXPECT_EQ(+e.info.rsrcLogicalSize, 0u);
    UInt32 type;
    // memcpy reads the first four bytes as a host-order integer without alignment or aliasing
    // trouble. Only symbolic links have a type here; the other entries have zero.
    std::memcpy(&type, e.info.finderInfo, 4);
    EXPECT_EQ(type, S_ISLNK(st.st_mode) ? 0x736C6E6Bu : 0u);
    // The ref and parent + name reach the same object.
    FSRef parent;
    HFSUniStr255 n2{};
    // With no catalog fields asked for, the call is used just for the name and parent of the ref.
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
      // Each byte that is no valid UTF-8 becomes 0xDC00 plus the byte: 0xFE gives 0xDCFE. These
      // are lone low surrogates, which valid text never yields, so the original byte can be told
      // from the name.
      EXPECT_EQ(uni(e.name), u"bad\xDCFE\xDCFF");
    }
}

TEST_F(IteratorTest, ListingTwiceGivesTheSameRefs) {
  std::vector<Listed> a = listFolder(dir.path()), b = listFolder(dir.path());
  ASSERT_EQ(a.size(), b.size());
  // Compares position by position, so the order of the two listings has to match as well as the
  // refs. The size check above keeps b[i] in range.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::memcmp(&a[i].ref, &b[i].ref, sizeof(FSRef)), 0);
}

std::atomic<int> gStats{0};
int countingStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  ++gStats;
  // Forwards to the default call; calling through the replaced entry would lead back into this
  // wrapper.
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
  // Installed after the open, so stats made while opening the folder do not count against the
  // listing. Both statx and fstatat are watched because either could fetch an entry's metadata.
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(countingStatx));
  PlatformSystemCallSet("fstatat", reinterpret_cast<void*>(countingFstatat));
  gStats = 0;
  int count = 0, folders = 0;
  for (;;) {
    FSCatalogInfo info{};
    FSRef entry;
    ItemCount n = 0;
    if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, &entry, nullptr, nullptr) != noErr)
      break;
    count += int(n);
    // The folder bit must be right even though no stat is allowed, so it has to come from the type
    // in the directory record.
    folders += (info.nodeFlags & kFSNodeIsDirectoryMask) ? 1 : 0;
  }
  PlatformSystemCallResetAll();
  EXPECT_EQ(FSCloseIterator(it), noErr);
  // The loop stops at any error, so the total of 10 is also what shows that it ran to the end.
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
  // A maximum of zero is refused as a bad count, and the listing below still starts at the first
  // entry.
  EXPECT_EQ(FSGetCatalogInfoBulk(it, 0, &n, nullptr, kFillBitmap, infos, refs, nullptr, names),
            errFSBadItemCount);
  std::vector<ItemCount> sizes;
  for (;;) {
    OSErr s = FSGetCatalogInfoBulk(it, 4, &n, nullptr, kFillBitmap, infos, refs, nullptr, names);
    if (s != noErr) {
      EXPECT_EQ(s, errFSNoMoreItems);
      // n still holds 2 from the last successful call, so a zero here shows that the ending call
      // wrote it.
      EXPECT_EQ(n, 0u);
      break;
    }
    sizes.push_back(n);
  }
  // Ten entries in fours: the last, short call with 2 is still a success, and the end is reported
  // by the call after it.
  EXPECT_EQ(sizes, (std::vector<ItemCount>{4, 4, 2}));
  // The end stays the end.
  EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, infos, refs, nullptr, names),
            errFSNoMoreItems);
  EXPECT_EQ(FSCloseIterator(it), noErr);
  EXPECT_EQ(FSCloseIterator(nullptr), paramErr);
}

// Handles that name no live iterator: every call answers paramErr and
// reads nothing through them (the asan build sees a read of freed memory),
// and a live iterator beside them is untouched.
TEST_F(IteratorTest, HandlesThatNameNoLiveIteratorGiveParamErr) {
  FSRef ref = refOf(dir.path());
  // Filled with what an iterator's first word used to hold, so that a
  // check of that word would take it for one.
  alignas(64) uint32_t onStack[256];
  std::fill(std::begin(onStack), std::end(onStack), 0x464C4954u);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* unmapped = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unmapped, MAP_FAILED);
  // Mapping a page and unmapping it gives an address that was valid a moment ago but faults as
  // soon as it is touched.
  ASSERT_EQ(munmap(unmapped, page), 0);
  // Returns the handle after closing it, so the value is dangling on purpose. It uses EXPECT
  // because gtest's ASSERT macros return without a value and do not compile in a lambda that
  // returns one.
  auto closed = [&](int taken) {
    FSIterator it = nullptr;
    EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    FSCatalogInfo info;
    ItemCount n = 0;
    for (int i = 0; i < taken; ++i)
      EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(FSCloseIterator(it), noErr);
    return it;
  };
  struct Misuse {
    const char* label;
    // A function instead of a stored handle, so that the iterator is opened and closed inside the
    // loop, while `live` is already open.
    std::function<FSIterator()> handle;
  };
  const Misuse kMisuses[] = {
      {"closed before any call", [&] { return closed(0); }},
      {"closed after part of a listing", [&] { return closed(3); }},
      {"a pointer to a stack object", [&] { return reinterpret_cast<FSIterator>(onStack); }},
      {"an address no longer mapped", [&] { return static_cast<FSIterator>(unmapped); }},
      {"a random value", [] { return reinterpret_cast<FSIterator>(uintptr_t(0x5A17C0D8)); }},
  };
  FSIterator live = nullptr;
  // Opened before the closed handles are made: opened afterwards, it could receive the value of
  // one of them, and the stale handle would then name a live iterator.
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &live), noErr);
  for (const Misuse& m : kMisuses) {
    SCOPED_TRACE(m.label);
    FSIterator h = m.handle();
    ASSERT_NE(h, live);
    // A nonzero start makes the later check for 0 prove that the failing call cleared the count.
    ItemCount n = 99;
    FSCatalogInfo info;
    FSRef entry;
    EXPECT_EQ(FSGetCatalogInfoBulk(h, 1, &n, nullptr, kFillBitmap, &info, &entry, nullptr, nullptr), paramErr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FSCloseIterator(h), paramErr);
    // Repeated with other fields after the failed close, so that a rejected handle stays rejected.
    EXPECT_EQ(FSGetCatalogInfoBulk(h, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), paramErr);
    EXPECT_EQ(FSCloseIterator(h), paramErr) << "closed twice";
  }
  // The live iterator has given nothing yet, so it must still list the whole folder after all the
  // misuse beside it.
  size_t listed = 0;
  ItemCount n = 0;
  FSCatalogInfo info;
  while (FSGetCatalogInfoBulk(live, 1, &n, nullptr, kFillBitmap, &info, nullptr, nullptr, nullptr) == noErr) ++listed;
  EXPECT_EQ(listed, readOrder(dir.path()).size());
  EXPECT_EQ(FSCloseIterator(live), noErr);
  EXPECT_EQ(FSCloseIterator(live), paramErr);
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
    // Asks for the ref, the FSSpec and the name without catalog fields, so the info pointer may be
    // null.
    if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNone, nullptr, &entry, &fsSpec, &name) != noErr) break;
    std::string path = pathOf(entry);
    SCOPED_TRACE(path);
    if (path.size() - dir.path().size() - 1 > 63) continue;  // short names only in an FSSpec
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&fsSpec, &back), noErr);
    // Comparing whole refs is stricter than comparing paths: "file" and "hard" share an inode, yet
    // each spec must lead back to its own entry's ref.
    EXPECT_EQ(std::memcmp(&back, &entry, sizeof back), 0);
    ++checked;
  }
  EXPECT_EQ(FSCloseIterator(it), noErr);
  // Nine of the ten entries: the 255-byte name is skipped. The number also fails the test if the
  // loop broke off early.
  EXPECT_EQ(checked, 9);
}

// Refuses opening a directory for reading but lets O_PATH opens through, so a ref can still be
// resolved and the failure falls on the reading of the folder. It fails as the system call does,
// with -1 and errno.
int deniedOpenat(int d, const char* p, int f, mode_t m) {
  if ((f & O_PATH) == 0 && (f & O_DIRECTORY) != 0) {
    errno = EACCES;
    return -1;
  }
  return reinterpret_cast<PlatformOpenatFn>(PlatformSystemCallFind("openat")->defaultCall)(d, p, f, m);
}

TEST_F(IteratorTest, OpenFailsForFilesMissingAndUnreadableFolders) {
  int descriptors = openDescriptors();
  // A non-null start value, so the null check below proves that a failed open overwrites the
  // handle.
  FSIterator it = reinterpret_cast<FSIterator>(1);
  FSRef file = refOf(dir / "file");
  EXPECT_EQ(FSOpenIterator(&file, kFSIterateFlat, &it), errFSNotAFolder);
  EXPECT_EQ(it, nullptr);
  FSRef link;
  // The link must not be followed here, else the ref would name "file" and the case above would
  // merely be repeated.
  ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / "link").c_str()),
                                     kFSPathMakeRefDoNotFollowLeafSymlink, &link, nullptr),
            noErr);
  EXPECT_EQ(FSOpenIterator(&link, kFSIterateFlat, &it), errFSNotAFolder);
  FSRef folder = refOf(dir / "folder");
  // The ref was made while the folder existed, so this open meets a ref whose object has gone.
  ASSERT_EQ(rmdir((dir / "folder").c_str()), 0);
  EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &it), fnfErr);
  FSRef top = refOf(dir.path());
  EXPECT_EQ(FSOpenIterator(&top, kFSIterateSubtree, &it), errFSIteratorNotSupported);

  // Unreadable: by permissions where they apply, else by an injected EACCES.
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0), 0);
  FSRef locked = refOf(dir / "locked");
  // Root ignores permission bits, so mode 0 would not stop the open and the error has to be
  // injected.
  if (geteuid() == 0) PlatformSystemCallSet("openat", reinterpret_cast<void*>(deniedOpenat));
  OSErr s = FSOpenIterator(&locked, kFSIterateFlat, &it);
  PlatformSystemCallResetAll();
  EXPECT_TRUE(s == afpAccessDenied || s == permErr) << s;
  EXPECT_EQ(it, nullptr);
  // Compared with the number at the start: none of the failed opens may leave a descriptor behind.
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(IteratorTest, ThreadsListingTogetherSeeTheSameEntries) {
  std::vector<Listed> expected = listFolder(dir.path());
  std::vector<std::thread> threads;
  // Threads only add to this counter and the main thread checks it after joining. A listing of the
  // wrong size counts once and is not indexed, which keeps got[i] and expected[i] in range.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        std::vector<Listed> got = listFolder(dir.path());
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

// Counts that hand out entries while the folder's names are still being
// read: large folders, many reads of records.

struct Counted {
  std::string name;
  FSRef ref;
  bool folder;
};

// How a count calls: up to `bulk` entries a call, with the count's fields,
// or with a fill's from the call `statFrom` on (-1: never).
struct CountPlan {
  const char* label;
  ItemCount bulk;
  int statFrom;
};

FSIterator openIterator(const std::string& folder) {
  // Failures are reported with EXPECT since the function returns a value; the null start keeps the
  // result defined if the open fails without setting it.
  FSRef ref = refOf(folder);
  FSIterator it = nullptr;
  EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr) << folder;
  return it;
}

// Iterates as the plan says, to the end; *end is the status of the call
// that returned no entry.
std::vector<Counted> countAll(FSIterator it, const CountPlan& plan, OSErr* end) {
  std::vector<Counted> out;
  // The three arrays have room for `bulk` elements because a single call may fill that many; just
  // the first n are valid afterwards.
  std::vector<FSCatalogInfo> infos(plan.bulk);
  std::vector<FSRef> refs(plan.bulk);
  std::vector<HFSUniStr255> names(plan.bulk);
  for (int call = 0;; ++call) {
    FSCatalogInfoBitmap which = kFSCatInfoNodeFlags;
    // The switch is counted in calls, not entries: statFrom 1 with bulk 100 changes fields after
    // the first 100 entries, statFrom 1000 with bulk 1 after 1000.
    if (plan.statFrom >= 0 && call >= plan.statFrom) which = kFillBitmap;
    ItemCount n = 0;
    *end = FSGetCatalogInfoBulk(it, plan.bulk, &n, nullptr, which, infos.data(), refs.data(), nullptr,
                                names.data());
    if (*end != noErr) break;
    for (ItemCount i = 0; i < n; ++i)
      out.push_back({narrow(names[i]), refs[i], (infos[i].nodeFlags & kFSNodeIsDirectoryMask) != 0});
  }
  return out;
}

std::vector<Counted> countFolder(const std::string& folder, const CountPlan& plan, OSErr* end) {
  FSIterator it = openIterator(folder);
  std::vector<Counted> out = countAll(it, plan, end);
  EXPECT_EQ(FSCloseIterator(it), noErr);
  return out;
}

// Keeps the order of the entries, so comparing two results checks the order too.
std::vector<std::string> namesOf(const std::vector<Counted>& entries) {
  std::vector<std::string> names;
  for (const Counted& e : entries) names.push_back(e.name);
  return names;
}

// The folder as a fill lists it, which reads every name before its first entry.
std::vector<Counted> fillFolder(const std::string& folder) {
  std::vector<Counted> filled;
  for (const Listed& e : listEntries(folder, kFillBitmap))
    filled.push_back({narrow(e.name), e.ref, (e.info.nodeFlags & kFSNodeIsDirectoryMask) != 0});
  return filled;
}

void expectSameEntries(const std::vector<Counted>& counted, const std::vector<Counted>& filled) {
  // Stops this helper when the names differ, since the loop indexes both lists by one counter.
  ASSERT_EQ(namesOf(counted), namesOf(filled));
  for (size_t i = 0; i < counted.size(); ++i) {
    SCOPED_TRACE(filled[i].name);
    EXPECT_EQ(std::memcmp(&counted[i].ref, &filled[i].ref, sizeof(FSRef)), 0);
    EXPECT_EQ(counted[i].folder, filled[i].folder);
  }
}

class CountWhileReadingTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatformSystemCallResetAll(); }
  // Names of 100 bytes: a 32 KiB read holds about 270 of them.
  static std::string longName(const std::string& prefix, int i) {
    // Pads to exactly 100 bytes: "file-7-" has 7, so 93 times 'n' follow. Prefix, number and dash
    // must not exceed 100 together, or the unsigned subtraction wraps around.
    std::string n = prefix + std::to_string(i) + "-";
    return n + std::string(100 - n.size(), 'n');
  }
  // At 100 bytes a name takes a record of 120 (19 of header, the name, its zero byte), so 32768 /
  // 120 gives 273 a read and 5000 files need about 19 reads.
  void makeMany(int files, int folders) {
    for (int i = 0; i < files; ++i) writeFile(dir / longName("file-", i));
    for (int i = 0; i < folders; ++i) ASSERT_EQ(mkdir((dir / longName("folder-", i)).c_str(), 0755), 0);
  }
  TempFolder dir;
};

TEST_F(CountWhileReadingTest, ALargeCountGivesEveryEntryOnceInReadOrderAsAFillDoes) {
  makeMany(5000, 20);
  const std::vector<std::string> order = readOrder(dir.path());
  ASSERT_EQ(order.size(), 5020u);
  const std::vector<Counted> filled = fillFolder(dir.path());
  ASSERT_EQ(namesOf(filled), order);
  // The maximum of 100 does not divide a read's 273 or so entries, so calls straddle reads; 6000
  // exceeds the 5020 entries and takes them at once. The last two plans change from count to fill
  // in mid-listing.
  const CountPlan plans[] = {
      {"one entry a call", 1, -1},
      {"100 a call, across chunks and reads", 100, -1},
      {"all in one call", 6000, -1},
      {"a stat asked for after 1000 entries", 1, 1000},
      {"a stat asked for in the second call", 100, 1},
  };
  for (const CountPlan& plan : plans) {
    SCOPED_TRACE(plan.label);
    FSIterator it = openIterator(dir.path());
    gStats = 0;
    PlatformSystemCallSet("statx", reinterpret_cast<void*>(countingStatx));
    OSErr end = noErr;
    std::vector<Counted> counted = countAll(it, plan, &end);
    PlatformSystemCallResetAll();
    EXPECT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(end, errFSNoMoreItems);
    // Plans that switch to a fill do need stats, so just the pure counts are held to zero.
    if (plan.statFrom < 0) {
      EXPECT_EQ(gStats.load(), 0) << "a count needs no stat";
    }
    expectSameEntries(counted, filled);
  }
}

TEST_F(CountWhileReadingTest, ASidecarWhoseOwnerIsReadLaterIsLeftOutOfTheCount) {
  // Half the owners are made before the other files and their sidecars
  // after them, the other half the other way round, so that in creation
  // order, its reverse or a hash's some sidecar is read many reads before
  // its owner.
  const int kPairs = 40;
  const std::string side = mac_fixtures::asString(mac_fixtures::sidecar(mac_fixtures::finderInfo(0, 0, 0), 10));
  for (int i = 0; i < kPairs / 2; ++i) writeFile(dir / longName("owner-", i));
  for (int i = kPairs / 2; i < kPairs; ++i) writeFile(dir / ("._" + longName("owner-", i)), side);
  makeMany(5000, 0);
  for (int i = 0; i < kPairs / 2; ++i) writeFile(dir / ("._" + longName("owner-", i)), side);
  for (int i = kPairs / 2; i < kPairs; ++i) writeFile(dir / longName("owner-", i));
  writeFile(dir / "._alone");  // no owner: an entry
  const std::vector<std::string> order = readOrder(dir.path());
  std::map<std::string, size_t> at;
  // Maps each raw name to its place in read order, sidecars included, to measure how far a sidecar
  // lies ahead of its owner.
  for (size_t i = 0; i < order.size(); ++i) at[order[i]] = i;
  int readFarAhead = 0;
  for (int i = 0; i < kPairs; ++i)
    if (at["._" + longName("owner-", i)] + 1000 < at[longName("owner-", i)]) ++readFarAhead;
  // Without such a pair the test would pass without exercising the case. A distance of 1000
  // entries is more than three reads of about 273.
  ASSERT_GT(readFarAhead, 0) << "no sidecar is read several reads before its owner";

  std::vector<std::string> expected;
  // A sidecar is dropped when the name after its "._" is in the folder too. "._alone" does not
  // match the prefix and stays, which gives 5000 files + 40 owners + 1 = 5041.
  for (const std::string& name : order)
    if (!(name.starts_with("._owner-") && at.count(name.substr(2)))) expected.push_back(name);
  ASSERT_EQ(expected.size(), 5000u + kPairs + 1);
  EXPECT_EQ(namesOf(fillFolder(dir.path())), expected);
  // One entry a call and all in one call: a sidecar must be held back however much the caller asks
  // for at once.
  for (ItemCount bulk : {ItemCount(1), ItemCount(6000)}) {
    SCOPED_TRACE(bulk);
    OSErr end = noErr;
    EXPECT_EQ(namesOf(countFolder(dir.path(), {"count", bulk, -1}, &end)), expected);
    EXPECT_EQ(end, errFSNoMoreItems);
  }
}

// getdents64 that gives no d_type from its third read on, and says when it
// has read the end; statx that counts the calls made before that.
std::atomic<int> gReads{0};
std::atomic<bool> gEndRead{false};
std::atomic<int> gStatsBeforeEnd{0};
long typedThenUntypedGetdents(int fd, void* buffer, size_t size) {
  long n = reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall)(fd, buffer,
                                                                                                    size);
  // getdents64 returns 0 once there are no more records, which marks the point from which stats
  // are allowed.
  if (n == 0) gEndRead = true;
  // The first two reads keep their types, so the count can begin handing out entries before it
  // meets untyped ones.
  if (++gReads < 3) return n;
  test_helpers::ForgetDirentTypes(buffer, n);
  return n;
}
int statxAfterTheEnd(int d, const char* p, int f, unsigned m, struct statx* o) {
  // Counts the early calls separately and then passes through countingStatx, so gStats still has
  // the total.
  if (!gEndRead) ++gStatsBeforeEnd;
  return countingStatx(d, p, f, m, o);
}

TEST_F(CountWhileReadingTest, AnEntryWithoutDTypeIsStattedOnlyOnceEveryNameIsRead) {
  makeMany(3000, 30);
  const std::vector<std::string> order = readOrder(dir.path());
  // Made before the calls are replaced, so the count is compared with a listing that had its
  // types.
  const std::vector<Counted> filled = fillFolder(dir.path());
  ASSERT_EQ(namesOf(filled), order);
  FSIterator it = openIterator(dir.path());
  gReads = 0;
  gEndRead = false;
  gStats = gStatsBeforeEnd = 0;
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(typedThenUntypedGetdents));
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(statxAfterTheEnd));
  OSErr end = noErr;
  std::vector<Counted> counted = countAll(it, {"count", 1, -1}, &end);
  PlatformSystemCallResetAll();
  EXPECT_EQ(FSCloseIterator(it), noErr);
  EXPECT_EQ(end, errFSNoMoreItems);
  EXPECT_GT(gReads.load(), 3) << "the fixture needs several reads";
  // Rules out an empty success: zero early stats would mean nothing if no stat had been made at
  // all.
  EXPECT_GT(gStats.load(), 0) << "the untyped entries are stat'ed";
  EXPECT_EQ(gStatsBeforeEnd.load(), 0);
  expectSameEntries(counted, filled);
}

// getdents64 that takes a while, and counts the calls begun.
std::atomic<int> gSlowReads{0};
long slowGetdents(int fd, void* buffer, size_t size) {
  // Counted before the sleep, so a read still under way when the iterator is closed is already in
  // the number.
  ++gSlowReads;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall)(fd, buffer, size);
}

TEST_F(CountWhileReadingTest, ACountClosedWhileItsNamesAreReadStopsTheReader) {
  makeMany(5000, 0);
  gSlowReads = 0;
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(slowGetdents));
  // A complete count through the slow call measures how many reads the folder takes, the yardstick
  // for stopping early.
  listEntries(dir.path(), kFSCatInfoNodeFlags);
  const int allReads = gSlowReads.load();
  ASSERT_GT(allReads, 8) << "the fixture needs many reads";
  // Taken with no iterator open, as the level to which threads and descriptors must return after
  // each close.
  const int threads = test_helpers::threadCount(), descriptors = openDescriptors();
  // One entry lies within the first read of about 270, while 400 and 2000 lie beyond it, so the
  // reading thread exists in the last two cases but not in the first.
  for (int entries : {1, 400, 2000}) {
    SCOPED_TRACE(entries);
    gSlowReads = 0;
    FSIterator it = openIterator(dir.path());
    std::vector<std::string> got;
    for (int i = 0; i < entries; ++i) {
      FSCatalogInfo info{};
      HFSUniStr255 name;
      ItemCount n = 0;
      ASSERT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, nullptr, nullptr, &name),
                noErr);
      got.push_back(narrow(name));
    }
    const int readsBeforeClose = gSlowReads.load();
    EXPECT_LT(readsBeforeClose, allReads) << "the names were all read before the close";
    // The first read's entries are handed out before a second read starts the thread.
    EXPECT_EQ(test_helpers::threadCount(), threads + (entries > 300 ? 1 : 0));
    EXPECT_EQ(FSCloseIterator(it), noErr);
    // Sampled right after the close returns. It may exceed the earlier number a little, as the
    // reader works ahead of the entries handed out.
    const int readsAtClose = gSlowReads.load();
    EXPECT_LE(readsAtClose, readsBeforeClose + 4) << "reads a few buffers ahead at most";
    EXPECT_EQ(test_helpers::threadCount(), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
    // Ten times the delay of a read, long enough for a reader that was still running to begin
    // another one and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gSlowReads.load(), readsAtClose) << "a read after the close";
    std::vector<std::string> order = readOrder(dir.path());
    // The entries taken before the close must be the first ones in read order, so the full order
    // is cut to that length.
    order.resize(size_t(entries));
    EXPECT_EQ(got, order);
  }
}

}  // namespace
