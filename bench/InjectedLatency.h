// A folder as slow as a network share, in process: the platform layer's
// system-call table made to wait before every statx and to give no d_type,
// and the bare loop made through the same table, so that both wait alike.
#ifndef BENCH_INJECTEDLATENCY_H
#define BENCH_INJECTEDLATENCY_H

#include <cstdint>
#include <string>

namespace bench {

// While it lives, every statx of the platform layer (and of
// bareLoopThroughTable) waits delayNs first, and getdents64 gives
// DT_UNKNOWN. One at a time.
class InjectedLatency {
 public:
  explicit InjectedLatency(int64_t delayNs);
  ~InjectedLatency();
  InjectedLatency(const InjectedLatency&) = delete;
  InjectedLatency& operator=(const InjectedLatency&) = delete;
};

// The bare loop (getdents64 with a 32 KB buffer, one statx per entry,
// single-threaded) with both calls taken from the platform layer's table.
// Returns the entries seen, or -1 when the folder cannot be opened.
int64_t bareLoopThroughTable(const std::string& folder);

}  // namespace bench

#endif  // BENCH_INJECTEDLATENCY_H
