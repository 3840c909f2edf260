// Links and odd objects through the built program: the folder given is
// followed through links as ls follows it, /proc/self and /dev/fd
// included; each failure in the words users know, one line and its
// status; AppleDouble sidecars.
#include <sys/stat.h>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Links : public Scratch {};

TEST_F(Links, TheFolderGivenIsFollowed) {
  test_helpers::makeFolder(folder_ / "real");
  test_helpers::writeFile(folder_ / "real/inside");
  test_helpers::makeSymlink(folder_ / "one", "real");
  test_helpers::makeSymlink(folder_ / "two", "one");
  test_helpers::makeSymlink(folder_ / "absolute", root_ + "/real/");
  for (const char* given : {"one", "two", "absolute", "two/"}) {
    Outcome o = Execute({folder_ / given});
    EXPECT_EQ(o.status, 0) << given << ": " << o.err;
    EXPECT_EQ(Names(o.out), std::vector<std::string>{"inside"}) << given;
  }
}

// Kernel folders whose links read as size 0: listed through their target.
TEST_F(Links, ProcSelfAndDevFd) {
  if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  Outcome o = Execute({"/proc/self"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> names = Names(o.out);
  EXPECT_NE(std::find(names.begin(), names.end(), "status"), names.end()) << o.out;
  EXPECT_NE(std::find(names.begin(), names.end(), "fd/"), names.end()) << o.out;

  o = Execute({"/dev/fd"});
  EXPECT_EQ(o.status, 0) << o.err;
  bool sawStandardError = false;
  for (const std::string& name : Names(o.out)) sawStandardError |= name.rfind("2 -> ", 0) == 0;
  EXPECT_TRUE(sawStandardError) << "descriptor 2, a pipe, with its target\n" << o.out;
}

TEST_F(Links, EachFailureInTheWordsUsersKnow) {
  test_helpers::writeFile(folder_ / "plain");
  test_helpers::makeSymlink(folder_ / "loop-a", "loop-b");
  test_helpers::makeSymlink(folder_ / "loop-b", "loop-a");
  test_helpers::makeSymlink(folder_ / "to-plain", "plain");
  test_helpers::makeSymlink(folder_ / "dangling", "nowhere");
  struct Case {
    std::string given;
    int status;
    const char* says;
  };
  const Case kCases[] = {
      // Without the '/' these are links, listed as entries (as ls).
      {folder_ / "loop-a/", 3, "loop-a/: too many levels of symbolic links"},
      {folder_ / "loop-a/x", 3, "too many levels of symbolic links"},
      {folder_ / "to-plain/", 4, "to-plain/: not a folder"},
      {folder_ / "plain/x", 4, "not a folder"},
      {folder_ / "dangling/", 3, "dangling/: no such folder"},
      {folder_ / "missing", 3, "missing: no such folder"},
  };
  for (const Case& c : kCases) {
    Outcome o = Execute({c.given});
    EXPECT_EQ(o.status, c.status) << c.given << ": " << o.err;
    EXPECT_EQ(o.out, "") << c.given;
    ExpectOneErrorLine(o, c.says);
  }
}

// ._name beside name is name's metadata, not an entry; alone it is listed.
TEST_F(Links, SidecarsBesideTheirFileAreNotEntries) {
  // An AppleDouble header: magic, version, 16 bytes of filler, no entries.
  std::string header("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
  header.resize(82, '\0');
  test_helpers::writeFile(folder_ / "photo");
  test_helpers::writeFile(folder_ / "._photo", header);
  test_helpers::writeFile(folder_ / "._orphan", header);
  Outcome o = Execute({"-a", "-o", "kind,name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u) << o.out;
  EXPECT_EQ(lines[1], "-h    ._orphan");
  EXPECT_EQ(lines[2], "-     photo");
}

}  // namespace
