// The descriptor and thread counters of the tests, for their leak checks.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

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

// The folders the platform layer holds (platform/testing/HeldFolders.h):
// none in a program that does not link the layer.
extern "C" int PlatformHeldFolders(void) __attribute__((weak));

// Descriptors this process has open, from /proc/self/fd, leaving out those
// that the platform layer makes at its first need and keeps for the
// process's life (platform/README.md): one inotify instance, one epoll set
// and two descriptors of the mount table, and the few folders it holds
// after their listings, so that a count taken before that need compares
// with one taken after. Any more of them count. -1 without /proc.
inline int openDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0, inotify = 0, epoll = 0, mountTable = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == dirfd(d)) continue;  // this very listing
    char target[PATH_MAX];
    ssize_t length = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    std::string_view t(target, length > 0 ? size_t(length) : 0);
    if (t == "anon_inode:inotify" && inotify++ < 1) continue;
    if (t == "anon_inode:[eventpoll]" && epoll++ < 1) continue;
    if (t.starts_with("/proc/") && t.ends_with("/mountinfo") && mountTable++ < 2) continue;
    ++n;
  }
  closedir(d);
  return PlatformHeldFolders != nullptr ? n - PlatformHeldFolders() : n;
}

// Threads of this process, from /proc/self/task; -1 without /proc.
inline int threadCount() { return procEntries("/proc/self/task"); }

}  // namespace test_helpers
