// Listing real folders through the three constructors, and a list's life up to "Close" and destruction.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <platform/testing/Prefetch.h>
#include <platform/testing/SystemCalls.h>

#include "Environment.h"
#include "FileWriter.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

// Names in a folder in the order the file system returns them, by the
// test's own readdir, without "." and "..".
std::vector<std::string> NamesOnDisk(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  return names;
}

class ListingTest : public PluginTest {
 protected:
  void SetUp() override { Load(); }

  void ExpectRangeError(const host::CallResult& made, const std::string& message) {
    ASSERT_TRUE(made.exception.has_value()) << made.error;
    EXPECT_EQ(made.exception->className, "OutOfBoundsException");
    EXPECT_EQ(made.exception->message, message);
  }
  // Files f0 .. f(n-1) in a new folder; its path.
  std::string FolderOfFiles(const std::string& name, int n) {
    std::string folder = makeFolder(dir_ / name);
    for (int i = 0; i < n; ++i) writeFile(folder + "/f" + std::to_string(i), "x");
    return folder;
  }
};

// Folders of real entries; every direct entry is listed, hidden or not.
struct FolderCase {
  const char* label;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> links;  // dangling symbolic links
};
const FolderCase kFolders[] = {
    {"empty", {}, {}, {}},
    {"one file", {"a.txt"}, {}, {}},
    {"hidden and dot entries", {".hidden", "..twodots", "visible"}, {".dotfolder"}, {}},
    {"subfolders", {"file"}, {"sub1", "sub2", "sub3"}, {}},
    {"symbolic links", {"target"}, {}, {"dangling", "loop"}},
    {"names not UTF-8", {"bad\xFF", "caf\xC3\xA9"}, {"\xC0\xC1"}, {}},
    {"longest name", {std::string(255, 'n')}, {}, {}},
};

TEST_F(ListingTest, ListsEveryDirectEntry) {
  int n = 0;
  for (const FolderCase& c : kFolders) {
    SCOPED_TRACE(c.label);
    const std::string folder = makeFolder(dir_ / ("case" + std::to_string(n++)));
    for (const std::string& f : c.files) writeFile(folder + "/" + f);
    for (const std::string& d : c.folders) {
      makeFolder(folder + "/" + d);
      writeFile(folder + "/" + d + "/inner");
    }
    for (const std::string& l : c.links) makeSymlink(folder + "/" + l, "missing-" + l);
    const int onDisk = static_cast<int>(NamesOnDisk(folder).size());
    Value item = h().makeFolderItem(folder);
    Value list = NewList({item});
    EXPECT_EQ(Count(list), onDisk);
    EXPECT_TRUE(OK(list));
    EXPECT_EQ(FolderPath(list), folder);
    // The list holds the item with a reference of its own.
    EXPECT_EQ(h().referenceCount(item.handle()), 2);
  }
}

TEST_F(ListingTest, ListsAFolderOfManyEntries) {
  const std::string folder = FolderOfFiles("many", 5000);
  Value list = ListOf(folder);
  EXPECT_EQ(Count(list), 5000);
  EXPECT_TRUE(OK(list));
}

// Folder items the constructor cannot list: the item is kept, nothing else.
TEST_F(ListingTest, AFileOrAMissingItemGivesAnEmptyListThatKeepsTheItem) {
  const std::string file = writeFile(dir_ / "plain", "content");
  const std::string missing = dir_ / "does-not-exist";
  for (const std::string& path : {file, missing}) {
    SCOPED_TRACE(path);
    Value item = h().makeFolderItem(path);
    host::CallResult made = h().newObject("FileListKWT", {item});
    ASSERT_TRUE(made.ok()) << made.error;
    EXPECT_EQ(Count(made.value), 0);
    EXPECT_FALSE(OK(made.value));
    EXPECT_EQ(FolderPath(made.value), path);
    EXPECT_EQ(h().referenceCount(item.handle()), 2);
  }
}

TEST_F(ListingTest, WithoutAnFSRefForTheItemTheListKeepsTheItem) {
  FolderOfFiles("d", 3);
  h().setMissing("REALFSRefFromFolderItem", true);
  Value item = h().makeFolderItem(dir_ / "d");
  Value list = NewList({item});
  EXPECT_EQ(Count(list), 0);
  EXPECT_FALSE(OK(list));
  EXPECT_EQ(h().referenceCount(item.handle()), 2);
}

TEST_F(ListingTest, TheListConstructorListsTheFolderOfAnEntry) {
  // The parent holds one subfolder of three files and nothing else.
  const std::string parent = makeFolder(dir_ / "parent");
  FolderOfFiles("parent/sub", 3);
  Value outer = ListOf(parent);
  ASSERT_EQ(Count(outer), 1);

  Value inner = NewList({outer, Value::integer(0)});
  EXPECT_EQ(Count(inner), 3);
  EXPECT_TRUE(OK(inner));
  EXPECT_EQ(FolderPath(inner), "nil");

  // An entry that is a file: an empty list, nothing raised.
  Value ofFile = NewList({inner, Value::integer(2)});
  EXPECT_EQ(Count(ofFile), 0);
  EXPECT_FALSE(OK(ofFile));
  EXPECT_EQ(FolderPath(ofFile), "nil");

  // The new list keeps nothing of the other one: closing that leaves it
  // whole, and the closed list has no entry left to list.
  EXPECT_TRUE(h().call(outer, "Close").ok());
  EXPECT_EQ(Count(inner), 3);
  EXPECT_TRUE(OK(inner));
  host::CallResult afterClose = h().newObject("FileListKWT", {outer, Value::integer(0)});
  ExpectRangeError(afterClose,
                   "Parameter index to method Constructor is too big. Range is 0 to -1, but "
                   "value is 0.");
  Value again = NewList({inner, Value::integer(0)});
  EXPECT_FALSE(OK(again));
}

TEST_F(ListingTest, ANilListOrABadIndexLeavesTheListUnchanged) {
  FolderOfFiles("d", 2);
  Value other = ListOf(dir_ / "d");
  Value list = NewList({});
  // A nil list: nothing raised.
  host::CallResult nilList = h().call(list, "Constructor", {Value(), Value::integer(0)});
  EXPECT_TRUE(nilList.ok()) << nilList.error;
  EXPECT_EQ(Count(list), 0);
  EXPECT_FALSE(OK(list));
  // Index -1 and index Count.
  ExpectRangeError(h().call(list, "Constructor", {other, Value::integer(-1)}),
                   "Parameter index to method Constructor is too small. Range is 0 to 1, but "
                   "value is -1.");
  ExpectRangeError(h().call(list, "Constructor", {other, Value::integer(2)}),
                   "Parameter index to method Constructor is too big. Range is 0 to 1, but value "
                   "is 2.");
  EXPECT_EQ(Count(list), 0);
  EXPECT_FALSE(OK(list));
  EXPECT_EQ(FolderPath(list), "nil");
}

// The folder changes after the counting pass and before the fill pass asks
// for the folder's FSRef (the second "REALFSRefFromFolderItem").
struct ChangeCase {
  const char* label;
  int added;
  int removed;
  int expectedCount;
};
const ChangeCase kChanges[] = {
    {"gains entries", 4, 0, 10},
    {"gains more entries than the spare slots", 50, 0, 56},
    {"gains and loses entries", 30, 4, 32},
    {"loses entries", 0, 3, 3},
};

TEST_F(ListingTest, AFolderThatChangesBetweenThePasses) {
  int n = 0;
  for (const ChangeCase& c : kChanges) {
    SCOPED_TRACE(c.label);
    const std::string name = "d" + std::to_string(n++);
    const std::string folder = FolderOfFiles(name, 6);
    const int before = h().callCount("REALFSRefFromFolderItem");
    h().clearHooks();
    h().before("REALFSRefFromFolderItem", [&](const host::EntryCall& call) {
      if (call.count != before + 2) return;
      for (int i = 0; i < c.added; ++i) writeFile(folder + "/new" + std::to_string(i));
      for (int i = 0; i < c.removed; ++i) {
        EXPECT_EQ(unlink((folder + "/f" + std::to_string(i)).c_str()), 0);
      }
    });
    Value list = ListOf(folder);
    EXPECT_EQ(h().callCount("REALFSRefFromFolderItem"), before + 2);
    EXPECT_EQ(NamesOnDisk(folder).size(), static_cast<size_t>(6 + c.added - c.removed));
    EXPECT_EQ(Count(list), c.expectedCount);
    EXPECT_TRUE(OK(list));
    // Every entry of the folder as the fill found it, once each.
    std::map<std::string, int32_t> listed = IndexByName(list);
    EXPECT_EQ(listed.size(), static_cast<size_t>(Count(list)));
    for (const std::string& onDisk : NamesOnDisk(folder)) EXPECT_EQ(listed.count(onDisk), 1u) << onDisk;
  }
}

TEST_F(ListingTest, CloseTwiceThenTheDestructor) {
  FolderOfFiles("d", 4);
  Value item = h().makeFolderItem(dir_ / "d");
  {
    Value list = NewList({item});
    ASSERT_EQ(Count(list), 4);
    ASSERT_TRUE(OK(list));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_TRUE(h().call(list, "Close").ok());
      EXPECT_EQ(Count(list), 0);
      EXPECT_TRUE(OK(list));  // as it was before "Close"
      EXPECT_EQ(FolderPath(list), "nil");
      EXPECT_EQ(h().referenceCount(item.handle()), 1);
    }
    // The closed list has no entry for the other constructor.
    host::CallResult made = h().newObject("FileListKWT", {list, Value::integer(0)});
    ASSERT_TRUE(made.exception.has_value());
  }
  // The host destroyed the list; its destructor found nothing more to drop.
  EXPECT_EQ(h().referenceCount(item.handle()), 1);
  EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(ListingTest, TheDestructorAloneFreesAListing) {
  FolderOfFiles("d", 4);
  Value item = h().makeFolderItem(dir_ / "d");
  { Value list = NewList({item}); }
  EXPECT_EQ(h().referenceCount(item.handle()), 1);
  EXPECT_EQ(LiveObjects(), 0);
}

// Script code assigns Count; the list still reads, lists from and frees
// only the records it holds. (Leaks show in the asan preset.)
TEST_F(ListingTest, CountAssignedByScriptCode) {
  FolderOfFiles("d", 3);
  for (int32_t assigned : {1000, 1, 0, -5}) {
    SCOPED_TRACE(assigned);
    Value list = ListOf(dir_ / "d");
    ASSERT_EQ(Count(list), 3);
    ASSERT_TRUE(h().setProperty(list, "Count", Value::integer(assigned)).ok());
    EXPECT_EQ(Count(list), assigned);
    // An index the assigned Count allows but no record stands at.
    if (assigned > 3) {
      host::CallResult made = h().newObject("FileListKWT", {list, Value::integer(500)});
      ExpectRangeError(made,
                       "Parameter index to method Constructor is too big. Range is 0 to 999, but "
                       "value is 500.");
    }
    EXPECT_TRUE(h().call(list, "Close").ok());
    EXPECT_EQ(Count(list), 0);
  }
  // A list destroyed with an assigned Count, never closed.
  {
    Value list = ListOf(dir_ / "d");
    ASSERT_TRUE(h().setProperty(list, "Count", Value::integer(70000)).ok());
  }
  EXPECT_EQ(LiveObjects(), 0);
}

// Script code assigns Folder; the host locks the new item and unlocks the
// old, and "Close" drops the one the list then holds, once.
TEST_F(ListingTest, FolderAssignedByScriptCode) {
  FolderOfFiles("d", 1);
  Value first = h().makeFolderItem(dir_ / "d");
  Value second = h().makeFolderItem(dir_.path());
  Value list = NewList({first});
  ASSERT_TRUE(h().setProperty(list, "Folder", second).ok());
  EXPECT_EQ(h().referenceCount(first.handle()), 1);
  EXPECT_EQ(h().referenceCount(second.handle()), 2);
  EXPECT_EQ(FolderPath(list), dir_.path());
  EXPECT_TRUE(h().call(list, "Close").ok());
  EXPECT_EQ(h().referenceCount(second.handle()), 1);
  ASSERT_TRUE(h().setProperty(list, "Folder", first).ok());
  EXPECT_EQ(h().referenceCount(first.handle()), 2);
  list = Value();  // the destructor drops it
  EXPECT_EQ(h().referenceCount(first.handle()), 1);
}

TEST_F(ListingTest, ASecondConstructorCallReplacesTheListing) {
  FolderOfFiles("a", 5);
  FolderOfFiles("b", 2);
  makeFolder(dir_ / "b/sub");
  FolderOfFiles("b/sub/deeper", 0);
  Value a = h().makeFolderItem(dir_ / "a");
  Value b = h().makeFolderItem(dir_ / "b");
  Value list = NewList({a});
  ASSERT_EQ(Count(list), 5);

  ASSERT_TRUE(h().call(list, "Constructor", {b}).ok());
  EXPECT_EQ(Count(list), 3);
  EXPECT_TRUE(OK(list));
  EXPECT_EQ(FolderPath(list), dir_ / "b");
  EXPECT_EQ(h().referenceCount(a.handle()), 1);
  EXPECT_EQ(h().referenceCount(b.handle()), 2);

  // Listed again from one of its own entries: the entry outlives the
  // listing it is taken from.
  int32_t sub = -1;
  for (int32_t i = 0; i < 3; ++i) {
    Value probe = NewList({list, Value::integer(i)});
    if (OK(probe) && Count(probe) == 1) sub = i;
  }
  ASSERT_GE(sub, 0);
  ASSERT_TRUE(h().call(list, "Constructor", {list, Value::integer(sub)}).ok());
  EXPECT_EQ(Count(list), 1);
  EXPECT_TRUE(OK(list));

  // A nil folder empties it.
  host::CallResult nil = h().call(list, "Constructor", {Value()});
  ASSERT_TRUE(nil.exception.has_value());
  EXPECT_EQ(Count(list), 0);
  EXPECT_FALSE(OK(list));
  EXPECT_EQ(FolderPath(list), "nil");
  EXPECT_EQ(h().referenceCount(b.handle()), 1);
}

// Failures injected into the platform layer's system calls while a pass
// runs: the pass ends there as at the folder's end.
namespace inject {

// statx fails with EIO for the entry of this name.
const char* gFailingName = nullptr;
int FailingStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  if (gFailingName != nullptr && std::strcmp(path, gFailingName) == 0) {
    errno = EIO;
    return -1;
  }
  auto real = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  return real(dirfd, path, flags, mask, out);
}

// While armed, the first getdents64 succeeds and the entries it returned
// are counted; the next one fails with EIO.
bool gArmed = false;
int gCalls = 0;
int gFirstBatch = 0;
long FailingGetdents(int fd, void* buffer, size_t size) {
  auto real =
      reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall);
  if (!gArmed) return real(fd, buffer, size);
  if (++gCalls > 1) {
    errno = EIO;
    return -1;
  }
  long n = real(fd, buffer, size);
  struct Record {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  for (long pos = 0; pos < n;) {
    const auto* r = reinterpret_cast<const Record*>(static_cast<const char*>(buffer) + pos);
    if (std::strcmp(r->name, ".") != 0 && std::strcmp(r->name, "..") != 0) ++gFirstBatch;
    pos += r->reclen;
  }
  return n;
}

// While armed, statx number gLimitAt puts the process under an address-space
// limit of what it has mapped already, so that memory for the entries after
// it soon cannot be had; the next close (the fill's iterator) lifts it.
int gStatxCalls = 0;
int gLimitAt = -1;
bool gLimited = false;
rlimit gSaved{};
void* gBalloon[1 << 16];
size_t gBalloonBlocks = 0;
rlim_t MappedBytes() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return RLIM_INFINITY;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return RLIM_INFINITY;
  return static_cast<rlim_t>(std::strtoull(text, nullptr, 10)) * sysconf(_SC_PAGESIZE);
}
int LimitingStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  if (++gStatxCalls == gLimitAt && getrlimit(RLIMIT_AS, &gSaved) == 0) {
    const rlimit limit{MappedBytes(), gSaved.rlim_max};
    gLimited = setrlimit(RLIMIT_AS, &limit) == 0;
    // The allocator's free memory is taken too, down to blocks smaller
    // than a record.
    for (size_t size = size_t(1) << 20; gLimited && size >= 256; size /= 4) {
      while (gBalloonBlocks < std::size(gBalloon)) {
        void* block = std::malloc(size);
        if (block == nullptr) break;
        gBalloon[gBalloonBlocks++] = block;
      }
    }
  }
  auto real = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  return real(dirfd, path, flags, mask, out);
}
int LiftingClose(int fd) {
  if (gLimited) {
    setrlimit(RLIMIT_AS, &gSaved);
    gLimited = false;
    while (gBalloonBlocks > 0) std::free(gBalloon[--gBalloonBlocks]);
  }
  auto real = reinterpret_cast<PlatformCloseFn>(PlatformSystemCallFind("close")->defaultCall);
  return real(fd);
}

}  // namespace inject

class MidPassFailureTest : public ListingTest {
 protected:
  void TearDown() override {
    PlatformSystemCallResetAll();
    inject::gFailingName = nullptr;
    inject::gArmed = false;
    inject::gCalls = 0;
    inject::gFirstBatch = 0;
    ListingTest::TearDown();
  }
};

TEST_F(MidPassFailureTest, AnEntryThatCannotBeReadIsLeftOutAndTheListIsNotOK) {
  const std::string folder = FolderOfFiles("d", 8);
  const std::vector<std::string> order = NamesOnDisk(folder);
  ASSERT_EQ(order.size(), 8u);
  // The entry the fill pass fails at, 5th in the folder's own order.
  inject::gFailingName = order[4].c_str();
  ASSERT_NE(PlatformSystemCallFind("statx"), nullptr);
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(&inject::FailingStatx));
  Value list = ListOf(folder);
  EXPECT_EQ(Count(list), 7);
  std::map<std::string, int32_t> listed = IndexByName(list);
  EXPECT_EQ(listed.count(order[4]), 0u);
  EXPECT_EQ(listed.count(order[7]), 1u) << "the entries after it are listed";
  EXPECT_FALSE(OK(list));
}

TEST_F(MidPassFailureTest, AFailingReadInTheFillPassKeepsTheEntriesBeforeItAndIsNotOK) {
  const std::string folder = makeFolder(dir_ / "big");
  for (int i = 0; i < 3000; ++i) writeFile(folder + "/" + std::string(40, 'x') + std::to_string(i));
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(&inject::FailingGetdents));
  // Armed for the fill pass only.
  h().before("REALFSRefFromFolderItem", [](const host::EntryCall& call) {
    if (call.count == 2) inject::gArmed = true;
  });
  Value list = ListOf(folder);
  ASSERT_GT(inject::gFirstBatch, 0);
  ASSERT_LT(inject::gFirstBatch, 3000);
  EXPECT_EQ(Count(list), inject::gFirstBatch);
  EXPECT_FALSE(OK(list));
}

TEST_F(MidPassFailureTest, RecordsThatCannotBeHadAreLeftOutAndTheListIsNotOK) {
  SKIP_IF_MISSING(missingAddressSpaceLimits());
  // Fewer entries than a listing whose records threads make ahead (4,096):
  // their arenas' reserved room would outlast the limit.
  const int kFiles = 4000, kLimitAt = 100;
  const std::string folder = FolderOfFiles("d", kFiles);
  // On the calling thread alone, so that the limit meets only the records.
  PlatformPrefetchConfigure(0, 0);
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(&inject::LimitingStatx));
  PlatformSystemCallSet("close", reinterpret_cast<void*>(&inject::LiftingClose));
  h().before("REALFSRefFromFolderItem", [&](const host::EntryCall& call) {
    if (call.count != 2) return;
    inject::gStatxCalls = 0;
    inject::gLimitAt = kLimitAt;
  });
  // The limit is the child's alone.
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Value list = ListOf(folder);
    const int32_t report[3] = {Count(list), OK(list) ? 1 : 0,
                               static_cast<int32_t>(IndexByName(list).size())};
    _exit(write(answer[1], report, sizeof report) == sizeof report ? 0 : 1);
  }
  close(answer[1]);
  int32_t report[3] = {-1, -1, -1};
  const ssize_t got = read(answer[0], report, sizeof report);
  close(answer[0]);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  PlatformPrefetchConfigure(-1, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  const auto [count, ok, distinct] = report;
  EXPECT_GE(count, kLimitAt / 2) << "the records had before the limit stay";
  EXPECT_LT(count, kFiles) << "the limit left no record out";
  EXPECT_EQ(distinct, count) << "the records are contiguous, one per entry";
  EXPECT_EQ(ok, 0);
}

TEST_F(MidPassFailureTest, AnErrorInTheCountingPassLosesNoEntry) {
  // More names than one directory read returns.
  const std::string folder = makeFolder(dir_ / "big");
  for (int i = 0; i < 3000; ++i) writeFile(folder + "/" + std::string(40, 'x') + std::to_string(i));
  ASSERT_NE(PlatformSystemCallFind("getdents64"), nullptr);
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(&inject::FailingGetdents));
  // Armed for the counting pass only: between the two FSRef requests.
  h().after("REALFSRefFromFolderItem", [](const host::EntryCall& call) {
    if (call.count == 1) inject::gArmed = true;
  });
  h().before("REALFSRefFromFolderItem", [](const host::EntryCall& call) {
    if (call.count == 2) inject::gArmed = false;
  });
  Value list = ListOf(folder);
  ASSERT_GT(inject::gFirstBatch, 0);
  ASSERT_LT(inject::gFirstBatch, 3000);
  // The count is short, but the fill lists what the folder holds.
  EXPECT_EQ(Count(list), 3000);
  EXPECT_EQ(IndexByName(list).size(), 3000u);
  EXPECT_TRUE(OK(list));
}

}  // namespace
