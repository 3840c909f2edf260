/*
 * Slows a folder down by replacing two entries of the platform layer's system-call table: one
 * wrapper sleeps before statx, the other hides the file types that getdents64 reports. The
 * constructor installs them and the destructor sets both entries back to null. The wrappers reach
 * the real calls through the table's default pointers, while the bare loop uses the current ones
 * and so meets the same delay.
 */
#include "InjectedLatency.h"

#include <platform/testing/SystemCalls.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace bench {

namespace {

std::atomic<int64_t> gDelayNs{0};

template <typename Fn>
Fn defaultCall(const char* name) {
  // The wrappers must use this and not currentCall, which would give them themselves and recurse
  // without end.
  return reinterpret_cast<Fn>(PlatformSystemCallFind(name)->defaultCall);
}

template <typename Fn>
Fn currentCall(const char* name) {
  return reinterpret_cast<Fn>(__atomic_load_n(&PlatformSystemCallFind(name)->current, __ATOMIC_ACQUIRE));
}

int slowStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  int64_t ns = gDelayNs.load(std::memory_order_relaxed);
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns. The delay must not be negative, as nanosleep
  // refuses such a time.
  timespec wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  // A signal cuts the sleep short and leaves the remaining time in wait, so the loop sleeps the
  // rest.
  while (nanosleep(&wait, &wait) != 0) {
  }
  return defaultCall<PlatformStatxFn>("statx")(dirfd, path, flags, mask, out);
}

long untypedGetdents(int fd, void* buffer, size_t size) {
  long n = defaultCall<PlatformGetdents64Fn>("getdents64")(fd, buffer, size);
  // An end of folder (0) or an error (negative) skips the loop and is returned unchanged.
  for (long pos = 0; pos < n;) {
    char* record = static_cast<char*>(buffer) + pos;
    unsigned short length;
    std::memcpy(&length, record + 16, sizeof length);  // d_reclen, after d_ino and d_off
    record[18] = DT_UNKNOWN;                            // d_type
    pos += length;
  }
  return n;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

InjectedLatency::InjectedLatency(int64_t delayNs) {
  // Stored before the wrappers go in, so the first slowed statx already finds its delay.
  gDelayNs.store(delayNs);
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(slowStatx));
  PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(untypedGetdents));
}

InjectedLatency::~InjectedLatency() {
  PlatformSystemCallSet("statx", nullptr);
  PlatformSystemCallSet("getdents64", nullptr);
}

int64_t bareLoopThroughTable(const std::string& folder) {
  constexpr unsigned kPlatformStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
  static thread_local std::vector<char> buffer(32 * 1024);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  auto getdents = currentCall<PlatformGetdents64Fn>("getdents64");
  auto stat = currentCall<PlatformStatxFn>("statx");
  int64_t total = 0;
  for (;;) {
    long n = getdents(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const char* record = buffer.data() + pos;
      unsigned short length;
      std::memcpy(&length, record + 16, sizeof length);
      const char* name = record + 19;  // d_name, after d_type
      pos += length;
      if (isDotOrDotDot(name)) continue;
      struct statx st;
      stat(fd, name, AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
      ++total;
    }
  }
  close(fd);
  return total;
}

}  // namespace bench
