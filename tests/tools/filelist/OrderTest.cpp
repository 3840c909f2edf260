// The order of a listing through the built program: by name by default,
// the folder's own order, sizes and dates newest and largest first, the
// class's own sorts for modification and creation dates, and -r.
#include <dirent.h>

#include <algorithm>

#include <map>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Order : public Scratch {
 protected:
  void SetUp() override {
    // Names out of every other order: sizes, access and modification
    // times each rank the files differently. "B" sorts before "a" in bytes.
    struct Made {
      const char* name;
      size_t size;
      int64_t access, modified;
    };
    const Made kFiles[] = {
        {"a", 30, 1500000000, 1000000000},
        {"B", 10, 1100000000, 3000000000},  // modified after 2038
        {"c", 20, 1300000000, 2000000000},
        {"d", 20, 1200000000, 1500000000},  // same size as c: by name
    };
    for (const Made& f : kFiles) {
      test_helpers::writeFile(folder_ / f.name, std::string(f.size, 'z'));
      test_helpers::setTimes(folder_ / f.name, At(f.access), At(f.modified));
    }
  }

  // Lists the folder with args and checks the names in the order listed;
  // a long listing's first line, the columns' heading, is left out.
  void ExpectOrder(const std::vector<std::string>& given, const std::vector<std::string>& names) {
    std::vector<std::string> args = given;
    args.push_back(root_);
    std::string label;
    for (const std::string& a : given) label += a + " ";
    SCOPED_TRACE(label);
    filelist_run::Outcome o = filelist_run::Execute(args);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> listed = filelist_run::Names(o.out);
    bool longFormat = !given.empty() && given[0].rfind("-l", 0) == 0;
    if (longFormat && !listed.empty()) {
      EXPECT_EQ(listed.front(), "NAME");
      listed.erase(listed.begin());
    }
    EXPECT_EQ(listed, names);
  }

  // The folder's order as this test reads it itself.
  std::vector<std::string> FolderOrder() {
    std::vector<std::string> names;
    DIR* d = opendir(root_.c_str());
    for (struct dirent* e; (e = readdir(d)) != nullptr;) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }
};

using Names_ = std::vector<std::string>;

TEST_F(Order, EachOrderAsAsked) {
  struct Case {
    std::vector<std::string> args;
    Names_ names;
  };
  const Case kCases[] = {
      {{}, {"B", "a", "c", "d"}},
      {{"-r"}, {"d", "c", "a", "B"}},
      {{"--sort=name"}, {"B", "a", "c", "d"}},
      {{"-S"}, {"a", "c", "d", "B"}},
      {{"-Sr"}, {"B", "d", "c", "a"}},
      {{"--sort", "size"}, {"a", "c", "d", "B"}},
      {{"-t"}, {"B", "c", "d", "a"}},
      {{"-tr"}, {"a", "d", "c", "B"}},
      {{"--sort=modified"}, {"B", "c", "d", "a"}},
      {{"-t", "--time=accessed"}, {"a", "c", "d", "B"}},
      {{"--sort=accessed", "-r"}, {"B", "d", "c", "a"}},
  };
  for (const Case& c : kCases) ExpectOrder(c.args, c.names);
}

// A table long enough to be sorted while its entries are asked for: every
// row in its place, by name and by size, either way round, short and long.
TEST_F(Order, ALongTableInEveryOrder) {
  constexpr int kFiles = 5000;
  std::vector<std::pair<std::string, size_t>> made;  // name, size
  for (int i = 0; i < kFiles; ++i) {
    // Numbers unpadded, so that bytes and creation order differ.
    std::string name = "f" + std::to_string((i * 7919) % kFiles);
    size_t size = size_t(i * 37 % 97);
    test_helpers::writeFile(folder_ / name, std::string(size, 'z'));
    made.emplace_back(name, size);
  }
  for (const auto& f : {std::make_pair(std::string("a"), 30), {"B", 10}, {"c", 20}, {"d", 20}}) {
    made.emplace_back(f.first, size_t(f.second));
  }
  Names_ byName, bySize;
  std::sort(made.begin(), made.end());
  for (const auto& f : made) byName.push_back(f.first);
  std::stable_sort(made.begin(), made.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  for (const auto& f : made) bySize.push_back(f.first);
  auto reversed = [](Names_ n) {
    std::reverse(n.begin(), n.end());
    return n;
  };
  struct Case {
    std::vector<std::string> args;
    Names_ names;
  };
  const Case kCases[] = {
      {{}, byName},
      {{"-l"}, byName},
      {{"-r"}, reversed(byName)},
      {{"-S"}, bySize},
      {{"-lSr"}, reversed(bySize)},
  };
  for (const Case& c : kCases) ExpectOrder(c.args, c.names);
}

TEST_F(Order, UnsortedIsTheFolderOrder) {
  Names_ order = FolderOrder();
  for (const char* spelling : {"-U", "--sort=none"}) {
    Outcome o = Execute({spelling, root_});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Names(o.out), order) << spelling;
  }
}

// Creation dates come from the test's own statx birth times; the program's
// -t under --time=created goes through the class's SortByCreationDate.
TEST_F(Order, CreationDatesNewestFirst) {
  Names_ made = {"second", "first", "third"};
  std::vector<std::pair<int64_t, std::string>> births;
  // Apart from each other and from the fixture's files by more than the
  // kernel's clock step.
  usleep(20000);
  for (const std::string& name : made) {
    test_helpers::writeFile(folder_ / ("sub-" + name));
    usleep(20000);
  }
  for (const std::string& name : made) {
    struct statx sx;
    const std::string path = folder_ / ("sub-" + name);
    ASSERT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
    if ((sx.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "this file system keeps no birth times";
    births.emplace_back(int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec,
                        "sub-" + name);
  }
  std::sort(births.rbegin(), births.rend());
  Outcome o = Execute({"-t", "--time=created", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  Names_ got = Names(o.out);
  got.resize(3);  // the four files of the fixture were made before
  Names_ expected;
  for (auto& b : births) expected.push_back(b.second);
  EXPECT_EQ(got, expected);
}

// The locale's collation orders names, as ls does: in C.UTF-8 by code
// point, so an accented letter comes after every ASCII one.
TEST_F(Order, NamesInTheLocalesCollation) {
  test_helpers::writeFile(folder_ / "\xC3\xA9t\xC3\xA9");  // été
  test_helpers::writeFile(folder_ / "zebra");
  Invocation run = Filelist();
  run.args = {"-o", "name", root_};
  run.env = {{"LC_ALL", "C.UTF-8"}};
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  Names_ names = Lines(o.out);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "NAME");
  names.erase(names.begin());
  EXPECT_EQ(names, (Names_{"B", "a", "c", "d", "zebra", "\xC3\xA9t\xC3\xA9"}));
}

}  // namespace
