// Injected system-call failures during iteration, with and without workers: the right status, no descriptor left.
#include "PlatformHelpers.h"

#include <platform/testing/Prefetch.h>
#include <platform/testing/SystemCalls.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "Environment.h"
#include "MacMetadataFixtures.h"

using namespace platform_test;

namespace {

// The table holds untyped pointers, so the cast gives back the signature the caller asks for.
// Going through defaultCall lets a replacement reach the default call while it is itself
// installed, without calling itself again. The name has to be one the table knows, since the entry
// is dereferenced at once.
template <typename Fn>
Fn original(const char* name) {
  return reinterpret_cast<Fn>(PlatformSystemCallFind(name)->defaultCall);
}

// Calls are numbered from 1 and the count outlives a test, so it must be 0 before failingGetdents
// is installed. SetUp does that for each test, and a test with several cases does it again for
// each case. A gFailingCall of 0 matches no call.
int gGetdentsCalls = 0;
int gFailingCall = 0;
int gFailingErrno = 0;
size_t gNamesBeforeFailure = 0;  // names the reads before the failing one gave
// Fails one call, chosen by its number, and passes the others on. The failing call takes nothing
// from the folder: with gFailingCall 2 and EINTR, call 3 returns the records call 2 would have
// given, which is why a retry can still list every name.
long failingGetdents(int fd, void* buffer, size_t size) {
  if (++gGetdentsCalls == gFailingCall) {
    errno = gFailingErrno;
    return -1;
  }
  long n = original<PlatformGetdents64Fn>("getdents64")(fd, buffer, size);
  // A result of 0 (end of folder) or -1 skips this loop. Records vary in size, so each one's own
  // length leads to the next.
  for (long pos = 0; pos < n;) {
    const char* record = static_cast<const char*>(buffer) + pos;
    unsigned short length;
    std::memcpy(&length, record + 16, sizeof length);  // d_reclen, after d_ino and d_off
    std::string name = record + 19;
    // The iterator does not hand out the two dot entries, so counting them would spoil the
    // comparison with the number of names listed. Names from reads after the failing one are left
    // out for the same reason.
    if (name != "." && name != ".." && gGetdentsCalls < gFailingCall) ++gNamesBeforeFailure;
    pos += length;
  }
  return n;
}

std::string gVanishing;
// The file stays on disk; the call alone says it is gone, as if it had been removed between the
// reading of its name and its examination. The comparison takes the whole string, so it matches an
// entry named relative to its folder and not one given by full path.
int vanishingStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  if (gVanishing == p) {
    errno = ENOENT;
    return -1;
  }
  return original<PlatformStatxFn>("statx")(d, p, f, m, o);
}
int gStatxErrno = EIO;
// Shares gVanishing with vanishingStatx but takes its error from gStatxErrno at each call, so one
// installation serves a whole table of errors.
int failingStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  if (gVanishing == p) {
    errno = gStatxErrno;
    return -1;
  }
  return original<PlatformStatxFn>("statx")(d, p, f, m, o);
}
// ENOSYS is how a kernel without the call answers, which is what sends the layer to its fallback.
int missingStatx(int, const char*, int, unsigned, struct statx*) {
  errno = ENOSYS;
  return -1;
}
int gCloseErrno = EIO;
// The descriptor is really closed first; otherwise the check in TearDown would count it as left
// open. The error is set after that call, which could change errno itself.
int failingClose(int fd) {
  original<PlatformCloseFn>("close")(fd);
  errno = gCloseErrno;
  return -1;
}

// The parameter is the iterator's worker count (0: the calling thread
// alone); with workers, every folder gets them.
class FaultTest : public ::testing::TestWithParam<int> {
 protected:
  // The descriptor baseline comes after the prefetch setting, so anything that setting opens
  // belongs to it. TearDown puts the setting back before it counts again.
  void SetUp() override {
    PlatformPrefetchConfigure(GetParam(), 1);
    descriptors = openDescriptors();
    gGetdentsCalls = 0;
  }
  // The counts must match once the test body has closed its iterators. The temporary folder is a
  // member of the fixture and so is still there at this point; it is removed after TearDown,
  // outside the comparison.
  void TearDown() override {
    PlatformPrefetchConfigure(-1, 0);
    PlatformSystemCallResetAll();
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
  }
  // Enough names for several getdents64 reads.
  void makeMany(int n) {
    // With numbers up to 2999 a name has 26 to 29 bytes. Adding the 19 bytes before it and the
    // final zero, rounded up to 8, makes records of 48 or 56 bytes, about 160000 bytes for 3000
    // files. The folder has to need at least four reads, or a failure set for the fourth would not
    // happen.
    for (int i = 0; i < n; ++i) writeFile(dir / ("entry-with-a-longer-name-" + std::to_string(i)));
  }
  TempFolder dir;
  int descriptors = -1;
};

struct GetdentsCase {
  const char* label;
  int failingCall;
  int error;
  bool retried;  // the layer makes the read again and loses nothing
};
// From the third read on, the records are read on a second thread.
const GetdentsCase kGetdentsFailures[] = {
    {"EIO at the second read", 2, EIO, false},
    {"EINTR at the second read", 2, EINTR, true},
    {"EINTR at the fourth read", 4, EINTR, true},
    {"EIO at the fourth read", 4, EIO, false},
};

TEST_P(FaultTest, GetdentsFailureMidFolderEndsTheIterationOnceOrIsRetried) {
  makeMany(3000);
  std::vector<Listed> all = listFolder(dir.path());
  ASSERT_EQ(all.size(), 3000u);
  // A fill reads every name before its first entry; a count hands out
  // entries while the later names are still being read.
  const std::pair<const char*, FSCatalogInfoBitmap> passes[] = {{"fill", kFillBitmap},
                                                                {"count", kFSCatInfoNodeFlags}};
  for (const auto& [pass, which] : passes) {
    for (const GetdentsCase& c : kGetdentsFailures) {
      SCOPED_TRACE(std::string(pass) + ", " + c.label);
      gGetdentsCalls = 0;
      gNamesBeforeFailure = 0;
      gFailingCall = c.failingCall;
      gFailingErrno = c.error;
      PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(failingGetdents));
      FSRef ref = refOf(dir.path());
      FSIterator it;
      ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
      std::vector<FSRef> listed;
      std::vector<OSErr> ends;
      for (int calls = 0; calls < 10000 && ends.size() < 3; ++calls) {
        FSCatalogInfo info{};
        FSRef r;
        HFSUniStr255 name;
        ItemCount n = 0;
        OSErr s = FSGetCatalogInfoBulk(it, 1, &n, nullptr, which, &info, &r, nullptr, &name);
        if (s == noErr)
          listed.push_back(r);
        else
          ends.push_back(s);
      }
      EXPECT_EQ(FSCloseIterator(it), noErr);
      PlatformSystemCallResetAll();
      if (c.retried) {
        EXPECT_EQ(listed.size(), 3000u);
        EXPECT_EQ(ends, (std::vector<OSErr>(3, errFSNoMoreItems)));
        continue;
      }
      // The names of the reads before the error were handed out, in the
      // order read, then the error once, then the end.
      EXPECT_GT(listed.size(), 0u);
      EXPECT_LT(listed.size(), 3000u);
      ASSERT_EQ(listed.size(), gNamesBeforeFailure);
      for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(std::memcmp(&listed[i], &all[i].ref, sizeof(FSRef)), 0) << i;
      EXPECT_EQ(ends, (std::vector<OSErr>{ioErr, errFSNoMoreItems, errFSNoMoreItems}));
    }
  }
}

// With no earlier read there is nothing to hand out, so the error itself is the first status. It
// must not pass for an empty folder, which would end with errFSNoMoreItems.
TEST_P(FaultTest, FirstGetdentsFailureGivesNoEntries) {
  writeFile(dir / "a");
  gFailingCall = 1;
  gFailingErrno = EIO;
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(failingGetdents));
  OSErr end = noErr;
  std::vector<Listed> got = listFolder(dir.path(), &end);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(end, ioErr);
}

// An entry that is gone is no error: the other two are listed and the end is the ordinary one.
// Names are compared as a set because a folder gives its entries in no fixed order.
TEST_P(FaultTest, EntryThatVanishesBeforeItsStatIsSkipped) {
  for (const char* n : {"a", "b", "c"}) writeFile(dir / n);
  gVanishing = "b";
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(vanishingStatx));
  OSErr end = noErr;
  std::vector<Listed> got = listFolder(dir.path(), &end);
  EXPECT_EQ(end, errFSNoMoreItems);
  std::set<std::u16string> names;
  for (const Listed& e : got) names.insert(uni(e.name));
  EXPECT_EQ(names, (std::set<std::u16string>{u"a", u"c"}));
}

// An entry that cannot be examined, for any reason but being gone.
struct EntryFailureCase {
  const char* label;
  int error;
  OSErr status;
};
// Pairs each errno with the status expected at the end of the listing. EIO and ENOTCONN share
// ioErr; the other three keep statuses of their own, so a caller can tell lack of access, memory
// or descriptors apart.
const EntryFailureCase kEntryFailures[] = {
    {"EIO", EIO, ioErr},
    {"EACCES", EACCES, afpAccessDenied},
    {"ENOTCONN (a dead FUSE mount point)", ENOTCONN, ioErr},
    {"ENOMEM", ENOMEM, memFullErr},
    {"EMFILE", EMFILE, tmfoErr},
};

TEST_P(FaultTest, EntryThatCannotBeExaminedIsLeftOutAndReportedAtTheEnd) {
  for (const char* n : {"a", "b", "c", "d"}) writeFile(dir / n);
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(failingStatx));
  for (const EntryFailureCase& c : kEntryFailures) {
    SCOPED_TRACE(c.label);
    gVanishing = "b";
    gStatxErrno = c.error;
    FSRef ref = refOf(dir.path());
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    std::set<std::u16string> names;
    std::vector<OSErr> ends;
    // Three entries and two statuses take five calls; the limit of 100 only keeps a faulty end
    // from looping. Names and statuses are collected apart, so the checks below hold wherever in
    // the folder "b" comes.
    for (int calls = 0; calls < 100 && ends.size() < 2; ++calls) {
      FSCatalogInfo info{};
      FSRef r;
      HFSUniStr255 name;
      ItemCount n = 0;
      OSErr s = FSGetCatalogInfoBulk(it, 1, &n, nullptr, kFillBitmap, &info, &r, nullptr, &name);
      if (s == noErr)
        names.insert(uni(name));
      else
        ends.push_back(s);
    }
    EXPECT_EQ(FSCloseIterator(it), noErr);
    // Every other entry, then the failure once, then the end.
    EXPECT_EQ(names, (std::set<std::u16string>{u"a", u"c", u"d"}));
    EXPECT_EQ(ends, (std::vector<OSErr>{c.status, errFSNoMoreItems}));
  }
  gVanishing.clear();
}

// Lists the same folder twice, with statx and without, and holds the second listing against the
// first field by field. The single FSGetCatalogInfo covers the route that does not go through an
// iterator.
TEST_P(FaultTest, MissingStatxFallsBackToFstatat) {
  writeFile(dir / "file", "abc");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  std::vector<Listed> normal = listFolder(dir.path());
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(missingStatx));
  std::vector<Listed> fallback = listFolder(dir.path());
  FSRef single = refOf(dir / "file");
  FSCatalogInfo one{};
  OSErr s = FSGetCatalogInfo(&single, kFSCatInfoDataSizes | kFSCatInfoNodeID, &one, nullptr, nullptr, nullptr);
  PlatformSystemCallResetAll();
  ASSERT_EQ(s, noErr);
  // The unary plus hands the macro a plain value instead of a reference to the structure's field.
  EXPECT_EQ(+one.dataLogicalSize, 3u);
  ASSERT_EQ(fallback.size(), normal.size());
  ASSERT_EQ(fallback.size(), 2u);
  // Pairs entries by position, which works because the folder does not change between the listings
  // and is read in the same order.
  for (size_t i = 0; i < normal.size(); ++i) {
    EXPECT_EQ(fallback[i].path, normal[i].path);
    EXPECT_EQ(+fallback[i].info.nodeID, normal[i].info.nodeID);
    EXPECT_EQ(+fallback[i].info.nodeFlags, normal[i].info.nodeFlags);
    EXPECT_EQ(+fallback[i].info.dataLogicalSize, normal[i].info.dataLogicalSize);
    EXPECT_EQ(macSeconds(fallback[i].info.contentModDate), macSeconds(normal[i].info.contentModDate));
    // The stat structure that fstatat fills has no birth time on Linux, so the field is 0 here
    // while the modification date still has to agree.
    EXPECT_EQ(macSeconds(fallback[i].info.createDate), 0u) << "no birth time without statx";
  }
}

// An interrupted close released its descriptor and lost nothing. The
// layer keeps the descriptor of the folder listed last, in place of the one
// it kept of the same folder before, which it closes: listed once first,
// so that each close below closes one.
TEST_P(FaultTest, FailingCloseIsReportedAndReleasesTheIterator) {
  FSRef ref = refOf(dir.path());
  FSIterator first;
  ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &first), noErr);
  ASSERT_EQ(FSCloseIterator(first), noErr);
  for (int error : {EIO, EINTR}) {
    SCOPED_TRACE(error);
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    gCloseErrno = error;
    PlatformSystemCallSet("close", reinterpret_cast<void*>(failingClose));
    const OSErr closed = FSCloseIterator(it);
    PlatformSystemCallResetAll();
    if (error == EINTR) {
      EXPECT_EQ(closed, noErr);
    } else {
      EXPECT_NE(closed, noErr);
    }
  }
}

int emfileOpenat(int, const char*, int, mode_t) {
  errno = EMFILE;
  return -1;
}
int gOpenCalls = 0;
int gFailOpenAt = 0;
// Numbers the opens of both replacements in one sequence, so step k means the k-th open whichever
// call makes it. With gFailOpenAt at -1 nothing fails and the opens are just counted, since the
// count is above 0 at each comparison.
bool failed() {
  if (++gOpenCalls != gFailOpenAt) return false;
  errno = EMFILE;
  return true;
}
int countedOpenat(int d, const char* p, int f, mode_t m) {
  return failed() ? -1 : original<PlatformOpenatFn>("openat")(d, p, f, m);
}
int countedOpenat2(int d, const char* p, int f) {
  return failed() ? -1 : original<PlatformOpenNoSymlinksFn>("openat2")(d, p, f);
}
// Does not go through failed(), so in the walk the refused openat2 takes no number and k counts
// openat calls alone.
int missingOpenat2(int, const char*, int) {
  errno = ENOSYS;
  return -1;
}

// Both ways of resolving: one openat2 where the kernel has it, the walk of
// openat calls where it does not.
struct ResolveCase {
  const char* label;
  void* openat2;
};
const ResolveCase kResolvers[] = {
    {"openat2", reinterpret_cast<void*>(countedOpenat2)},
    {"walk", reinterpret_cast<void*>(missingOpenat2)},
};

// First counts the opens of a run that succeeds, then repeats the run with open 1, 2 and so on
// failing. Each step thus meets an error while the descriptors of the earlier steps are still
// held, where a missing close would show.
TEST_P(FaultTest, OpenFailureAtEveryStepLeaksNothing) {
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "a/b").c_str(), 0755), 0);
  FSRef ref = refOf(dir / "a/b");
  for (const ResolveCase& c : kResolvers) {
    SCOPED_TRACE(c.label);
    // Count the opens of one successful FSOpenIterator, then fail each in turn.
    gOpenCalls = 0;
    gFailOpenAt = -1;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(countedOpenat));
    PlatformSystemCallSet("openat2", c.openat2);
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
    ASSERT_EQ(FSCloseIterator(it), noErr);
    EXPECT_EQ(pathOf(ref), dir / "a/b");
    int opens = gOpenCalls;
    ASSERT_GE(opens, 3);
    for (int k = 1; k <= opens; ++k) {
      SCOPED_TRACE(k);
      gOpenCalls = 0;
      gFailOpenAt = k;
      // Cleared before each try, so a value left by the previous one cannot hide what a failed
      // open does to the caller's iterator.
      it = nullptr;
      OSErr s = FSOpenIterator(&ref, kFSIterateFlat, &it);
      if (s == noErr) {
        FSCloseIterator(it);  // the volume table read failing is not fatal
      } else {
        EXPECT_EQ(s, tmfoErr);
        EXPECT_EQ(it, nullptr);
      }
      // Checked for each k and not just in TearDown, so that a leak is reported with the step that
      // caused it.
      EXPECT_EQ(openDescriptors(), descriptors);
    }
  }
  // The last resolver of the loop was the walk, so openat2 still answers ENOSYS here and refOf has
  // to use openat, which now fails at once.
  PlatformSystemCallSet("openat", reinterpret_cast<void*>(emfileOpenat));
  OSStatus st;
  refOf(dir / "a", &st);
  EXPECT_EQ(st, tmfoErr);
}

// After the rename the file is at old/f, and a/f still reaches that very inode through the new
// link. Comparing the inode would therefore not be enough; the lookup has to refuse the link
// itself, in both ways of resolving.
TEST_P(FaultTest, NoResolutionFollowsALinkThatReplacedAFolder) {
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
  writeFile(dir / "a/f");
  writeFile(dir / "elsewhere/f");
  FSRef ref = refOf(dir / "a/f");
  ASSERT_EQ(rename((dir / "a").c_str(), (dir / "old").c_str()), 0);
  ASSERT_EQ(symlink("old", (dir / "a").c_str()), 0);
  // The same file is there through the link, but an FSRef never follows one.
  for (const ResolveCase& c : kResolvers) {
    SCOPED_TRACE(c.label);
    // Opens need no counting here, so the first case passes null in place of the counting function
    // and the second keeps the one that answers ENOSYS.
    PlatformSystemCallSet("openat2", c.openat2 == kResolvers[0].openat2 ? nullptr : c.openat2);
    OSStatus s;
    pathOf(ref, &s);
    EXPECT_EQ(s, fnfErr);
  }
}

long gXattrErrno = 0;
std::string gXattrFailing;
long failingGetxattrat(int d, const char* p, const char* a, void* v, size_t s) {
  if (gXattrFailing == p) {
    errno = int(gXattrErrno);
    return -1;
  }
  return original<PlatformGetxattratFn>("getxattrat")(d, p, a, v, s);
}
long failingListxattrat(int d, const char* p, char* l, size_t s) {
  if (gXattrFailing == p) {
    errno = int(gXattrErrno);
    return -1;
  }
  return original<PlatformListxattratFn>("listxattrat")(d, p, l, s);
}
// Answers ENODATA for any entry and attribute, which means that the attribute is not there and not
// that reading it failed.
long missingAttribute(int, const char*, const char*, void*, size_t) {
  errno = ENODATA;
  return -1;
}
// The path forms, which the reader uses where the kernel (or valgrind)
// lacks the *at calls: the same failures for the same entry.
bool FailingPath(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return gXattrFailing == (slash != nullptr ? slash + 1 : path);
}
long failingLgetxattr(const char* p, const char* a, void* v, size_t s) {
  if (FailingPath(p)) {
    errno = int(gXattrErrno);
    return -1;
  }
  return original<PlatformLgetxattrFn>("lgetxattr")(p, a, v, s);
}
long failingLlistxattr(const char* p, char* l, size_t s) {
  if (FailingPath(p)) {
    errno = int(gXattrErrno);
    return -1;
  }
  return original<PlatformLlistxattrFn>("llistxattr")(p, l, s);
}
long missingAttributeByPath(const char*, const char*, void*, size_t) {
  errno = ENODATA;
  return -1;
}

// A Mac metadata source that fails is an entry that cannot be read; one
// that is absent is not.
TEST_P(FaultTest, MetadataThatCannotBeReadLeavesTheEntryOut) {
  SKIP_IF_MISSING(test_helpers::missingUserAttributes(dir.path()));
  for (const char* n : {"a", "b", "c"}) {
    writeFile(dir / n);
    test_helpers::setAttribute(dir / n, "user.com.apple.FinderInfo", std::string(32, 'F'));
  }
  struct Case {
    const char* label;
    const char* row;  // the *at form; pathRow is its path form
    void* call;
    const char* pathRow;
    void* pathCall;
    int error;
    OSErr end;
    std::set<std::u16string> names;
  };
  const auto fn = [](auto f) { return reinterpret_cast<void*>(f); };
  const Case cases[] = {
      {"reading EIO", "getxattrat", fn(failingGetxattrat), "lgetxattr", fn(failingLgetxattr), EIO,
       ioErr, {u"a", u"c"}},
      {"listing EACCES", "listxattrat", fn(failingListxattrat), "llistxattr",
       fn(failingLlistxattr), EACCES, afpAccessDenied, {u"a", u"c"}},
      {"reading ENOMEM", "getxattrat", fn(failingGetxattrat), "lgetxattr", fn(failingLgetxattr),
       ENOMEM, memFullErr, {u"a", u"c"}},
      {"absent", "getxattrat", fn(missingAttribute), "lgetxattr", fn(missingAttributeByPath), 0,
       errFSNoMoreItems, {u"a", u"b", u"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gXattrFailing = "b";
    gXattrErrno = c.error;
    PlatformSystemCallSet(c.row, c.call);
    PlatformSystemCallSet(c.pathRow, c.pathCall);
    OSErr end = noErr;
    std::vector<Listed> got = listFolder(dir.path(), &end);
    PlatformSystemCallResetAll();
    std::set<std::u16string> names;
    for (const Listed& e : got) names.insert(uni(e.name));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(end, c.end);
  }
  gXattrFailing.clear();
}

// Descriptors short on the workers only: the calling thread reads the
// sidecars they could not open, and every entry keeps its metadata.
std::thread::id gCaller;
// Refuses an open when two things hold: it comes from another thread than the caller's and the
// name begins with "._". Folders still open on the workers. With no workers nothing is refused,
// and that run shows the plain result.
int workersOutOfDescriptors(int d, const char* p, int f, mode_t m) {
  if (std::this_thread::get_id() != gCaller && std::strncmp(p, "._", 2) == 0) {
    errno = EMFILE;
    return -1;
  }
  return original<PlatformOpenatFn>("openat")(d, p, f, m);
}

TEST_P(FaultTest, SidecarsThatWorkersCannotOpenAreReadByTheCaller) {
  const int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    writeFile(dir / name);
    writeFile(dir / ("._" + name), mac_fixtures::asString(mac_fixtures::sidecar(
                                        mac_fixtures::finderInfo(mac_fixtures::fourCC("TEXT"),
                                                                 mac_fixtures::fourCC("ttxt"), 0),
                                        10)));
  }
  // Has to be set before the function is installed; otherwise the calling thread would be taken
  // for a worker and be refused as well.
  gCaller = std::this_thread::get_id();
  PlatformSystemCallSet("openat", reinterpret_cast<void*>(workersOutOfDescriptors));
  OSErr end = noErr;
  std::vector<Listed> got = listFolder(dir.path(), &end);
  PlatformSystemCallResetAll();
  EXPECT_EQ(end, errFSNoMoreItems);
  // The folder holds 600 files, but a sidecar is merged into the file it belongs to, so 300
  // entries are expected.
  ASSERT_EQ(got.size(), size_t(kFiles));
  int typed = 0;
  // The type may lie in memory in either byte order, so both spellings count as the sidecar's
  // type.
  for (const Listed& e : got) typed += std::memcmp(e.info.finderInfo, "TXET", 4) == 0 ||
                                       std::memcmp(e.info.finderInfo, "TEXT", 4) == 0;
  EXPECT_EQ(typed, kFiles) << "entries listed without their sidecar's type";
}

// The contents checks of "._NAME" files beside their NAME, shared among
// threads in a count and in a fill, with descriptors short beside the
// calling thread: a check given back is made by the caller, so a file that
// is no sidecar is still listed and an AppleDouble one still folded.
std::atomic<int> gOpensBesideCaller{0};
int countedOutOfDescriptors(int d, const char* p, int f, mode_t m) {
  if (std::this_thread::get_id() != gCaller && std::strncmp(p, "._", 2) == 0) ++gOpensBesideCaller;
  return workersOutOfDescriptors(d, p, f, m);
}

TEST_P(FaultTest, SidecarChecksThatFindNoDescriptorAreMadeByTheCaller) {
  const int kEach = 300;
  std::set<std::string> wanted;
  for (int i = 0; i < kEach; ++i) {
    const std::string plain = "p" + std::to_string(i), folded = "s" + std::to_string(i);
    writeFile(dir / plain);
    writeFile(dir / ("._" + plain), "plain text, not AppleDouble");
    writeFile(dir / folded);
    writeFile(dir / ("._" + folded), mac_fixtures::asString(mac_fixtures::sidecar(
                                         mac_fixtures::finderInfo(mac_fixtures::fourCC("TEXT"),
                                                                  mac_fixtures::fourCC("ttxt"), 0),
                                         10)));
    wanted.insert({plain, "._" + plain, folded});
  }
  gCaller = std::this_thread::get_id();
  for (FSCatalogInfoBitmap which : {FSCatalogInfoBitmap(kFSCatInfoNodeFlags), kFillBitmap}) {
    SCOPED_TRACE(which == kFillBitmap ? "fill" : "count");
    gOpensBesideCaller = 0;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(countedOutOfDescriptors));
    OSErr end = noErr;
    std::vector<Listed> got = listFolder(dir.path(), &end, which);
    PlatformSystemCallResetAll();
    EXPECT_EQ(end, errFSNoMoreItems);
    std::set<std::string> names;
    for (const Listed& e : got) names.insert(narrow(e.name));
    EXPECT_EQ(names, wanted);
    // A count reads no metadata: what it opens are the checks.
    if (which != kFillBitmap) {
      EXPECT_EQ(gOpensBesideCaller > 0, GetParam() > 1);
    }
  }
}

// A file system may report more 512-byte blocks than 64 bits of bytes
// hold; the physical size is then the largest the field holds, never a
// wrapped, small one.
uint64_t gReportedBlocks = 0;
std::string gHuge;
int hugeBlocksStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  int rc = original<PlatformStatxFn>("statx")(d, p, f, m, o);
  const char* base = std::strrchr(p, '/');
  if (rc == 0 && gHuge == (base != nullptr ? base + 1 : p)) o->stx_blocks = gReportedBlocks;
  return rc;
}

struct BlocksCase {
  const char* label;
  uint64_t blocks;
  uint64_t physicalBytes;  // blocks * 512 where it fits
};
const BlocksCase kBlocks[] = {
    {"none", 0, 0},
    {"one", 1, 512},
    {"2^54, whose bytes fit", uint64_t(1) << 54, uint64_t(1) << 63},
    {"2^55, whose bytes wrap to 0", uint64_t(1) << 55, UINT64_MAX},
    {"2^63", uint64_t(1) << 63, UINT64_MAX},
};

TEST_P(FaultTest, PhysicalSizeSaturatesWhereBlocksTimes512Wraps) {
  writeFile(dir / "huge", "abc");
  gHuge = "huge";
  FSRef ref = refOf(dir / "huge");
  for (const BlocksCase& c : kBlocks) {
    SCOPED_TRACE(c.label);
    gReportedBlocks = c.blocks;
    PlatformSystemCallSet("statx", reinterpret_cast<void*>(hugeBlocksStatx));
    FSCatalogInfo one{};
    OSErr s = FSGetCatalogInfo(&ref, kFSCatInfoDataSizes, &one, nullptr, nullptr, nullptr);
    OSErr end = noErr;
    std::vector<Listed> listed = listEntries(dir.path(), kFSCatInfoDataSizes, &end);
    PlatformSystemCallResetAll();
    ASSERT_EQ(s, noErr);
    EXPECT_EQ(+one.dataPhysicalSize, c.physicalBytes) << "FSGetCatalogInfo";
    EXPECT_EQ(+one.dataLogicalSize, 3u);
    EXPECT_EQ(end, errFSNoMoreItems);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(+listed[0].info.dataPhysicalSize, c.physicalBytes) << "a listing";
  }
}

// A name longer than an HFSUniStr255 holds, as FUSE allows (this file
// system does not): getdents64 gives one more record, of 300 bytes, and
// every call that names it reaches the file "real" instead.
const std::string kLongName = std::string(150, 'L') + std::string(150, 'M');
bool gLongNameGiven = false;
uint64_t gRealInode = 0;
// Works for a bare name and for a path that contains it: "dir/" and the long name become
// "dir/real". A path without the long name comes back as it was.
std::string realPathOf(const char* path) {
  std::string p = path;
  size_t at = p.find(kLongName);
  if (at != std::string::npos) p.replace(at, kLongName.size(), "real");
  return p;
}
long longNameGetdents(int fd, void* buffer, size_t size) {
  long n = original<PlatformGetdents64Fn>("getdents64")(fd, buffer, size);
  // The fixed part of 19 bytes, 300 of name, a zero and 7 for rounding make 327, which is cut to
  // 320, the next multiple of 8 that holds the record.
  const size_t record = (19 + kLongName.size() + 1 + 7) / 8 * 8;
  // The record is added once, to a read that gave entries and has 320 bytes to spare. An error or
  // the end of the folder passes through unchanged.
  if (n <= 0 || gLongNameGiven || size_t(n) + record > size) return n;
  gLongNameGiven = true;
  char* r = static_cast<char*>(buffer) + n;
  std::memset(r, 0, record);
  std::memcpy(r, &gRealInode, 8);
  const unsigned short length = static_cast<unsigned short>(record);
  std::memcpy(r + 16, &length, 2);
  r[18] = DT_REG;
  std::memcpy(r + 19, kLongName.c_str(), kLongName.size() + 1);
  return n + long(record);
}
// The file system would refuse a name of 300 bytes, so this and the two open functions swap it for
// "real" first. The temporary string lives until the call returns, which keeps its pointer valid.
int longNameStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  return original<PlatformStatxFn>("statx")(d, realPathOf(p).c_str(), f, m, o);
}
int longNameOpenat(int d, const char* p, int f, mode_t m) {
  return original<PlatformOpenatFn>("openat")(d, realPathOf(p).c_str(), f, m);
}
int longNameOpenat2(int d, const char* p, int f) {
  return original<PlatformOpenNoSymlinksFn>("openat2")(d, realPathOf(p).c_str(), f);
}

TEST_P(FaultTest, ANameLongerThanTheRecordHoldsGoesOutInShortFormAndIsReported) {
  writeFile(dir / "real", "abc");
  writeFile(dir / "other");
  struct stat st;
  ASSERT_EQ(lstat((dir / "real").c_str(), &st), 0);
  gRealInode = st.st_ino;
  gLongNameGiven = false;
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(longNameGetdents));
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(longNameStatx));
  PlatformSystemCallSet("openat", reinterpret_cast<void*>(longNameOpenat));
  PlatformSystemCallSet("openat2", reinterpret_cast<void*>(longNameOpenat2));
  OSErr end = noErr;
  std::vector<Listed> got = listFolder(dir.path(), &end);
  ASSERT_TRUE(gLongNameGiven);
  // Every entry, the long one with its short form (as much of the name as
  // leaves room for '#' and its node ID, its inode number) and an FSRef
  // that names it whole; then the status of a name not read whole.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(end, errFSNameTooLong);
  char id[16];
  std::snprintf(id, sizeof id, "#%llX", static_cast<unsigned long long>(st.st_ino));
  const std::u16string idUnits(id, id + std::strlen(id));
  int longOnes = 0;
  for (const Listed& e : got) {
    if (e.path != dir / kLongName) continue;
    ++longOnes;
    EXPECT_EQ(uni(e.name), std::u16string(150, u'L') + std::u16string(105 - idUnits.size(), u'M') + idUnits);
    EXPECT_EQ(+e.info.dataLogicalSize, 3u) << "the catalog of the file reached";
  }
  EXPECT_EQ(longOnes, 1);
  PlatformSystemCallResetAll();
}

// Runs each test once on the calling thread alone and once with 4 workers. The function gives the
// suffixes "alone" and "workers4", as parameter names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Prefetch, FaultTest, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 0 ? std::string("alone") : "workers" + std::to_string(p.param);
                         });

}  // namespace
