// filelist -R over folders whose names do not fit an HFSUniStr255 or an FSSpec: each folder listed under its own heading.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Environment.h"
#include "FilelistRun.h"
#include "Scenarios.h"
#include "TestFsMount.h"

namespace {

using namespace filelist_run;

// The names listed under each heading of a -R listing.
std::map<std::string, std::set<std::string>> Sections(const std::string& out) {
  std::map<std::string, std::set<std::string>> sections;
  std::string heading;
  bool atHeading = true;
  for (const std::string& line : Lines(out)) {
    if (line.empty()) {
      atHeading = true;
    } else if (atHeading) {
      heading = line.substr(0, line.size() - 1);  // less its ':'
      sections[heading];
      atHeading = false;
    } else {
      sections[heading].insert(NameOf(line));
    }
  }
  return sections;
}

// In UTF-8, so that names leave the program as their bytes.
Outcome RunRecursive(const std::string& folder) {
  Invocation run = Filelist({"-R", folder});
  run.env = {{"LC_ALL", "C.UTF-8"}, {"TZ", "UTC0"}};
  return Execute(run);
}

// A folder of 300 bytes beside its own 255-byte prefix: the long one is
// listed under its heading (made of its Name, the short form of its name:
// a prefix, '#' and its node ID, its inode number as served) with its own
// file, the short one under its own.
TEST(LongNamesRun, FoldersBesideTheirPrefixesListTheirOwnFiles) {
  test_helpers::TestFsMount mount(TESTFS_PROGRAM, "long-name-twins", {}, 30);
  SKIP_IF_MISSING(mount.missing());
  const testfs::Scenario served = *testfs::makeScenario("long-name-twins", {});
  const std::string longFolder(300, 'd'), shortFolder(255, 'd');
  uint64_t longInode = 0;
  for (const testfs::DirEntry& e : served.entries) {
    if (e.name == longFolder) longInode = e.inode;
  }
  ASSERT_NE(longInode, 0u);
  char id[24];
  std::snprintf(id, sizeof id, "#%llX", static_cast<unsigned long long>(longInode));
  const std::string longHeading = mount.path() + "/" + longFolder.substr(0, 255 - std::strlen(id)) + id;

  const Outcome o = RunRecursive(mount.path());
  const std::map<std::string, std::set<std::string>> sections = Sections(o.out);
  const std::map<std::string, std::set<std::string>> inFolders = {
      {longHeading, {"in-long"}}, {mount.path() + "/" + shortFolder, {"in-short"}}};
  for (const auto& [heading, names] : inFolders) {
    ASSERT_EQ(sections.count(heading), 1u) << heading << "\n" << o.out << o.err;
    EXPECT_EQ(sections.at(heading), names) << heading;
  }
  EXPECT_EQ(sections.size(), 3u) << o.out;
  EXPECT_EQ(o.err.find("already listed"), std::string::npos) << o.err;
}

// Mount points named with 63, 64 and 66 bytes (22 CJK characters), each a
// tmpfs holding one file: each listed under its own heading.
class LongMountNamesRun : public Scratch {
 protected:
  ~LongMountNamesRun() override {
    for (const std::string& p : mounted_) umount2(p.c_str(), MNT_DETACH);
  }
  // Why a tmpfs holding a file of that name cannot be mounted at path.
  std::string Mount(const std::string& path, const std::string& file) {
    if (mkdir(path.c_str(), 0755) != 0) return "mkdir " + path + ": " + std::strerror(errno);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0)
      return "tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
    mounted_.push_back(path);
    test_helpers::writeFile(path + "/" + file);
    return {};
  }
  std::vector<std::string> mounted_;
};

TEST_F(LongMountNamesRun, EachMountPointIsListed) {
  std::string cjk;
  for (int i = 0; i < 22; ++i) cjk += "\xE4\xB8\xAD";  // U+4E2D
  const std::map<std::string, std::string> kMountPoints = {
      {std::string(63, 'm'), "in-63"}, {std::string(64, 'm'), "in-64"}, {cjk, "in-cjk"}};
  for (const auto& [name, file] : kMountPoints) SKIP_IF_MISSING(Mount(root_ + "/" + name, file));
  const Outcome o = RunRecursive(root_);
  EXPECT_EQ(o.status, 0) << o.err;
  const std::map<std::string, std::set<std::string>> sections = Sections(o.out);
  for (const auto& [name, file] : kMountPoints) {
    const std::string heading = root_ + "/" + name;
    ASSERT_EQ(sections.count(heading), 1u) << heading << "\n" << o.out << o.err;
    EXPECT_EQ(sections.at(heading), std::set<std::string>{file}) << heading;
  }
  EXPECT_EQ(sections.size(), 4u) << o.out;
}

}  // namespace
