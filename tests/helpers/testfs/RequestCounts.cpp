// Request counters, and the thread that writes them out at SIGUSR1.
#include "RequestCounts.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testfs {
namespace {

// Tallies requests in shared atomic counters and lets a detached thread write them to a report at
// SIGUSR1. Waiting with sigwait keeps the file work out of a signal handler, where stdio is not
// allowed. One index serves names and counters, so both must follow the order of Request; the
// assertion below checks only the length.
constexpr const char* kNames[] = {"lookup",  "getattr",  "readlink", "opendir", "readdir",
                                  "releasedir", "getxattr", "listxattr", "open", "read",
                                  "release", "statfs",   "forget"};
static_assert(sizeof kNames / sizeof kNames[0] == size_t(Request::kCount));

std::atomic<uint64_t> gCounts[size_t(Request::kCount)];
std::atomic<uint64_t> gDelayed{0};

// Writes the counts to path through a temporary file, so that a reader
// never sees half of them.
void writeCounts(const std::string& path, uint64_t sequence) {
  const std::string temporary = path + ".tmp";
  FILE* f = fopen(temporary.c_str(), "w");
  if (f == nullptr) return;
  uint64_t total = 0;
  fprintf(f, "sequence %llu\n", (unsigned long long)sequence);
  for (size_t k = 0; k < size_t(Request::kCount); ++k) {
    // Each counter is loaded once, so the total matches the printed lines even while counting goes
    // on.
    const uint64_t n = gCounts[k].load();
    total += n;
    fprintf(f, "%s %llu\n", kNames[k], (unsigned long long)n);
  }
  fprintf(f, "delayed %llu\ntotal %llu\n", (unsigned long long)gDelayed.load(), (unsigned long long)total);
  if (fclose(f) == 0) rename(temporary.c_str(), path.c_str());
}

}  // namespace

void countRequest(Request kind, bool delayed) {
  gCounts[size_t(kind)].fetch_add(1, std::memory_order_relaxed);
  // A delayed request is in both counts: five requests, two of them delayed, give total 5.
  if (delayed) gDelayed.fetch_add(1, std::memory_order_relaxed);
}

bool reportCountsOnSignal(const std::string& path) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  // Threads inherit this mask, so call this before starting others; an unblocked thread could take
  // SIGUSR1, whose default action ends the process.
  if (int e = pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) {
    errno = e;
    return false;
  }
  writeCounts(path, 0);
  try {
    std::thread([path, set] {
      for (uint64_t sequence = 1;; ++sequence) {
        int signal = 0;
        // Signals arriving during a write merge into one pending SIGUSR1, hence one further
        // report.
        if (sigwait(&set, &signal) != 0) return;
        writeCounts(path, sequence);
      }
    }).detach();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  return true;
}

}  // namespace testfs
