// What tests need of the machine: checks that give the reason a thing is missing, and SKIP_IF_MISSING.
#pragma once

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FileWriter.h"

// Each check returns the reason the thing is missing, empty when it is
// there. SKIP_IF_MISSING(check) skips the running test with that reason: in
// a test body or SetUp; elsewhere it returns from the function it is in
// and the test goes on, marked skipped (callers then check IsSkipped()).
#define SKIP_IF_MISSING(check)                                       \
  do {                                                               \
    if (const std::string missing_ = (check); !missing_.empty()) {   \
      GTEST_SKIP() << missing_;                                      \
    }                                                                \
  } while (0)

namespace test_helpers {

// Whether the file system under folder keeps user extended attributes. A
// refusal other than "not supported" is an error of the test, thrown.
inline std::string missingUserAttributes(const std::string& folder) {
  const std::string probe = writeFile(folder + "/.xattr-probe");
  const bool kept = lsetxattr(probe.c_str(), "user.probe", "x", 1, 0) == 0;
  const int error = errno;
  unlink(probe.c_str());
  if (kept) return {};
  if (error != ENOTSUP && error != EOPNOTSUPP) {
    errno = error;
    throwFailed("lsetxattr", probe);
  }
  return "the file system under " + folder + " refuses user attributes: " + std::strerror(error);
}

// Whether the file system kept the modification time just set on path.
inline std::string timeNotKept(const std::string& path, timespec modified) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throwFailed("lstat", path);
  if (st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec) return {};
  return "the file system of " + path + " does not keep the time " +
         std::to_string(modified.tv_sec) + "." + std::to_string(modified.tv_nsec);
}

// Whether the zone database has the named zone ("Europe/Berlin").
inline std::string missingZone(const std::string& zone) {
  const std::string file = "/usr/share/zoneinfo/" + zone;
  return access(file.c_str(), R_OK) == 0 ? std::string() : "no zone database entry " + file;
}

// An account a test runs a program as.
struct User {
  std::string name;
  uid_t uid;
  gid_t gid;
};

inline std::optional<User> findUser(const char* name) {
  const passwd* entry = getpwnam(name);
  if (entry == nullptr) return std::nullopt;
  return User{name, entry->pw_uid, entry->pw_gid};
}

// Takes the user's group and user IDs (the group first, while still
// allowed), as a child process that runs a program as that user does.
// Async-signal-safe, for use between fork and exec.
inline bool becomeUser(const User& user) {
  return setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

// Whether user, as becomeUser makes a process, can search every folder on
// the way to path and use path itself for mode (X_OK: run a program or
// enter a folder; R_OK: read). Asked in a child process, so needs the
// right to change user (root).
inline std::string unreachableBy(const User& user, const std::string& path, int mode) {
  // The folders on the way, then path itself.
  std::vector<std::string> steps = {"/"};
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    steps.push_back(path.substr(0, slash));
  }
  steps.push_back(path);
  if (path.empty() || path[0] != '/' || steps.size() > 250) {
    return "cannot check the way to " + path + " for user " + user.name;
  }
  const pid_t child = fork();
  if (child < 0) throwFailed("fork", path);
  if (child == 0) {
    if (!becomeUser(user)) _exit(255);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (access(steps[i].c_str(), i + 1 < steps.size() ? X_OK : mode) != 0) _exit(int(i + 1));
    }
    _exit(0);
  }
  int raw = 0;
  if (waitpid(child, &raw, 0) != child) throwFailed("waitpid", path);
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 254;
  if (status == 0) return {};
  if (status == 255) return "cannot become user " + user.name;
  if (status == 254) return "the check of " + path + " as user " + user.name + " ended by a signal";
  const std::string& step = steps[size_t(status - 1)];
  struct stat st = {};
  std::string how;
  if (lstat(step.c_str(), &st) == 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", unsigned(st.st_mode & 07777));
    how = " (mode " + std::string(octal) + ", owner uid " + std::to_string(st.st_uid) + ")";
  }
  if (step != path) {
    return "user " + user.name + " cannot search " + step + how + ", on the way to " + path;
  }
  return "user " + user.name + " cannot " + (mode == X_OK ? "execute or enter " : "read ") +
         path + how;
}

// Whether this run can use an address-space limit (RLIMIT_AS):
// AddressSanitizer reserves its shadow memory and aborts where an
// allocation fails, and valgrind (which the memcheck runs announce with
// FILELIST_UNDER_VALGRIND) cannot go on under one.
inline std::string missingAddressSpaceLimits() {
#if defined(__SANITIZE_ADDRESS__)
  return "an address-space limit cannot be used under AddressSanitizer";
#else
  const char* valgrind = std::getenv("FILELIST_UNDER_VALGRIND");
  if (valgrind != nullptr && *valgrind != '\0') {
    return "an address-space limit cannot be used under valgrind";
  }
  return {};
#endif
}

// Whether the process may mount file systems (root).
inline std::string missingMountRights() {
  return geteuid() == 0 ? std::string() : "mounting a file system needs root";
}

}  // namespace test_helpers
