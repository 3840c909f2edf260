// Helpers of the platform tests: a fresh temporary folder, FSRefs of paths,
// and the lowest free descriptor for leak checks.
#pragma once

#include <platform/CoreFoundation.h>
#include <platform/Files.h>
#include <platform/LaunchServices.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform_test {

// A folder made with mkdtemp under $TMPDIR (or /tmp), removed with all it
// holds, even folders left without permissions.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/platform-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = realPath(buffer.data());
  }
  ~TempFolder() {
    nftw(path_.c_str(), [](const char* p, const struct stat* s, int, FTW*) {
      if (S_ISDIR(s->st_mode)) chmod(p, 0700);
      return 0;
    }, 64, FTW_PHYS);
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 64,
         FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static std::string realPath(const char* p) {
    char* r = realpath(p, nullptr);
    std::string s = r;
    std::free(r);
    return s;
  }
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content = "") {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
}

inline FSRef refOf(const std::string& path, OSStatus* status = nullptr) {
  FSRef ref;
  std::memset(&ref, 0, sizeof ref);
  OSStatus s = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  if (status != nullptr) *status = s;
  return ref;
}

inline std::string pathOf(const FSRef& ref, OSStatus* status = nullptr) {
  std::vector<UInt8> buffer(65536);
  OSStatus s = FSRefMakePath(&ref, buffer.data(), UInt32(buffer.size()));
  if (status != nullptr) *status = s;
  return s == noErr ? std::string(reinterpret_cast<char*>(buffer.data())) : std::string();
}

// The lowest descriptor that open would give now.
inline int lowestFreeDescriptor() {
  int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

inline std::u16string uni(const HFSUniStr255& name) {
  return std::u16string(reinterpret_cast<const char16_t*>(name.unicode), name.length);
}

// One entry as the fill pass sees it.
struct Listed {
  std::string path;  // FSRefMakePath of its ref
  FSCatalogInfo info;
  FSRef ref;
  HFSUniStr255 name;
};

constexpr FSCatalogInfoBitmap kFillBitmap = 0xCBFA;

// Lists a folder one entry per call, as the plugin's fill pass does.
inline std::vector<Listed> listFolder(const std::string& folder, OSErr* endStatus = nullptr,
                                      FSCatalogInfoBitmap which = kFillBitmap) {
  std::vector<Listed> out;
  FSRef ref = refOf(folder);
  FSIterator it = nullptr;
  OSErr s = FSOpenIterator(&ref, kFSIterateFlat, &it);
  EXPECT_EQ(s, noErr) << folder;
  if (s != noErr) return out;
  for (;;) {
    Listed e;
    std::memset(&e.info, 0, sizeof e.info);
    std::memset(&e.name, 0, sizeof e.name);
    ItemCount n = 0;
    s = FSGetCatalogInfoBulk(it, 1, &n, nullptr, which, &e.info, &e.ref, nullptr, &e.name);
    if (s != noErr) break;
    EXPECT_EQ(n, 1u);
    out.push_back(e);
  }
  if (endStatus != nullptr) *endStatus = OSErr(s);
  EXPECT_EQ(FSCloseIterator(it), noErr);
  for (Listed& e : out) e.path = pathOf(e.ref);
  return out;
}

inline uint64_t macSeconds(const UTCDateTime& d) {
  return (uint64_t(d.highSeconds) << 32) | d.lowSeconds;
}

}  // namespace platform_test
