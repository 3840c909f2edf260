// Dates before 1904 on a slow FUSE folder without birth times, whose stats filelist makes ahead of its loop: every entry's marks by the program in each order, the same in this process, and nothing left behind when the marking stops part-way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EarlyDateStats.h"
#include "Environment.h"
#include "OpenDescriptors.h"
#include "FileSystemReads.h"
#include "RunProgram.h"
#include "Scenarios.h"
#include "TestFsMount.h"

namespace {

using namespace test_helpers;
using filelist::DateKind;

constexpr int kLimitSeconds = 60;
constexpr size_t kEntries = 400;
// 200 µs per call: several times the time that makes the stats slow.
const std::vector<std::string> kOptions = {"--entries=400", "--delay-us=200"};
constexpr int64_t kUnix1904 = -2082844800;

// The four dates filelist marks (the backup date is never on disk).
struct DateField {
  DateKind kind;
  const char* json;  // the key of its Date form
};
const DateField kMarked[] = {
    {filelist::kCreation, "CreationDateAsDate"},
    {filelist::kModification, "ModificationDateAsDate"},
    {filelist::kLastAccess, "LastAccessDateAsDate"},
    {filelist::kAttributeModification, "AttributeModificationDateAsDate"},
};

// What each served entry's dates must read as: "before 1904", "null" (a
// time the class cannot hold, or none), or "date"; birth times from this
// test's own statx of the entry, the others from the scenario.
using Expectation = std::map<DateKind, std::string>;

std::string Reading(int64_t seconds) {
  if (seconds < kUnix1904) return "before 1904";
  return seconds == INT64_MAX ? "null" : "date";
}

std::map<std::string, Expectation> Expected(const std::string& folder) {
  const testfs::Scenario served = *testfs::makeScenario("early-dates", {kEntries, 0, 0});
  std::map<std::string, Expectation> expected;
  for (const testfs::Node& n : served.nodes) {
    struct statx sx;
    const std::string path = folder + "/" + n.name;
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0) << path;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    expected[n.name] = {
        {filelist::kCreation, born ? Reading(sx.stx_btime.tv_sec) : "null"},
        {filelist::kModification, Reading(n.mtime.tv_sec)},
        {filelist::kLastAccess, Reading(n.atime.tv_sec)},
        {filelist::kAttributeModification, Reading(n.ctime.tv_sec)},
    };
  }
  return expected;
}

// The value of key in one JSON line, as Reading names it.
std::string ValueOf(const std::string& line, const std::string& key) {
  const std::string opening = "\"" + key + "\":";
  const size_t at = line.find(opening);
  if (at == std::string::npos) return "(no " + key + ")";
  const std::string value = line.substr(at + opening.size(), 13);
  if (value.starts_with("null")) return "null";
  if (value == "\"before 1904\"") return "before 1904";
  return value.size() > 1 && value[0] == '"' && std::isdigit(static_cast<unsigned char>(value[1]))
             ? "date"
             : "(" + value + ")";
}

class EarlyDates : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_.emplace(TESTFS_PROGRAM, "early-dates", kOptions, kLimitSeconds);
    SKIP_IF_MISSING(mount_->missing());
    expected_ = Expected(mount_->path());
  }
  void TearDown() override {
    if (mount_ && mount_->missing().empty()) {
      EXPECT_FALSE(mount_->timedOut()) << "the server waited more than " << kLimitSeconds << " s";
      EXPECT_EQ(mount_->unmount(), 0);
    }
  }

  std::optional<TestFsMount> mount_;
  std::map<std::string, Expectation> expected_;
};

// filelist --json in orders that know the names before the loop (sorted
// by the program) and in those that ask the class for them once the stats
// prove slow (the folder's order, the class's sort): each entry's marks as
// the served times give them, each entry once.
TEST_F(EarlyDates, EveryEntryInEveryOrder) {
  struct Order {
    const char* label;
    std::vector<std::string> args;
  };
  const Order kOrders[] = {
      {"by name", {}},
      {"by name, reversed", {"-r"}},
      {"by access date", {"--sort=accessed"}},
      {"the folder's order", {"-U"}},
      {"the class's sort, newest first", {"-t"}},
  };
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.label);
    Invocation run;
    run.program = FILELIST_PROGRAM;
    run.args = {"--json"};
    run.args.insert(run.args.end(), order.args.begin(), order.args.end());
    run.args.push_back(mount_->path());
    run.env = {{"LC_ALL", "C"}, {"TZ", "UTC0"}};
    const ProgramRun result = runProgram(run);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::map<std::string, int> seen;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = result.out.substr(start, end - start);
      const std::string name = line.substr(line.find("\"Name\":\"") + 8, 8);
      ++seen[name];
      ASSERT_EQ(expected_.count(name), 1u) << line;
      for (const DateField& d : kMarked) {
        EXPECT_EQ(ValueOf(line, d.json), expected_[name][d.kind]) << name << " " << d.json;
      }
    }
    EXPECT_EQ(seen.size(), kEntries);
    for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;
  }
}

// A listing that stops writing part-way (a file size limit reached by the
// JSON lines, which are written as the loop goes) while stats are under way
// ahead of it: the one error line and status 8, not a crash or a hang.
TEST_F(EarlyDates, WriteFailurePartWay) {
  Invocation run;
  run.program = FILELIST_PROGRAM;
  run.args = {"--json", mount_->path()};
  run.stdoutFile = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                   "/early-dates-out-" + std::to_string(getpid());
  run.fileSizeLimit = 64 * 1024;
  const ProgramRun result = runProgram(run);
  unlink(run.stdoutFile.c_str());
  EXPECT_EQ(result.status, 8) << result.err;
  EXPECT_EQ(result.err, "filelist: cannot write standard output: File too large\n");
}

// In this process: the marks of EarlyDateStats against the served times for
// the entries marked, workers started once the stats prove slow, and no
// thread or descriptor left once it is gone, however far it got.
TEST_F(EarlyDates, MarkedInProcessAndStoppedPartWay) {
  struct Stop {
    const char* label;
    size_t marked;          // entries marked before the object goes
    size_t classDatedEvery; // every k-th entry has every date from the class; 0: none
  };
  const Stop kStops[] = {
      {"every entry", kEntries, 0},
      {"every entry, every third one dated by the class", kEntries, 3},
      {"stopped part-way", 40, 0},
      {"stopped at the first entry after the timed stats", 4, 0},
  };
  std::vector<std::string> names;
  for (const auto& [name, expectation] : expected_) names.push_back(name);
  uint32_t everyDate = 0;
  for (int k = 0; k < filelist::kDateKinds; ++k) everyDate |= filelist::dateAnswer(DateKind(k));

  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.label);
    const int threads = threadCount();
    const int descriptors = openDescriptors();
    {
      filelist::FolderReader reader(mount_->path());
      filelist::EarlyDateStats early(
          reader, [&names](size_t k) -> const std::string& { return names[k]; }, names.size());
      for (size_t k = 0; k < stop.marked; ++k) {
        const std::string& name = names[k];
        const bool classDated = stop.classDatedEvery != 0 && k % stop.classDatedEvery == 0;
        filelist::EntryAnswers e;
        e.hasDate.fill(classDated);
        e.before1904.fill(true);  // left from an earlier entry: always reset
        early.mark(name, everyDate, &e);
        for (const DateField& d : kMarked) {
          const bool wanted = !classDated && expected_[name][d.kind] == "before 1904";
          EXPECT_EQ(e.before1904[d.kind], wanted) << name << " " << d.json;
        }
        EXPECT_FALSE(e.before1904[filelist::kBackup]) << name;
      }
      if (stop.marked > 3) {
        EXPECT_GT(early.workers(), 0u) << "the stats did not prove slow";
      }
    }
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
  }
}

}  // namespace
