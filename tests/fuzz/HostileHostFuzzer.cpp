// Fuzzes FileListKWT through a hostile host: the input bytes choose the host's faults and the script calls, as the seeded test does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "HostileSession.h"

namespace {

hostile::Tree* gTree = nullptr;
hostile::Totals gTotals;

// Said once at exit, for the test command's figures; the tree's folder is
// removed then, since libFuzzer ends the process with exit().
void sayTotals() {
  std::fprintf(stderr, "hostile host fuzzer: %llu sequences, %llu calls\n",
               static_cast<unsigned long long>(gTotals.sequences),
               static_cast<unsigned long long>(gTotals.calls));
  delete gTree;
  gTree = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gTree = new hostile::Tree();
  if (!gTree->make()) std::abort();
  std::atexit(sayTotals);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hostile::ByteChoices choices(data, size);
  const std::string failure = hostile::runSession(*gTree, choices, 400, &gTotals);
  if (!failure.empty()) {
    std::fprintf(stderr, "hostile host: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
