// make_folder FOLDER COUNT [metadata | realistic [SEED]]: a folder of COUNT
// empty files, each with netatalk Mac metadata when asked, or the realistic
// folder of COUNT names (FolderWork.h; seed 1 unless given), whose shape it
// prints; for bench/peers.sh, bench/compare-builds.sh and by hand.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool realistic = argc >= 4 && std::strcmp(argv[3], "realistic") == 0;
  const bool metadata = argc == 4 && std::strcmp(argv[3], "metadata") == 0;
  if (argc < 3 || argc > (realistic ? 5 : 4) || (argc >= 4 && !realistic && !metadata)) {
    std::fprintf(stderr, "usage: make_folder FOLDER COUNT [metadata | realistic [SEED]]\n");
    return 2;
  }
  long long count = std::atoll(argv[2]);
  if (!realistic) {
    auto contents = metadata ? bench::Contents::kMetadata : bench::Contents::kPlain;
    return bench::makeFolder(argv[1], count, contents) ? 0 : 1;
  }
  uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : bench::kRealisticSeed;
  bench::FolderShape s;
  if (!bench::makeRealisticFolder(argv[1], count, seed, &s)) return 1;
  std::printf("names %lld listed %lld files %lld folders %lld links %lld broken_links %lld "
              "hidden %lld non_ascii %lld attribute_metadata %lld sidecars %lld data_bytes %lld\n",
              (long long)s.names, (long long)s.listed, (long long)s.files, (long long)s.folders,
              (long long)s.links, (long long)s.brokenLinks, (long long)s.hidden, (long long)s.nonAscii,
              (long long)s.attributeMetadata, (long long)s.sidecars, (long long)s.dataBytes);
  return 0;
}
