// The platform layer's own way to the replaceable system-call table of
// <platform/testing/SystemCalls.h>: each platform::sys call goes through its
// row's current function, so that tests can count calls or inject failures.
// The layer makes no system call that can fail but through these.
#pragma once

#include <platform/testing/SystemCalls.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct statx;
struct statfs;
struct pollfd;
struct epoll_event;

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
int fstatfs(int fd, struct ::statfs* out);
char* getcwd(char* buffer, size_t size);
int poll(struct ::pollfd* fds, unsigned long count, int timeout);
int ioctl(int fd, unsigned long request, void* argument);
int dup3(int fd, int to, int flags);
int inotifyInit1(int flags);
int inotifyAddWatch(int fd, const char* path, uint32_t mask);
int inotifyRmWatch(int fd, int wd);
int epollCreate1(int flags);
int epollCtl(int epfd, int op, int fd, struct ::epoll_event* event);
int epollWait(int epfd, struct ::epoll_event* events, int maxEvents, int timeout);

// Closes fd keeping errno as it was; for descriptors given up on error paths.
void closeQuietly(int fd);

// Appends the whole file at path to text, read through the table; false
// where it cannot be opened or read, or holds more than limit bytes (text
// then holds what was read).
bool readWholeFile(const char* path, std::string& text, size_t limit = SIZE_MAX);

}  // namespace platform::sys
