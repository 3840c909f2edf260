// Folders that change while FileListKWT lists them and answers about their entries: seeded runs against threads that make, remove, rename and replace entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <filelist/FileListPasses.h>
#include <platform/Files.h>
#include <platform/testing/Prefetch.h>
#include <platform/testing/SystemCalls.h>

#include "Environment.h"
#include "FolderMutators.h"
#include "EntryAnswers.h"
#include "OpenDescriptors.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;
using races::FolderMutators;
using races::MutationCounts;
using races::Node;

// Large enough that the prefetch workers start and that
// both passes and the answers take long enough to overlap many mutations.
constexpr int kStableEntries = 3000;
constexpr int kMutatorThreads = 2;
constexpr int kSlotsPerThread = 600;
constexpr double kDefaultSeconds = 5.0;
constexpr size_t kMostFailuresPerRun = 20;

// How long each test runs: FILELIST_RACE_SECONDS, else kDefaultSeconds.
double RunSeconds() {
  const char* text = std::getenv("FILELIST_RACE_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultSeconds;
  return std::strtod(text, nullptr);
}

// FILELIST_RACE_SEED: the one run to replay; else a new seed per process.
std::optional<uint64_t> SeedToReplay() {
  const char* text = std::getenv("FILELIST_RACE_SEED");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::strtoull(text, nullptr, 0);
}

// The node ID the layer gives an object of that inode number, where it is
// the number itself; other numbers get one from a table and are not
// compared.
std::optional<int32_t> NodeIdOf(ino_t inode) {
  if (inode >= 3 && inode <= INT32_MAX) return static_cast<int32_t>(inode);
  return std::nullopt;
}

std::string NameOf(const HFSUniStr255& name) {
  std::string bytes;
  for (UniCharCount i = 0; i < name.length; ++i) bytes += static_cast<char>(name.unicode[i]);
  return bytes;
}

// What one run does besides listing, chosen by its seed.
struct RunPlan {
  bool fromEntry;       // the listing constructor given the parent's list and the folder's index
  bool platformLister;  // another thread lists the folder through the platform meanwhile
  bool slowStats;       // every 4th stat of the layer pauses after it
};
RunPlan PlanOf(uint64_t seed) {
  std::mt19937_64 random(seed);
  const uint64_t bits = random();
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// The layer's statx, every 4th call on a thread pausing after it: an object
// replaced between its stat and what is read of it next then is no rare
// chance.
int SlowStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  static auto* const real =
      reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  thread_local unsigned calls = 0;
  const int rc = real(dirfd, path, flags, mask, out);
  if (++calls % 4 == 0) {
    const int error = errno;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    errno = error;
  }
  return rc;
}

// The slow stat for one scope.
class SlowStats {
 public:
  explicit SlowStats(bool on) : on_(on) {
    if (on_) PlatformSystemCallSet("statx", reinterpret_cast<void*>(&SlowStatx));
  }
  ~SlowStats() { stop(); }
  void stop() {
    if (on_) PlatformSystemCallSet("statx", nullptr);
    on_ = false;
  }
  SlowStats(const SlowStats&) = delete;
  SlowStats& operator=(const SlowStats&) = delete;

 private:
  bool on_;
};

// What an answer said of the object at a name.
struct Facts {
  std::string name;
  int32_t nodeId = 0;
  bool directory = false;
  double logicalLength = 0;
  std::string type;  // the Finder type's four characters, empty for none
};

// The four characters of a Finder type as the catalog holds it (host
// order), empty for none.
std::string TypeOf(const FSCatalogInfo& info) {
  uint32_t type;
  std::memcpy(&type, info.finderInfo, sizeof type);
  if (type == 0) return {};
  return {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
}

// What one entry's answers said while the folder changed.
struct Record : Facts {
  int32_t parentId = 0;
  std::string ref;       // the FSRef's bytes
  std::string item;      // Item's path, empty for nil
  std::string trueItem;  // TrueItem's path, empty for nil
};

// Another lister of the same folder on its own thread, straight through the
// platform, many entries per call, taking turns: the fill's fields, the
// count's, and sizes only for the first 1024 entries then the fill's (the
// iterator then stops its workers and starts others for the metadata). Each of its listings must hold every stable entry once and no
// name but theirs and the mutators' ("m...").
class PlatformLister {
 public:
  PlatformLister(std::string folder, const std::vector<std::string>& stable)
      : folder_(std::move(folder)), stable_(stable) {}
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    thread_.join();
  }
  ~PlatformLister() { stop(); }
  int listings() const { return listings_; }
  const std::vector<std::string>& faults() const { return faults_; }
  // Every 8th entry of each listing with the fill's fields, as listed and as
  // FSGetCatalogInfo of its FSRef then answered (when it did), for checking
  // once the mutators are done.
  struct Sample {
    const char* via;  // "listed" or "FSGetCatalogInfo"
    Facts facts;
  };
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  void run() {
    FSRef folderRef;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder_.c_str()), &folderRef, nullptr) != noErr) {
      faults_.push_back("FSPathMakeRef of the folder failed");
      return;
    }
    std::vector<FSCatalogInfo> infos(64);
    std::vector<FSRef> refs(64);
    std::vector<HFSUniStr255> names(64);
    for (int round = 0; !stopping_.load(); ++round) {
      FSIterator it = nullptr;
      if (OSErr s = FSOpenIterator(&folderRef, kFSIterateFlat, &it); s != noErr) {
        faults_.push_back("FSOpenIterator: " + std::to_string(s));
        return;
      }
      std::vector<int> seen(stable_.size(), 0);
      OSErr s = noErr;
      for (size_t handed = 0; s == noErr;) {
        const FSCatalogInfoBitmap which =
            round % 3 == 0 || (round % 3 == 2 && handed >= 1024) ? kFillBitmap
            : round % 3 == 1                                     ? kCountBitmap
                                                                 : kSizesBitmap;
        ItemCount n = 0;
        s = FSGetCatalogInfoBulk(it, 64, &n, nullptr, which, infos.data(), refs.data(), nullptr,
                                 names.data());
        handed += n;
        for (ItemCount i = 0; i < n; ++i) {
          const std::string name = NameOf(names[i]);
          if (which == kFillBitmap && ++sampled_ % 8 == 0) {
            samples_.push_back({"listed", FactsOf(name, infos[i])});
            FSCatalogInfo now = {};
            if (FSGetCatalogInfo(&refs[i], kSampleBitmap, &now, nullptr, nullptr, nullptr) == noErr)
              samples_.push_back({"FSGetCatalogInfo", FactsOf(name, now)});
          }
          if (name[0] == 's') {
            const int index = std::atoi(name.c_str() + 1);
            if (index >= 0 && static_cast<size_t>(index) < seen.size()) ++seen[index];
          } else if (name[0] != 'm') {
            faults_.push_back("the platform listed " + name);
          }
        }
      }
      if (s != errFSNoMoreItems) faults_.push_back("the platform's listing ended with " + std::to_string(s));
      if (OSErr closed = FSCloseIterator(it); closed != noErr)
        faults_.push_back("FSCloseIterator: " + std::to_string(closed));
      for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != 1)
          faults_.push_back("the platform listed " + stable_[i] + " " + std::to_string(seen[i]) + " times");
      ++listings_;
      if (faults_.size() > kMostFailuresPerRun) return;
    }
  }

  std::string folder_;
  const std::vector<std::string>& stable_;
  std::atomic<bool> stopping_{false};
  static constexpr FSCatalogInfoBitmap kSizesBitmap = kFSCatInfoNodeFlags | kFSCatInfoDataSizes;
  static constexpr FSCatalogInfoBitmap kSampleBitmap =
      kFSCatInfoNodeID | kFSCatInfoNodeFlags | kFSCatInfoDataSizes | kFSCatInfoFinderInfo;
  static Facts FactsOf(const std::string& name, const FSCatalogInfo& info) {
    const bool directory = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    return {name, int32_t(info.nodeID), directory,
            directory ? 0.0 : double(info.dataLogicalSize), TypeOf(info)};
  }

  std::thread thread_;
  int listings_ = 0;
  uint64_t sampled_ = 0;
  std::vector<std::string> faults_;
  std::vector<Sample> samples_;
};

struct Preset {
  const char* label;
  int prefetchThreads;  // 0: the iterator prepares every entry itself
};
void PrintTo(const Preset& p, std::ostream* os) { *os << p.label; }

class FolderRaceTest : public PluginTest, public ::testing::WithParamInterface<Preset> {
 protected:
  void SetUp() override {
    host::Options options;
    options.trace = false;  // 100,000 calls a run
    Load(options);
    PlatformPrefetchConfigure(GetParam().prefetchThreads, 0);
    // ThreadSanitizer's runtime starts a thread of its own along with the
    // first one the process makes; it is then there in every count.
    std::thread([] {}).join();
    folder_ = dir_ / "d";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    struct stat st;
    ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
    folderNodeId_ = NodeIdOf(st.st_ino);
    // Finder types in attributes show a record whose metadata was read from
    // another object than its stat; without user attributes, sizes alone.
    typed_ = missingUserAttributes(folder_).empty();
    // Stable files have sizes no mutator file has: a record of one with
    // another size was stat'ed from another object.
    for (int i = 0; i < kStableEntries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s%05d", i);
      const std::string path = folder_ + "/" + name;
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << path;
      ASSERT_EQ(ftruncate(fd, StableSize(i)), 0);
      ASSERT_EQ(fstat(fd, &st), 0);
      close(fd);
      stable_.push_back(name);
      stableNodes_.push_back(st.st_ino);
    }
  }
  void TearDown() override {
    PlatformPrefetchConfigure(-1, 0);
    PluginTest::TearDown();
  }

  static off_t StableSize(int i) { return 10000 + i; }

  // Runs seeded runs for the time asked, or the one seed asked; a failing
  // run names its seed and ends the test.
  void RunForTheTimeAsked() {
    const std::optional<uint64_t> replay = SeedToReplay();
    const uint64_t first = replay ? *replay : std::random_device()() * 0x100000001ull;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(RunSeconds());
    uint64_t seed = first;
    int runs = 0;
    do {
      RunOnce(seed);
      ++runs;
      ++seed;
    } while (!HasFailure() && !replay && std::chrono::steady_clock::now() < until);
    char seeds[64];
    std::snprintf(seeds, sizeof seeds, "0x%" PRIx64 " to 0x%" PRIx64, first, seed - 1);
    Report(runs, seeds);
  }

  // Replays each seed once.
  void RunSeeds(const std::vector<uint64_t>& seeds) {
    for (uint64_t seed : seeds) RunOnce(seed);
    std::string named;
    for (uint64_t seed : seeds) {
      char one[24];
      std::snprintf(one, sizeof one, "%s0x%" PRIx64, named.empty() ? "" : ", ", seed);
      named += one;
    }
    Report(int(seeds.size()), named);
  }

  void Report(int runs, const std::string& seeds) {
    const MutationCounts& m = mutations_;
    std::printf(
        "[races] %s: %d runs, seeds %s, %d entries listed (%d typed), "
        "%" PRIu64 " mutations (%" PRIu64 " files made, %" PRIu64 " folders made, %" PRIu64
        " removed, %" PRIu64 " moved, %" PRIu64 " renamed over a file, %" PRIu64
        " exchanged, %" PRIu64 " replaced by the other kind), %d platform listings alongside\n",
        GetParam().label, runs, seeds.c_str(), listed_, typedListed_, m.total(), m.filesMade, m.foldersMade,
        m.removed, m.moved, m.overwritten, m.exchanged, m.replacedByType, platformListings_);
    RecordProperty("runs", runs);
    RecordProperty("mutations", std::to_string(m.total()));
  }

  void RunOnce(uint64_t seed) {
    char text[40];
    std::snprintf(text, sizeof text, "FILELIST_RACE_SEED=0x%" PRIx64, seed);
    SCOPED_TRACE(text);
    const RunPlan plan = PlanOf(seed);
    const int descriptors = openDescriptors();
    const int threads = test_helpers::threadCount();
    {
      FolderMutators mutators(folder_, kMutatorThreads, kSlotsPerThread, typed_, seed);
      SlowStats slow(plan.slowStats);
      PlatformLister lister(folder_, stable_);
      mutators.start(seed);
      if (plan.platformLister) lister.start();

      Value list = plan.fromEntry ? ListFromParentsEntry() : ListOf(folder_);
      // Entries that vanish or change are left out or listed as they are,
      // silently: the listing itself succeeds.
      EXPECT_TRUE(OK(list));
      // The other lister's iterator has threads of its own at any moment.
      if (!plan.platformLister) {
        EXPECT_EQ(test_helpers::threadCount(), threads + kMutatorThreads) << "the listing left a thread behind";
      }
      std::vector<Record> records = ReadAnswers(list);
      slow.stop();  // the checks below stat at full speed

      lister.stop();
      mutators.stop();
      mutations_ += mutators.counts();
      platformListings_ += lister.listings();
      listed_ += static_cast<int>(records.size());
      for (const Record& r : records) typedListed_ += r.type.empty() ? 0 : 1;
      for (const std::string& e : mutators.errors()) ADD_FAILURE() << "mutator: " << e;
      for (const std::string& f : lister.faults()) ADD_FAILURE() << f;
      size_t failures = 0;
      for (const PlatformLister::Sample& sample : lister.samples())
        if (!Matches(sample.facts, mutators) && ++failures <= kMostFailuresPerRun)
          ADD_FAILURE() << sample.via << " of " << sample.facts.name << " on the platform: "
                        << Describe(sample.facts) << ": no object that was at this name";
      Check(records, mutators);
      EXPECT_TRUE(Call(list, "Close").ok());
      RemoveMutatorEntries();
    }
    EXPECT_EQ(test_helpers::threadCount(), threads) << "threads left behind";
    EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
  }

  // The list of the folder made by the constructor that takes another list
  // and an index: the list of the folder's parent, which holds only it.
  Value ListFromParentsEntry() {
    Value parent = ListOf(dir_.path());
    std::map<std::string, int32_t> indexes = IndexByName(parent);
    EXPECT_EQ(indexes.count("d"), 1u);
    return NewList({parent, Value::integer(indexes["d"])});
  }

  // The answers the checks need of every entry, and every other indexed
  // answer of each 4th entry, as the folder goes on changing.
  std::vector<Record> ReadAnswers(const Value& list) {
    static const std::set<std::string> kChecked = {
        "Name", "NodeID", "ParentDirectoryID", "Directory", "LogicalDataLength",
        "FSRef", "Type", "Item", "TrueItem"};
    std::vector<Record> records;
    const int32_t count = Count(list);
    size_t failures = 0;
    for (int32_t i = 0; i < count; ++i) {
      Record r;
      for (const IndexedMethod& method : kIndexedMethods) {
        if (i % 4 != 0 && kChecked.count(method.name) == 0) continue;
        std::vector<Value> args = {Value::integer(i)};
        if (method.utcArgument) args.push_back(Value::boolean(true));
        CallResult result = Call(list, method.name, args);
        if (!result.ok()) {
          if (++failures <= kMostFailuresPerRun)
            ADD_FAILURE() << method.name << "(" << i << "): " << result.error
                          << (result.exception ? result.exception->message : "");
          continue;
        }
        const std::string name = method.name;
        const Value& v = result.value;
        if (name == "Name") r.name = v.bytes();
        if (name == "NodeID") r.nodeId = v.asInteger();
        if (name == "ParentDirectoryID") r.parentId = v.asInteger();
        if (name == "Directory") r.directory = v.asBoolean();
        if (name == "LogicalDataLength") r.logicalLength = v.asDouble();
        if (name == "FSRef") r.ref = v.bytes();
        if (name == "Type" && !v.isNil()) r.type = v.bytes();
        if (name == "Item" && !v.isNil()) r.item = v.path();
        if (name == "TrueItem" && !v.isNil()) r.trueItem = v.path();
      }
      records.push_back(std::move(r));
    }
    return records;
  }

  // Whether the facts are those of one object that was at their name at
  // some moment: a stable file, or one of the mutators' objects. A file may
  // lack its type (replaced by an untyped object before its metadata was
  // read, which the layer does not look at twice), never have another's.
  bool Matches(const Facts& f, const FolderMutators& mutators) const {
    if (f.name.size() == 6 && f.name[0] == 's') {
      const int index = std::atoi(f.name.c_str() + 1);
      return index >= 0 && index < kStableEntries && !f.directory && f.type.empty() &&
             f.logicalLength == double(StableSize(index)) &&
             NodeIdOf(stableNodes_[size_t(index)]).value_or(f.nodeId) == f.nodeId;
    }
    const std::vector<Node>* nodes = mutators.nodesAt(f.name);
    if (nodes == nullptr) return false;
    for (const Node& n : *nodes)
      if (NodeIdOf(n.inode).value_or(f.nodeId) == f.nodeId && n.directory == f.directory &&
          (n.type == f.type || f.type.empty()) &&
          (n.directory || f.logicalLength == double(n.size)))
        return true;
    return false;
  }
  // The mutators' objects (their numbers) that the facts may be of: those
  // at their name that match them.
  static std::set<uint64_t> ObjectsOf(const Facts& f, const FolderMutators& mutators) {
    std::set<uint64_t> objects;
    const std::vector<Node>* nodes = mutators.nodesAt(f.name);
    if (nodes == nullptr) return objects;
    for (const Node& n : *nodes)
      if (NodeIdOf(n.inode).value_or(f.nodeId) == f.nodeId && n.directory == f.directory &&
          (n.type == f.type || f.type.empty()) && (n.directory || f.logicalLength == double(n.size)))
        objects.insert(n.made);
    return objects;
  }
  // Whether one of the objects was at the name at some moment.
  static bool WasAt(const std::string& name, const std::set<uint64_t>& objects,
                    const FolderMutators& mutators) {
    const std::vector<Node>* nodes = mutators.nodesAt(name);
    if (nodes == nullptr) return false;
    for (const Node& n : *nodes)
      if (objects.count(n.made) != 0) return true;
    return false;
  }
  // Whether one of the objects is at the name now that the mutators are
  // done: the last one put there, if it is still there.
  static bool IsAt(const std::string& name, const struct stat& now, const std::set<uint64_t>& objects,
                   const FolderMutators& mutators) {
    const std::vector<Node>* nodes = mutators.nodesAt(name);
    return nodes != nullptr && !nodes->empty() && nodes->back().inode == now.st_ino &&
           objects.count(nodes->back().made) != 0;
  }
  // Whether the name held two objects with that inode number (the file
  // system gave the freed number to another).
  static bool InodeReusedAt(const std::string& name, ino_t inode, const FolderMutators& mutators) {
    const std::vector<Node>* nodes = mutators.nodesAt(name);
    if (nodes == nullptr) return false;
    std::set<uint64_t> objects;
    for (const Node& n : *nodes)
      if (n.inode == inode) objects.insert(n.made);
    return objects.size() > 1;
  }
  static std::string Describe(const Facts& f) {
    return "node " + std::to_string(f.nodeId) +
           (f.directory ? ", a folder" : ", a file of " + std::to_string(int64_t(f.logicalLength)) + " bytes") +
           ", type \"" + f.type + "\"";
  }

  // The records against what the mutators made, and each record's FSRef
  // against what is in the folder now that it is still.
  void Check(const std::vector<Record>& records, const FolderMutators& mutators) {
    std::vector<int> seen(stable_.size(), 0);
    size_t failures = 0;
    auto fail = [&]() -> bool { return ++failures <= kMostFailuresPerRun; };
    for (const Record& r : records) {
      SCOPED_TRACE(r.name);
      const std::string path = folder_ + "/" + r.name;
      if (r.name.size() == 6 && r.name[0] == 's') {
        const int index = std::atoi(r.name.c_str() + 1);
        ASSERT_TRUE(index >= 0 && index < kStableEntries);
        ++seen[index];
      } else if (mutators.nodesAt(r.name) == nullptr) {
        if (fail()) ADD_FAILURE() << "a name that was never in the folder";
        continue;
      }
      if (!Matches(r, mutators) && fail())
        ADD_FAILURE() << Describe(r) << ": no object that was at this name";
      if (folderNodeId_ && r.parentId != *folderNodeId_ && fail())
        ADD_FAILURE() << "parent " << r.parentId << ", not the folder's " << *folderNodeId_;
      // An item names the entry where it was when asked: at its name, or
      // at a name the mutators moved it to, never another object's.
      const std::set<uint64_t> objects = ObjectsOf(r, mutators);
      const std::string inFolder = folder_ + "/";
      auto namesItsObject = [&](const std::string& item) {
        if (item == path) return true;
        return item.rfind(inFolder, 0) == 0 && WasAt(item.substr(inFolder.size()), objects, mutators);
      };
      if (!r.item.empty() && !namesItsObject(r.item) && fail()) ADD_FAILURE() << "Item is " << r.item;
      if (!r.trueItem.empty() && !namesItsObject(r.trueItem) && fail())
        ADD_FAILURE() << "TrueItem is " << r.trueItem;

      // The FSRef names this object where it is, and gives an error once it
      // is gone; never what is there in its place.
      if (r.ref.size() != sizeof(FSRef)) {
        if (fail()) ADD_FAILURE() << "FSRef of " << r.ref.size() << " bytes";
        continue;
      }
      FSRef ref;
      std::memcpy(&ref, r.ref.data(), sizeof ref);
      FSCatalogInfo info = {};
      HFSUniStr255 name = {};
      const OSErr status = FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoNodeFlags, &info,
                                            &name, nullptr, nullptr);
      struct stat now;
      const bool there = lstat(path.c_str(), &now) == 0;
      const bool same = there && NodeIdOf(now.st_ino).value_or(r.nodeId) == r.nodeId &&
                        S_ISDIR(now.st_mode) == r.directory;
      if (status == noErr) {
        // Where it answers another name, the object the mutators moved
        // there must be the record's.
        const std::string answered = NameOf(name);
        const std::string answeredPath = folder_ + "/" + answered;
        struct stat there2;
        const bool followed = answered != r.name && lstat(answeredPath.c_str(), &there2) == 0 &&
                              NodeIdOf(there2.st_ino).value_or(r.nodeId) == r.nodeId &&
                              S_ISDIR(there2.st_mode) == r.directory &&
                              IsAt(answered, there2, objects, mutators);
        UInt8 made[4096];
        const bool named = FSRefMakePath(&ref, made, sizeof made) == noErr &&
                           (followed ? answeredPath : path) == reinterpret_cast<const char*>(made);
        if ((!(same || followed) || int32_t(info.nodeID) != r.nodeId ||
             (answered != r.name && !followed) || !named) &&
            fail())
          ADD_FAILURE() << "the FSRef of " << Describe(r) << " answers node " << info.nodeID
                        << " named " << NameOf(name) << "; at the path now: "
                        << (there ? "node " + std::to_string(now.st_ino) +
                                        (S_ISDIR(now.st_mode) ? ", a folder" : ", a file")
                                  : std::string("nothing"));
      } else if (same && !InodeReusedAt(r.name, now.st_ino, mutators) && fail()) {
        // Where the name held two objects of that inode number, the one
        // there now may be the other, which the FSRef rightly refuses.
        ADD_FAILURE() << "the FSRef fails (" << status << ") while its object is still there";
      }
    }
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] != 1 && fail())
        ADD_FAILURE() << "stable entry " << stable_[i] << " listed " << seen[i] << " times";
  }

  // The mutators' names, so that the next run starts from its own seed's
  // folder.
  void RemoveMutatorEntries() {
    DIR* d = opendir(folder_.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] == 'm') names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) {
      const std::string path = folder_ + "/" + n;
      if (unlink(path.c_str()) != 0) {
        ASSERT_EQ(rmdir(path.c_str()), 0) << path;
      }
    }
  }

  std::string folder_;
  std::optional<int32_t> folderNodeId_;
  bool typed_ = false;
  std::vector<std::string> stable_;
  std::vector<ino_t> stableNodes_;
  MutationCounts mutations_;
  int listed_ = 0;
  int typedListed_ = 0;
  int platformListings_ = 0;
};

TEST_P(FolderRaceTest, EveryRecordNamesItsOwnEntry) { RunForTheTimeAsked(); }

// Runs that found a fault, replayed: the mutators' choices and the run's
// plan are the seed's, the interleaving is the scheduler's, so a replay
// finds the fault again often but not every time.
TEST_P(FolderRaceTest, SeedsThatFoundFaults) {
  RunSeeds({
      // A folder's record carrying the Finder type of a file put at its
      // name between its stat and the read of its metadata.
      0xc3ecd533c3ecd534,
      // The platform's listing and FSGetCatalogInfo: a folder's stat with
      // the Finder type of a file put at its name meanwhile.
      0xe5f92a15e5f92a17,
      // A file's FSRef answering for the folder made at its name after it
      // was removed, which got its inode number.
      0x8ff46b7c8ff46b7f,
  });
}

INSTANTIATE_TEST_SUITE_P(, FolderRaceTest,
                         ::testing::Values(Preset{"PrefetchWorkers", 4}, Preset{"NoPrefetchWorkers", 0}),
                         [](const ::testing::TestParamInfo<Preset>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
