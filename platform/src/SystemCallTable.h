// The platform layer's own way to the replaceable system-call table of
// <platform/testing/SystemCalls.h>: each platform::sys call goes through its
// row's current function, so that tests can count calls or inject failures.
#pragma once

#include <platform/testing/SystemCalls.h>

#include <sys/stat.h>

struct statx;

namespace platform::sys {

int openat(int dirfd, const char* path, int flags, mode_t mode = 0);
// openat2 that follows no symbolic link on the way (a final one is opened
// itself with O_PATH | O_NOFOLLOW).
int openNoSymlinks(int dirfd, const char* path, int flags);
int close(int fd);
long getdents64(int fd, void* buffer, size_t size);
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct ::statx* out);
int fstatat(int dirfd, const char* path, struct ::stat* out, int flags);
long readlinkat(int dirfd, const char* path, char* buffer, size_t size);
long read(int fd, void* buffer, size_t size);
long fgetxattr(int fd, const char* name, void* value, size_t size);
long lgetxattr(const char* path, const char* name, void* value, size_t size);
long flistxattr(int fd, char* list, size_t size);
long llistxattr(const char* path, char* list, size_t size);
long listxattrat(int dirfd, const char* path, char* list, size_t size);
long getxattrat(int dirfd, const char* path, const char* name, void* value, size_t size);
int fstat(int fd, struct ::stat* out);
long pread(int fd, void* buffer, size_t size, int64_t offset);

// Closes fd keeping errno as it was; for descriptors given up on error paths.
void closeQuietly(int fd);

}  // namespace platform::sys
