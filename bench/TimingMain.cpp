// constructor_timing: the plugin's constructor (New FileListKWT(folder), its
// Count checked) against the bare loop on one folder, the two in
// alternation, as medians and their ratio, in the width it is built for. The
// i386 build has it in place of plugin_bench (no Google Benchmark there);
// cold-cache runs use it in both widths.
//
//   constructor_timing [--entries=N | --folder=PATH] [--runs=R] [--cold]
//                      [--label=TEXT] [--out=FILE] [--plugin=PATH]
//                      [--answers=script|every]
//
// --entries  the folder's empty files, made for the run (default 100000)
// --folder   an existing folder in its place (the realistic one of
//            bench/compare-builds.sh, say); the bare loop must see all its
//            names, the constructor all but the sidecars beside their files
// --runs     rounds of one bare loop and one constructor each (default 11),
//            after a warm-up round when hot
// --cold     the page, dentry and inode caches dropped before every run
//            (root only: without it the program says so and measures nothing)
// --label    the first field of the --out line (default "hot" or "cold")
// --answers  times, in place of the constructor alone, the constructor and
//            then answers of every entry through the host, each method
//            bound once: "script" a script's loop (Name, ModificationDate,
//            Item), "every" all 30 of the class's indexed answers, or
//            the answers named, NAME[,NAME...] (dates in seconds). The host
//            is linked into this program: to compare two builds' hosts,
//            run each build's own.
// --out      appends "label entries runs bare_ms constructor_ms ratio cores
//            bits" as one tab-separated line (constructor_ms with the answers)
//
// It also prints the median processor time of the constructor's calling
// thread, which takes the workers' entries in order: with the wall time,
// it shows whether that thread or the rest bounds the listing. Hot, each
// round also times two parts of a listing on one thread: reading the
// folder's names once (what the count must wait for), and making the
// records (the entry array and one zero-filled record per entry, each
// filled whole: what the fill pass's records cost a thread that both makes
// and fills them; a long listing's are made ahead by threads of their own);
// --out then adds their medians, names_ms and records_ms.
#include "BenchHost.h"
#include "FolderWork.h"
#include "filelist/FileListRecords.h"
#include "PluginBundle.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";
constexpr int kSettleSeconds = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The processor time of the calling thread, in milliseconds.
double threadMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Whether this process may drop the caches.
bool canDropCaches() {
  int fd = open(kDropCaches, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Writes the dirty pages out, then drops the page cache, dentries and inodes.
bool dropCaches() {
  sync();
  int fd = open(kDropCaches, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "3", 1) == 1;
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t entries = std::atoll(bench::takeOption(&argc, argv, "entries", "100000").c_str());
  int runs = std::atoi(bench::takeOption(&argc, argv, "runs", "11").c_str());
  std::string out = bench::takeOption(&argc, argv, "out", "");
  std::string bundle = bench::takeOption(&argc, argv, "plugin", test_helpers::pluginBundle());
  std::string label = bench::takeOption(&argc, argv, "label", "");
  std::string given = bench::takeOption(&argc, argv, "folder", "");
  std::string answerSet = bench::takeOption(&argc, argv, "answers", "");
  bool cold = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cold") == 0) {
      cold = true;
    } else {
      std::fprintf(stderr, "constructor_timing: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::span<const bench::Answer> answers;
  std::vector<std::string> named;
  std::vector<bench::Answer> namedAnswers;
  if (answerSet == "script") {
    answers = bench::kScriptLoopAnswers;
  } else if (answerSet == "every") {
    answers = bench::kEveryAnswer;
  } else if (!answerSet.empty()) {
    for (size_t from = 0; from <= answerSet.size();) {
      size_t end = std::min(answerSet.find(',', from), answerSet.size());
      named.push_back(answerSet.substr(from, end - from));
      from = end + 1;
    }
    for (const std::string& name : named) namedAnswers.push_back({name.c_str(), false});
    answers = namedAnswers;
  }
  if (label.empty()) label = cold ? "cold" : "hot";
  if (entries <= 0 || runs <= 0) {
    std::fprintf(stderr, "constructor_timing: --entries and --runs must be positive\n");
    return 2;
  }
  if (cold && !canDropCaches()) {
    std::printf("constructor_timing: skipped: the cold runs drop the caches through %s, "
                "which needs root\n", kDropCaches);
    return 0;
  }

  std::unique_ptr<host::Host> h = bench::loadPlugin(bundle);
  if (h == nullptr) return 1;
  std::optional<test_helpers::TempFolder> root;
  try {
    root.emplace();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::string folder = given;
  int64_t listed = entries;  // what Count must be
  if (folder.empty()) {
    folder = *root / ("plain-" + std::to_string(entries));
    if (!bench::makeFolder(folder, entries, bench::Contents::kPlain)) return 1;
    // Left unchanged for a while first, as the folders people list are: the
    // platform layer keeps a folder's names from the count for the fill
    // only when its last change is a few seconds old. A given folder is the
    // caller's to leave so.
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  } else {
    entries = bench::bareLoop(folder);
    listed = bench::listedEntries(folder);
    if (entries < 0 || listed < 0) {
      std::perror(folder.c_str());
      return 1;
    }
  }
  host::Value item = h->makeFolderItem(folder);

  // One run of either; the time in milliseconds, negative when it failed.
  auto bare = [&] {
    if (cold && !dropCaches()) return -1.0;
    double start = nowMs();
    int64_t seen = bench::bareLoop(folder);
    double ms = nowMs() - start;
    return seen == entries ? ms : -1.0;
  };
  std::vector<double> callerMs;  // the calling thread's processor time in each constructor
  std::vector<host::BoundMethod> bound;
  auto constructor = [&] {
    if (cold && !dropCaches()) return -1.0;
    double start = nowMs(), cpuStart = threadMs();
    host::CallResult made = h->newObject("FileListKWT", {item});
    bool whole = made.ok() && h->getProperty(made.value, "Count").value.asInteger() == listed;
    std::string why;
    if (whole && !answers.empty() && !bench::askEveryEntry(*h, made.value, listed, answers, bound, &why)) {
      std::fprintf(stderr, "constructor_timing: %s\n", why.c_str());
      whole = false;
    }
    double ms = nowMs() - start;
    callerMs.push_back(threadMs() - cpuStart);
    made = host::CallResult();  // the list is dropped outside the time
    return whole ? ms : -1.0;
  };

  // The two parts on one thread, hot only.
  auto names = [&] {
    double start = nowMs();
    int64_t seen = bench::readNames(folder);
    double ms = nowMs() - start;
    return seen == entries ? ms : -1.0;
  };
  FileData filled;
  std::memset(&filled, 0x5A, sizeof filled);
  auto records = [&] {
    double start = nowMs();
    auto** slots = static_cast<FileData**>(std::calloc(size_t(listed) + 10, sizeof(FileData*)));
    bool all = slots != nullptr;
    for (int64_t i = 0; all && i < listed; ++i) {
      slots[i] = static_cast<FileData*>(std::calloc(1, sizeof(FileData)));
      if (slots[i] == nullptr) all = false;
      else *slots[i] = filled;
    }
    double ms = nowMs() - start;
    for (int64_t i = 0; slots != nullptr && i < listed; ++i) std::free(slots[i]);
    std::free(slots);  // freed outside the time, as the list is
    return all ? ms : -1.0;
  };

  if (!cold && (bare() < 0 || constructor() < 0)) {
    std::fprintf(stderr, "constructor_timing: a warm-up run did not see %lld entries\n",
                 static_cast<long long>(entries));
    return 1;
  }
  callerMs.clear();
  std::vector<double> bareMs, constructorMs, namesMs, recordsMs;
  for (int r = 0; r < runs; ++r) {
    // Alternated, each first in every other round, so that drift hits both.
    double b, c;
    if (r % 2 == 0) {
      b = bare();
      c = constructor();
    } else {
      c = constructor();
      b = bare();
    }
    if (b < 0 || c < 0) {
      std::fprintf(stderr, "constructor_timing: a run did not see %lld entries\n",
                   static_cast<long long>(entries));
      return 1;
    }
    bareMs.push_back(b);
    constructorMs.push_back(c);
    if (!cold) {
      double n = names(), m = records();
      if (n < 0 || m < 0) {
        std::fprintf(stderr, "constructor_timing: reading the names or making the records failed\n");
        return 1;
      }
      namesMs.push_back(n);
      recordsMs.push_back(m);
    }
  }
  if (cold) dropCaches();  // leaves no part-warm folder to the runs that follow

  double b = median(bareMs), c = median(constructorMs);
  unsigned cores = std::thread::hardware_concurrency();
  int bits = int(sizeof(void*) * 8);
  std::printf("%s, %d-bit, %u cores, %lld entries, %d runs alternated (medians):\n", label.c_str(),
              bits, cores, static_cast<long long>(entries), runs);
  std::printf("  bare loop    %10.2f ms\n  constructor%s  %10.2f ms  %6.3fx the bare loop\n", b,
              answers.empty() ? "" : (" and " + answerSet + " answers").c_str(), c, c / b);
  std::printf("  its calling thread's processor time %.2f ms\n", median(callerMs));
  double n = 0, m = 0;
  if (!cold) {
    n = median(namesMs);
    m = median(recordsMs);
    std::printf("  two parts on one thread:\n"
                "    the names read once  %10.2f ms  %6.3fx the bare loop\n"
                "    the records made     %10.2f ms  %6.3fx\n"
                "    together             %10.2f ms  %6.3fx\n",
                n, n / b, m, m / b, n + m, (n + m) / b);
  }
  if (!out.empty()) {
    FILE* f = std::fopen(out.c_str(), "a");
    if (f == nullptr) {
      std::perror(out.c_str());
      return 1;
    }
    std::fprintf(f, "%s\t%lld\t%d\t%.3f\t%.3f\t%.4f\t%u\t%d", label.c_str(),
                 static_cast<long long>(entries), runs, b, c, c / b, cores, bits);
    if (!cold) std::fprintf(f, "\t%.3f\t%.3f", n, m);
    std::fputc('\n', f);
    std::fclose(f);
  }
  return 0;
}
