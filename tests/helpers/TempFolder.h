// The one temporary folder of the tests and benchmarks: mkdtemp under $TMPDIR, removed with all it holds.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

// Like every helper of tests/helpers that makes something on disk, the
// folder throws std::system_error, naming the call and the path, when the
// system refuses (throwFailed); GoogleTest reports that as the failure of the
// test that asked. Only the C and C++ libraries, so the benchmarks use it too.
namespace test_helpers {

[[noreturn]] inline void throwFailed(const char* call, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), std::string(call) + " " + path);
}

class TempFolder {
 public:
  // "$TMPDIR/<program>-XXXXXX" made by mkdtemp (mode 0700), known by its
  // real path, so that it equals the paths the platform layer gives back.
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                          program_invocation_short_name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throwFailed("mkdtemp", pattern);
    char* real = realpath(pattern.c_str(), nullptr);
    if (real == nullptr) {
      const int error = errno;
      rmdir(pattern.c_str());
      errno = error;
      throwFailed("realpath", pattern);
    }
    path_ = real;
    std::free(real);
  }
  // What cannot be removed is said on standard error: a destructor cannot
  // fail the test.
  ~TempFolder() {
    if (int error = removeTree(AT_FDCWD, path_.c_str()); error != 0) {
      std::fprintf(stderr, "TempFolder: %s is left behind: %s\n", path_.c_str(),
                   std::strerror(error));
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  // Removes name, in the folder open as parent, and everything below it,
  // without following symbolic links. Each folder is made searchable and
  // writable before it is read, so folders a test left without permissions
  // go too; the descriptors it opens make paths longer than PATH_MAX no
  // matter. Returns 0, or the first errno that left something behind.
  static int removeTree(int parent, const char* name) {
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 ? 0 : errno;
    int error = 0;
    if ((st.st_mode & 0700) != 0700) fchmodat(parent, name, (st.st_mode & 07777) | 0700, 0);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* folder = fd >= 0 ? fdopendir(fd) : nullptr;
    if (folder == nullptr) {
      error = errno;
      if (fd >= 0) close(fd);
    } else {
      // All names first: removing while readdir goes on may skip some.
      std::vector<std::string> names;
      while (dirent* e = readdir(folder)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          names.push_back(e->d_name);
        }
      }
      for (const std::string& entry : names) {
        int failed = removeTree(dirfd(folder), entry.c_str());
        if (error == 0) error = failed;
      }
      closedir(folder);
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && error == 0) error = errno;
    return error;
  }

  std::string path_;
};

}  // namespace test_helpers
