// SortByModificationDate and SortByCreationDate: hand cases, a randomized folder, every accessor after the sort.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <platform/Files.h>
#include "Environment.h"
#include "FileWriter.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

// The date order as one number: seconds since 1904 times 2^16 plus the
// fraction, nanoseconds scaled to 1/65536 s rounded down. A time before 1904
// is no date, key 0.
uint64_t KeyOf(timespec t) {
  const int64_t seconds = t.tv_sec + kUnixEpoch1904;
  if (seconds < 0) return 0;
  return (static_cast<uint64_t>(seconds) << 16) |
         (static_cast<uint64_t>(t.tv_nsec) * 65536u / 1000000000u);
}

class SortsTest : public PluginTest {
 protected:
  void SetUp() override { Load(); }

  // Files with the given modification times; each file's size is its
  // position in names, so that the lengths tell entries apart.
  void MakeFiles(const std::vector<std::pair<std::string, timespec>>& files) {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = dir_ / files[i].first;
      writeFile(path, std::string(i, 'x'));
      setTimes(path, timespec{1600000000, 0}, files[i].second);
      SKIP_IF_MISSING(timeNotKept(path, files[i].second));
    }
  }

  std::vector<std::string> Names(const Value& list) {
    std::vector<std::string> names;
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) names.push_back(Answer(list, "Name", i).bytes());
    return names;
  }

  // Every accessor at each index answers for the entry whose name is there.
  void ExpectAccessorsFollowTheOrder(const Value& list) {
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = Answer(list, "Name", i).bytes();
      const std::string path = dir_ / name;
      SCOPED_TRACE(name + " at " + std::to_string(i));
      struct stat st = {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(Answer(list, "NodeID", i).asInteger(), static_cast<int32_t>(st.st_ino));
      EXPECT_EQ(Answer(list, "LogicalDataLength", i).asDouble(), static_cast<double>(st.st_size));
      EXPECT_EQ(Answer(list, "ModificationDate", i).asDouble(),
                static_cast<double>(KeyOf(st.st_mtim) >> 16));
      EXPECT_EQ(Answer(list, "LastAccessDate", i).asDouble(),
                static_cast<double>(KeyOf(st.st_atim) >> 16));
      EXPECT_EQ(Answer(list, "DisplayName", i).bytes(), name);
      EXPECT_EQ(Answer(list, "Directory", i).asBoolean(), S_ISDIR(st.st_mode));
      EXPECT_EQ(Answer(list, "Item", i).path(), path);
      EXPECT_EQ(Answer(list, "TrueItem", i).path(), path);
      FSRef ref = {};
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
      EXPECT_EQ(Answer(list, "FSRef", i).bytes(),
                std::string(reinterpret_cast<const char*>(ref.hidden), sizeof ref.hidden));
      const std::string block = Answer(list, "HFSUniStr255", i).bytes();
      ASSERT_EQ(block.size(), 512u);
      uint16_t length = 0;
      std::memcpy(&length, block.data(), 2);
      EXPECT_EQ(length, name.size());  // the names here are ASCII
    }
  }
};

TEST_F(SortsTest, HandCases) {
  // In the expected order; the two "tie" entries have one date.
  const std::vector<std::pair<std::string, timespec>> files = {
      {"no-date", {-kUnixEpoch1904 - 100, 0}},
      {"fraction-1", {-kUnixEpoch1904, 15259}},
      {"second-100-late", {-kUnixEpoch1904 + 100, 900000000}},
      {"second-101-early", {-kUnixEpoch1904 + 101, 0}},
      {"tie-a", {0, 250000000}},
      {"tie-b", {0, 250000000}},
      {"below-2^31", {2147483647 - kUnixEpoch1904, 999999999}},
      {"at-2^31", {2147483648 - kUnixEpoch1904, 0}},
      {"high-1", {4294967296 - kUnixEpoch1904, 0}},
      {"high-1-later", {4294967296 - kUnixEpoch1904 + 1, 0}},
  };
  // Listed in reverse creation order on most file systems, and shuffled
  // names, so the sort has work to do whatever the iteration order.
  std::vector<std::pair<std::string, timespec>> made(files.rbegin(), files.rend());
  MakeFiles(made);
  if (IsSkipped() || HasFatalFailure()) return;
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), static_cast<int32_t>(files.size()));
  ASSERT_TRUE(Call(list, "SortByModificationDate").ok());
  std::vector<std::string> names = Names(list);
  std::vector<std::string> expected;
  for (const auto& file : files) expected.push_back(file.first);
  if (names[4] == "tie-b") std::swap(expected[4], expected[5]);  // not stable
  EXPECT_EQ(names, expected);
  ExpectAccessorsFollowTheOrder(list);

  // A second sort of a sorted list keeps the order of distinct dates.
  ASSERT_TRUE(Call(list, "SortByModificationDate").ok());
  std::vector<std::string> again = Names(list);
  if (again[4] != names[4]) std::swap(again[4], again[5]);
  EXPECT_EQ(again, names);
}

TEST_F(SortsTest, ReversePair) {
  MakeFiles({{"newer", {1700000000, 0}}, {"older", {1600000000, 0}}});
  if (IsSkipped() || HasFatalFailure()) return;
  Value list = ListOf(dir_.path());
  ASSERT_TRUE(Call(list, "SortByModificationDate").ok());
  EXPECT_EQ(Names(list), (std::vector<std::string>{"older", "newer"}));
}

// A few thousand entries with many ties, against the order of the test's own
// keys.
TEST_F(SortsTest, RandomizedAgainstAReferenceOrder) {
  std::mt19937 random(1234);
  const int kEntries = 3000;
  const time_t kSeconds[] = {-kUnixEpoch1904 - 5,  // no date
                             -kUnixEpoch1904, 0, 1000000000, 1000000001,
                             2147483648 - kUnixEpoch1904, 4294967296 - kUnixEpoch1904};
  const long kNanoseconds[] = {0, 15259, 500000000, 999999999};
  std::vector<std::pair<std::string, timespec>> files;
  std::map<std::string, uint64_t> keys;
  for (int i = 0; i < kEntries; ++i) {
    timespec t = {kSeconds[random() % std::size(kSeconds)],
                  kNanoseconds[random() % std::size(kNanoseconds)]};
    std::string name = "e";
    name += std::to_string(i);
    files.push_back({name, t});
    keys[files.back().first] = KeyOf(t);
  }
  MakeFiles(files);
  if (IsSkipped() || HasFatalFailure()) return;
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), kEntries);
  ASSERT_TRUE(Call(list, "SortByModificationDate").ok());

  std::vector<std::string> names = Names(list);
  std::vector<std::string> sortedNames = names;
  std::sort(sortedNames.begin(), sortedNames.end());
  ASSERT_EQ(std::adjacent_find(sortedNames.begin(), sortedNames.end()), sortedNames.end());
  ASSERT_EQ(sortedNames.size(), keys.size());

  std::vector<uint64_t> order;
  for (const std::string& name : names) order.push_back(keys.at(name));
  std::vector<uint64_t> reference;
  for (const auto& [name, key] : keys) reference.push_back(key);
  std::sort(reference.begin(), reference.end());
  EXPECT_EQ(order, reference);
}

// Creation dates cannot be set: the order is checked against each file's
// own birth time.
TEST_F(SortsTest, ByCreationDate) {
  for (int i = 0; i < 200; ++i) writeFile(dir_ / (std::string("c") + std::to_string(i)), std::string(1, 'x'));
  makeFolder(dir_ / "folder");
  Value list = ListOf(dir_.path());
  ASSERT_TRUE(Call(list, "SortByCreationDate").ok());
  uint64_t previous = 0;
  const int32_t count = Count(list);
  ASSERT_EQ(count, 201);
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = Answer(list, "Name", i).bytes();
    struct statx sx = {};
    ASSERT_EQ(statx(AT_FDCWD, (dir_ / name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
    const uint64_t key = (sx.stx_mask & STATX_BTIME) != 0
                             ? KeyOf({static_cast<time_t>(sx.stx_btime.tv_sec),
                                      static_cast<long>(sx.stx_btime.tv_nsec)})
                             : 0;
    EXPECT_GE(key, previous) << name << " at " << i;
    EXPECT_EQ(Answer(list, "CreationDate", i).asDouble(), static_cast<double>(key >> 16));
    previous = key;
  }
}

// Lists with nothing to sort are left as they are; a Count that script code
// raised beyond the records held sorts only those records.
TEST_F(SortsTest, ListsWithoutRecordsToSort) {
  MakeFiles({{"b", {1700000000, 0}}, {"a", {1600000000, 0}}});
  if (IsSkipped() || HasFatalFailure()) return;
  makeFolder(dir_ / "empty");
  setTimes(dir_ / "empty", timespec{0, 0}, timespec{1800000000, 0});
  Value bare = NewList();
  Value empty = ListOf(dir_ / "empty");
  Value closed = ListOf(dir_.path());
  ASSERT_TRUE(Call(closed, "Close").ok());
  for (const Value* list : {&bare, &empty, &closed}) {
    for (const char* sort : {"SortByModificationDate", "SortByCreationDate"}) {
      CallResult result = Call(*list, sort);
      EXPECT_TRUE(result.ok()) << sort << ": " << result.error;
      EXPECT_EQ(Count(*list), 0);
    }
  }

  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), 3);
  ASSERT_TRUE(h().setProperty(list, "Count", Value::integer(9)).ok());
  ASSERT_TRUE(Call(list, "SortByModificationDate").ok());
  ASSERT_TRUE(h().setProperty(list, "Count", Value::integer(3)).ok());
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "empty"}));
}

}  // namespace
