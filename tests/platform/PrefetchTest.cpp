// The iterator's workers: the entries the calling thread alone lists, nothing left after an early close, a tight descriptor limit, their count.
#include "Environment.h"
#include "MacMetadataFixtures.h"
#include "OpenDescriptors.h"
#include "PlatformHelpers.h"
#include "SlowFolder.h"

#include <platform/testing/Prefetch.h>
#include <platform/testing/SystemCalls.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace platform_test;

namespace {

// Threads leave /proc/self/task shortly after they are joined.
int settledThreadCount(int expected) {
  int n = test_helpers::threadCount();
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = test_helpers::threadCount();
  }
  return n;
}

// Every kind of entry, Mac metadata, sidecars and enough names that the
// workers engage; made once for the whole suite.
class PrefetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    const TempFolder& dir = *folder;
    metadata = test_helpers::missingUserAttributes(dir.path()).empty();
    if (metadata) mac_fixtures::writeFixtureFolder(dir.path(), nullptr);
    mac_fixtures::Bytes fork = mac_fixtures::sidecar(mac_fixtures::finderInfo(0, 0, 0), 99);
    writeFile(dir / "target", "linked");
    for (int i = 0; i < kEntries; ++i) {
      std::string name = "entry-" + std::to_string(i);
      switch (i % 10) {
        case 0: mkdir((dir / name).c_str(), 0755); break;
        case 1: symlink("target", (dir / name).c_str()); break;
        case 2: link((dir / "target").c_str(), (dir / name).c_str()); break;
        case 3: mkfifo((dir / name).c_str(), 0600); break;
        case 4: writeFile(dir / ("._" + name), mac_fixtures::asString(fork)); [[fallthrough]];
        default: writeFile(dir / name, std::string(size_t(i % 97), 'd'));
      }
    }
    writeFile(dir / "bad\xFE\xFF");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void TearDown() override { PlatformPrefetchConfigure(-1, 0); }

  // Must stay above the default minimum, or the fill pass below would start no workers, and well
  // above the 5000 entries that the early close test takes.
  static constexpr int kEntries = 20000;
  static TempFolder* folder;
  static bool metadata;
};
TempFolder* PrefetchTest::folder = nullptr;
bool PrefetchTest::metadata = false;

// Bitmaps as callers use them: the fill pass, everything, and stat fields
// without metadata.
const FSCatalogInfoBitmap kBitmaps[] = {kFillBitmap, 0x3FFFF, kFSCatInfoDataSizes | kFSCatInfoNodeID};

TEST_F(PrefetchTest, WorkersGiveTheSameEntriesAsTheCallingThread) {
  if (!metadata) std::fprintf(stderr, "note: no user attributes here; metadata fixtures left out\n");
  for (FSCatalogInfoBitmap which : kBitmaps) {
    SCOPED_TRACE(which);
    PlatformPrefetchConfigure(0, 0);
    std::vector<Listed> alone = listFolder(folder->path(), nullptr, which);
    // Six workers, with the minimum lowered to 1 so that folder size cannot keep them from
    // starting.
    PlatformPrefetchConfigure(6, 1);
    std::vector<Listed> workers = listFolder(folder->path(), nullptr, which);
    // The end status is not asked for, so this catches both listings stopping early at the same
    // entry.
    ASSERT_GE(alone.size(), size_t(kEntries));
    ASSERT_EQ(workers.size(), alone.size());
    size_t differing = 0;
    // Compares by position, so order counts too. Comparing whole records with memcmp works because
    // listEntries zeroes info and name before each call, leaving equal bytes in whatever a bitmap
    // does not fill.
    for (size_t i = 0; i < alone.size(); ++i) {
      bool same = alone[i].path == workers[i].path &&
                  std::memcmp(&alone[i].info, &workers[i].info, sizeof(FSCatalogInfo)) == 0 &&
                  std::memcmp(&alone[i].ref, &workers[i].ref, sizeof(FSRef)) == 0 &&
                  std::memcmp(&alone[i].name, &workers[i].name, sizeof(HFSUniStr255)) == 0;
      // Only the first five differences are printed, but all are counted.
      if (!same && differing++ < 5) ADD_FAILURE() << "entry " << i << ": " << alone[i].path;
    }
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(PrefetchTest, WorkersStartOnlyForLargeFoldersThatNeedAStat) {
  PlatformPrefetchConfigure(4, 0);  // the default minimum
  int before = test_helpers::threadCount();
  // The counting pass and a small folder stay on the calling thread.
  TempFolder small;
  for (int i = 0; i < 100; ++i) writeFile(small / std::to_string(i));
  struct Case {
    const char* label;
    std::string folder;
    FSCatalogInfoBitmap which;
    bool workers;
  };
  const Case kCases[] = {
      {"counting pass", folder->path(), kFSCatInfoNodeFlags, false},
      {"small folder", small.path(), kFillBitmap, false},
      {"fill pass", folder->path(), kFillBitmap, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FSRef ref = refOf(c.folder);
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    FSCatalogInfo info;
    ItemCount n = 0;
    ASSERT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, c.which, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(test_helpers::threadCount() - before, c.workers ? 4 : 0);
    EXPECT_EQ(FSCloseIterator(it), noErr);
  }
}

TEST_F(PrefetchTest, EarlyCloseLeavesNoThreadOrDescriptor) {
  PlatformPrefetchConfigure(4, 1);
  int threads = test_helpers::threadCount();
  int descriptors = openDescriptors();
  FSRef ref = refOf(folder->path());
  for (int taken : {1, 100, 5000}) {
    SCOPED_TRACE(taken);
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    for (int i = 0; i < taken; ++i) {
      FSCatalogInfo info;
      ItemCount n = 0;
      ASSERT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, &info, nullptr, nullptr, nullptr), noErr);
    }
    EXPECT_GT(test_helpers::threadCount(), threads) << "no worker ran";
    EXPECT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(settledThreadCount(threads), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
  }
  // Listed to the end, the workers are gone before the close.
  FSIterator it;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  FSCatalogInfo infos[100];
  ItemCount n = 0;
  while (FSGetCatalogInfoBulk(it, 100, &n, nullptr, kFillBitmap, infos, nullptr, nullptr, nullptr) == noErr) {
  }
  EXPECT_EQ(settledThreadCount(threads), threads);
  EXPECT_EQ(FSCloseIterator(it), noErr);
}

// A later call that asks more than the workers prepare: the rest is
// prepared again, with nothing lost or repeated.
TEST_F(PrefetchTest, AskingMoreMidFolderKeepsEveryEntryOnce) {
  PlatformPrefetchConfigure(0, 0);
  std::vector<Listed> expected = listFolder(folder->path());
  PlatformPrefetchConfigure(4, 1);
  FSRef ref = refOf(folder->path());
  FSIterator it;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
  const FSCatalogInfoBitmap kSteps[] = {kFSCatInfoNodeFlags, kFSCatInfoDataSizes, kFillBitmap};
  size_t at = 0;
  for (size_t step = 0; at < expected.size(); ++step) {
    // The request changes every 700 entries: flags for 0 to 699, data sizes for 700 to 1399, the
    // fill bitmap for 1400 to 2099, then flags again. It therefore both grows and shrinks while
    // workers are ahead.
    FSCatalogInfoBitmap which = kSteps[(step / 700) % 3];
    FSCatalogInfo info;
    std::memset(&info, 0, sizeof info);
    FSRef entry;
    ItemCount n = 0;
    ASSERT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, which, &info, &entry, nullptr, nullptr), noErr) << at;
    ASSERT_EQ(std::memcmp(&entry, &expected[at].ref, sizeof entry), 0) << at;
    // The expected records were listed with the fill bitmap, so info is comparable only in these
    // steps; the ref is compared in all of them.
    if (which == kFillBitmap) {
      ASSERT_EQ(std::memcmp(&info, &expected[at].info, sizeof info), 0) << at;
    }
    ++at;
  }
  ItemCount n = 0;
  FSCatalogInfo info;
  // Every expected entry has been taken, so one more call must find the end; an extra or repeated
  // entry would show here.
  EXPECT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, &info, nullptr, nullptr, nullptr), errFSNoMoreItems);
  EXPECT_EQ(FSCloseIterator(it), noErr);
}

// One listing of a fill, one entry per call, without a check of its own
// (it runs in a child too): the entries and the status that ended it.
struct FillListing {
  std::vector<Listed> entries;
  OSErr end = noErr;
};
FillListing listFill(const std::string& folder) {
  FillListing out;
  FSRef ref = refOf(folder);
  FSIterator it = nullptr;
  if ((out.end = FSOpenIterator(&ref, kFSIterateFlat, &it)) != noErr) return out;
  for (;;) {
    Listed e;
    std::memset(&e.info, 0, sizeof e.info);
    std::memset(&e.name, 0, sizeof e.name);
    ItemCount n = 0;
    out.end = FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, &e.info, &e.ref, nullptr, &e.name);
    if (out.end != noErr) break;
    out.entries.push_back(e);
  }
  FSCloseIterator(it);
  return out;
}

// The opens made on threads other than the listing one: the workers' own.
std::thread::id gListingThread;
std::atomic<int> gWorkerOpens{0};
int workerCountingOpenat(int d, const char* p, int f, mode_t m) {
  if (std::this_thread::get_id() != gListingThread) ++gWorkerOpens;
  return reinterpret_cast<PlatformOpenatFn>(PlatformSystemCallFind("openat")->defaultCall)(d, p, f, m);
}

bool sameEntries(const std::vector<Listed>& a, const std::vector<Listed>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i].info, &b[i].info, sizeof(FSCatalogInfo)) != 0 ||
        std::memcmp(&a[i].ref, &b[i].ref, sizeof(FSRef)) != 0 ||
        std::memcmp(&a[i].name, &b[i].name, sizeof(HFSUniStr255)) != 0)
      return false;
  return true;
}

// Under a tight descriptor limit the workers, which open sidecars as the
// caller does, give their work back to the caller when they find no
// descriptor: the listing is whole wherever the caller alone lists it
// whole. Each limit is set in a child of its own.
TEST(PrefetchLimit, ATightDescriptorLimitListsEveryEntryAsTheCallerAloneDoes) {
  TempFolder dir;
  const std::string fork = mac_fixtures::asString(mac_fixtures::sidecar(
      mac_fixtures::finderInfo(mac_fixtures::fourCC("TEXT"), mac_fixtures::fourCC("ttxt"), 0), 10));
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    writeFile(dir / name, std::string(size_t(i % 7), 'd'));
    if (i % 5 == 0) writeFile(dir / ("._" + name), fork);
  }
  PlatformPrefetchConfigure(0, 0);
  const FillListing unlimited = listFill(dir.path());
  ASSERT_EQ(unlimited.end, errFSNoMoreItems);
  ASSERT_EQ(unlimited.entries.size(), size_t(kFiles));
  // The child's exit codes.
  enum : int { kSame = 0, kDiffers = 1, kNoWorkers = 2, kCallerAloneFails = 3 };
  int limitsTried = 0;
  for (rlim_t limit : {rlim_t(8), rlim_t(10), rlim_t(16), rlim_t(24)}) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own: at the tightest
    // limits its check of a new thread's virtual call fails and ends the
    // child (at 16 in about one run of three).
    if (limit < 24) {
      std::fprintf(stderr, "note: RLIMIT_NOFILE %d left out under the sanitizers\n", int(limit));
      continue;
    }
#endif
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      rlimit tight{};
      getrlimit(RLIMIT_NOFILE, &tight);
      tight.rlim_cur = limit;
      bool limited = setrlimit(RLIMIT_NOFILE, &tight) == 0;
      PlatformPrefetchConfigure(0, 0);
      FillListing alone = limited ? listFill(dir.path()) : FillListing{};
      PlatformPrefetchConfigure(8, 1);
      gListingThread = std::this_thread::get_id();
      PlatformSystemCallSet("openat", reinterpret_cast<void*>(workerCountingOpenat));
      FillListing workers = limited ? listFill(dir.path()) : FillListing{};
      PlatformSystemCallResetAll();
      const std::string line = std::to_string(alone.entries.size()) + " entries alone, ending " +
                               std::to_string(alone.end) + "; " + std::to_string(workers.entries.size()) +
                               " with workers, ending " + std::to_string(workers.end);
      ssize_t written = write(report[1], line.data(), line.size());
      (void)written;
      if (alone.end != errFSNoMoreItems || !sameEntries(alone.entries, unlimited.entries))
        _exit(kCallerAloneFails);
      if (gWorkerOpens == 0) _exit(kNoWorkers);
      _exit(workers.end == errFSNoMoreItems && sameEntries(workers.entries, unlimited.entries) ? kSame
                                                                                               : kDiffers);
    }
    close(report[1]);
    char text[256] = {};
    ssize_t got = read(report[0], text, sizeof text - 1);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    const std::string seen = got > 0 ? std::string(text, size_t(got)) : "nothing reported";
    if (WEXITSTATUS(status) == kCallerAloneFails) {
      std::fprintf(stderr, "note: at this limit the caller alone does not list everything here (%d descriptors open): %s\n",
                   openDescriptors(), seen.c_str());
      continue;
    }
    ++limitsTried;
    EXPECT_NE(WEXITSTATUS(status), kNoWorkers) << "no worker opened a sidecar: " << seen;
    EXPECT_EQ(WEXITSTATUS(status), kSame) << seen;
  }
  PlatformPrefetchConfigure(-1, 0);
  if (limitsTried == 0) GTEST_SKIP() << "at none of the limits does the caller alone list everything here";
}

// Run by CTest with PLATFORM_PREFETCH_THREADS set and unset.
TEST(PrefetchConfig, WorkerCountFromTheEnvironmentOrTheCores) {
  const char* env = std::getenv("PLATFORM_PREFETCH_THREADS");
  int expected;
  if (env != nullptr && *env) {
    // A value of 1 or less, or text that atoi reads as 0, means no workers; 6 means six.
    expected = std::atoi(env) <= 1 ? 0 : std::atoi(env);
  } else {
    // Counts the cores this process may run on, not those of the machine: 12 allowed cores give 8
    // workers, 4 give 4, and 1 gives none.
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int cpus = CPU_COUNT(&set);
    expected = cpus <= 1 ? 0 : std::min(cpus, 8);
  }
  EXPECT_EQ(PlatformPrefetchThreads(), expected);
  PlatformPrefetchConfigure(3, 0);
  EXPECT_EQ(PlatformPrefetchThreads(), 3);
  // A single worker is treated as none, as with the environment variable.
  PlatformPrefetchConfigure(1, 0);
  EXPECT_EQ(PlatformPrefetchThreads(), 0);
  PlatformPrefetchConfigure(-1, 0);
  EXPECT_EQ(PlatformPrefetchThreads(), expected);
}

// Run by CTest with PLATFORM_PREFETCH_THREADS set and unset: a count set
// there, or by PlatformPrefetchConfigure, stays whatever the latency.
TEST(PrefetchConfig, AFixedCountHoldsOnASlowFolder) {
  const char* env = std::getenv("PLATFORM_PREFETCH_THREADS");
  int fixed = 3;
  if (env != nullptr && *env)
    fixed = std::atoi(env) <= 1 ? 0 : std::atoi(env);
  else
    PlatformPrefetchConfigure(fixed, 0);
  TempFolder dir;
  for (int i = 0; i < 3000; ++i) writeFile(dir / std::to_string(i));
  FSRef ref = refOf(dir.path());
  test_helpers::SlowFolder slow(2'000'000);
  const FSCatalogInfoBitmap kPasses[] = {kFSCatInfoNodeFlags, kFillBitmap};
  for (FSCatalogInfoBitmap which : kPasses) {
    SCOPED_TRACE(which);
    int before = test_helpers::threadCount();
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    FSCatalogInfo info;
    ItemCount n = 0;
    ASSERT_EQ(FSGetCatalogInfoBulk(it, 1, &n, nullptr, which, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(test_helpers::threadCount() - before, fixed);
    EXPECT_EQ(FSCloseIterator(it), noErr);
  }
  PlatformPrefetchConfigure(-1, 0);
}

}  // namespace
