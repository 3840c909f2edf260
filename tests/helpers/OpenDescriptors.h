// The descriptor and thread counters of the tests, for their leak checks.
#pragma once

#include <dirent.h>

namespace test_helpers {

// Entries of a /proc folder other than "." and ".."; -1 without /proc.
inline int procEntries(const char* folder) {
  DIR* d = opendir(folder);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Descriptors this process has open, from /proc/self/fd; -1 without /proc.
inline int openDescriptors() {
  int n = procEntries("/proc/self/fd");
  return n < 0 ? n : n - 1;  // the descriptor of this very listing
}

// Threads of this process, from /proc/self/task; -1 without /proc.
inline int threadCount() { return procEntries("/proc/self/task"); }

}  // namespace test_helpers
