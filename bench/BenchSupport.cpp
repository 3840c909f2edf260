#include "BenchSupport.h"

#include <platform/Files.h>

#include "FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#if !defined(SYS_getxattrat) && defined(__x86_64__)
#define SYS_getxattrat 464  // Linux 6.13
#endif

namespace bench {

namespace {

constexpr size_t kBufferSize = 32 * 1024;  // as the platform's iterator reads
// The fields that the platform layer asks statx for.
constexpr unsigned kPlatformStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v >> 8);
  out[at + 1] = uint8_t(v);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One read of the metadata attribute; the path form once the kernel has
// said it lacks getxattrat.
bool gNoGetxattrat = false;

ssize_t readAttribute(int dirFd, const std::string& folder, const char* name, char* value,
                      size_t size) {
#ifdef SYS_getxattrat
  if (!gNoGetxattrat) {
    struct {
      uint64_t value;
      uint32_t size;
      uint32_t flags;
    } args{reinterpret_cast<uintptr_t>(value), uint32_t(size), 0};
    long r = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kNetatalkMetadata, &args,
                     sizeof args);
    if (r >= 0 || errno != ENOSYS) return r;
    gNoGetxattrat = true;
  }
#else
  (void)dirFd;
#endif
  std::string path = folder + "/" + name;
  return lgetxattr(path.c_str(), kNetatalkMetadata, value, size);
}

}  // namespace

const char* contentsName(Contents contents) {
  return contents == Contents::kPlain ? "plain" : "metadata";
}

std::vector<uint8_t> appleDoubleMetadata() {
  // Header (26 bytes), two descriptors (12 each), dates (16), Finder info (32).
  constexpr size_t kHeader = 26, kDescriptor = 12, kDates = 16, kFinderInfo = 32;
  constexpr size_t kDatesAt = kHeader + 2 * kDescriptor;
  constexpr size_t kFinderAt = kDatesAt + kDates;
  std::vector<uint8_t> out(kFinderAt + kFinderInfo, 0);
  put32(out, 0, 0x00051607);  // magic
  put32(out, 4, 0x00020000);  // version; 16 filler bytes stay zero
  put16(out, 24, 2);          // entry count
  put32(out, 26, 8);          // file dates
  put32(out, 30, kDatesAt);
  put32(out, 34, kDates);
  put32(out, 38, 9);  // Finder information
  put32(out, 42, kFinderAt);
  put32(out, 46, kFinderInfo);
  // Seconds since 2000-01-01 UTC: create, modify, backup, access.
  put32(out, kDatesAt + 0, 700000000);
  put32(out, kDatesAt + 4, 0x80000000u);
  put32(out, kDatesAt + 8, 710000000);
  put32(out, kDatesAt + 12, 0x80000000u);
  const char* type = "TEXT";
  const char* creator = "ttxt";
  std::memcpy(&out[kFinderAt], type, 4);
  std::memcpy(&out[kFinderAt + 4], creator, 4);
  return out;
}

bool makeFolder(const std::string& path, int64_t entries, Contents contents) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<test_support::Attribute> attributes;
  if (contents == Contents::kMetadata) {
    const std::vector<uint8_t> metadata = appleDoubleMetadata();
    attributes.push_back({kNetatalkMetadata, std::string(metadata.begin(), metadata.end())});
  }
  char name[32];
  bool ok = true;
  try {
    for (int64_t i = 0; i < entries; ++i) {
      std::snprintf(name, sizeof name, "file-%07lld", static_cast<long long>(i));
      test_support::writeFileAt(dir, name, {}, 0644, attributes);
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "in %s: %s\n", path.c_str(), e.what());
    ok = false;
  }
  close(dir);
  return ok;
}

int64_t bareLoop(const std::string& folder, Extra extra) {
  static thread_local std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int64_t total = 0;
  char value[512];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      if (isDotOrDotDot(d->d_name)) continue;
      struct statx st;
      statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
      benchmark::DoNotOptimize(st);
      if (extra == Extra::kMetadataAttribute) {
        ssize_t r = readAttribute(fd, folder, d->d_name, value, sizeof value);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(value);
      }
      ++total;
    }
  }
  close(fd);
  return total;
}

int64_t bareLoopThreaded(const std::string& folder, int threads) {
  std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<std::string> names;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      if (!isDotOrDotDot(d->d_name)) names.emplace_back(d->d_name);
    }
  }
  const size_t count = names.size();
  const size_t share = (count + size_t(threads) - 1) / size_t(std::max(threads, 1));
  std::vector<std::thread> workers;
  for (size_t from = 0; from < count; from += share) {
    workers.emplace_back([&, from] {
      for (size_t i = from; i < std::min(count, from + share); ++i) {
        struct statx st;
        statx(fd, names[i].c_str(), AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
        benchmark::DoNotOptimize(st);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  close(fd);
  return int64_t(count);
}

Folders::Folders() {
  try {
    root_.emplace();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

const std::string& Folders::get(int64_t entries, Contents contents) {
  static const std::string kNone;
  auto key = std::make_pair(entries, contents);
  auto it = made_.find(key);
  if (it != made_.end()) return it->second;
  if (!root_) return kNone;
  std::string path = *root_ / (contentsName(contents) + std::string("-") + std::to_string(entries));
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
    bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
    if (!median && !single) continue;
    std::string name = r.run_name.str();
    const std::string suffix = "/real_time";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
    if (!medians_.count(name)) order_.push_back(name);
    medians_[name] = r.GetAdjustedRealTime();
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  // Grouped by folder, the families in the order of the ratios' meaning,
  // whatever order the runs came in (random interleaving).
  static const char* const kFamilies[] = {"BareLoop", "BareLoopPlusAttribute", "PlatformFill",
                                          "PluginConstructor", "PluginConstructorAndRead"};
  auto rank = [](const std::string& name) {
    std::string family = name.substr(0, name.find('/'));
    for (size_t i = 0; i < std::size(kFamilies); ++i)
      if (family == kFamilies[i]) return i;
    return std::size(kFamilies);
  };
  auto folderOf = [](const std::string& name) {
    size_t slash = name.find('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(slash + 1);
    size_t last = folder.rfind('/');
    long long entries = last == std::string::npos ? 0 : std::atoll(folder.c_str() + last + 1);
    return std::make_pair(folder.substr(0, last == std::string::npos ? 0 : last), entries);
  };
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
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
