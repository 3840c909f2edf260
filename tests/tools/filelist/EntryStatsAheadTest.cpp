// The lstats made ahead on threads: each position's the same as a stat of
// its name made there, whoever makes it and in whatever order it is taken.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "EntryStatsAhead.h"
#include "FileSystemReads.h"
#include "FileWriter.h"
#include "TempFolder.h"

namespace filelist {
namespace {

using test_helpers::TempFolder;

struct TakeOrder {
  const char* label;
  size_t threads;
  bool backwards;  // the last first: chunks no thread has begun are made by the taker
};

TEST(EntryStatsAhead, EveryPositionHoldsTheStatOfItsName) {
  TempFolder dir;
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i) {
    std::string name = "entry-" + std::to_string(i);
    switch (i % 7) {
      case 0: test_helpers::makeFolder(dir.path() + "/" + name, 0700); break;
      case 1: test_helpers::makeSymlink(dir.path() + "/" + name, "entry-2"); break;
      case 2: test_helpers::writeFile(dir.path() + "/" + name, "abc"); break;
      case 3: test_helpers::makeSymlink(dir.path() + "/" + name, "missing"); break;
      case 4: test_helpers::makeHardLink(dir.path() + "/" + name, dir.path() + "/entry-2"); break;
      case 5: break;  // no such entry: no stat
      default:
        test_helpers::writeFile(dir.path() + "/" + name);
        ASSERT_EQ(chmod((dir.path() + "/" + name).c_str(), mode_t(04000 | (i % 0777))), 0);
    }
    names.push_back(name);
  }
  FolderReader reader(dir.path());
  const TakeOrder kOrders[] = {{"one thread, in order", 1, false},
                               {"four threads, in order", 4, false},
                               {"one thread, the last first", 1, true}};
  for (const TakeOrder& order : kOrders) {
    SCOPED_TRACE(order.label);
    EntryStatsAhead ahead(
        reader, [&names](size_t k) -> const std::string& { return names[k]; }, names.size(),
        order.threads);
    ASSERT_TRUE(ahead.running());
    for (size_t n = 0; n < names.size(); ++n) {
      const size_t k = order.backwards ? names.size() - 1 - n : n;
      EntryAnswers got, want;
      ahead.take(k, &got);
      reader.readStat(names[k], &want);
      SCOPED_TRACE(names[k]);
      ASSERT_EQ(got.hasStat, want.hasStat);
      if (!want.hasStat) continue;
      EXPECT_EQ(got.mode, want.mode);
      EXPECT_EQ(got.links, want.links);
      EXPECT_EQ(got.uid, want.uid);
      EXPECT_EQ(got.gid, want.gid);
      EXPECT_EQ(got.targetMode, want.targetMode);
    }
  }
}

}  // namespace
}  // namespace filelist
