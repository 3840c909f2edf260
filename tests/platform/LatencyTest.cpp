// A folder whose stats wait on I/O and whose names come without d_type: the count stats on the workers, the pool
// grows with the latency up to its cap, and both passes list what a fast folder lists.
#include "MacMetadataFixtures.h"
#include "PlatformHelpers.h"
#include "SlowFolder.h"

#include <platform/testing/Prefetch.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace platform_test;

namespace {

constexpr int64_t kMicrosecond = 1000;
constexpr int kMaxWorkers = 64;  // the pool's cap (Prefetch.h)

// The workers an iteration started on its first call with that bitmap.
int workersStarted(const std::string& folder, FSCatalogInfoBitmap which) {
  FSRef ref = refOf(folder);
  FSIterator it;
  EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  FSCatalogInfo info;
  FSRef entry;
  ItemCount n = 0;
  EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, which, &info, &entry, nullptr, nullptr), noErr);
  int workers = PlatformPrefetchWorkersOf(it);
  EXPECT_EQ(FSCloseIterator(it), noErr);
  return workers;
}

// Every kind of entry, sidecars among them: 5,000 names, more chunks than the pool's cap of workers.
class LatencyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    const TempFolder& dir = *folder;
    writeFile(dir / "target", "linked");
    const std::string side = mac_fixtures::asString(mac_fixtures::sidecar(mac_fixtures::finderInfo(0, 0, 0), 10));
    for (int i = 0; i < kEntries; ++i) {
      std::string name = "entry-" + std::to_string(i);
      switch (i % 8) {
        case 0: mkdir((dir / name).c_str(), 0755); break;
        case 1: symlink("target", (dir / name).c_str()); break;
        case 2: link((dir / "target").c_str(), (dir / name).c_str()); break;
        case 3: writeFile(dir / ("._" + name), side); [[fallthrough]];
        default: writeFile(dir / name, std::string(size_t(i % 97), 'd'));
      }
    }
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (std::getenv("PLATFORM_PREFETCH_THREADS") != nullptr)
      GTEST_SKIP() << "PLATFORM_PREFETCH_THREADS fixes the worker count that these tests see sized";
    PlatformPrefetchConfigure(-1, 0);
    // A change of the folder, so that no count reuses the names an earlier
    // test's count kept (they are kept once the folder has been quiet for 2
    // seconds, which a slow run reaches): every count here stats.
    writeFile(*folder / "changed", "");
    unlink((*folder / "changed").c_str());
  }
  void TearDown() override {
    PlatformSystemCallResetAll();
    PlatformPrefetchConfigure(-1, 0);
  }

  static constexpr int kEntries = 5000;
  static TempFolder* folder;
};
TempFolder* LatencyTest::folder = nullptr;

TEST_F(LatencyTest, TheCountStatsOnWorkersOnlyWhereDTypeIsMissing) {
  struct Case {
    const char* label;
    bool untyped;
    bool workers;  // the count's stats are made on workers, not none
  };
  const Case kCases[] = {
      {"no d_type", true, true},
      {"d_type", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    test_helpers::SlowFolder slow(200 * kMicrosecond, c.untyped);
    std::vector<Listed> counted = listEntries(folder->path(), kFSCatInfoNodeFlags);
    std::map<std::thread::id, int> calls = slow.takeCalls();
    int onCaller = calls.count(std::this_thread::get_id()) ? calls[std::this_thread::get_id()] : 0;
    int onWorkers = 0;
    for (const auto& [thread, n] : calls)
      if (thread != std::this_thread::get_id()) onWorkers += n;
    EXPECT_GE(counted.size(), size_t(kEntries));
    if (c.workers) {
      EXPECT_GE(calls.size(), 3u) << "the caller and at least two workers";
      // The caller times a few and may prepare the first chunk; the workers stat the rest.
      EXPECT_GT(onWorkers, kEntries * 9 / 10);
      EXPECT_LT(onCaller, kEntries / 10);
    } else {
      // Only the folder's own resolution and open, on the calling thread.
      EXPECT_EQ(onWorkers, 0);
      EXPECT_LT(onCaller, 10);
    }
  }
}

TEST_F(LatencyTest, ThePoolGrowsWithLatencyUpToItsCap) {
  const int cores = PlatformPrefetchThreads();
  struct Case {
    const char* label;
    FSCatalogInfoBitmap which;
    int64_t delayNs;
    int fewest, most;
  };
  const Case kCases[] = {
      {"count, no delay", kFSCatInfoNodeFlags, 0, cores, cores},
      {"count, 100 us", kFSCatInfoNodeFlags, 100 * kMicrosecond, std::max(cores + 1, 20), kMaxWorkers},
      {"count, 2 ms", kFSCatInfoNodeFlags, 2000 * kMicrosecond, kMaxWorkers, kMaxWorkers},
      {"fill, no delay", kFillBitmap, 0, cores, cores},
      {"fill, 100 us", kFillBitmap, 100 * kMicrosecond, std::max(cores + 1, 20), kMaxWorkers},
      {"fill, 2 ms", kFillBitmap, 2000 * kMicrosecond, kMaxWorkers, kMaxWorkers},
  };
  // Under valgrind a call without delay may take as long as one that waits.
  const bool stretched = std::getenv("FILELIST_UNDER_VALGRIND") != nullptr;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    test_helpers::SlowFolder slow(c.delayNs);
    int workers = workersStarted(folder->path(), c.which);
    EXPECT_GE(workers, c.fewest);
    EXPECT_LE(workers, c.delayNs == 0 && stretched ? kMaxWorkers : c.most);
  }
}

// A folder of fewer entries than the cap gets a worker for each chunk of 64 entries but the caller's; one smaller
// than three chunks gets none.
TEST_F(LatencyTest, ASmallSlowFolderGetsWorkersForItsChunksOnly) {
  TempFolder small, tiny;
  for (int i = 0; i < 640; ++i) writeFile(small / std::to_string(i));
  for (int i = 0; i < 100; ++i) writeFile(tiny / std::to_string(i));
  test_helpers::SlowFolder slow(2000 * kMicrosecond);
  EXPECT_EQ(workersStarted(small.path(), kFillBitmap), 9);
  EXPECT_EQ(workersStarted(tiny.path(), kFillBitmap), 0);
}

// Without delay a small folder gets workers too, no more than its chunks of 64 entries beside the caller's keep busy.
TEST_F(LatencyTest, ASmallFastFolderGetsWorkersForItsChunksOnly) {
  // Under valgrind a call without delay may take as long as one that waits, and get a worker per chunk.
  const int cores = std::getenv("FILELIST_UNDER_VALGRIND") != nullptr ? kMaxWorkers : PlatformPrefetchThreads();
  struct Case {
    const char* label;
    int entries;
    int fewest, most;
  };
  const Case kCases[] = {
      {"1,000 entries, 16 chunks", 1000, PlatformPrefetchThreads() >= 2 ? 2 : 0, std::min(cores, 15)},
      {"256 entries, 4 chunks", 256, 0, std::min(cores, 3)},
      {"100 entries, under the minimum", 100, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    for (int i = 0; i < c.entries; ++i) writeFile(dir / std::to_string(i));
    int workers = workersStarted(dir.path(), kFillBitmap);
    EXPECT_GE(workers, c.fewest);
    EXPECT_LE(workers, c.most);
  }
}

TEST_F(LatencyTest, BothPassesListWhatAFastFolderLists) {
  PlatformPrefetchConfigure(0, 0);
  std::vector<Listed> expected = listFolder(folder->path());
  ASSERT_GE(expected.size(), size_t(kEntries));
  PlatformPrefetchConfigure(-1, 0);
  test_helpers::SlowFolder slow(200 * kMicrosecond);
  std::vector<Listed> counted = listEntries(folder->path(), kFSCatInfoNodeFlags);
  std::vector<Listed> filled = listEntries(folder->path(), kFillBitmap);
  ASSERT_EQ(counted.size(), expected.size());
  ASSERT_EQ(filled.size(), expected.size());
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The count's node flags come from its stat, as the fill's do.
    bool same = counted[i].info.nodeFlags == expected[i].info.nodeFlags &&
                std::memcmp(&counted[i].ref, &expected[i].ref, sizeof(FSRef)) == 0 &&
                std::memcmp(&counted[i].name, &expected[i].name, sizeof(HFSUniStr255)) == 0 &&
                std::memcmp(&filled[i].info, &expected[i].info, sizeof(FSCatalogInfo)) == 0 &&
                std::memcmp(&filled[i].ref, &expected[i].ref, sizeof(FSRef)) == 0 &&
                std::memcmp(&filled[i].name, &expected[i].name, sizeof(HFSUniStr255)) == 0;
    if (!same && differing++ < 5) ADD_FAILURE() << "entry " << i << ": " << expected[i].path;
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
