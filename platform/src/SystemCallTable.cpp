// The replaceable system-call table (<platform/testing/SystemCalls.h>) and
// the layer's calls through it (SystemCallTable.h).
#include "SystemCallTable.h"

#include "MacMetadataReader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Runs system calls through a table whose rows hold a default function and a replaceable current
// one. The default functions pass their arguments on to libc or to syscall; the platform::sys
// wrappers load a row's current function, call it, and mostly call it again after EINTR. The
// extern "C" functions find rows by name and swap or restore the current pointer atomically, since
// other threads may be making calls meanwhile. Such a change is followed by forgetMissingCalls, so
// that an ENOSYS remembered from an earlier function does not outlive it.
int defaultOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int defaultOpenNoSymlinks(int dirfd, const char* path, int flags) {
  struct open_how how;
  // The kernel refuses an open_how with set bits it does not know, so the whole struct is cleared
  // before the two fields are filled; mode stays 0.
  std::memset(&how, 0, sizeof how);
  // Going through unsigned keeps the upper 32 bits zero; a flags value with its top bit set would
  // otherwise be sign-extended into them.
  how.flags = uint64_t(unsigned(flags));
  how.resolve = RESOLVE_NO_SYMLINKS;
  return int(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}
int defaultClose(int fd) { return ::close(fd); }
// syscall answers -1 and sets errno on failure, as the libc wrappers do, so retried can treat both
// kinds alike.
long defaultGetdents64(int fd, void* buffer, size_t size) {
  return ::syscall(SYS_getdents64, fd, buffer, size);
}
int defaultStatx(int dirfd, const char* path, int flags, unsigned int mask,
                 struct statx* out) {
  return ::statx(dirfd, path, flags, mask, out);
}
int defaultFstatat(int dirfd, const char* path, struct stat* out, int flags) {
  return ::fstatat(dirfd, path, out, flags);
}
long defaultReadlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  return ::readlinkat(dirfd, path, buffer, size);
}
long defaultRead(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
long defaultFgetxattr(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
long defaultLgetxattr(const char* path, const char* name, void* value, size_t size) {
  return ::lgetxattr(path, name, value, size);
}
long defaultFlistxattr(int fd, char* list, size_t size) { return ::flistxattr(fd, list, size); }
long defaultLlistxattr(const char* path, char* list, size_t size) {
  return ::llistxattr(path, list, size);
}

#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
// Linux 6.13; one number on every architecture that shares the new table.
#define SYS_getxattrat 464
// Defined together with the number above, so that both #ifdefs below take the syscall branch on
// these architectures.
#define SYS_listxattrat 465
#endif

// The kernel's struct xattr_args (version 0).
struct XattrArgs {
  // The buffer's address as a 64-bit integer, which keeps the layout the same for 32-bit and
  // 64-bit programs.
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// AT_SYMLINK_NOFOLLOW lists the attributes of a final symbolic link itself, as llistxattr does,
// but with path taken relative to dirfd.
long defaultListxattrat(int dirfd, const char* path, char* list, size_t size) {
#ifdef SYS_listxattrat
  return ::syscall(SYS_listxattrat, dirfd, path, AT_SYMLINK_NOFOLLOW, list, size);
#else
  (void)dirfd, (void)path, (void)list, (void)size;
  // The same answer as a kernel without the call gives, so a caller needs one fallback for both
  // cases.
  errno = ENOSYS;
  return -1;
#endif
}
long defaultGetxattrat(int dirfd, const char* path, const char* name, void* value, size_t size) {
#ifdef SYS_getxattrat
  // The flags must be 0 for a read. The struct's size goes along with it in the call, which tells
  // the kernel which version of the struct it is given.
  XattrArgs args{reinterpret_cast<uintptr_t>(value), uint32_t(size), 0};
  return ::syscall(SYS_getxattrat, dirfd, path, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args);
#else
  (void)dirfd, (void)path, (void)name, (void)value, (void)size;
  errno = ENOSYS;
  return -1;
#endif
}
int defaultFstat(int fd, struct stat* out) { return ::fstat(fd, out); }
long defaultPread(int fd, void* buffer, size_t size, int64_t offset) {
  return ::pread(fd, buffer, size, off_t(offset));
}
int defaultFstatfs(int fd, struct statfs* out) { return ::fstatfs(fd, out); }
char* defaultGetcwd(char* buffer, size_t size) { return ::getcwd(buffer, size); }
int defaultPoll(struct pollfd* fds, unsigned long count, int timeout) {
  return ::poll(fds, nfds_t(count), timeout);
}
int defaultIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}
int defaultDup3(int fd, int to, int flags) { return ::dup3(fd, to, flags); }
int defaultInotifyInit1(int flags) { return ::inotify_init1(flags); }
int defaultInotifyAddWatch(int fd, const char* path, uint32_t mask) {
  return ::inotify_add_watch(fd, path, mask);
}
int defaultInotifyRmWatch(int fd, int wd) { return ::inotify_rm_watch(fd, wd); }
int defaultEpollCreate1(int flags) { return ::epoll_create1(flags); }
int defaultEpollCtl(int epfd, int op, int fd, struct epoll_event* event) {
  return ::epoll_ctl(epfd, op, fd, event);
}
int defaultEpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeout) {
  return ::epoll_wait(epfd, events, maxEvents, timeout);
}

// Indexes into gCalls, so the order must be that of the table's rows: kClose is 2 and gCalls[2] is
// "close". The compiler cannot notice a mismatch, because the rows hold void pointers; current
// would then cast a function to the wrong type. A new call needs its name here and its ROW at the
// same place there.
enum Row {
  kOpenat, kOpenat2, kClose, kGetdents64, kStatx, kFstatat, kReadlinkat, kRead,
  kFgetxattr, kLgetxattr, kFlistxattr, kLlistxattr, kListxattrat, kGetxattrat, kFstat, kPread,
  kFstatfs, kGetcwd, kPoll, kIoctl, kDup3, kInotifyInit1, kInotifyAddWatch, kInotifyRmWatch,
  kEpollCreate1, kEpollCtl, kEpollWait,
  kRowCount
};

// Default and current start out as the same function, so the table works before anything is
// replaced.
#define ROW(name, fn) {name, reinterpret_cast<void*>(fn), reinterpret_cast<void*>(fn)}
// The extra last row has a null name, which is where the loops over the table stop.
PlatformSystemCall gCalls[kRowCount + 1] = {
    ROW("openat", defaultOpenat),
    ROW("openat2", defaultOpenNoSymlinks),
    ROW("close", defaultClose),
    ROW("getdents64", defaultGetdents64),
    ROW("statx", defaultStatx),
    ROW("fstatat", defaultFstatat),
    ROW("readlinkat", defaultReadlinkat),
    ROW("read", defaultRead),
    ROW("fgetxattr", defaultFgetxattr),
    ROW("lgetxattr", defaultLgetxattr),
    ROW("flistxattr", defaultFlistxattr),
    ROW("llistxattr", defaultLlistxattr),
    ROW("listxattrat", defaultListxattrat),
    ROW("getxattrat", defaultGetxattrat),
    ROW("fstat", defaultFstat),
    ROW("pread", defaultPread),
    ROW("fstatfs", defaultFstatfs),
    ROW("getcwd", defaultGetcwd),
    ROW("poll", defaultPoll),
    ROW("ioctl", defaultIoctl),
    ROW("dup3", defaultDup3),
    ROW("inotify_init1", defaultInotifyInit1),
    ROW("inotify_add_watch", defaultInotifyAddWatch),
    ROW("inotify_rm_watch", defaultInotifyRmWatch),
    ROW("epoll_create1", defaultEpollCreate1),
    ROW("epoll_ctl", defaultEpollCtl),
    ROW("epoll_wait", defaultEpollWait),
    {nullptr, nullptr, nullptr},
};
#undef ROW

// Fn must be the function type that belongs to row; nothing checks it. The acquire load pairs with
// the release in PlatformSystemCallSet and PlatformSystemCallResetAll, so what a test wrote before
// installing its function is visible to the thread that calls it.
template <typename Fn>
Fn current(Row row) {
  return reinterpret_cast<Fn>(__atomic_load_n(&gCalls[row].current, __ATOMIC_ACQUIRE));
}

// A call that a signal interrupted (EINTR: a FUSE request interrupted, a
// handler installed without SA_RESTART) is made again; each EINTR needs a
// signal, so the retries are bounded only to keep a call that always
// answers EINTR from hanging its caller.
constexpr int kInterruptedRetries = 100;
template <typename Call>
auto retried(Call call) {
  auto r = call();
  // errno is looked at only after a negative result, since success leaves it stale. At most 101
  // calls are made in all; if the last is interrupted too, the caller gets its negative result
  // with EINTR.
  for (int n = 0; r < 0 && errno == EINTR && n < kInterruptedRetries; ++n) r = call();
  return r;
}

// Declared ahead because the table functions below call it, while its body needs gMissingOpenat2,
// defined further down.
void forgetMissingCalls();

}  // namespace

extern "C" {

// Answers the table's own row, not a copy, or null for a null or unknown name.
PlatformSystemCall* PlatformSystemCallFind(const char* name) {
  if (name == nullptr) return nullptr;
  for (PlatformSystemCall* row = gCalls; row->name != nullptr; ++row)
    if (std::strcmp(row->name, name) == 0) return row;
  return nullptr;
}

void* PlatformSystemCallSet(const char* name, void* call) {
  PlatformSystemCall* row = PlatformSystemCallFind(name);
  if (row == nullptr) return nullptr;
  // A null call means the default, so current is not left null by this function.
  void* next = call != nullptr ? call : row->defaultCall;
  // Exchanging in one atomic step gives two threads that set the same row each the function it
  // really replaced. The caller can pass that value back later to undo its change; a null answer
  // means that no row has the name.
  void* replaced = __atomic_exchange_n(&row->current, next, __ATOMIC_ACQ_REL);
  forgetMissingCalls();
  return replaced;
}

// Rows are restored one after another, so a thread making calls meanwhile can meet some rows
// restored and others not yet.
void PlatformSystemCallResetAll(void) {
  for (PlatformSystemCall* row = gCalls; row->name != nullptr; ++row)
    __atomic_store_n(&row->current, row->defaultCall, __ATOMIC_RELEASE);
  forgetMissingCalls();
}

PlatformSystemCall* PlatformSystemCallTable(void) { return gCalls; }

}  // extern "C"

namespace platform::sys {

// O_CLOEXEC is added whatever the caller passes, so the descriptor does not survive an exec. The
// row is loaded inside the lambda, so a function installed between two tries serves the next one.
int openat(int dirfd, const char* path, int flags, mode_t mode) {
  return retried([&] {
    return current<PlatformOpenatFn>(kOpenat)(dirfd, path, flags | O_CLOEXEC, mode);
  });
}
// The openat2 that answered ENOSYS, not asked again (after a test changes
// the table, the row is asked anew).
std::atomic<void*> gMissingOpenat2{nullptr};

int openNoSymlinks(int dirfd, const char* path, int flags) {
  // Loaded once, so that the function compared, called and perhaps recorded as missing is the same
  // one even if the table changes meanwhile.
  auto call = current<PlatformOpenNoSymlinksFn>(kOpenat2);
  if (reinterpret_cast<void*>(call) == gMissingOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  int fd = retried([&] { return call(dirfd, path, flags | O_CLOEXEC); });
  // Only ENOSYS is remembered; other failures depend on the path or the moment. Relaxed order is
  // enough, because the pointer is only compared and no other data is published through it.
  if (fd < 0 && errno == ENOSYS) gMissingOpenat2.store(reinterpret_cast<void*>(call), std::memory_order_relaxed);
  return fd;
}
// Never made again: Linux releases the descriptor even when close answers
// EINTR, and a second close could release one another thread just opened.
// Nothing the layer closes was written, so an interrupted close lost
// nothing and is no failure.
int close(int fd) {
  const int r = current<PlatformCloseFn>(kClose)(fd);
  // Only EINTR becomes success; other errors reach the caller. errno is not reset, so it can read
  // EINTR after a 0.
  return r < 0 && errno == EINTR ? 0 : r;
}
long getdents64(int fd, void* buffer, size_t size) {
  return retried([&] { return current<PlatformGetdents64Fn>(kGetdents64)(fd, buffer, size); });
}
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct ::statx* out) {
  return retried([&] { return current<PlatformStatxFn>(kStatx)(dirfd, path, flags, mask, out); });
}
int fstatat(int dirfd, const char* path, struct ::stat* out, int flags) {
  return retried([&] { return current<PlatformFstatatFn>(kFstatat)(dirfd, path, out, flags); });
}
long readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  return retried([&] {
    return current<PlatformReadlinkatFn>(kReadlinkat)(dirfd, path, buffer, size);
  });
}
// May answer fewer bytes than size, and 0 at the end of the file; only negative results are tried
// again, so a caller that wants everything must loop, as readWholeFile does.
long read(int fd, void* buffer, size_t size) {
  return retried([&] { return current<PlatformReadFn>(kRead)(fd, buffer, size); });
}
long fgetxattr(int fd, const char* name, void* value, size_t size) {
  return retried([&] { return current<PlatformFgetxattrFn>(kFgetxattr)(fd, name, value, size); });
}
long lgetxattr(const char* path, const char* name, void* value, size_t size) {
  return retried([&] { return current<PlatformLgetxattrFn>(kLgetxattr)(path, name, value, size); });
}
long flistxattr(int fd, char* list, size_t size) {
  return retried([&] { return current<PlatformFlistxattrFn>(kFlistxattr)(fd, list, size); });
}
long llistxattr(const char* path, char* list, size_t size) {
  return retried([&] { return current<PlatformLlistxattrFn>(kLlistxattr)(path, list, size); });
}

// ENOSYS is not remembered here, unlike in openNoSymlinks: each call asks the row again.
long listxattrat(int dirfd, const char* path, char* list, size_t size) {
  return retried([&] {
    return current<PlatformListxattratFn>(kListxattrat)(dirfd, path, list, size);
  });
}
long getxattrat(int dirfd, const char* path, const char* name, void* value, size_t size) {
  return retried([&] {
    return current<PlatformGetxattratFn>(kGetxattrat)(dirfd, path, name, value, size);
  });
}
int fstat(int fd, struct ::stat* out) {
  return retried([&] { return current<PlatformFstatFn>(kFstat)(fd, out); });
}
long pread(int fd, void* buffer, size_t size, int64_t offset) {
  return retried([&] { return current<PlatformPreadFn>(kPread)(fd, buffer, size, offset); });
}

int fstatfs(int fd, struct ::statfs* out) {
  return retried([&] { return current<PlatformFstatfsFn>(kFstatfs)(fd, out); });
}
// Not made again: getcwd is never interrupted, and answers a pointer.
char* getcwd(char* buffer, size_t size) { return current<PlatformGetcwdFn>(kGetcwd)(buffer, size); }
// An interrupted wait begins again with the full timeout, so timeout bounds a single try and not
// the whole call.
int poll(struct ::pollfd* fds, unsigned long count, int timeout) {
  return retried([&] { return current<PlatformPollFn>(kPoll)(fds, count, timeout); });
}
int ioctl(int fd, unsigned long request, void* argument) {
  return retried([&] { return current<PlatformIoctlFn>(kIoctl)(fd, request, argument); });
}
// Flags go through unchanged here and in the inotify and epoll creators below; a caller that wants
// close-on-exec must ask for it, unlike with openat.
int dup3(int fd, int to, int flags) {
  return retried([&] { return current<PlatformDup3Fn>(kDup3)(fd, to, flags); });
}
int inotifyInit1(int flags) {
  return retried([&] { return current<PlatformInotifyInit1Fn>(kInotifyInit1)(flags); });
}
int inotifyAddWatch(int fd, const char* path, uint32_t mask) {
  return retried([&] {
    return current<PlatformInotifyAddWatchFn>(kInotifyAddWatch)(fd, path, mask);
  });
}
int inotifyRmWatch(int fd, int wd) {
  return retried([&] { return current<PlatformInotifyRmWatchFn>(kInotifyRmWatch)(fd, wd); });
}
int epollCreate1(int flags) {
  return retried([&] { return current<PlatformEpollCreate1Fn>(kEpollCreate1)(flags); });
}
int epollCtl(int epfd, int op, int fd, struct ::epoll_event* event) {
  return retried([&] { return current<PlatformEpollCtlFn>(kEpollCtl)(epfd, op, fd, event); });
}
int epollWait(int epfd, struct ::epoll_event* events, int maxEvents, int timeout) {
  return retried([&] {
    return current<PlatformEpollWaitFn>(kEpollWait)(epfd, events, maxEvents, timeout);
  });
}

void closeQuietly(int fd) {
  // A negative fd is accepted, so error paths can call this for a descriptor that was not opened.
  if (fd < 0) return;
  int saved = errno;
  close(fd);
  errno = saved;
}

bool readWholeFile(const char* path, std::string& text, size_t limit) {
  int fd = openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The limit counts only what this call appends; text the string held before is kept and not
  // counted.
  const size_t start = text.size();
  char buffer[16384];
  for (;;) {
    long n = read(fd, buffer, sizeof buffer);
    // The negative test must come first, as size_t(n) would turn -1 into a huge number. Checking
    // before the append keeps text within the limit: with a limit of 1048576, 64 full buffers of
    // 16384 bytes just fit, and one byte more fails.
    if (n < 0 || text.size() - start + size_t(n) > limit) {
      closeQuietly(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  close(fd);
  return true;
}

}  // namespace platform::sys

namespace {

// A row set anew is asked anew: a call that answered ENOSYS is remembered
// only until a test changes the table.
void forgetMissingCalls() {
  // Null matches no installed function, so the next openNoSymlinks makes the call again.
  platform::sys::gMissingOpenat2.store(nullptr, std::memory_order_relaxed);
  platform::resetMetadataSyscallProbe();
}

}  // namespace
