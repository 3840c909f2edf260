// What every benchmark program here shares: folders of empty files made
// fast (plain, or each entry with netatalk Mac metadata), the bare loop that
// every figure is divided by, and the reporter that prints each median as a
// ratio to the bare loop measured in the same run.
#ifndef BENCH_BENCHSUPPORT_H
#define BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace bench {

// The attribute netatalk (and Samba's default fruit:metadata) keeps.
inline constexpr const char* kNetatalkMetadata = "user.org.netatalk.Metadata";

enum class Contents { kPlain, kMetadata };
const char* contentsName(Contents contents);  // "plain", "metadata"

// A valid AppleDouble version 2 header as netatalk stores it: a file-dates
// entry (8) and a Finder information entry (9) of type 'TEXT' creator
// 'ttxt', written byte by byte, big-endian.
std::vector<uint8_t> appleDoubleMetadata();

// Makes path (mode 0755) holding `entries` empty files "file-0000000", ...;
// with kMetadata each carries kNetatalkMetadata. False, with a message on
// standard error, when a call fails (no attribute support, say).
bool makeFolder(const std::string& path, int64_t entries, Contents contents);

// What the bare loop does beside the statx of every entry.
enum class Extra { kNone, kMetadataAttribute };

// The bare loop: open the folder, getdents64 with the iterator's 32 KB
// buffer, one statx per entry relative to the folder's descriptor with
// AT_SYMLINK_NOFOLLOW and the platform layer's mask, single-threaded. With
// kMetadataAttribute also one read of kNetatalkMetadata per entry
// (getxattrat relative to the descriptor, the path form where the kernel
// lacks it). Returns the entries seen ("." and ".." left out), or -1 when
// the folder cannot be opened.
int64_t bareLoop(const std::string& folder, Extra extra = Extra::kNone);

// The bare loop on `threads` threads: the names read first with getdents64
// on the calling thread, then one statx per entry (as above) by each
// thread over its own contiguous share. Same result as bareLoop; for
// folders whose stats wait on something other than the processor (a slow
// FUSE server).
int64_t bareLoopThreaded(const std::string& folder, int threads);

// The benchmark folders of one program, made on first use in one
// temporary folder, which goes with them.
class Folders {
 public:
  Folders();  // says on standard error why, when the temporary folder cannot be made
  bool ok() const { return root_.has_value(); }
  // The temporary folder itself, for folders made by hand; only when ok().
  const test_support::TempFolder& root() const { return *root_; }
  // The folder of that size and contents; empty if it could not be made.
  const std::string& get(int64_t entries, Contents contents);

 private:
  std::optional<test_support::TempFolder> root_;
  std::map<std::pair<int64_t, Contents>, std::string> made_;
};

// The folder sizes to measure: 10,000 and 100,000, and 1,000,000 when
// FILELIST_BENCH_MILLION (or the older PLATFORM_BENCH_MILLION) is set.
std::vector<int64_t> benchmarkSizes();

// Registers "<family>/<contents>/<entries>" in milliseconds of real time.
// The function is run as fn(state, folder).
using FolderBenchmark = void (*)(benchmark::State&, const std::string&);
void registerOnFolder(Folders& folders, const char* family, FolderBenchmark fn, int64_t entries,
                      Contents contents);

// The bare loop and the platform layer's fill pass (bitmap 0xCBFA, refs and
// names, one entry per call, as the plugin asks).
void BareLoopBenchmark(benchmark::State& state, const std::string& folder);
void BareLoopAttributeBenchmark(benchmark::State& state, const std::string& folder);
void PlatformFillBenchmark(benchmark::State& state, const std::string& folder);

// The console output as usual, then a table: for every benchmark
// "<family>/<folder>", its median and its ratio to "BareLoop/<folder>" of
// the same run (the one run when not repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::map<std::string, double> medians_;  // name without "/real_time" -> ms
  std::vector<std::string> order_;
};

// Initialize, run with a RatioReporter, shut down. Returns main's status.
int runBenchmarks(int argc, char** argv);

}  // namespace bench

#endif  // BENCH_BENCHSUPPORT_H
