// The contents checks of a folder's sidecar candidates, shared among the
// calling thread and a few others.
#include "SidecarChecks.h"

#include "MacMetadataReader.h"

#include <platform/testing/Prefetch.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr size_t kClaimed = 8;  // candidates a thread claims at a time

enum : uint8_t { kIsEntry = 0, kFolded = 1, kGivenBack = 2 };

struct SharedChecks {
  int fd;
  const FolderNamesRead& read;
  const std::vector<uint32_t>& candidates;
  std::vector<uint8_t>& out;
  std::atomic<size_t> next{0};
  // A thread beside the caller found no descriptor: those threads give
  // back what they hold and claim no more, so that the caller, which
  // checks the rest, has the descriptors they held.
  std::atomic<bool> outOfDescriptors{false};
};

uint8_t checkOne(const SharedChecks& c, size_t k, int* error) {
  const FolderEntry& e = c.read.entries[c.candidates[k]];
  return checkSidecarFile(c.fd, c.read.nameOf(e), e.type, error) == SidecarCheck::kEntry
             ? kIsEntry
             : kFolded;
}

// Checks candidates, a claim at a time, until none is left; beside the
// caller, one that finds no descriptor is given back.
void checkClaimed(SharedChecks& c, bool besideCaller) {
  const size_t count = c.candidates.size();
  for (;;) {
    if (besideCaller && c.outOfDescriptors.load(std::memory_order_relaxed)) return;
    const size_t begin = c.next.fetch_add(kClaimed, std::memory_order_relaxed);
    if (begin >= count) return;
    for (size_t k = begin; k < std::min(count, begin + kClaimed); ++k) {
      if (besideCaller && c.outOfDescriptors.load(std::memory_order_relaxed)) {
        c.out[k] = kGivenBack;
        continue;
      }
      int error = 0;
      c.out[k] = checkOne(c, k, &error);
      if (besideCaller && (error == EMFILE || error == ENFILE)) {
        c.out[k] = kGivenBack;
        c.outOfDescriptors.store(true, std::memory_order_relaxed);
      }
    }
  }
}

// Joins the threads it holds however the caller's part ends.
struct Helpers {
  std::vector<std::thread> threads;
  ~Helpers() {
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

std::vector<uint8_t> checkSidecarCandidates(int fd, const FolderNamesRead& read,
                                            const std::vector<uint32_t>& candidates) {
  std::vector<uint8_t> out(candidates.size(), kIsEntry);
  SharedChecks c{fd, read, candidates, out};
  const size_t threads = std::min(size_t(std::max(PlatformPrefetchThreads(), 0)),
                                  candidates.size() / kSidecarChecksPerThread);
  {
    Helpers helpers;
    if (threads >= 2) {
      helpers.threads.reserve(threads - 1);
      try {
        for (size_t i = 1; i < threads; ++i)
          helpers.threads.emplace_back([&c] { checkClaimed(c, true); });
      } catch (const std::system_error&) {
        // Fewer threads, or none: the caller checks what they do not.
      }
    }
    checkClaimed(c, false);
  }
  for (size_t k = 0; k < out.size(); ++k) {
    int error = 0;
    if (out[k] == kGivenBack) out[k] = checkOne(c, k, &error);
  }
  return out;
}

}  // namespace platform
