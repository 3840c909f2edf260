// Waiting until the clock that stamps birth times has passed an object's birth: a reference follows an object that moved only where it was born before the reference's first look.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

namespace test_helpers {

// False where the file system gives no birth time (the caller skips).
inline bool waitPastBirthOf(const std::string& path) {
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
      !(st.stx_mask & STATX_BTIME))
    return false;
  const int64_t born = int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec > born) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test_helpers
