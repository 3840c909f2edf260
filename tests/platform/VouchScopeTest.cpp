// Vouch scopes: the answers asked inside one share the watched folder's
// polls (a folder item's four answers one poll; a line's answers one poll,
// at its end), and a line scope's end tells a change that met its answers
// (a rename, an attribute or a sidecar written, a folder above renamed)
// from one that did not concern them.
#include "Environment.h"
#include "MacMetadataFixtures.h"
#include "PlatformHelpers.h"
#include "RefAnswers.h"

#include <platform/LaunchServices.h>
#include <platform/VouchScope.h>
#include <platform/testing/SystemCalls.h>

#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <cstdio>
#include <functional>
#include <linux/magic.h>
#include <string>

namespace platform_test {
namespace {

int gPolls = 0;
int countingEpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeout) {
  ++gPolls;
  auto real = reinterpret_cast<PlatformEpollWaitFn>(PlatformSystemCallFind("epoll_wait")->defaultCall);
  return real(epfd, events, maxEvents, timeout);
}

// Counts the watch's polls while it lives.
struct CountedPolls {
  CountedPolls() {
    gPolls = 0;
    PlatformSystemCallSet("epoll_wait", reinterpret_cast<void*>(countingEpollWait));
  }
  ~CountedPolls() { PlatformSystemCallSet("epoll_wait", nullptr); }
};

int gOpens = 0;
int countingOpenat(int d, const char* p, int f, mode_t m) {
  ++gOpens;
  auto real = reinterpret_cast<PlatformOpenatFn>(PlatformSystemCallFind("openat")->defaultCall);
  return real(d, p, f, m);
}

// Whether the folder's file system is one the layer watches.
bool watchable(const std::string& path) {
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Asks until the answers about ref walk no path (the watch began); false
// when they keep walking. Other programs' removals in /tmp drop a watch now
// and then, so a round is asked again.
bool watchBegins(const FSRef& ref) {
  for (int round = 0; round < 100; ++round) {
    gOpens = 0;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(countingOpenat));
    OSStatus s = askFolderItem(ref);
    PlatformSystemCallSet("openat", nullptr);
    if (s != noErr) return false;
    if (gOpens == 0) return true;
  }
  return false;
}

class VouchScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    if (!watchable(root_)) GTEST_SKIP() << root_ << " is on a file system the layer does not watch";
    SKIP_IF_MISSING(test_helpers::missingUserAttributes(root_));
    box_ = root_ + "/outer/box";
    ASSERT_EQ(mkdir((root_ + "/outer").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(box_.c_str(), 0755), 0);
    writeFile(box_ + "/entry.txt", "entry");
    writeFile(box_ + "/other.txt", "other");
    entry_ = refOf(box_ + "/entry.txt");
    ASSERT_TRUE(watchBegins(entry_)) << "the answers about the entry still walk its path";
  }
  void TearDown() override { PlatformSystemCallResetAll(); }

  // A line scope around a package check, then change(), then the folder
  // item's answers: what its end says.
  int LineAround(const std::function<void()>& change) {
    PlatformVouchScopeBegin(kPlatformVouchLine);
    LSItemInfoRecord info;
    EXPECT_EQ(LSCopyItemInfoForRef(&entry_, kLSRequestAllFlags, &info), noErr);
    change();
    askFolderItem(entry_);
    return PlatformVouchScopeEnd();
  }

  TempFolder folder_;
  std::string root_, box_;
  FSRef entry_;
};

TEST_F(VouchScope, AFolderItemsAnswersShareOnePollAndALineOneAtItsEnd) {
  // Rounds that other programs' removals in /tmp disturb are asked again.
  auto pollsOf = [&](const std::function<void()>& ask) {
    int fewest = 1 << 20;
    for (int round = 0; round < 20; ++round) {
      CountedPolls polls;
      ask();
      fewest = std::min(fewest, gPolls);
    }
    return fewest;
  };
  EXPECT_EQ(pollsOf([&] { askFolderItem(entry_); }), 4) << "outside a scope, each answer polls";
  EXPECT_EQ(pollsOf([&] {
              PlatformVouchScopeBegin(kPlatformVouchCall);
              askFolderItem(entry_);
              PlatformVouchScopeEnd();
            }),
            1);
  // A line after one that held rests on that one's end: its own end is its
  // one poll, however many answers it makes.
  EXPECT_EQ(pollsOf([&] {
              PlatformVouchScopeBegin(kPlatformVouchLine);
              askFolderItem(entry_);
              askFolderItem(entry_);
              EXPECT_EQ(PlatformVouchScopeEnd(), kPlatformVouchHeld);
            }),
            1);
  // Scopes nest: the inner end neither polls nor answers for the outer one.
  EXPECT_EQ(pollsOf([&] {
              PlatformVouchScopeBegin(kPlatformVouchLine);
              PlatformVouchScopeBegin(kPlatformVouchCall);
              askFolderItem(entry_);
              EXPECT_EQ(PlatformVouchScopeEnd(), kPlatformVouchHeld);
              askFolderItem(entry_);
              PlatformVouchScopeEnd();
            }),
            1);
  EXPECT_EQ(PlatformVouchScopeEnd(), kPlatformVouchHeld) << "an end without a scope";
}

struct LineCase {
  const char* label;
  // The change made between the line's answers, under the box.
  std::function<void(const std::string& root, const std::string& box)> change;
  int end;
};

const LineCase kLineCases[] = {
    {"nothing", [](const std::string&, const std::string&) {}, kPlatformVouchHeld},
    {"another entry made", [](const std::string&, const std::string& box) { writeFile(box + "/new.txt"); },
     kPlatformVouchHeld},
    {"another entry's attribute written",
     [](const std::string&, const std::string& box) {
       ASSERT_EQ(setxattr((box + "/other.txt").c_str(), "user.note", "1", 1, 0), 0);
     },
     kPlatformVouchHeld},
    {"the entry renamed away and back",
     [](const std::string&, const std::string& box) {
       ASSERT_EQ(rename((box + "/entry.txt").c_str(), (box + "/away").c_str()), 0);
       ASSERT_EQ(rename((box + "/away").c_str(), (box + "/entry.txt").c_str()), 0);
     },
     kPlatformVouchChanged},
    {"another file renamed over the entry",
     [](const std::string&, const std::string& box) {
       ASSERT_EQ(rename((box + "/other.txt").c_str(), (box + "/entry.txt").c_str()), 0);
     },
     kPlatformVouchChanged},
    {"the entry's Finder information written",
     [](const std::string&, const std::string& box) {
       mac_fixtures::Bytes info = mac_fixtures::finderInfo(mac_fixtures::fourCC("TEXT"), 0, 0);
       ASSERT_EQ(setxattr((box + "/entry.txt").c_str(), "user.com.apple.FinderInfo", info.data(),
                          info.size(), 0),
                 0);
     },
     kPlatformVouchChanged},
    {"the entry's mode changed",
     [](const std::string&, const std::string& box) { ASSERT_EQ(chmod((box + "/entry.txt").c_str(), 0600), 0); },
     kPlatformVouchChanged},
    {"the entry's sidecar written",
     [](const std::string&, const std::string& box) { writeFile(box + "/._entry.txt", "not yet one"); },
     kPlatformVouchChanged},
    {"a folder above renamed and back",
     [](const std::string& root, const std::string&) {
       ASSERT_EQ(rename((root + "/outer").c_str(), (root + "/moved").c_str()), 0);
       ASSERT_EQ(rename((root + "/moved").c_str(), (root + "/outer").c_str()), 0);
     },
     kPlatformVouchChanged},
};

TEST_F(VouchScope, ALineEndsChangedExactlyWhenAChangeMetItsAnswers) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.label);
    // A line that held rests the next one on its end's poll; other
    // programs' removals in /tmp may drop the watch, and a line met by no
    // change of ours is then asked again.
    int end = -1;
    for (int round = 0; round < 20; ++round) {
      ASSERT_TRUE(watchBegins(entry_));
      LineAround([] {});
      end = LineAround([&] { c.change(root_, box_); });
      if (end == c.end || c.end != kPlatformVouchHeld) break;
    }
    EXPECT_EQ(end, c.end);
    // Made again, the line holds.
    int again = -1;
    for (int round = 0; round < 20 && again != kPlatformVouchHeld; ++round) {
      entry_ = refOf(box_ + "/entry.txt");
      watchBegins(entry_);
      again = LineAround([] {});
    }
    EXPECT_EQ(again, kPlatformVouchHeld);
  }
}

}  // namespace
}  // namespace platform_test
