/*
 * Runs listing loops over generated folders under Google Benchmark and prints each time as a
 * multiple of the bare system-call loop. Registration makes the folder and captures its path,
 * which keeps folder making out of the timed loop. The reporter stores one time per benchmark as
 * results arrive and prints the ratios only at the end, since the bare loop may run after the
 * benchmarks divided by it. One more bare loop goes through the platform layer's system-call
 * table, so it feels whatever is installed there.
 */
#include "BenchSupport.h"

#include <platform/Files.h>
#include <platform/testing/SystemCalls.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace bench {

Folders::Folders() {
  try {
    root_.emplace();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

const std::string& Folders::get(int64_t entries, Contents contents) {
  // Returned by reference, so it has to outlive the call.
  static const std::string kNone;
  auto key = std::make_pair(entries, contents);
  auto it = made_.find(key);
  if (it != made_.end()) return it->second;
  if (!root_) return kNone;
  std::string path = *root_ / (contentsName(contents) + std::string("-") + std::to_string(entries));
  // A failure is stored as an empty path, so the same folder is not tried again. The returned
  // reference stays valid as more folders are added, because map nodes do not move.
  if (!makeFolder(path, entries, contents)) path.clear();
  return made_.emplace(key, path).first->second;
}

std::vector<int64_t> benchmarkSizes() {
  std::vector<int64_t> sizes = {10000, 100000};
  if (std::getenv("FILELIST_BENCH_MILLION") != nullptr ||
      std::getenv("PLATFORM_BENCH_MILLION") != nullptr)
    sizes.push_back(1000000);
  return sizes;
}

// The folder is made here, even for a benchmark that a filter later leaves out. The lambda keeps
// its own copy of the path because it runs after this function has returned. UseRealTime adds
// "/real_time" to the reported name, which RatioReporter cuts off again.
void registerOnFolder(Folders& folders, const char* family, FolderBenchmark fn, int64_t entries,
                      Contents contents) {
  std::string folder = folders.get(entries, contents);
  std::string name = std::string(family) + "/" + contentsName(contents) + "/" + std::to_string(entries);
  benchmark::RegisterBenchmark(name.c_str(),
                               [fn, folder](benchmark::State& state) {
                                 if (folder.empty()) {
                                   state.SkipWithError("the folder could not be made");
                                   return;
                                 }
                                 fn(state, folder);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void BareLoopBenchmark(benchmark::State& state, const std::string& folder) {
  int64_t total = 0;
  for (auto _ : state) total += bareLoop(folder);
  state.SetItemsProcessed(total);
}

void BareLoopAttributeBenchmark(benchmark::State& state, const std::string& folder) {
  int64_t total = 0;
  for (auto _ : state) total += bareLoop(folder, Extra::kMetadataAttribute);
  state.SetItemsProcessed(total);
}

void PlatformFillBenchmark(benchmark::State& state, const std::string& folder) {
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr) != noErr) {
    state.SkipWithError("FSPathMakeRef failed");
    return;
  }
  FSCatalogInfo info;
  FSRef entry;
  HFSUniStr255 name;
  int64_t total = 0;
  // The folder's FSRef is resolved once, outside the timing; each iteration opens, drains and
  // closes an iterator of its own.
  for (auto _ : state) {
    FSIterator it;
    if (FSOpenIterator(&ref, kFSIterateFlat, &it) != noErr) {
      state.SkipWithError("FSOpenIterator failed");
      return;
    }
    for (;;) {
      std::memset(&info, 0, sizeof info);
      std::memset(&name, 0, sizeof name);
      ItemCount n = 0;
      // Any result but noErr ends the pass, the ordinary end of the folder included.
      if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, 0xCBFA, &info, &entry, nullptr, &name) != noErr)
        break;
      benchmark::DoNotOptimize(info);
      total += int64_t(n);
    }
    FSCloseIterator(it);
  }
  state.SetItemsProcessed(total);
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& r : runs) {
    // Repeated runs contribute their median aggregate, unrepeated ones their single run. Means,
    // deviations and individual repetitions are skipped, so each name ends up with one figure.
    bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
    if (!median && !single) continue;
    std::string name = r.run_name.str();
    const std::string suffix = "/real_time";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
    // This test must come before the assignment below, which creates the entry; that way order_
    // lists each name once.
    if (!medians_.count(name)) order_.push_back(name);
    medians_[name] = r.GetAdjustedRealTime();
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  // Grouped by folder, the families in the order of the ratios' meaning,
  // whatever order the runs came in (random interleaving).
  static const char* const kFamilies[] = {"BareLoop", "BareLoopPlusAttribute", "PlatformFill",
                                          "PluginConstructor", "PluginConstructorAndRead",
                                          "PluginScriptLoop", "PluginConstructorAndEveryAnswer"};
  auto rank = [](const std::string& name) {
    std::string family = name.substr(0, name.find('/'));
    for (size_t i = 0; i < std::size(kFamilies); ++i)
      if (family == kFamilies[i]) return i;
    // An unlisted family ranks after all the listed ones.
    return std::size(kFamilies);
  };
  // Splits "BareLoop/plain/10000" into ("plain", 10000). The count is compared as a number, since
  // as text "100000" would sort before "20000".
  auto folderOf = [](const std::string& name) {
    size_t slash = name.find('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(slash + 1);
    size_t last = folder.rfind('/');
    long long entries = last == std::string::npos ? 0 : std::atoll(folder.c_str() + last + 1);
    return std::make_pair(folder.substr(0, last == std::string::npos ? 0 : last), entries);
  };
  // Contents sort in descending alphabetical order, so "realistic" comes ahead of the other two.
  // Being stable, the sort leaves ties, such as two unlisted families on one folder, in the order
  // they were reported.
  std::stable_sort(order_.begin(), order_.end(), [&](const std::string& a, const std::string& b) {
    auto fa = folderOf(a), fb = folderOf(b);
    if (fa.first != fb.first) return fa.first > fb.first;  // "plain" before "metadata"
    if (fa.second != fb.second) return fa.second < fb.second;
    return rank(a) < rank(b);
  });
  std::printf("\nmedian, and ratio to BareLoop on the same folder in this run:\n");
  for (const std::string& name : order_) {
    size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    std::string folder = name.substr(slash + 1);
    auto bare = medians_.find("BareLoop/" + folder);
    double ms = medians_[name];
    // Without a bare figure for this folder, for example when a filter left it out, only the time
    // is printed. BareLoop finds itself here and shows 1.000x.
    if (bare == medians_.end() || bare->second <= 0) {
      std::printf("  %-44s %10.3f ms\n", name.c_str(), ms);
      continue;
    }
    std::printf("  %-44s %10.3f ms  %6.3fx\n", name.c_str(), ms, ms / bare->second);
  }
  std::fflush(stdout);
}

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains after the program name is an
  // error. A program's own options must be gone by now, as takeOption sees to.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

namespace {

// The acquire load makes visible what another thread wrote before it stored the pointer with
// release order. The name must be one that the table holds.
template <typename Fn>
Fn currentCall(const char* name) {
  return reinterpret_cast<Fn>(__atomic_load_n(&PlatformSystemCallFind(name)->current, __ATOMIC_ACQUIRE));
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int64_t bareLoopThroughTable(const std::string& folder) {
  constexpr unsigned kPlatformStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
  static thread_local std::vector<char> buffer(32 * 1024);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Both pointers are fetched once per listing, so a replacement installed halfway through takes
  // effect only at the next call.
  auto getdents = currentCall<PlatformGetdents64Fn>("getdents64");
  auto stat = currentCall<PlatformStatxFn>("statx");
  int64_t total = 0;
  for (;;) {
    long n = getdents(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const char* record = buffer.data() + pos;
      unsigned short length;
      // In a getdents64 record two 8-byte fields come first, so the length is at byte 16, the type
      // at 18 and the name at 19. memcpy reads the length without assuming alignment.
      std::memcpy(&length, record + 16, sizeof length);
      const char* name = record + 19;  // d_name, after d_type
      pos += length;
      if (isDotOrDotDot(name)) continue;
      struct statx st;
      stat(fd, name, AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
      ++total;
    }
  }
  close(fd);
  return total;
}

}  // namespace bench
