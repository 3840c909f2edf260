// bare_loop FOLDER: the bare loop (getdents64 plus one statx per entry,
// single-threaded) as a whole process, for bench/peers.sh. Prints the count.
#include "BenchSupport.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_loop FOLDER\n");
    return 2;
  }
  int64_t n = bench::bareLoop(argv[1]);
  if (n < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(n));
  return 0;
}
