// -R as ls -R through the built program: a folder met again inside itself
// (bound into its own tree) is named once and skipped, one met again beside
// itself (bound elsewhere) is listed again, links are never followed, and
// an unreadable folder costs one line; only that one changes the status.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "Environment.h"
#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Recursive : public Scratch {};

// A bind mount for one test, undone when it ends.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& onto) : onto_(onto) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      missing_ = "cannot bind " + from + " onto " + onto + ": " + std::strerror(errno);
      onto_.clear();
    }
  }
  ~BindMount() {
    if (!onto_.empty()) ::umount2(onto_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  const std::string& missing() const { return missing_; }

 private:
  std::string onto_, missing_;
};

// The folders of a -R listing, by their headings, relative to root ("" for
// root itself).
std::vector<std::string> Headings(const std::string& out, const std::string& root) {
  std::vector<std::string> headings;
  for (const std::string& line : Lines(out)) {
    if (line.rfind(root, 0) != 0 || line.back() != ':') continue;
    std::string rest = line.substr(root.size(), line.size() - root.size() - 1);
    headings.push_back(rest.empty() ? rest : rest.substr(1));
  }
  return headings;
}

TEST_F(Recursive, FoldersMetAgainAsLsMeetsThem) {
  struct Bind {
    const char* from;  // relative to the root; "" is the root
    const char* onto;
  };
  struct Case {
    const char* label;
    std::vector<std::string> folders;
    std::vector<Bind> binds;
    std::vector<std::string> headings;
    std::vector<std::string> skipped;  // named on standard error
  };
  const Case kCases[] = {
      {"a folder bound into itself", {"a", "a/b", "a/b/c"}, {{"a", "a/b/c"}},
       {"", "a", "a/b"}, {"a/b/c"}},
      {"the folder given bound into itself", {"a", "a/again"}, {{"", "a/again"}},
       {"", "a"}, {"a/again"}},
      {"a folder bound beside itself", {"a", "a/in", "side"}, {{"a", "side"}},
       {"", "a", "a/in", "side", "side/in"}, {}},
      {"nothing bound", {"a", "a/b"}, {}, {"", "a", "a/b"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    test_helpers::TempFolder scratch;
    const std::string root = scratch.path();
    for (const std::string& f : c.folders) test_helpers::makeFolder(root + "/" + f);
    std::vector<std::unique_ptr<BindMount>> mounts;
    for (const Bind& b : c.binds) {
      const std::string from = *b.from == '\0' ? root : root + "/" + b.from;
      mounts.push_back(std::make_unique<BindMount>(from, root + "/" + b.onto));
      SKIP_IF_MISSING(mounts.back()->missing());
    }
    Outcome o = Execute({"-R", root});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Headings(o.out, root), c.headings) << o.out;
    std::vector<std::string> said = Lines(o.err);
    ASSERT_EQ(said.size(), c.skipped.size()) << o.err;
    for (size_t k = 0; k < said.size(); ++k) {
      EXPECT_EQ(said[k], "filelist: " + root + "/" + c.skipped[k] +
                             ": not listing a folder that holds itself (listed above)");
    }
  }
}

// Links to the folder itself and to the one above are entries, never
// followed: no loop, nothing on standard error.
TEST_F(Recursive, LinksInALoopAreNotFollowed) {
  test_helpers::makeFolder(folder_ / "sub");
  test_helpers::makeSymlink(folder_ / "sub/self", ".");
  test_helpers::makeSymlink(folder_ / "sub/up", "..");
  test_helpers::makeSymlink(folder_ / "sub/round", "round");
  Outcome o = Execute({"-R", root_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Headings(o.out, root_), (std::vector<std::string>{"", "sub"})) << o.out;
  EXPECT_NE(o.out.find("  self -> .\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  up -> ..\n"), std::string::npos) << o.out;
}

// Each folder that cannot be read costs one line, whether it cannot be
// opened (mode 0) or its entries cannot be examined (mode 0444); the rest
// is listed. Root reads every folder, so the program runs as nobody there.
TEST_F(Recursive, EachUnreadableFolderIsOneLine) {
  for (const char* f : {"locked", "locked/in", "names-only", "names-only/s1", "names-only/s2",
                        "open", "open/deeper"}) {
    test_helpers::makeFolder(folder_ / f);
  }
  test_helpers::writeFile(folder_ / "open/deeper/f");
  ASSERT_EQ(chmod((folder_ / "locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((folder_ / "names-only").c_str(), 0444), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  Invocation run = Filelist({"-R", root_});
  if (geteuid() == 0) {
    run.user = test_helpers::findUser("nobody");
    if (!run.user) GTEST_SKIP() << "no user nobody to run as";
    SKIP_IF_MISSING(test_helpers::unreachableBy(*run.user, FILELIST_PROGRAM, X_OK));
    SKIP_IF_MISSING(test_helpers::unreachableBy(*run.user, root_, X_OK));
  }
  Outcome o = Execute(run);
  chmod((folder_ / "locked").c_str(), 0755);
  chmod((folder_ / "names-only").c_str(), 0755);
  if (o.status == 6) GTEST_SKIP() << "the build folder is not readable by nobody: " << o.err;
  EXPECT_EQ(o.status, 5) << o.err;  // the first failure's: locked
  EXPECT_EQ(Lines(o.err), (std::vector<std::string>{
                              "filelist: " + root_ + "/locked: cannot be read: permission "
                                                     "denied (FSOpenIterator -5000)",
                              "filelist: " + root_ + "/names-only: 2 entries could not be "
                                                     "read: permission denied; 0 entries listed",
                          }));
  EXPECT_EQ(Headings(o.out, root_),
            (std::vector<std::string>{"", "names-only", "open", "open/deeper"}))
      << o.out;
}

// Each folder of a deep chain is found from the one listed just before it:
// the calls that name a folder of the chain by its whole path (as strace
// shows them) are as many for 60 folders as for 20, not some for each.
// The least of three runs: a mount anywhere on the machine makes the
// platform layer look its path up anew once.
TEST_F(Recursive, AFolderBelowIsNotLookedUpByItsWholePath) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  const int kDepths[2] = {20, 60};
  int looks[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const std::string top = root_ + "/chain" + std::to_string(kDepths[k]);
    std::string at = top;
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    for (int i = 0; i < kDepths[k]; ++i) {
      at += "/d";
      ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
      test_helpers::writeFile(at + "/f");
    }
    looks[k] = 1 << 30;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string trace = root_ + "/trace";
      Invocation run = Filelist();
      run.program = strace;
      run.args = {"-f", "-qq", "-o", trace, "-e", "trace=%file", FILELIST_PROGRAM, "-R", top};
      Outcome o = Execute(run);
      if (std::string why = UntraceableReason(o); !why.empty()) GTEST_SKIP() << why;
      ASSERT_EQ(o.status, 0) << o.err;
      ASSERT_EQ(Headings(o.out, top).size(), size_t(kDepths[k]) + 1);
      std::ifstream lines(trace);
      int n = 0;
      for (std::string line; std::getline(lines, line);) n += line.find("\"" + top + "/") != std::string::npos;
      looks[k] = std::min(looks[k], n);
    }
  }
  EXPECT_LE(looks[1], looks[0] + 4) << "whole-path lookups: " << looks[0] << " for 20 folders, " << looks[1]
                                    << " for 60";
}

}  // namespace
