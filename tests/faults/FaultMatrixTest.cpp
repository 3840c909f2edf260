// The fault matrix: every system call of the platform's table, failing with
// each errno it gives in practice, at each point of a listing made through
// the host; every listing must end in a state the failure rules allow, with
// nothing left behind.
//
// The cells are the product of the tables below. By default a fixed sample
// runs (a fifth: each call with each of its errnos at one position or two,
// the positions turning with the errno);
// FAULT_MATRIX=full runs the whole product, for a run by hand (about 10 s,
// 45 s under AddressSanitizer). The number of cells that ran, how many of
// them reached their fault, and the positions each call was failed at are
// printed at the end. One host serves every cell; a watchdog aborts the run,
// naming the cell, when one has not ended within 30 seconds.
#include <gtest/gtest.h>

#include <platform/testing/Prefetch.h>
#include <platform/testing/SystemCalls.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EntryAnswers.h"
#include "Environment.h"
#include "FileWriter.h"
#include "MacMetadataFixtures.h"
#include "OpenDescriptors.h"
#include "PluginBundle.h"
#include "TempFolder.h"

namespace {

using host::CallResult;
using host::Value;
using test_helpers::answerText;
using test_helpers::callIndexed;
using test_helpers::kIndexedMethods;

// Where in a listing the call fails.
enum class Position {
  First,   // the first call of the constructor
  Fill,    // the first call of the second pass
  Middle,  // the middle one of the constructor's calls
  Last,    // the last one, at the last entry of the fill
  Worker,  // the first call on a thread other than the caller's, workers forced
  Caller,  // the first call on the calling thread in the fill, workers forced
  Kept,    // the first call of the fill when it takes the names the count kept
};
constexpr int kPositions = 7;
const char* const kPositionNames[kPositions] = {"first",  "fill",   "middle", "last",
                                                "worker", "caller", "kept"};

struct ErrnoName {
  int error;
  const char* name;
};
#define ERRNO(e) {e, #e}
const ErrnoName kOpen[] = {ERRNO(EIO),    ERRNO(EINTR),  ERRNO(ENOENT),  ERRNO(EACCES),
                           ERRNO(ENOMEM), ERRNO(EMFILE), ERRNO(ENOTCONN)};
const ErrnoName kOpenNoSymlinks[] = {ERRNO(EIO),    ERRNO(EINTR),  ERRNO(ENOENT),
                                     ERRNO(EACCES), ERRNO(ENOMEM), ERRNO(EMFILE),
                                     ERRNO(ENOTCONN), ERRNO(ENOSYS)};
const ErrnoName kFolderRead[] = {ERRNO(EIO), ERRNO(EINTR), ERRNO(ENOENT), ERRNO(ENOMEM),
                                 ERRNO(ENOTCONN)};
const ErrnoName kStatByName[] = {ERRNO(EIO),    ERRNO(EINTR),  ERRNO(ENOENT),
                                 ERRNO(EACCES), ERRNO(ENOMEM), ERRNO(ENOTCONN)};
const ErrnoName kStatx[] = {ERRNO(EIO),    ERRNO(EINTR),    ERRNO(ENOENT), ERRNO(EACCES),
                            ERRNO(ENOMEM), ERRNO(ENOTCONN), ERRNO(ENOSYS)};
const ErrnoName kByDescriptor[] = {ERRNO(EIO), ERRNO(EINTR), ERRNO(ENOMEM), ERRNO(ENOTCONN)};
const ErrnoName kAttributeByDescriptor[] = {ERRNO(EIO),    ERRNO(EINTR),      ERRNO(EACCES),
                                            ERRNO(ENOMEM), ERRNO(ENOTCONN),   ERRNO(EOPNOTSUPP),
                                            ERRNO(E2BIG),  ERRNO(ERANGE)};
const ErrnoName kAttributeByPath[] = {ERRNO(EIO),      ERRNO(EINTR),      ERRNO(ENOENT),
                                      ERRNO(EACCES),   ERRNO(ENOMEM),     ERRNO(ENOTCONN),
                                      ERRNO(EOPNOTSUPP), ERRNO(E2BIG),    ERRNO(ERANGE)};
const ErrnoName kAttributeAt[] = {ERRNO(EIO),      ERRNO(EINTR),   ERRNO(ENOENT),
                                  ERRNO(EACCES),   ERRNO(ENOMEM),  ERRNO(ENOTCONN),
                                  ERRNO(EOPNOTSUPP), ERRNO(E2BIG), ERRNO(ERANGE),
                                  ERRNO(ENOSYS)};
const ErrnoName kClose[] = {ERRNO(EIO), ERRNO(EINTR)};
#undef ERRNO

struct CallErrnos {
  const char* call;  // its row in the system-call table
  const ErrnoName* errors;
  size_t count;
};
#define ROW(call, table) {call, table, sizeof table / sizeof table[0]}
const CallErrnos kCalls[] = {
    ROW("openat", kOpen),          ROW("openat2", kOpenNoSymlinks),
    ROW("getdents64", kFolderRead), ROW("statx", kStatx),
    ROW("fstatat", kStatByName),   ROW("fstat", kByDescriptor),
    ROW("read", kByDescriptor),    ROW("pread", kByDescriptor),
    ROW("fgetxattr", kAttributeByDescriptor), ROW("lgetxattr", kAttributeByPath),
    ROW("flistxattr", kAttributeByDescriptor), ROW("llistxattr", kAttributeByPath),
    ROW("listxattrat", kAttributeAt), ROW("getxattrat", kAttributeAt),
    ROW("readlinkat", kStatByName), ROW("close", kClose),
};
#undef ROW

struct Cell {
  const char* call;
  int error;
  const char* errorName;
  Position position;
};

void PrintTo(const Cell& c, std::ostream* out) {
  *out << c.call << " " << c.errorName << " " << kPositionNames[int(c.position)];
}

std::vector<Cell> cells() {
  const char* mode = std::getenv("FAULT_MATRIX");
  const bool full = mode != nullptr && std::strcmp(mode, "full") == 0;
  std::vector<Cell> all;
  size_t n = 0;
  for (const CallErrnos& c : kCalls) {
    for (size_t e = 0; e < c.count; ++e) {
      for (int p = 0; p < kPositions; ++p, ++n) {
        // The sample: one position in five for each (call, errno), turning
        // with the errno.
        if (!full && (e + size_t(p)) % 5 != 0) continue;
        all.push_back({c.call, c.errors[e].error, c.errors[e].name, Position(p)});
      }
    }
  }
  // The "kept" cells last (see agedFixture).
  std::stable_partition(all.begin(), all.end(),
                        [](const Cell& c) { return c.position != Position::Kept; });
  return all;
}

// --- The injection: one wrapper per row, each asking whether this call fails.

template <typename Fn>
Fn original(const char* name) {
  return reinterpret_cast<Fn>(PlatformSystemCallFind(name)->defaultCall);
}

struct Injection {
  std::string row;  // the row that fails; set before arming
  int error = 0;
  Position position = Position::First;
  long target = 0;  // Middle and Last: the ordinal of the call that fails
  pthread_t caller{};
  bool noAtForms = false;  // the attribute calls' *at forms answer ENOSYS, as before Linux 6.13
  std::atomic<bool> armed{false};
  std::atomic<bool> inFill{false};
  std::atomic<long> calls{0};     // calls of the row, as the position counts them
  std::atomic<long> fillFolderReads{0};  // getdents64 calls of the fill
  std::atomic<int> injected{0};
  std::mutex mutex;
  std::string victim;  // the name the failing call was given, if any
};
Injection gInjection;

bool failsHere(const char* row, const char* path) {
  Injection& in = gInjection;
  if (!in.armed.load(std::memory_order_acquire) || in.row != row) return false;
  const bool onCaller = pthread_equal(pthread_self(), in.caller) != 0;
  long n = 0;
  switch (in.position) {
    case Position::First:
      n = ++in.calls;
      if (n != 1) return false;
      break;
    case Position::Fill:
    case Position::Kept:
      if (!in.inFill) return false;
      n = ++in.calls;
      if (n != 1) return false;
      break;
    case Position::Middle:
    case Position::Last:
      n = ++in.calls;
      if (n != in.target) return false;
      break;
    case Position::Worker:
      if (onCaller) return false;
      n = ++in.calls;
      if (n != 1) return false;
      break;
    case Position::Caller:
      if (!onCaller || !in.inFill) return false;
      n = ++in.calls;
      if (n != 1) return false;
      break;
  }
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    in.victim = path == nullptr ? "" : slash != nullptr ? slash + 1 : path;
  }
  ++in.injected;
  errno = in.error;
  return true;
}

int injectOpenat(int d, const char* p, int f, mode_t m) {
  return failsHere("openat", p) ? -1 : original<PlatformOpenatFn>("openat")(d, p, f, m);
}
int injectOpenat2(int d, const char* p, int f) {
  return failsHere("openat2", p) ? -1 : original<PlatformOpenNoSymlinksFn>("openat2")(d, p, f);
}
int injectClose(int fd) {
  if (failsHere("close", nullptr)) {
    original<PlatformCloseFn>("close")(fd);  // Linux releases the descriptor whatever close says
    errno = gInjection.error;
    return -1;
  }
  return original<PlatformCloseFn>("close")(fd);
}
// Short reads of a few records each, as some FUSE servers give, so that a
// folder of a few dozen names takes several reads and the read-ahead thread.
long injectGetdents64(int fd, void* b, size_t s) {
  if (gInjection.armed && gInjection.inFill) ++gInjection.fillFolderReads;
  return failsHere("getdents64", nullptr)
             ? -1
             : original<PlatformGetdents64Fn>("getdents64")(fd, b, s < 512 ? s : 512);
}
int injectStatx(int d, const char* p, int f, unsigned m, struct statx* o) {
  return failsHere("statx", p) ? -1 : original<PlatformStatxFn>("statx")(d, p, f, m, o);
}
int injectFstatat(int d, const char* p, struct stat* o, int f) {
  return failsHere("fstatat", p) ? -1 : original<PlatformFstatatFn>("fstatat")(d, p, o, f);
}
long injectReadlinkat(int d, const char* p, char* b, size_t s) {
  return failsHere("readlinkat", p) ? -1
                                    : original<PlatformReadlinkatFn>("readlinkat")(d, p, b, s);
}
long injectRead(int fd, void* b, size_t s) {
  return failsHere("read", nullptr) ? -1 : original<PlatformReadFn>("read")(fd, b, s);
}
long injectFgetxattr(int fd, const char* a, void* v, size_t s) {
  return failsHere("fgetxattr", nullptr) ? -1
                                         : original<PlatformFgetxattrFn>("fgetxattr")(fd, a, v, s);
}
long injectLgetxattr(const char* p, const char* a, void* v, size_t s) {
  return failsHere("lgetxattr", p) ? -1 : original<PlatformLgetxattrFn>("lgetxattr")(p, a, v, s);
}
long injectFlistxattr(int fd, char* l, size_t s) {
  return failsHere("flistxattr", nullptr) ? -1
                                          : original<PlatformFlistxattrFn>("flistxattr")(fd, l, s);
}
long injectLlistxattr(const char* p, char* l, size_t s) {
  return failsHere("llistxattr", p) ? -1 : original<PlatformLlistxattrFn>("llistxattr")(p, l, s);
}
long injectListxattrat(int d, const char* p, char* l, size_t s) {
  if (gInjection.noAtForms) {
    errno = ENOSYS;
    return -1;
  }
  return failsHere("listxattrat", p)
             ? -1
             : original<PlatformListxattratFn>("listxattrat")(d, p, l, s);
}
long injectGetxattrat(int d, const char* p, const char* a, void* v, size_t s) {
  if (gInjection.noAtForms) {
    errno = ENOSYS;
    return -1;
  }
  return failsHere("getxattrat", p)
             ? -1
             : original<PlatformGetxattratFn>("getxattrat")(d, p, a, v, s);
}
int injectFstat(int fd, struct stat* o) {
  return failsHere("fstat", nullptr) ? -1 : original<PlatformFstatFn>("fstat")(fd, o);
}
long injectPread(int fd, void* b, size_t s, int64_t o) {
  return failsHere("pread", nullptr) ? -1 : original<PlatformPreadFn>("pread")(fd, b, s, o);
}

void installInjection() {
  const auto fn = [](auto f) { return reinterpret_cast<void*>(f); };
  const std::pair<const char*, void*> rows[] = {
      {"openat", fn(injectOpenat)},         {"openat2", fn(injectOpenat2)},
      {"close", fn(injectClose)},           {"getdents64", fn(injectGetdents64)},
      {"statx", fn(injectStatx)},           {"fstatat", fn(injectFstatat)},
      {"readlinkat", fn(injectReadlinkat)}, {"read", fn(injectRead)},
      {"fgetxattr", fn(injectFgetxattr)},   {"lgetxattr", fn(injectLgetxattr)},
      {"flistxattr", fn(injectFlistxattr)}, {"llistxattr", fn(injectLlistxattr)},
      {"listxattrat", fn(injectListxattrat)}, {"getxattrat", fn(injectGetxattrat)},
      {"fstat", fn(injectFstat)},           {"pread", fn(injectPread)},
  };
  for (const auto& [row, call] : rows) ASSERT_NE(PlatformSystemCallSet(row, call), nullptr) << row;
}

// --- What every cell shares: the deadline, the counts, the thread count.

// One thread for the whole run: a cell that has not ended within its
// deadline is named on standard error and the process aborts, so that a
// hang fails the run instead of stalling it.
class Watchdog : public ::testing::Environment {
 public:
  void SetUp() override {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        if (running_ && std::chrono::steady_clock::now() > deadline_) {
          std::fprintf(stderr, "fault matrix: cell %s did not end within %d s\n", cell_.c_str(),
                       kSeconds);
          std::abort();
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::printf("fault matrix: %d cells ran, %d reached their fault, %d never made the call\n",
                ran_, reached_, ran_ - reached_);
    for (const auto& [call, positions] : reachedAt_) {
      std::string at;
      for (int p = 0; p < kPositions; ++p) {
        if (positions.count(p) != 0) at += std::string(at.empty() ? "" : ", ") + kPositionNames[p];
      }
      std::printf("  %-11s reached at: %s\n", call.c_str(), at.empty() ? "none" : at.c_str());
    }
  }
  void start(const std::string& cell) {
    std::lock_guard<std::mutex> lock(mutex_);
    cell_ = cell;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    running_ = true;
  }
  void end(const Cell& cell, bool reached) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    ++ran_;
    reached_ += reached;
    std::set<int>& positions = reachedAt_[cell.call];
    if (reached) positions.insert(int(cell.position));
  }

 private:
  static constexpr int kSeconds = 30;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool running_ = false;
  std::string cell_;
  std::chrono::steady_clock::time_point deadline_;
  int ran_ = 0, reached_ = 0;
  std::map<std::string, std::set<int>> reachedAt_;  // the positions each call was failed at
};
Watchdog* gWatchdog = static_cast<Watchdog*>(::testing::AddGlobalTestEnvironment(new Watchdog));

// How a cell's fault may change the listing.
enum class Outcome {
  Any,        // any state the rules allow
  Complete,   // the layer recovers: every entry, each answer as in the clean listing
  Fallback,   // the layer falls back (or reads the source as absent): every entry, OK true
};

Outcome outcomeOf(const Cell& c) {
  const std::string call = c.call;
  const bool attribute = call.find("xattr") != std::string::npos;
  // Made again, or for close, whose descriptor Linux releases, no failure.
  if (c.error == EINTR) return Outcome::Complete;
  if (c.error == ENOSYS) return Outcome::Fallback;
  if (attribute && (c.error == EOPNOTSUPP || c.error == E2BIG || c.error == ERANGE)) {
    return Outcome::Fallback;
  }
  // A worker short of descriptors leaves its chunk to the calling thread.
  if (c.position == Position::Worker && c.error == EMFILE) return Outcome::Complete;
  return Outcome::Any;
}

// The answers that no metadata source and no stat fallback changes.
bool statCore(const char* method) {
  static const std::set<std::string> kCore = {"Name", "Directory", "NodeID", "ParentDirectoryID",
                                              "LogicalDataLength", "ModificationDate",
                                              "HFSUniStr255", "Item"};
  return kCore.count(method) != 0;
}

using Answers = std::vector<std::string>;  // one per indexed method

// One host for the whole run, as an application loads a plugin once: each
// cell leaves it as it found it (no live handle, no fault, no hook).
class FaultMatrix : public ::testing::TestWithParam<Cell> {
 protected:
  static void SetUpTestSuite() {
    agedFixture(nullptr);
    host::Options options;
    options.trace = false;
    options.quarantine = 4096;
    host_ = new host::Host(options);
    std::string error;
    if (!host_->load(test_helpers::pluginBundle(), &error)) {
      delete host_;
      host_ = nullptr;
      FAIL() << error;
    }
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(host_, nullptr) << "the bundle did not load";
    threads_ = test_helpers::threadCount();
    descriptors_ = test_helpers::openDescriptors();
    faults_ = h().faults().size();
  }
  void TearDown() override {
    if (timed_) gWatchdog->end(GetParam(), reached_);
    gInjection.armed = false;
    PlatformSystemCallResetAll();
    PlatformPrefetchConfigure(-1, 0);
    if (host_ == nullptr) return;
    h().clearHooks();
    EXPECT_EQ(h().liveHandles(), 0)
        << "objects " << h().liveHandles(host::HandleKind::Object) << ", strings "
        << h().liveHandles(host::HandleKind::String) << ", folder items "
        << h().liveHandles(host::HandleKind::FolderItem) << ", memory blocks "
        << h().liveHandles(host::HandleKind::MemoryBlock);
    for (size_t f = faults_; f < h().faults().size(); ++f) {
      ADD_FAILURE() << "host fault: " << h().faults()[f];
    }
    EXPECT_EQ(test_helpers::openDescriptors(), descriptors_) << "descriptors left open";
    EXPECT_EQ(test_helpers::threadCount(), threads_) << "a thread outlived the listing";
  }

  host::Host& h() { return *host_; }
  CallResult Call(const Value& object, const std::string& method) {
    return h().call(object, method);
  }
  int32_t Count(const Value& list) { return h().getProperty(list, "Count").value.asInteger(); }
  bool OK(const Value& list) {
    CallResult read = h().getProperty(list, "OK");
    EXPECT_EQ(read.value.type(), Value::Type::Boolean) << read.error;
    return read.value.asBoolean();
  }

  // A few dozen entries: plain files, the Mac metadata cases (with
  // sidecars) where the file system keeps user attributes, a link and a
  // subfolder. Returns the names a listing shows. The folder item names it
  // through a symbolic link ("via", to the temporary folder), so that the
  // host's path resolution reads a link.
  static std::set<std::string> makeFixture(const std::string& root) {
    using namespace test_helpers;
    const std::string folder = root + "/listed";
    std::set<std::string> shown;
    makeFolder(folder);
    for (int i = 0; i < 10; ++i) {
      const std::string name = "file-" + std::to_string(i);
      writeFile(folder + "/" + name, std::string(size_t(i) * 10, 'x'));
      shown.insert(name);
    }
    if (missingUserAttributes(folder).empty()) {
      std::vector<mac_fixtures::Expected> expected;
      mac_fixtures::writeFixtureFolder(folder, &expected);
      for (const mac_fixtures::Expected& e : expected) {
        if (e.listed) shown.insert(e.name);
      }
    }
    makeSymlink(folder + "/to-file", "file-1");
    makeSymlink(root + "/via", ".");
    makeFolder(folder + "/sub");
    writeFile(folder + "/sub/inside", "in");
    shown.insert({"to-file", "sub"});
    // Access times a day ahead, so that reading the sidecars and links
    // (relatime) leaves every date as the clean listing read it.
    const timespec times[2] = {{time(nullptr) + 86400, 0}, {0, UTIME_OMIT}};
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
      utimensat(dirfd(d), e->d_name, times, AT_SYMLINK_NOFOLLOW);
    }
    if (d != nullptr) closedir(d);
    return shown;
  }

  // Lists the folder with the injection armed for the constructor only.
  Value listArmed(const std::string& folder) {
    gInjection.calls = 0;
    gInjection.inFill = false;
    gInjection.caller = pthread_self();
    refRequests_ = 0;
    gInjection.armed.store(true, std::memory_order_release);
    CallResult made = h().newObject("FileListKWT", {h().makeFolderItem(folder)});
    gInjection.armed.store(false, std::memory_order_release);
    EXPECT_TRUE(made.ok()) << made.error;
    return made.value;
  }

  // Every answer of every entry, by name; fails the test on a duplicate name
  // or an entry whose answers cannot be read.
  std::map<std::string, Answers> readAll(const Value& list) {
    std::map<std::string, Answers> byName;
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) {
      Answers answers;
      for (const auto& m : kIndexedMethods) {
        CallResult r = callIndexed(h(), list, m, i);
        EXPECT_TRUE(r.ok()) << m.name << "(" << i << ") of " << count << ": " << answerText(h(), r);
        answers.push_back(answerText(h(), r));
      }
      const std::string name = h().call(list, "Name", {Value::integer(i)}).value.bytes();
      EXPECT_TRUE(byName.emplace(name, std::move(answers)).second) << name << " listed twice";
    }
    // Past the records, each method raises the range error.
    for (int32_t i : {count, count + 1, count + 40, -1}) {
      for (const auto& m : kIndexedMethods) {
        CallResult r = callIndexed(h(), list, m, i);
        EXPECT_TRUE(r.exception.has_value() && r.exception->className == "OutOfBoundsException")
            << m.name << "(" << i << ") of " << count << ": " << answerText(h(), r);
      }
    }
    return byName;
  }

  // Mounts a file system and unmounts it, which marks the mount table
  // changed: the next iteration opened reads it again (through "read").
  void changeMountTable() {
    const std::string point = test_helpers::makeFolder(dir_ / "mount-point");
    ASSERT_EQ(mount("none", point.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    ASSERT_EQ(umount(point.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(rmdir(point.c_str()), 0);
  }

  // The fixture of the "kept" cells, made once and left unchanged for more
  // than 3 seconds (the layer wants more than 2 whole seconds since the
  // folder's last change), so that the counting pass keeps its names for
  // the fill.
  // It is made when the suite starts and the "kept" cells run last, so that
  // the others' run time counts towards the wait.
  static const std::string& agedFixture(std::set<std::string>* shown) {
    static test_helpers::TempFolder aged;  // removed at exit
    static std::set<std::string> names;
    static std::chrono::steady_clock::time_point quietFrom;
    if (names.empty()) {
      names = makeFixture(aged.path());
      quietFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(3100);
    }
    if (shown != nullptr) {
      std::this_thread::sleep_until(quietFrom);
      *shown = names;
    }
    return aged.path();
  }

  test_helpers::TempFolder dir_;
  int refRequests_ = 0;
  bool timed_ = false;    // the watchdog runs for this cell
  bool reached_ = false;  // the cell's fault was injected

 private:
  static host::Host* host_;
  int threads_ = -1;
  int descriptors_ = -1;
  size_t faults_ = 0;
};
host::Host* FaultMatrix::host_ = nullptr;

TEST_P(FaultMatrix, ListingEndsAsTheRulesAllowAndLeavesNothingBehind) {
  const Cell& cell = GetParam();
  const std::string call = cell.call;
  const bool mountTable = call == "read";
  if (mountTable) SKIP_IF_MISSING(test_helpers::missingMountRights());
  const bool kept = cell.position == Position::Kept;
  std::set<std::string> onDisk;
  const std::string root = kept ? agedFixture(&onDisk) : dir_.path();
  if (!kept) onDisk = makeFixture(root);
  const std::string folder = root + "/via/listed";
  const bool forced = cell.position == Position::Worker || cell.position == Position::Caller;
  PlatformPrefetchConfigure(forced ? 4 : 0, 1);
  // The attribute calls' path forms are used where the kernel lacks the *at ones.
  gInjection.noAtForms = call == "lgetxattr" || call == "llistxattr";
  installInjection();
  // The second request for the folder's FSRef starts the fill pass.
  // In the cells of "read", the mount table changes before each pass.
  h().before("REALFSRefFromFolderItem", [this, mountTable](const host::EntryCall&) {
    if (++refRequests_ == 2) gInjection.inFill = true;
    if (mountTable) changeMountTable();
  });
  gWatchdog->start(::testing::UnitTest::GetInstance()->current_test_info()->name());
  timed_ = true;

  // A clean listing first: the answers to compare with, and the number of
  // calls of the row, which places the middle and last positions.
  gInjection.row = cell.call;
  gInjection.error = 0;
  gInjection.position = Position::Middle;
  gInjection.target = -1;
  gInjection.injected = 0;
  std::map<std::string, Answers> clean;
  long cleanCalls = 0;
  gInjection.fillFolderReads = 0;
  {
    Value list = listArmed(folder);
    cleanCalls = gInjection.calls;
    if (kept && gInjection.fillFolderReads != 0) {
      GTEST_SKIP() << "the fill read the folder again: this file system does not keep names";
    }
    ASSERT_TRUE(OK(list)) << "the clean listing";
    clean = readAll(list);
  }
  std::set<std::string> cleanNames;
  for (const auto& [name, answers] : clean) cleanNames.insert(name);
  ASSERT_EQ(cleanNames, onDisk) << "the clean listing";

  gInjection.error = cell.error;
  gInjection.position = cell.position;
  gInjection.target = cell.position == Position::Middle ? (cleanCalls + 1) / 2 : cleanCalls;
  gInjection.injected = 0;
  gInjection.victim.clear();
  bool ok = false;
  std::map<std::string, Answers> got;
  {
    Value list = listArmed(folder);
    ok = OK(list);
    got = readAll(list);
    ASSERT_TRUE(Call(list, "Close").ok());
    EXPECT_EQ(Count(list), 0) << "after Close";
  }
  const bool reached = gInjection.injected > 0;
  reached_ = reached;
  EXPECT_LE(gInjection.injected, 1) << "the fault is injected once";

  std::set<std::string> listed;
  for (const auto& [name, answers] : got) listed.insert(name);
  for (const std::string& name : listed) {
    EXPECT_EQ(onDisk.count(name), 1u) << name << " is not on disk";
  }
  // A call told ENOENT says its entry is gone: that one entry may be missing.
  std::set<std::string> required = onDisk;
  if (cell.error == ENOENT) required.erase(gInjection.victim);
  const Outcome outcome = reached ? outcomeOf(cell) : Outcome::Complete;
  if (ok || outcome != Outcome::Any) {
    for (const std::string& name : required) {
      EXPECT_EQ(listed.count(name), 1u) << name << " is missing" << (ok ? " with OK true" : "");
    }
  }
  if (outcome != Outcome::Any) {
    EXPECT_TRUE(ok) << "the layer recovers from this fault";
  }
  // The entries listed say what the clean listing said of them: all of it,
  // unless the fault may leave a metadata source unread without leaving the
  // entry out (a fallback, a source read as absent, a vanished sidecar),
  // where only what no metadata source changes.
  for (const auto& [name, answers] : got) {
    auto same = clean.find(name);
    if (same == clean.end()) continue;
    for (size_t m = 0; m < answers.size(); ++m) {
      if (outcome == Outcome::Complete || statCore(kIndexedMethods[m].name) ||
          (outcome == Outcome::Any && cell.error != ENOENT && cell.error != EOPNOTSUPP)) {
        EXPECT_EQ(answers[m], same->second[m]) << name << ": " << kIndexedMethods[m].name;
      }
    }
  }
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(info.param.call) + "_" + info.param.errorName + "_" +
         kPositionNames[int(info.param.position)];
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultMatrix, ::testing::ValuesIn(cells()), cellName);

}  // namespace
