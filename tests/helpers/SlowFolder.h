// A file system as slow as a network share, through the system-call table: statx waits before it answers and
// records the thread that called it, getdents64 gives no d_type. For the platform's tests and the benchmarks.
#pragma once

#include <platform/testing/SystemCalls.h>

#include "DirentRecords.h"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace test_helpers {

class SlowFolder {
 public:
  // Every statx waits delayNs before it is made; getdents64 gives DT_UNKNOWN when untyped.
  explicit SlowFolder(int64_t delayNs, bool untyped = true) {
    delay().store(delayNs);
    calls().clear();
    reads().store(0);
    PlatformSystemCallSet("statx", reinterpret_cast<void*>(slowStatx));
    if (untyped) PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(untypedGetdents));
  }
  ~SlowFolder() {
    PlatformSystemCallSet("statx", nullptr);
    PlatformSystemCallSet("getdents64", nullptr);
  }
  SlowFolder(const SlowFolder&) = delete;
  SlowFolder& operator=(const SlowFolder&) = delete;

  // The getdents64 calls made so far; cleared.
  int takeReads() { return reads().exchange(0); }

  // The statx calls made so far, by thread; cleared.
  std::map<std::thread::id, int> takeCalls() {
    std::lock_guard lock(mutex());
    std::map<std::thread::id, int> taken;
    taken.swap(calls());
    return taken;
  }

 private:
  static std::atomic<int64_t>& delay() {
    static std::atomic<int64_t> ns{0};
    return ns;
  }
  static std::atomic<int>& reads() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::thread::id, int>& calls() {
    static std::map<std::thread::id, int> c;
    return c;
  }

  static int slowStatx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
    {
      std::lock_guard lock(mutex());
      ++calls()[std::this_thread::get_id()];
    }
    if (int64_t ns = delay().load(); ns > 0) {
      timespec wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
      while (nanosleep(&wait, &wait) != 0) {
      }
    }
    auto call = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
    return call(dirfd, path, flags, mask, out);
  }

  static long untypedGetdents(int fd, void* buffer, size_t size) {
    auto call = reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall);
    long n = call(fd, buffer, size);
    ++reads();
    ForgetDirentTypes(buffer, n);
    return n;
  }
};

}  // namespace test_helpers
