// The soak: one host lists a folder that changes between iterations, reads
// every answer and destroys the list, thousands of times; descriptors,
// threads, live handles, resident memory and the heap in use stay where the
// warm-up left them. The entries take a fixed set of names, so that the
// platform's name table stops growing once the warm-up has met them.
// Every other listing runs on prefetch workers, so that threads are started
// and joined throughout.
//
// Bounded by time: FILELIST_SOAK_SECONDS (10 by default). With
// FILELIST_SOAK_ITERATIONS=N it runs N iterations whatever they take, for a
// run by hand (10000 for the full soak). The figures are printed at the end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <host/Host.h>
#include <platform/testing/Prefetch.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime: the bytes of the chunks the program holds.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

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
using namespace test_helpers;

// The names the folder's entries take, a fixed set: the platform's name
// table keeps every distinct (folder, name) it has seen, so after the
// warm-up has met them all it stops growing.
constexpr int kNames = 48;
std::string nameOf(int k) { return "entry-" + std::to_string(k); }

enum class Kind { File, FileWithSidecar, Folder, Link };

// The folder and what it should list.
class ChangingFolder {
 public:
  explicit ChangingFolder(const std::string& path, bool attributes, uint32_t seed)
      : path_(path), attributes_(attributes), random_(seed) {
    makeFolder(path_);
    for (int k = 0; k < kNames; k += 2) create(k, Kind(k % 4));
  }

  // A few entries created, removed, renamed, or replaced by another kind.
  void change() {
    for (int n = 0; n < 3; ++n) {
      const int k = int(random_() % kNames);
      auto at = entries_.find(k);
      if (at == entries_.end()) {
        create(k, Kind(random_() % 4));
        continue;
      }
      switch (random_() % 3) {
        case 0: remove(k); break;
        case 1: {
          const int to = int(random_() % kNames);
          if (entries_.count(to) == 0) renameEntry(k, to);
          break;
        }
        default: {
          // A file replaced by a folder, anything else by a file.
          const Kind was = at->second;
          remove(k);
          create(k, was == Kind::File || was == Kind::FileWithSidecar ? Kind::Folder : Kind::File);
        }
      }
    }
  }

  std::set<std::string> listed() const {
    std::set<std::string> names;
    for (const auto& [k, kind] : entries_) names.insert(nameOf(k));
    return names;
  }
  const std::string& path() const { return path_; }

 private:
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  void create(int k, Kind kind) {
    const std::string p = at(nameOf(k));
    switch (kind) {
      case Kind::File:
      case Kind::FileWithSidecar:
        writeFile(p, std::string(random_() % 300, 'x'));
        if (attributes_ && random_() % 2 == 0) {
          setAttribute(p, "user.com.apple.FinderInfo",
                       mac_fixtures::asString(mac_fixtures::finderInfo(
                           mac_fixtures::fourCC("TEXT"), mac_fixtures::fourCC("ttxt"), 0)));
        }
        if (kind == Kind::FileWithSidecar) {
          writeFile(at("._" + nameOf(k)),
                    mac_fixtures::asString(mac_fixtures::sidecar(
                        mac_fixtures::finderInfo(mac_fixtures::fourCC("rsrc"),
                                                 mac_fixtures::fourCC("RSED"), 0),
                        100)));
        }
        break;
      case Kind::Folder:
        makeFolder(p);
        writeFile(p + "/inner", "i");
        break;
      case Kind::Link: makeSymlink(p, nameOf((k + 1) % kNames)); break;
    }
    entries_[k] = kind;
  }

  void remove(int k) {
    const std::string p = at(nameOf(k));
    if (entries_[k] == Kind::Folder) {
      if (unlink((p + "/inner").c_str()) != 0 || rmdir(p.c_str()) != 0) throwFailed("remove", p);
    } else {
      if (unlink(p.c_str()) != 0) throwFailed("unlink", p);
      if (entries_[k] == Kind::FileWithSidecar && unlink(at("._" + nameOf(k)).c_str()) != 0) {
        throwFailed("unlink", at("._" + nameOf(k)));
      }
    }
    entries_.erase(k);
  }

  void renameEntry(int from, int to) {
    const Kind kind = entries_[from];
    if (rename(at(nameOf(from)).c_str(), at(nameOf(to)).c_str()) != 0) {
      throwFailed("rename", at(nameOf(from)));
    }
    if (kind == Kind::FileWithSidecar &&
        rename(at("._" + nameOf(from)).c_str(), at("._" + nameOf(to)).c_str()) != 0) {
      throwFailed("rename", at("._" + nameOf(from)));
    }
    entries_.erase(from);
    entries_[to] = kind;
  }

  std::string path_;
  bool attributes_;
  std::minstd_rand random_;
  std::map<int, Kind> entries_;
};

// VmRSS of /proc/self/status, in KiB; -1 without it.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Bytes the program holds from the allocator: records, names, caches.
long heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return long(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = mallinfo2();
  return long(m.uordblks + m.hblkhd);
#endif
}

struct Figures {
  int descriptors, threads, handles;
  long residentKiB, heapBytes;
};

Figures measure(const host::Host& h) {
  return {openDescriptors(), test_helpers::threadCount(), h.liveHandles(), residentKiB(), heapInUse()};
}

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "descriptors " << f.descriptors << ", threads " << f.threads << ", live handles "
             << f.handles << ", VmRSS " << f.residentKiB << " KiB, heap in use " << f.heapBytes
             << " bytes";
}

// Resident memory may move by this much between the warm-up and the end:
// pages the allocator keeps or returns, none of it a growth per iteration.
constexpr long kResidentToleranceKiB = 1024;
// The heap in use may move by this much: the allocator's per-thread caches
// (counted as in use), the host's quarantine of freed handles (a fixed count
// of varying sizes) and hash tables that reach their size late in the
// warm-up. A record or a name lost per iteration passes it within a few
// hundred iterations.
constexpr long kHeapToleranceBytes = 32 * 1024;

TEST(ListingSoak, ChangingFolderListedAgainAndAgainLeavesEverythingFlat) {
  const char* iterationsText = std::getenv("FILELIST_SOAK_ITERATIONS");
  const char* secondsText = std::getenv("FILELIST_SOAK_SECONDS");
  const long iterations = iterationsText != nullptr ? std::atol(iterationsText) : 0;
  const double seconds =
      secondsText != nullptr && std::atof(secondsText) > 0 ? std::atof(secondsText) : 10.0;

  TempFolder dir;
  const bool attributes = missingUserAttributes(dir.path()).empty();
  ChangingFolder folder(dir / "changing", attributes, 20261224);

  host::Options options = host::Options::application();
  host::Host h(options);
  std::string error;
  ASSERT_TRUE(h.load(pluginBundle(), &error)) << error;

  // One listing: every entry on disk once, every answer readable; the
  // first subfolder listed again through the list constructor.
  auto listOnce = [&]() -> bool {
    CallResult made = h.newObject("FileListKWT", {h.makeFolderItem(folder.path())});
    if (!made.ok()) {
      ADD_FAILURE() << "constructor: " << made.error;
      return false;
    }
    const Value& list = made.value;
    const bool ok = h.getProperty(list, "OK").value.asBoolean();
    const int32_t count = h.getProperty(list, "Count").value.asInteger();
    std::set<std::string> names;
    int32_t subfolder = -1;
    for (int32_t i = 0; i < count; ++i) {
      for (const IndexedMethod& m : kIndexedMethods) {
        CallResult r = callIndexed(h, list, m, i);
        if (!r.ok()) {
          ADD_FAILURE() << m.name << "(" << i << "): " << answerText(h, r);
          return false;
        }
        if (std::string(m.name) == "Name") names.insert(r.value.bytes());
        if (std::string(m.name) == "Directory" && r.value.asBoolean() && subfolder < 0) {
          subfolder = i;
        }
      }
    }
    if (!ok || names != folder.listed() || size_t(count) != names.size()) {
      ADD_FAILURE() << "OK " << ok << ", Count " << count << ", " << names.size()
                    << " distinct names, " << folder.listed().size() << " on disk";
      return false;
    }
    if (subfolder >= 0) {
      CallResult inner = h.newObject("FileListKWT", {list, Value::integer(subfolder)});
      if (!inner.ok() || h.getProperty(inner.value, "Count").value.asInteger() != 1) {
        ADD_FAILURE() << "the subfolder through the list constructor";
        return false;
      }
    }
    return h.call(list, "Close").ok();
  };

  const auto start = std::chrono::steady_clock::now();
  auto more = [&](long done) {
    if (iterations > 0) return done < iterations;
    return std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds);
  };
  // The warm-up, a tenth of the iterations (at most 1000) or the first third
  // of the time: every name met in the folder, the allocator's pools, the
  // host's quarantine and the platform's tables filled.
  const auto warmUpEnd = start + std::chrono::duration<double>(seconds / 3);
  long warmUp = iterations > 0 ? std::min(iterations / 10, 1000L) : -1;
  long done = 0;
  Figures before{};
  for (; warmUp < 0 || done <= warmUp || more(done); ++done) {
    if (warmUp < 0 && done >= 100 && std::chrono::steady_clock::now() >= warmUpEnd) warmUp = done;
    if (done == warmUp) before = measure(h);
    folder.change();
    // Every other listing on prefetch workers, started and joined each time.
    PlatformPrefetchConfigure(done % 2 == 0 ? 4 : 0, 1);
    if (!listOnce()) break;
  }
  PlatformPrefetchConfigure(-1, 0);
  ASSERT_GT(done, warmUp) << "the soak ended in its warm-up";
  const Figures after = measure(h);
  std::cout << "soak: " << done << " iterations (" << warmUp << " of warm-up) in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s\n  after the warm-up: " << before << "\n  at the end:        " << after << "\n";
  RecordProperty("iterations", std::to_string(done));

  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.handles, 0) << "a list, string or folder item alive after its listing";
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapToleranceBytes) << "the heap grew";
  for (const std::string& fault : h.faults()) ADD_FAILURE() << "host fault: " << fault;
#if defined(__SANITIZE_ADDRESS__)
  std::cout << "  resident memory not compared: AddressSanitizer's quarantine grows it\n";
#else
  EXPECT_LE(after.residentKiB - before.residentKiB, kResidentToleranceKiB)
      << "resident memory grew";
#endif
}

}  // namespace
