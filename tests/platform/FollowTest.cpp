// FSRefs made by a listing after their objects move: an entry renamed in its folder, its folder (or a folder above) renamed or moved within the volume, found where they went; an object gone, or another at its place or with its inode number, is fnfErr.
#include "BirthTimes.h"
#include "PlatformHelpers.h"

#include <cerrno>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform_test {
namespace {

void moveTo(const std::string& root, const char* from, const char* to) {
  ASSERT_EQ(rename((root + "/" + from).c_str(), (root + "/" + to).c_str()), 0) << from << " to " << to;
}

// The layout: ROOT/top/mid/box/{a.txt, b.txt, sub/} and ROOT/other/. A
// change, and where each object of box (and box itself) is after it,
// relative to ROOT; "" for none: its reference gives fnfErr.
struct Move {
  const char* label;
  std::function<void(const std::string& root)> apply;
  std::map<std::string, std::string> whereNow;  // by the name listed; "." is box
};
void PrintTo(const Move& m, std::ostream* os) { *os << m.label; }

const std::map<std::string, std::string> kInPlace = {
    {".", "top/mid/box"},
    {"a.txt", "top/mid/box/a.txt"},
    {"b.txt", "top/mid/box/b.txt"},
    {"sub", "top/mid/box/sub"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> where,
                                        const std::string& from, const std::string& to) {
  for (auto& [listed, path] : where) {
    if (path == from)
      path = to;
    else if (path.rfind(from + "/", 0) == 0)
      path = to + path.substr(from.size());
  }
  return where;
}

const Move kMoves[] = {
    {"entry renamed", [](const std::string& r) { moveTo(r, "top/mid/box/a.txt", "top/mid/box/c.txt"); },
     with(kInPlace, "top/mid/box/a.txt", "top/mid/box/c.txt")},
    {"folder entry renamed", [](const std::string& r) { moveTo(r, "top/mid/box/sub", "top/mid/box/sub2"); },
     with(kInPlace, "top/mid/box/sub", "top/mid/box/sub2")},
    {"folder renamed", [](const std::string& r) { moveTo(r, "top/mid/box", "top/mid/box2"); },
     with(kInPlace, "top/mid/box", "top/mid/box2")},
    {"folder above renamed", [](const std::string& r) { moveTo(r, "top/mid", "top/mid2"); },
     with(kInPlace, "top/mid", "top/mid2")},
    {"folder moved to another parent", [](const std::string& r) { moveTo(r, "top/mid/box", "other/box"); },
     with(kInPlace, "top/mid/box", "other/box")},
    {"several at once",
     [](const std::string& r) {
       moveTo(r, "top/mid/box/a.txt", "top/mid/box/c.txt");
       moveTo(r, "top/mid/box", "other/box3");
       moveTo(r, "other", "other2");
     },
     with(with(with(kInPlace, "top/mid/box/a.txt", "top/mid/box/c.txt"), "top/mid/box", "other/box3"),
          "other", "other2")},
    {"entry removed", [](const std::string& r) { ASSERT_EQ(unlink((r + "/top/mid/box/a.txt").c_str()), 0); },
     with(kInPlace, "top/mid/box/a.txt", "")},
    {"entry replaced by a folder",
     [](const std::string& r) {
       ASSERT_EQ(unlink((r + "/top/mid/box/a.txt").c_str()), 0);
       ASSERT_EQ(mkdir((r + "/top/mid/box/a.txt").c_str(), 0755), 0);
     },
     with(kInPlace, "top/mid/box/a.txt", "")},
    {"entry renamed and another made at its name",
     [](const std::string& r) {
       moveTo(r, "top/mid/box/a.txt", "top/mid/box/c.txt");
       writeFile(r + "/top/mid/box/a.txt", "another");
     },
     with(kInPlace, "top/mid/box/a.txt", "top/mid/box/c.txt")},
};

class FollowedReference : public ::testing::TestWithParam<Move> {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    for (const char* f : {"top", "top/mid", "top/mid/box", "top/mid/box/sub", "other"})
      ASSERT_EQ(mkdir((root_ + "/" + f).c_str(), 0755), 0);
    writeFile(root_ + "/top/mid/box/a.txt", "a");
    writeFile(root_ + "/top/mid/box/b.txt", "b");
    // Born before the listing's look, by a clock tick at least.
    if (!test_helpers::waitPastBirthOf(root_ + "/top/mid/box/b.txt")) GTEST_SKIP() << "no birth times here";
  }
  // Each entry's FSRef from a listing of box, and box's own under ".".
  std::map<std::string, FSRef> listBox() {
    std::map<std::string, FSRef> refs;
    for (const Listed& e : listEntries(root_ + "/top/mid/box", kFillBitmap)) refs[narrow(e.name)] = e.ref;
    refs["."] = refOf(root_ + "/top/mid/box");
    return refs;
  }
  // Checks each reference against where its object is now.
  void expectWhereNow(const std::map<std::string, FSRef>& refs, const std::map<std::string, std::string>& where) {
    ASSERT_EQ(refs.size(), where.size());
    for (const auto& [listed, expected] : where) {
      SCOPED_TRACE(listed);
      const FSRef& ref = refs.at(listed);
      OSStatus s;
      const std::string path = pathOf(ref, &s);
      HFSUniStr255 name = {};
      FSCatalogInfo info = {};
      const OSErr named = FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, &name, nullptr, nullptr);
      if (expected.empty()) {
        EXPECT_EQ(s, fnfErr) << "names " << path;
        EXPECT_EQ(named, fnfErr);
        continue;
      }
      EXPECT_EQ(s, noErr);
      EXPECT_EQ(path, root_ + "/" + expected);
      ASSERT_EQ(named, noErr);
      EXPECT_EQ(narrow(name), expected.substr(expected.rfind('/') + 1));
      struct stat st;
      ASSERT_EQ(lstat((root_ + "/" + expected).c_str(), &st), 0);
      EXPECT_EQ(info.nodeID, UInt32(st.st_ino));
    }
  }
  TempFolder folder_;
  std::string root_;
};

TEST_P(FollowedReference, FindsItsObjectWhereItWentOrNothing) {
  std::map<std::string, FSRef> refs = listBox();
  GetParam().apply(root_);
  if (HasFatalFailure()) return;
  expectWhereNow(refs, GetParam().whereNow);
  // Asked again: the answers found are kept, not found by chance.
  expectWhereNow(refs, GetParam().whereNow);
}

INSTANTIATE_TEST_SUITE_P(, FollowedReference, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<Move>& info) { return caseName(info.param.label); });

// ext4 gives a freed inode number to the next object made: a file made in
// the folder after the entry's removal that gets its number is another
// object, which its reference never names.
TEST_F(FollowedReference, NeverNamesANewObjectGivenTheRemovedOnesInodeNumber) {
  std::map<std::string, FSRef> refs = listBox();
  const std::string a = root_ + "/top/mid/box/a.txt";
  struct stat old;
  ASSERT_EQ(lstat(a.c_str(), &old), 0);
  ASSERT_EQ(unlink(a.c_str()), 0);
  std::string reused;
  for (int i = 0; i < 100 && reused.empty(); ++i) {
    const std::string made = root_ + "/top/mid/box/new" + std::to_string(i);
    writeFile(made, "new");
    struct stat st;
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    if (st.st_ino == old.st_ino) reused = made;
  }
  if (reused.empty()) GTEST_SKIP() << "the file system gave no new file the removed one's inode number";
  // Born later than the listing's look, by a tick at least, as a file made
  // at any later time would be.
  test_helpers::waitPastBirthOf(reused);
  OSStatus s;
  EXPECT_EQ(pathOf(refs.at("a.txt"), &s), "");
  EXPECT_EQ(s, fnfErr);
  FSCatalogInfo info;
  EXPECT_EQ(FSGetCatalogInfo(&refs.at("a.txt"), kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), fnfErr);
}

// Entries that take new names leave the table whole: listed again, every
// entry, renamed or not, gets the FSRef it had (the same table entry), and
// a name given up is a new entry's.
TEST(FollowedReferences, ManyRenamedEntriesKeepTheirTableEntries) {
  TempFolder folder;
  constexpr int kEntries = 1000;
  for (int i = 0; i < kEntries; ++i) writeFile(folder / ("e" + std::to_string(i)), "");
  if (!test_helpers::waitPastBirthOf(folder / ("e" + std::to_string(kEntries - 1))))
    GTEST_SKIP() << "no birth times here";
  std::map<std::string, FSRef> before;
  for (const Listed& e : listEntries(folder.path(), kFillBitmap)) before[narrow(e.name)] = e.ref;
  ASSERT_EQ(before.size(), size_t(kEntries));
  for (int i = 0; i < kEntries; i += 2) {
    const std::string from = folder / ("e" + std::to_string(i));
    ASSERT_EQ(rename(from.c_str(), (from + "r").c_str()), 0);
  }
  for (const auto& [name, ref] : before) {
    const bool renamed = std::stoi(name.substr(1)) % 2 == 0;
    ASSERT_EQ(pathOf(ref), folder / (renamed ? name + "r" : name));
  }
  writeFile(folder / "e0", "another");
  std::map<std::string, FSRef> after;
  for (const Listed& e : listEntries(folder.path(), kFillBitmap)) after[narrow(e.name)] = e.ref;
  ASSERT_EQ(after.size(), size_t(kEntries + 1));
  for (const auto& [name, ref] : before) {
    const bool renamed = std::stoi(name.substr(1)) % 2 == 0;
    SCOPED_TRACE(name);
    EXPECT_EQ(std::memcmp(&after.at(renamed ? name + "r" : name), &ref, sizeof ref), 0);
  }
  EXPECT_NE(std::memcmp(&after.at("e0"), &before.at("e0"), sizeof(FSRef)), 0);
  EXPECT_EQ(pathOf(after.at("e0")), folder / "e0");
}

// Whether a descriptor of the process is open on the folder at path.
bool descriptorOpenOn(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

// With few descriptors left, a listing keeps none of its folder's: it lists
// as before, and its entries are still found when their folder is renamed,
// through the folder that the listing met at its path.
TEST_F(FollowedReference, WithFewDescriptorsLeftAListingHoldsNone) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(test_helpers::procEntries("/proc/self/fd") + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::map<std::string, FSRef> refs = listBox();
  const bool held = descriptorOpenOn(root_ + "/top/mid/box");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(refs.size(), 4u);
  EXPECT_FALSE(held);
  moveTo(root_, "top/mid/box", "top/mid/box2");
  moveTo(root_, "top/mid/box2/a.txt", "top/mid/box2/c.txt");
  EXPECT_EQ(pathOf(refs.at("a.txt")), root_ + "/top/mid/box2/c.txt");
  EXPECT_EQ(pathOf(refs.at("b.txt")), root_ + "/top/mid/box2/b.txt");
  // With descriptors to spare, a listing keeps one.
  listEntries(root_ + "/top/mid/box2", kFillBitmap);
  EXPECT_TRUE(descriptorOpenOn(root_ + "/top/mid/box2"));
}

// A folder listed on a mount of its own is not held: the mount can be
// unmounted at once, as before any listing.
TEST(FollowedReferences, AListedFolderNeverKeepsItsMountBusy) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempFolder folder;
  const std::string at = folder.path() + "/mounted";
  ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
  ASSERT_EQ(mount("none", at.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  writeFile(at + "/a.txt", "a");
  listEntries(at, kFillBitmap);
  const bool held = descriptorOpenOn(at);
  const int unmounted = umount2(at.c_str(), 0);
  const int error = errno;
  if (unmounted != 0) umount2(at.c_str(), MNT_DETACH);
  EXPECT_FALSE(held) << "a descriptor of the folder was kept";
  EXPECT_EQ(unmounted, 0) << "the unmount was refused: " << std::strerror(error);
}

}  // namespace
}  // namespace platform_test
