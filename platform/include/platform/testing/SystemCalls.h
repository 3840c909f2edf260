/* Every system call of the platform layer that can fail in practice is
 * reached through one replaceable table, so that tests can inject failures
 * (clock_gettime and sched_getaffinity, which cannot, are called directly).
 * Linux only; the plugin never includes this header.
 *
 * Each row is {name, current, default}. Replacing a row affects every thread
 * at once; a test replaces rows before it calls the layer and restores them
 * after. */
#ifndef PLATFORM_SYSTEMCALLS_H
#define PLATFORM_SYSTEMCALLS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_SYSCALL_API __attribute__((visibility("default")))

struct statx;
struct statfs;
struct pollfd;
struct epoll_event;

typedef int (*PlatformOpenatFn)(int dirfd, const char* path, int flags, mode_t mode);
/* openat2 with RESOLVE_NO_SYMLINKS: flags as for openat; -1 with errno
 * (ENOSYS where the kernel lacks it). */
typedef int (*PlatformOpenNoSymlinksFn)(int dirfd, const char* path, int flags);
typedef int (*PlatformCloseFn)(int fd);
/* Returns the bytes read, 0 at the end, -1 with errno. */
typedef long (*PlatformGetdents64Fn)(int fd, void* buffer, size_t size);
typedef int (*PlatformStatxFn)(int dirfd, const char* path, int flags,
                               unsigned int mask, struct statx* out);
typedef int (*PlatformFstatatFn)(int dirfd, const char* path, struct stat* out, int flags);
typedef long (*PlatformReadlinkatFn)(int dirfd, const char* path, char* buffer, size_t size);
typedef long (*PlatformReadFn)(int fd, void* buffer, size_t size);
typedef long (*PlatformFgetxattrFn)(int fd, const char* name, void* value, size_t size);
typedef long (*PlatformLgetxattrFn)(const char* path, const char* name, void* value, size_t size);
typedef long (*PlatformFlistxattrFn)(int fd, char* list, size_t size);
typedef long (*PlatformLlistxattrFn)(const char* path, char* list, size_t size);
/* listxattrat/getxattrat relative to a directory descriptor, never following
 * a final symbolic link; ENOSYS where the kernel lacks them (before 6.13). */
typedef long (*PlatformListxattratFn)(int dirfd, const char* path, char* list, size_t size);
typedef long (*PlatformGetxattratFn)(int dirfd, const char* path, const char* name, void* value,
                                     size_t size);
typedef int (*PlatformFstatFn)(int fd, struct stat* out);
typedef long (*PlatformPreadFn)(int fd, void* buffer, size_t size, int64_t offset);
typedef int (*PlatformFstatfsFn)(int fd, struct statfs* out);
/* The buffer, or null with errno (ERANGE: it is too small). */
typedef char* (*PlatformGetcwdFn)(char* buffer, size_t size);
typedef int (*PlatformPollFn)(struct pollfd* fds, unsigned long count, int timeout);
typedef int (*PlatformIoctlFn)(int fd, unsigned long request, void* argument);
typedef int (*PlatformDup3Fn)(int fd, int to, int flags);
typedef int (*PlatformInotifyInit1Fn)(int flags);
typedef int (*PlatformInotifyAddWatchFn)(int fd, const char* path, uint32_t mask);
typedef int (*PlatformInotifyRmWatchFn)(int fd, int wd);
typedef int (*PlatformEpollCreate1Fn)(int flags);
typedef int (*PlatformEpollCtlFn)(int epfd, int op, int fd, struct epoll_event* event);
typedef int (*PlatformEpollWaitFn)(int epfd, struct epoll_event* events, int maxEvents,
                                   int timeout);

typedef struct PlatformSystemCall {
  const char* name;
  void* volatile current; /* read and written atomically */
  void* defaultCall;
} PlatformSystemCall;

/* The row of that name, or null. */
PLATFORM_SYSCALL_API PlatformSystemCall* PlatformSystemCallFind(const char* name);
/* Replaces the call of that name (null restores the default); returns the
 * call it replaced, or null when no row has that name. */
PLATFORM_SYSCALL_API void* PlatformSystemCallSet(const char* name, void* call);
/* Restores every row to its default. */
PLATFORM_SYSCALL_API void PlatformSystemCallResetAll(void);
/* The first row; rows end with one whose name is null. */
PLATFORM_SYSCALL_API PlatformSystemCall* PlatformSystemCallTable(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_SYSTEMCALLS_H */
