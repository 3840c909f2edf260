// A count's names serve the fill that follows only while the folder is unchanged; else the fill reads it again.
#include "MacMetadataFixtures.h"
#include "PlatformHelpers.h"
#include "SlowFolder.h"

#include <platform/testing/SystemCalls.h>

#include <sys/statfs.h>
#include <linux/magic.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

using namespace platform_test;

namespace {

// Checks when the names read by a counting pass may serve the pass that follows. Each test runs a
// count, changes something or nothing, runs a second pass and looks at its folder reads: none
// means that kept names were used, one or more that the folder was read again. The reads are
// counted by countingGetdents or, for folders without d_type, by SlowFolder. The suite's folders
// are made once and then left to age, so a test must not change a folder that another one relies
// on.
int gGetdentsCalls = 0;
long countingGetdents(int fd, void* buffer, size_t size) {
  ++gGetdentsCalls;
  auto call = reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall);
  return call(fd, buffer, size);
}

// A multiset ignores the order of the entries but still shows a name listed twice.
std::multiset<std::string> namesOf(const std::vector<Listed>& entries, const std::string& folder) {
  std::multiset<std::string> names;
  for (const Listed& e : entries) names.insert(e.path.substr(folder.size() + 1));
  return names;
}

// A counting pass (node flags only), as a listing begins.
void count(const std::string& folder) { listFolder(folder, nullptr, kFSCatInfoNodeFlags); }

// The fill pass, with the getdents64 calls it made.
std::vector<Listed> fill(const std::string& folder, int* getdentsCalls) {
  gGetdentsCalls = 0;
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(countingGetdents));
  std::vector<Listed> entries = listEntries(folder, kFillBitmap);
  PlatformSystemCallSet("getdents64", nullptr);
  *getdentsCalls = gGetdentsCalls;
  // The paths after the count: the answers about a folder's entries may
  // read its names once for the watched folder, which is no read of the fill.
  for (Listed& e : entries) e.path = pathOf(e.ref);
  return entries;
}

const char* const kLargeFolders[] = {"large-whole", "large-closed"};
// One folder for each case of the last test: a change makes a folder too recent for its names to
// be kept, which would spoil it for another case.
const char* const kUntypedFolders[] = {"untyped-same", "untyped-content", "untyped-replaced-count",
                                       "untyped-replaced-fill", "untyped-removed"};

class KeptNamesTest : public ::testing::Test {
 protected:
  // Folders whose last change is longer ago than names need; made once,
  // each test changes only its own.
  static void SetUpTestSuite() {
    root = new TempFolder;
    for (const char* name : {"unchanged", "other", "add", "remove", "rename"}) {
      std::string folder = *root / name;
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      for (const char* file : {"a", "b", "c"}) writeFile(folder + "/" + file, file);
    }
    // Many reads of names each.
    for (const char* name : kLargeFolders) {
      std::string folder = *root / name;
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      for (int i = 0; i < 3000; ++i) writeFile(folder + "/a-longer-name-for-fewer-in-a-read-" + std::to_string(i));
    }
    // Enough entries that a slow count starts workers.
    for (const char* name : kUntypedFolders) {
      std::string folder = *root / name;
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      for (int i = 0; i < 300; ++i) writeFile(folder + "/f-" + std::to_string(i), "old");
    }
    // A file and a "._" file beside it that is no AppleDouble file yet.
    const std::string sidecars = *root / "sidecar-content";
    ASSERT_EQ(mkdir(sidecars.c_str(), 0755), 0);
    writeFile(sidecars + "/x", "x");
    writeFile(sidecars + "/._x", "plain text");
    struct statfs fs;
    ASSERT_EQ(statfs(root->path().c_str(), &fs), 0);
    uint32_t type = uint32_t(fs.f_type);
    keepsTimes = type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC ||
                 type == TMPFS_MAGIC;
    if (keepsTimes) std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  void SetUp() override {
    if (!keepsTimes) GTEST_SKIP() << "temporary folders are on a file system whose names are never kept";
  }
  void TearDown() override { PlatformSystemCallResetAll(); }
  static TempFolder* root;
  static bool keepsTimes;
};
// A pointer, so that the folder is made in SetUpTestSuite and not during static initialization.
TempFolder* KeptNamesTest::root = nullptr;
bool KeptNamesTest::keepsTimes = false;

// A "._" file that becomes an AppleDouble file between the count and the
// fill changes no time of its folder: the fill still folds it.
TEST_F(KeptNamesTest, AFillTellsSidecarsByTheirContentsNow) {
  const std::string folder = *root / "sidecar-content";
  count(folder);
  writeFile(folder + "/._x", mac_fixtures::asString(mac_fixtures::sidecar(
                                 mac_fixtures::finderInfo(mac_fixtures::fourCC("SIDE"), 0, 0), 10)));
  int reads = -1;
  std::vector<Listed> filled = fill(folder, &reads);
  EXPECT_EQ(reads, 0) << "the fill did not take the count's names";
  ASSERT_EQ(namesOf(filled, folder), std::multiset<std::string>{"x"});
  UInt32 type;
  std::memcpy(&type, filled[0].info.finderInfo, sizeof type);
  EXPECT_EQ(type, mac_fixtures::fourCC("SIDE"));
}

TEST_F(KeptNamesTest, AFillAfterACountOfAnUnchangedFolderListsWhatAFreshReadLists) {
  std::string folder = *root / "unchanged";
  count(folder);
  // Both start at -1, which no real number of reads can equal.
  int kept = -1, fresh = -1;
  std::vector<Listed> fromKept = fill(folder, &kept);
  // A fill keeps nothing, so this one reads the folder.
  std::vector<Listed> fromRead = fill(folder, &fresh);
  // This proves that the first fill came from kept names. Without it the comparison below could be
  // between two fresh reads.
  EXPECT_EQ(kept, 0);
  EXPECT_GT(fresh, 0);
  ASSERT_EQ(fromKept.size(), 3u);
  ASSERT_EQ(fromKept.size(), fromRead.size());
  for (size_t i = 0; i < fromKept.size(); ++i) {
    SCOPED_TRACE(fromRead[i].path);
    EXPECT_EQ(fromKept[i].path, fromRead[i].path);
    EXPECT_EQ(std::memcmp(&fromKept[i].ref, &fromRead[i].ref, sizeof(FSRef)), 0);
    // The whole record must match, so kept names may not bring older metadata with them.
    EXPECT_EQ(std::memcmp(&fromKept[i].info, &fromRead[i].info, sizeof(FSCatalogInfo)), 0);
    EXPECT_EQ(uni(fromKept[i].name), uni(fromRead[i].name));
  }
}

TEST_F(KeptNamesTest, AChangeBetweenCountAndFillIsSeen) {
  struct Case {
    const char* folder;
    std::function<void(const std::string&)> change;
    std::multiset<std::string> expected;
  };
  // The rename leaves the number of entries at three, so a comparison of counts would miss it; the
  // folder's modification time does change.
  const Case cases[] = {
      {"add", [](const std::string& f) { writeFile(f + "/d"); }, {"a", "b", "c", "d"}},
      {"remove", [](const std::string& f) { ASSERT_EQ(unlink((f + "/b").c_str()), 0); }, {"a", "c"}},
      {"rename",
       [](const std::string& f) { ASSERT_EQ(rename((f + "/b").c_str(), (f + "/z").c_str()), 0); },
       {"a", "c", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder = *root / c.folder;
    count(folder);
    // Has to come after the count and before the fill, for only then are there kept names that
    // have gone stale.
    c.change(folder);
    int calls = -1;
    std::vector<Listed> entries = fill(folder, &calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(namesOf(entries, folder), c.expected);
  }
}

TEST_F(KeptNamesTest, NamesAreReadAgainWhenTheyCannotBeTrusted) {
  TempFolder fresh;  // changed just now
  writeFile(fresh / "a");
  struct Case {
    const char* what;
    std::string folder;
    std::function<void()> between;
  };
  std::string unchanged = *root / "unchanged", other = *root / "other";
  // In the first case the count of "other" comes between, so the names of "unchanged" no longer
  // serve. The other two need no step between, as their names do not qualify in the first place.
  const Case cases[] = {
      {"another folder opened in between", unchanged, [&] { count(other); }},
      {"a folder changed within the last seconds", fresh.path(), [] {}},
      {"a file system without folder times", "/proc", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    count(c.folder);
    c.between();
    int calls = -1;
    fill(c.folder, &calls);
    // Only the reads are checked, not the names, because the entries of /proc come and go as
    // processes do.
    EXPECT_GT(calls, 0);
  }
}

// Without d_type the count stats every entry (on workers) and keeps the
// types it learnt with the names. Under the names' own rule they serve
// the next pass of an unchanged folder; a fill stats again whatever was
// kept, and a change of the folder has the names read again.
TEST_F(KeptNamesTest, WithoutDTypeTheCountsLearningServesOnlyAnUnchangedFolder) {
  const std::string kChanged = "f-7";
  enum Pass { kCount, kFill };
  struct Case {
    const char* folder;
    std::function<void(const std::string&)> change;
    Pass second;
    bool namesKept;
  };
  const Case cases[] = {
      {"untyped-same", [](const std::string&) {}, kCount, true},
      {"untyped-content", [&](const std::string& f) { writeFile(f + "/" + kChanged, "new and longer"); }, kFill,
       true},
      {"untyped-replaced-count",
       [&](const std::string& f) {
         ASSERT_EQ(unlink((f + "/" + kChanged).c_str()), 0);
         ASSERT_EQ(mkdir((f + "/" + kChanged).c_str(), 0755), 0);
       },
       kCount, false},
      {"untyped-replaced-fill",
       [&](const std::string& f) {
         ASSERT_EQ(unlink((f + "/" + kChanged).c_str()), 0);
         ASSERT_EQ(mkdir((f + "/" + kChanged).c_str(), 0755), 0);
       },
       kFill, false},
      {"untyped-removed", [&](const std::string& f) { ASSERT_EQ(unlink((f + "/" + kChanged).c_str()), 0); }, kFill,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder = *root / c.folder;
    std::vector<Listed> second;
    int reads = -1, stats = -1;
    {
      test_helpers::SlowFolder slow(100'000);
      listEntries(folder, kFSCatInfoNodeFlags);
      std::map<std::thread::id, int> counted = slow.takeCalls();
      EXPECT_GT(counted.size(), 2u) << "the count's stats on workers";
      c.change(folder);
      slow.takeReads();
      second = listEntries(folder, c.second == kCount ? FSCatalogInfoBitmap(kFSCatInfoNodeFlags) : kFillBitmap);
      reads = slow.takeReads();
      stats = 0;
      for (const auto& [thread, n] : slow.takeCalls()) stats += n;
    }
    EXPECT_EQ(reads == 0, c.namesKept) << reads << " reads";
    // A count of the unchanged folder stats only the folder's path; a fill stats every entry again.
    if (c.second == kCount && c.namesKept) {
      EXPECT_LT(stats, int(second.size()) / 10);
    }
    if (c.second == kFill) {
      EXPECT_GE(stats, int(second.size()));
    }
    std::vector<Listed> fresh = listFolder(folder);
    ASSERT_EQ(second.size(), fresh.size());
    bool sawChanged = false;
    for (size_t i = 0; i < fresh.size(); ++i) {
      SCOPED_TRACE(fresh[i].path);
      EXPECT_EQ(std::memcmp(&second[i].ref, &fresh[i].ref, sizeof(FSRef)), 0);
      EXPECT_EQ(second[i].info.nodeFlags, fresh[i].info.nodeFlags);
      if (c.second == kFill) {
        EXPECT_EQ(std::memcmp(&second[i].info, &fresh[i].info, sizeof(FSCatalogInfo)), 0);
      }
      if (fresh[i].path != folder + "/" + kChanged) continue;
      sawChanged = true;
      if (c.second == kFill && c.namesKept) {
        EXPECT_EQ(second[i].info.dataLogicalSize, 14u);
      }
      if (!c.namesKept) {
        EXPECT_NE(second[i].info.nodeFlags & kFSNodeIsDirectoryMask, 0);
      }
    }
    EXPECT_EQ(sawChanged, std::string(c.folder) != "untyped-removed");
  }
}

// A count hands out entries while it still reads the later names: only one
// that read them all keeps them; one closed before leaves the fill to read.
TEST_F(KeptNamesTest, ALargeCountKeepsItsNamesOnlyWhenItReadThemAll) {
  struct Case {
    const char* folder;
    int entries;  // counted before the close; -1: all
    bool kept;
  };
  const Case cases[] = {{"large-whole", -1, true}, {"large-closed", 400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder = *root / c.folder;
    FSRef ref = refOf(folder);
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    int counted = 0;
    for (; counted != c.entries; ++counted) {
      FSCatalogInfo info{};
      ItemCount n = 0;
      if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) != noErr)
        break;
    }
    EXPECT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(counted, c.entries < 0 ? 3000 : c.entries);
    int calls = -1, fresh = -1;
    std::vector<Listed> second = fill(folder, &calls);
    std::vector<Listed> read = fill(folder, &fresh);
    EXPECT_EQ(calls == 0, c.kept) << calls << " reads";
    EXPECT_GT(fresh, 0);
    ASSERT_EQ(second.size(), 3000u);
    ASSERT_EQ(second.size(), read.size());
    for (size_t i = 0; i < second.size(); ++i) {
      SCOPED_TRACE(read[i].path);
      EXPECT_EQ(second[i].path, read[i].path);
      EXPECT_EQ(std::memcmp(&second[i].ref, &read[i].ref, sizeof(FSRef)), 0);
    }
  }
}

}  // namespace
