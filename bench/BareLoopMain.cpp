// bare_loop [--threads=N] FOLDER: the bare loop (getdents64 plus one statx
// per entry) as a whole process, for bench/peers.sh and bench/latency.sh;
// single-threaded unless --threads says otherwise (the names read first,
// then the stats shared among N threads). Prints the count.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int threads = 1;
  const char* folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      threads = std::atoi(argv[i] + 10);
    } else if (folder == nullptr) {
      folder = argv[i];
    } else {
      folder = nullptr;
      break;
    }
  }
  if (folder == nullptr || threads < 1) {
    std::fprintf(stderr, "usage: bare_loop [--threads=N] FOLDER\n");
    return 2;
  }
  int64_t n = threads == 1 ? bench::bareLoop(folder) : bench::bareLoopThreaded(folder, threads);
  if (n < 0) {
    std::perror(folder);
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(n));
  return 0;
}
