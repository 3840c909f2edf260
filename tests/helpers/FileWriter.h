// The one file writer of the tests and benchmarks: files (bytes, mode, attributes), times, folders and links; and a file's bytes read back, to write altered copies.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"

// Each function returns the path it made, and throws as TempFolder.h says
// when the system refuses. Only the C and C++ libraries, for the benchmarks
// too.
namespace test_helpers {

// An extended attribute: its full name ("user.…") and value bytes.
struct Attribute {
  std::string name;
  std::string value;
};

// Makes the file at path relative to the folder open as folder (AT_FDCWD:
// the working folder), replacing the bytes of one there, and gives it
// mode, whatever the umask, and the attributes, through one descriptor.
inline std::string writeFileAt(int folder, const std::string& path, const std::string& contents,
                               mode_t mode, const std::vector<Attribute>& attributes) {
  const int fd = openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throwFailed("open", path);
  const char* failed = nullptr;
  if (!contents.empty() &&
      write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    failed = "write";
  } else if (fchmod(fd, mode) != 0) {
    failed = "fchmod";
  }
  for (const Attribute& a : attributes) {
    if (failed == nullptr && fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0) {
      failed = "fsetxattr";
    }
  }
  const int error = errno;
  close(fd);
  if (failed != nullptr) {
    errno = error;
    throwFailed(failed, path);
  }
  return path;
}

inline std::string writeFile(const std::string& path, const std::string& contents = {},
                             mode_t mode = 0644) {
  return writeFileAt(AT_FDCWD, path, contents, mode, {});
}

// Every byte of the file at path.
inline std::string readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwFailed("open", path);
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  const int error = errno;
  close(fd);
  if (n < 0) {
    errno = error;
    throwFailed("read", path);
  }
  return bytes;
}

// Sets the access and modification times of the entry at path, without
// following a link; a time not given (std::nullopt) stays as it is.
inline std::string setTimes(const std::string& path, std::optional<timespec> accessed,
                            std::optional<timespec> modified) {
  const timespec omit = {0, UTIME_OMIT};
  const timespec times[2] = {accessed.value_or(omit), modified.value_or(omit)};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throwFailed("utimensat", path);
  }
  return path;
}

// Sets an extended attribute (its full name, "user.…") on the entry itself,
// a folder's or a link's too.
inline std::string setAttribute(const std::string& path, const std::string& name,
                                const std::string& value) {
  if (lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    throwFailed("lsetxattr", path);
  }
  return path;
}

// A folder of that mode whatever the umask.
inline std::string makeFolder(const std::string& path, mode_t mode = 0755) {
  if (mkdir(path.c_str(), mode) != 0) throwFailed("mkdir", path);
  if (chmod(path.c_str(), mode) != 0) throwFailed("chmod", path);
  return path;
}

// A symbolic link at path whose content is target.
inline std::string makeSymlink(const std::string& path, const std::string& target) {
  if (symlink(target.c_str(), path.c_str()) != 0) throwFailed("symlink", path);
  return path;
}

// A second name, path, of the file at existing.
inline std::string makeHardLink(const std::string& path, const std::string& existing) {
  if (link(existing.c_str(), path.c_str()) != 0) throwFailed("link", path);
  return path;
}

}  // namespace test_helpers
