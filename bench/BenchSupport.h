// What every Google Benchmark program here shares: the folders of one run
// (made by FolderWork.h, as is the bare loop that every figure is divided
// by) and the reporter that prints each median as a ratio to the bare loop
// measured in the same run.
#ifndef BENCH_BENCHSUPPORT_H
#define BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FolderWork.h"
#include "TempFolder.h"

namespace bench {

// The benchmark folders of one program, made on first use in one
// temporary folder, which goes with them.
class Folders {
 public:
  Folders();  // says on standard error why, when the temporary folder cannot be made
  bool ok() const { return root_.has_value(); }
  // The temporary folder itself, for folders made by hand; only when ok().
  const test_helpers::TempFolder& root() const { return *root_; }
  // The folder of that size and contents; empty if it could not be made.
  const std::string& get(int64_t entries, Contents contents);

 private:
  std::optional<test_helpers::TempFolder> root_;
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

// The bare loop (getdents64 with a 32 KB buffer, one statx per entry,
// single-threaded) with both calls taken from the platform layer's table,
// so that a delay injected there (SlowFolder.h) slows it as it slows the
// layer. Returns the entries seen, or -1 when the folder cannot be opened.
int64_t bareLoopThroughTable(const std::string& folder);

}  // namespace bench

#endif  // BENCH_BENCHSUPPORT_H
