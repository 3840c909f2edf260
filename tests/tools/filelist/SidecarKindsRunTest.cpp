// filelist -a -R folds only an AppleDouble file beside its name: every other "._NAME" is listed, a folder's tree with it.
#include "FilelistRun.h"
#include "MacMetadataFixtures.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <set>

namespace {

using namespace filelist_run;

// Every path under root, relative to it, as find(1) walks it without
// following links: what ls -A -R lists.
std::set<std::string> PathsOnDisk(const std::string& root) {
  std::set<std::string> paths;
  std::function<void(const std::string&)> walk = [&](const std::string& relative) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr) << folder;
    std::vector<std::string> folders;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const std::string path = relative.empty() ? e->d_name : relative + "/" + e->d_name;
      paths.insert(path);
      struct stat st;
      if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
    }
    closedir(d);
    for (const std::string& f : folders) walk(f);
  };
  walk("");
  return paths;
}

class SidecarKindsRun : public Scratch {};

TEST_F(SidecarKindsRun, EveryNameButAnAppleDoubleFileBesideItsNameIsListed) {
  const std::vector<mac_fixtures::SidecarKind> kinds = mac_fixtures::writeSidecarKinds(root_);
  std::set<std::string> expected = PathsOnDisk(root_);
  for (const mac_fixtures::SidecarKind& k : kinds)
    if (k.folded) expected.erase(k.name);

  Outcome o = Execute({"-a", "-R", "-o", "name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::set<std::string> listed;
  std::string heading;
  for (const std::string& line : Lines(o.out)) {
    if (line.empty() || line == "NAME") continue;
    if (line.back() == ':') {
      heading = line.substr(0, line.size() - 1);
      ASSERT_EQ(heading.rfind(root_, 0), 0u) << heading;
      heading = heading.substr(root_.size());
      if (!heading.empty()) heading = heading.substr(1) + "/";
      continue;
    }
    // The name without the marks the column adds: "/" after a folder,
    // " -> target" after a link.
    std::string name = line.substr(0, line.find(" -> "));
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    EXPECT_TRUE(listed.insert(heading + name).second) << "listed twice: " << heading + name;
  }
  EXPECT_EQ(listed, expected);
  for (const mac_fixtures::SidecarKind& k : kinds)
    EXPECT_EQ(listed.count(k.name), k.folded ? 0u : 1u) << k.label;
  EXPECT_EQ(listed.count("._d/deep/important.txt"), 1u);
}

}  // namespace
