// The requests testfs has answered, by kind, and their report: on SIGUSR1
// the server writes them to a file, so that a benchmark can read how many
// requests one run of a tool caused.
#pragma once

#include <string>

namespace testfs {

enum class Request {
  kLookup,
  kGetattr,
  kReadlink,
  kOpendir,
  kReaddir,
  kReleasedir,
  kGetxattr,
  kListxattr,
  kOpen,
  kRead,
  kRelease,
  kStatfs,
  kForget,
  kCount
};

// Counts one request of that kind; `delayed` when it was answered after the
// scenario's pause.
void countRequest(Request kind, bool delayed);

// Starts the thread that writes the counts to `path` at each SIGUSR1 (the
// file replaced whole: "sequence N", then one "KIND COUNT" line a kind,
// then "delayed N" and "total N"). Call before any other thread starts,
// since it blocks SIGUSR1 in the calling thread for them to inherit.
// False, with errno set, when the thread cannot start.
bool reportCountsOnSignal(const std::string& path);

}  // namespace testfs
