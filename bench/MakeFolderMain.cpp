// make_folder FOLDER COUNT [metadata]: a folder of COUNT empty files, each
// with netatalk Mac metadata when asked, for bench/peers.sh and by hand.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "metadata") != 0)) {
    std::fprintf(stderr, "usage: make_folder FOLDER COUNT [metadata]\n");
    return 2;
  }
  long long count = std::atoll(argv[2]);
  auto contents = argc == 4 ? bench::Contents::kMetadata : bench::Contents::kPlain;
  return bench::makeFolder(argv[1], count, contents) ? 0 : 1;
}
