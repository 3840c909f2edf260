// The program's listing of a folder exchanged with another at each step of the class's passes and of the program's own looks: listed whole, or said to have changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <platform/testing/SystemCalls.h>

#include "BirthTimes.h"
#include "FileWriter.h"
#include "Listing.h"
#include "OpenDescriptors.h"
#include "PluginBundle.h"
#include "Session.h"
#include "TempFolder.h"

namespace {

using filelist::Failures;
using filelist::Lister;
using filelist::LineWriter;
using filelist::Options;
using filelist::ReportStyle;
using filelist::Session;

// What the replaced system calls do: exchange the listed folder with the
// other one, at the iteration opens of the folder whose numbers are given
// (from 1, counted from the run's start; every one with kEveryOpen), and
// exchange it back once the open is made when asked; at the first
// getdents64 of the run when asked; at the first statx of the entry named
// failing, which fails with EIO each time, when asked.
struct Plan {
  std::string listed, other;
  std::set<int> atOpens;
  bool back = false;
  bool atFirstRead = false;
  const char* failing = nullptr;
  bool atFailure = false;
  int opens = 0, reads = 0, exchanges = 0;
} gPlan;

constexpr int kEveryOpen = -1;

void Exchange() {
  if (renameat2(AT_FDCWD, gPlan.listed.c_str(), AT_FDCWD, gPlan.other.c_str(), RENAME_EXCHANGE) ==
      0) {
    ++gPlan.exchanges;
  }
}

int ExchangingOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  auto real = reinterpret_cast<PlatformOpenatFn>(PlatformSystemCallFind("openat")->defaultCall);
  // An iteration opens the folder by its name in its parent, to read it.
  const bool folderOpen = dirfd != AT_FDCWD && (flags & O_DIRECTORY) != 0 &&
                          (flags & O_PATH) == 0 && std::strcmp(path, "listed") == 0;
  if (!folderOpen) return real(dirfd, path, flags, mode);
  const int n = ++gPlan.opens;
  const bool armed = gPlan.atOpens.count(n) != 0 || gPlan.atOpens.count(kEveryOpen) != 0;
  if (armed) Exchange();
  const int fd = real(dirfd, path, flags, mode);
  if (armed && gPlan.back) Exchange();
  return fd;
}

long ExchangingGetdents(int fd, void* buffer, size_t size) {
  auto real =
      reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall);
  if (gPlan.atFirstRead && ++gPlan.reads == 1) Exchange();
  return real(fd, buffer, size);
}

int FailingStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  auto real = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  if (gPlan.failing == nullptr || std::strcmp(path, gPlan.failing) != 0) {
    return real(dirfd, path, flags, mask, out);
  }
  if (gPlan.atFailure && gPlan.exchanges == 0) Exchange();
  errno = EIO;
  return -1;
}

// One listing by the program's Lister, names alone, as the program makes it.
struct Listed {
  int status = -1;
  std::string out;
  std::vector<std::string> names;  // the lines of out, sorted
  std::string err;
};

const std::vector<std::string> kListedNames = {"a", "b", "c"};
const std::vector<std::string> kOtherNames = {"x", "y"};

class ExchangeListing : public ::testing::Test {
 protected:
  // One session for the process: the bundle is loaded once.
  static void SetUpTestSuite() {
    session_ = new Session(2013.03);
    loaded_ = session_->load(test_helpers::pluginBundle());
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(loaded_.ok()) << loaded_.message();
    descriptors_ = test_helpers::openDescriptors();
  }
  void TearDown() override {
    PlatformSystemCallResetAll();
    session_->host().clearHooks();
    gPlan = Plan();
    EXPECT_EQ(test_helpers::openDescriptors(), descriptors_) << "a descriptor was left open";
  }

  // The listed folder (a, b, c) and the other one (x, y) at those paths,
  // for a plan that is empty so far.
  static void MakeFolders(const std::string& listed, const std::string& other) {
    gPlan = Plan();
    gPlan.listed = listed;
    gPlan.other = other;
    ASSERT_EQ(mkdir(listed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    for (const std::string& name : kListedNames) test_helpers::writeFile(listed + "/" + name);
    for (const std::string& name : kOtherNames) test_helpers::writeFile(other + "/" + name);
    // Both older than the listing's first look, so that a reference made
    // before an exchange follows its folder (platform/README.md).
    ASSERT_TRUE(test_helpers::waitPastBirthOf(other));
  }

  Listed List(const std::string& folder, const Options& options = Options()) {
    Listed run;
    const int fd = memfd_create("listing", 0);
    EXPECT_GE(fd, 0);
    {
      LineWriter out(fd);
      ReportStyle style;
      style.oneColumn = true;
      ::testing::internal::CaptureStderr();
      Failures failures(&out);
      Lister lister(session_, options, style, &out, &failures);
      filelist::Status s = lister.listOperand(folder);
      EXPECT_TRUE(out.flush());
      run.err = ::testing::internal::GetCapturedStderr();
      run.status = s.ok() ? failures.exitStatus() : s.code();
    }
    std::string& text = run.out;
    text.resize(size_t(lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), ssize_t(text.size()));
    close(fd);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      run.names.push_back(text.substr(start, end - start));
    }
    std::sort(run.names.begin(), run.names.end());
    return run;
  }

  static inline Session* session_ = nullptr;
  static inline filelist::Status loaded_;
  int descriptors_ = -1;
};

enum class Outcome { kListsListed, kListsOther, kChanged };

// How each exchange is made: before or after the host answers the class's
// request for the folder's FSRef (made before each pass: 1 the count's, 2
// the fill's), or inside a system call of the platform. The folder's opens
// come in the order made: the count's (1), then the fill's (2), or, when
// the count failed, the program's look at the folder (2) and the next
// listing's count and fill.
struct ExchangeCase {
  const char* label;
  int beforeRef, afterRef;  // the request's number, or 0
  std::set<int> atOpens;
  bool back;
  bool atFirstRead;
  Outcome outcome;
};
const ExchangeCase kExchanges[] = {
    {"before the count's reference", 1, 0, {}, false, false, Outcome::kListsOther},
    {"between the count's reference and its open", 0, 1, {}, false, false, Outcome::kListsOther},
    {"inside the count's open", 0, 0, {1}, false, false, Outcome::kListsOther},
    {"inside the count's first read of names", 0, 0, {}, false, true, Outcome::kListsOther},
    {"before the fill's reference", 2, 0, {}, false, false, Outcome::kListsOther},
    // The fill's reference names the folder the count listed, which it
    // follows to the other name.
    {"between the fill's reference and its open", 0, 2, {}, false, false, Outcome::kListsListed},
    // The fill's open takes another folder by the name, and its reference,
    // resolved again, follows the folder it named, which the count listed.
    {"inside the fill's open", 0, 0, {2}, false, false, Outcome::kListsListed},
    {"away and back inside the count's open", 0, 0, {1}, true, false, Outcome::kListsListed},
    {"away and back inside the fill's open", 0, 0, {2}, true, false, Outcome::kListsListed},
    {"inside the count's open, and again in the program's look", 0, 0, {1, 2}, false, false,
     Outcome::kListsOther},
    {"inside the count's open, twice", 0, 0, {1, 3}, false, false, Outcome::kListsOther},
    // Each open by name meets the other folder, and each reference, resolved
    // again, follows its own: one is listed whole.
    {"inside every open of the folder", 0, 0, {kEveryOpen}, false, false, Outcome::kListsOther},
};

TEST_F(ExchangeListing, AFolderExchangedAtEachStepIsListedWholeOrSaidToHaveChanged) {
  for (const ExchangeCase& c : kExchanges) {
    SCOPED_TRACE(c.label);
    test_helpers::TempFolder root;
    ASSERT_NO_FATAL_FAILURE(MakeFolders(root / "listed", root / "other"));
    gPlan.atOpens = c.atOpens;
    gPlan.back = c.back;
    gPlan.atFirstRead = c.atFirstRead;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(&ExchangingOpenat));
    PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(&ExchangingGetdents));
    host::Host& h = session_->host();
    h.clearHooks();
    const int refsBefore = h.callCount("REALFSRefFromFolderItem");
    h.before("REALFSRefFromFolderItem", [&](const host::EntryCall& call) {
      if (call.count == refsBefore + c.beforeRef) Exchange();
    });
    h.after("REALFSRefFromFolderItem", [&](const host::EntryCall& call) {
      if (call.count == refsBefore + c.afterRef) Exchange();
    });

    const Listed run = List(gPlan.listed);
    PlatformSystemCallResetAll();
    h.clearHooks();

    EXPECT_GE(gPlan.exchanges, 1) << "the exchange was not made";
    switch (c.outcome) {
      case Outcome::kListsListed:
      case Outcome::kListsOther:
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.names, c.outcome == Outcome::kListsListed ? kListedNames : kOtherNames);
        break;
      case Outcome::kChanged:
        EXPECT_EQ(run.status, filelist::kExitFolderChanged);
        EXPECT_EQ(run.err, "filelist: " + gPlan.listed + ": the folder changed while it was listed\n");
        EXPECT_TRUE(run.names.empty());
        break;
    }
  }
}

// With -R, a folder below is made from its entry's item: exchanged inside
// its count's open, it is asked for again and listed whole.
TEST_F(ExchangeListing, AFolderBelowExchangedInsideItsCountIsListedWhole) {
  test_helpers::TempFolder root;
  const std::string top = root / "top";
  ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(MakeFolders(top + "/listed", root / "other"));
  gPlan.atOpens = {1};
  PlatformSystemCallSet("openat", reinterpret_cast<void*>(&ExchangingOpenat));
  Options recursive;
  recursive.recursive = true;

  const Listed run = List(top, recursive);

  EXPECT_EQ(gPlan.exchanges, 1);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, top + ":\nlisted/\n\n" + gPlan.listed + ":\nx\ny\n");
}

// A listing in part (the entry "b" cannot be stat'ed): exchanged at that
// failure, before the program asks the platform why, the platform's answers
// would be the other folder's, and the line says the folder changed; not
// exchanged, the line keeps the failure's reason.
struct InPartCase {
  const char* label;
  bool exchanged;
  int status;
  const char* says;
};
const InPartCase kInPart[] = {
    {"exchanged at the failure", true, filelist::kExitFolderChanged,
     "the folder changed while it was listed; 2 entries listed"},
    {"not exchanged", false, filelist::kExitIncomplete,
     "1 entry could not be read: input/output error; 2 entries listed"},
};

TEST_F(ExchangeListing, AListingInPartSaysTheFolderChangedOnlyWhereItDid) {
  for (const InPartCase& c : kInPart) {
    SCOPED_TRACE(c.label);
    test_helpers::TempFolder root;
    ASSERT_NO_FATAL_FAILURE(MakeFolders(root / "listed", root / "other"));
    gPlan.failing = "b";
    gPlan.atFailure = c.exchanged;
    PlatformSystemCallSet("statx", reinterpret_cast<void*>(&FailingStatx));

    const Listed run = List(gPlan.listed);
    PlatformSystemCallResetAll();

    EXPECT_EQ(gPlan.exchanges, c.exchanged ? 1 : 0);
    EXPECT_EQ(run.names, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "filelist: " + gPlan.listed + ": " + c.says + "\n");
  }
}

}  // namespace
