// Listing a folder through the platform layer's fill pass against the bare
// loop it stands on (getdents64 plus one statx per entry), in one run, and
// the ratio of their medians.
//
//   platform_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   FILELIST_BENCH_MILLION=1 adds a folder of 1,000,000 entries.
#include "BenchSupport.h"

int main(int argc, char** argv) {
  bench::Folders folders;
  if (!folders.ok()) return 1;
  for (int64_t n : bench::benchmarkSizes()) {
    bench::registerOnFolder(folders, "BareLoop", bench::BareLoopBenchmark, n, bench::Contents::kPlain);
    bench::registerOnFolder(folders, "PlatformFill", bench::PlatformFillBenchmark, n,
                            bench::Contents::kPlain);
  }
  return bench::runBenchmarks(argc, argv);
}
