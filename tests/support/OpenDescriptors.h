// The one descriptor counter of the tests, for their leak checks.
#pragma once

#include <dirent.h>

namespace test_support {

// Descriptors this process has open, from /proc/self/fd; -1 without /proc.
inline int openDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the descriptor of this very listing
}

}  // namespace test_support
