// testfs's own count of the requests it answered, which the latency
// benchmark reads per run: each kind counted once per request, the delayed
// ones apart, and a new report at each signal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "TestFsMount.h"

namespace {

using test_helpers::TestFsMount;
using Counts = std::map<std::string, uint64_t>;

Counts readCounts(const std::string& path) {
  Counts counts;
  std::ifstream in(path);
  std::string kind;
  uint64_t n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

// The counts once the server has written them after a signal.
Counts countsAfterSignal(const TestFsMount& mount, const std::string& path) {
  const uint64_t before = readCounts(path)["sequence"];
  EXPECT_EQ(kill(mount.pid(), SIGUSR1), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    Counts now = readCounts(path);
    if (now["sequence"] > before) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "testfs wrote no counts to " << path;
  return {};
}

TEST(RequestCountTest, AListingsRequestsAreCountedByKind) {
  const std::string countsPath = ::testing::TempDir() + "testfs-counts-" + std::to_string(getpid());
  constexpr int kFiles = 20;
  TestFsMount mount(TESTFS_PROGRAM, "delay",
                    {"--entries=" + std::to_string(kFiles), "--delay-us=1", "--serial", "--counts=" + countsPath});
  if (!mount.missing().empty()) GTEST_SKIP() << mount.missing();
  Counts start = countsAfterSignal(mount, countsPath);

  DIR* folder = opendir(mount.path().c_str());
  ASSERT_NE(folder, nullptr);
  int stats = 0;
  while (dirent* e = readdir(folder)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    ASSERT_EQ(fstatat(dirfd(folder), e->d_name, &st, AT_SYMLINK_NOFOLLOW), 0) << e->d_name;
    ++stats;
  }
  closedir(folder);
  ASSERT_EQ(stats, kFiles);

  Counts end = countsAfterSignal(mount, countsPath);
  auto asked = [&](const std::string& kind) { return end[kind] - start[kind]; };
  EXPECT_EQ(asked("opendir"), 1u);
  EXPECT_EQ(asked("releasedir"), 1u);
  EXPECT_GE(asked("readdir"), 1u);
  // With no entry cached, each stat by name is looked up at the server.
  EXPECT_GE(asked("lookup"), uint64_t(kFiles));
  EXPECT_EQ(asked("delayed"),
            asked("lookup") + asked("getattr") + asked("readdir") + asked("getxattr") + asked("listxattr"));
  uint64_t sum = 0;
  for (const auto& [kind, n] : end)
    if (kind != "sequence" && kind != "delayed" && kind != "total") sum += n;
  EXPECT_EQ(end["total"], sum);
  mount.unmount();
  unlink(countsPath.c_str());
}

}  // namespace
