// Listing a folder through the platform layer's fill pass against the bare
// loop it stands on (getdents64 plus one statx per entry), in one run, and
// the ratio of their medians.
//
//   platform_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   PLATFORM_BENCH_MILLION=1 adds a folder of 1,000,000 entries.
#include <platform/Files.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 32 * 1024;  // as the iterator reads

std::string gRoot;
std::map<int64_t, std::string> gFolders;

const std::string& folderOf(int64_t entries) {
  auto it = gFolders.find(entries);
  if (it != gFolders.end()) return it->second;
  std::string path = gRoot + "/" + std::to_string(entries);
  mkdir(path.c_str(), 0755);
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  char name[32];
  for (int64_t i = 0; i < entries; ++i) {
    std::snprintf(name, sizeof name, "file-%07lld", static_cast<long long>(i));
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    close(fd);
  }
  close(dir);
  return gFolders.emplace(entries, path).first->second;
}

// One listing by the bare loop; returns the entries seen.
int64_t bareListing(const std::string& folder, std::vector<char>& buffer) {
  int64_t total = 0;
  {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (;;) {
      long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (long pos = 0; pos < n;) {
        auto* d = reinterpret_cast<struct dirent64*>(buffer.data() + pos);
        pos += d->d_reclen;
        if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
          continue;
        struct statx st;
        statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st);
        benchmark::DoNotOptimize(st);
        ++total;
      }
    }
    close(fd);
  }
  return total;
}

// One listing as the fill pass makes it: one entry per call, bitmap 0xCBFA,
// reference and name; returns the entries seen, or -1.
int64_t fillListing(const FSRef& ref) {
  FSCatalogInfo info;
  FSRef entry;
  HFSUniStr255 name;
  int64_t total = 0;
  FSIterator it;
  if (FSOpenIterator(&ref, kFSIterateFlat, &it) != noErr) return -1;
  for (;;) {
    std::memset(&info, 0, sizeof info);
    std::memset(&name, 0, sizeof name);
    ItemCount n = 0;
    if (FSGetCatalogInfoBulk(it, 1, &n, nullptr, 0xCBFA, &info, &entry, nullptr, &name) != noErr) break;
    benchmark::DoNotOptimize(info);
    total += int64_t(n);
  }
  FSCloseIterator(it);
  return total;
}

bool folderRef(const std::string& folder, FSRef& ref) {
  return FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr) == noErr;
}

void BareLoop(benchmark::State& state) {
  const std::string& folder = folderOf(state.range(0));
  std::vector<char> buffer(kBufferSize);
  int64_t total = 0;
  for (auto _ : state) total += bareListing(folder, buffer);
  state.SetItemsProcessed(total);
}

void PlatformFill(benchmark::State& state) {
  FSRef ref;
  if (!folderRef(folderOf(state.range(0)), ref)) {
    state.SkipWithError("FSPathMakeRef failed");
    return;
  }
  int64_t total = 0;
  for (auto _ : state) {
    int64_t n = fillListing(ref);
    if (n < 0) {
      state.SkipWithError("FSOpenIterator failed");
      return;
    }
    total += n;
  }
  state.SetItemsProcessed(total);
}

// Both listings in turn in every iteration, so that a change of the
// machine's load touches both alike: the counters are the time of each and
// their ratio.
void Interleaved(benchmark::State& state) {
  const std::string& folder = folderOf(state.range(0));
  FSRef ref;
  if (!folderRef(folder, ref)) {
    state.SkipWithError("FSPathMakeRef failed");
    return;
  }
  std::vector<char> buffer(kBufferSize);
  double bare = 0, fill = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bareListing(folder, buffer);
    auto t1 = std::chrono::steady_clock::now();
    fillListing(ref);
    auto t2 = std::chrono::steady_clock::now();
    bare += std::chrono::duration<double, std::milli>(t1 - t0).count();
    fill += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["bare_ms"] = benchmark::Counter(bare, benchmark::Counter::kAvgIterations);
  state.counters["fill_ms"] = benchmark::Counter(fill, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = fill / bare;
}

// Prints the benchmarks as usual, then the ratio of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions, or the one run when not repeated.
    for (const Run& r : runs) {
      std::string name = r.run_name.str();
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && !(r.run_type == Run::RT_Iteration && runs.size() == 1)) continue;
      medians_[name] = r.GetAdjustedRealTime();
      auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) interleaved_[name] = ratio->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian ratio, fill pass / bare loop (target at most 1.25 for 100000):\n");
    for (const auto& [name, time] : medians_) {
      if (name.rfind("PlatformFill/", 0) != 0) continue;
      std::string size = name.substr(std::strlen("PlatformFill/"));  // "100000/real_time"
      auto bare = medians_.find("BareLoop/" + size);
      if (bare == medians_.end()) continue;
      std::printf("  %-18s bare %.3f ms, fill %.3f ms, ratio %.3f\n", size.c_str(), bare->second,
                  time, time / bare->second);
    }
    std::printf("median ratio of the interleaved runs:\n");
    for (const auto& [name, ratio] : interleaved_) std::printf("  %-24s %.3f\n", name.c_str(), ratio);
  }
 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> interleaved_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/platform-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  gRoot = pattern;

  std::vector<int64_t> sizes = {10000, 100000};
  if (std::getenv("PLATFORM_BENCH_MILLION") != nullptr) sizes.push_back(1000000);
  for (int64_t n : sizes) {
    folderOf(n);
    benchmark::RegisterBenchmark("BareLoop", BareLoop)->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("PlatformFill", PlatformFill)->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Interleaved", Interleaved)->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  nftw(gRoot.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 64,
       FTW_DEPTH | FTW_PHYS);
  return 0;
}
