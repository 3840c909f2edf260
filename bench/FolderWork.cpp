#include "FolderWork.h"

#include "FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#if !defined(SYS_getxattrat) && defined(__x86_64__)
#define SYS_getxattrat 464  // Linux 6.13
#endif

namespace bench {

namespace {

// Keeps the compiler from dropping what the loop reads, as a benchmark's
// DoNotOptimize does.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

constexpr size_t kBufferSize = 32 * 1024;  // as the platform's iterator reads
// The fields that the platform layer asks statx for.
constexpr unsigned kPlatformStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v >> 8);
  out[at + 1] = uint8_t(v);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls fn with each name of the open folder other than "." and "..", read
// with getdents64 into buffer.
template <typename Fn>
void forEachName(int fd, std::vector<char>& buffer, Fn fn) {
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) return;
    for (long pos = 0; pos < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      if (!isDotOrDotDot(d->d_name)) fn(d->d_name);
    }
  }
}

// One read of the metadata attribute; the path form once the kernel has
// said it lacks getxattrat (and always where its number is unknown).
#ifdef SYS_getxattrat
bool gNoGetxattrat = false;
#endif

ssize_t readAttribute(int dirFd, const std::string& folder, const char* name, char* value,
                      size_t size) {
#ifdef SYS_getxattrat
  if (!gNoGetxattrat) {
    struct {
      uint64_t value;
      uint32_t size;
      uint32_t flags;
    } args{reinterpret_cast<uintptr_t>(value), uint32_t(size), 0};
    long r = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kNetatalkMetadata, &args,
                     sizeof args);
    if (r >= 0 || errno != ENOSYS) return r;
    gNoGetxattrat = true;
  }
#else
  (void)dirFd;
#endif
  std::string path = folder + "/" + name;
  return lgetxattr(path.c_str(), kNetatalkMetadata, value, size);
}

}  // namespace

const char* contentsName(Contents contents) {
  return contents == Contents::kPlain ? "plain" : "metadata";
}

std::vector<uint8_t> appleDoubleMetadata() {
  // Header (26 bytes), two descriptors (12 each), dates (16), Finder info (32).
  constexpr size_t kHeader = 26, kDescriptor = 12, kDates = 16, kFinderInfo = 32;
  constexpr size_t kDatesAt = kHeader + 2 * kDescriptor;
  constexpr size_t kFinderAt = kDatesAt + kDates;
  std::vector<uint8_t> out(kFinderAt + kFinderInfo, 0);
  put32(out, 0, 0x00051607);  // magic
  put32(out, 4, 0x00020000);  // version; 16 filler bytes stay zero
  put16(out, 24, 2);          // entry count
  put32(out, 26, 8);          // file dates
  put32(out, 30, kDatesAt);
  put32(out, 34, kDates);
  put32(out, 38, 9);  // Finder information
  put32(out, 42, kFinderAt);
  put32(out, 46, kFinderInfo);
  // Seconds since 2000-01-01 UTC: create, modify, backup, access.
  put32(out, kDatesAt + 0, 700000000);
  put32(out, kDatesAt + 4, 0x80000000u);
  put32(out, kDatesAt + 8, 710000000);
  put32(out, kDatesAt + 12, 0x80000000u);
  const char* type = "TEXT";
  const char* creator = "ttxt";
  std::memcpy(&out[kFinderAt], type, 4);
  std::memcpy(&out[kFinderAt + 4], creator, 4);
  return out;
}

bool makeFolder(const std::string& path, int64_t entries, Contents contents) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<test_helpers::Attribute> attributes;
  if (contents == Contents::kMetadata) {
    const std::vector<uint8_t> metadata = appleDoubleMetadata();
    attributes.push_back({kNetatalkMetadata, std::string(metadata.begin(), metadata.end())});
  }
  char name[32];
  bool ok = true;
  try {
    for (int64_t i = 0; i < entries; ++i) {
      std::snprintf(name, sizeof name, "file-%07lld", static_cast<long long>(i));
      test_helpers::writeFileAt(dir, name, {}, 0644, attributes);
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "in %s: %s\n", path.c_str(), e.what());
    ok = false;
  }
  close(dir);
  return ok;
}

int64_t bareLoop(const std::string& folder, Extra extra) {
  static thread_local std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int64_t total = 0;
  char value[512];
  forEachName(fd, buffer, [&](const char* name) {
    struct statx st;
    statx(fd, name, AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
    keep(st);
    if (extra == Extra::kMetadataAttribute) {
      ssize_t r = readAttribute(fd, folder, name, value, sizeof value);
      keep(r);
      keep(value);
    }
    ++total;
  });
  close(fd);
  return total;
}

int64_t readNames(const std::string& folder) {
  static thread_local std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int64_t total = 0;
  forEachName(fd, buffer, [&](const char* name) {
    keep(name[0]);
    ++total;
  });
  close(fd);
  return total;
}

int64_t bareLoopThreaded(const std::string& folder, int threads) {
  std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<std::string> names;
  forEachName(fd, buffer, [&](const char* name) { names.emplace_back(name); });
  const size_t count = names.size();
  const size_t share = (count + size_t(threads) - 1) / size_t(std::max(threads, 1));
  std::vector<std::thread> workers;
  for (size_t from = 0; from < count; from += share) {
    workers.emplace_back([&, from] {
      for (size_t i = from; i < std::min(count, from + share); ++i) {
        struct statx st;
        statx(fd, names[i].c_str(), AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
        keep(st);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  close(fd);
  return int64_t(count);
}

}  // namespace bench
