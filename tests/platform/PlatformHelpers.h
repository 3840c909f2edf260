// The platform tests' helpers: FSRefs and paths of each other, names, a folder's read order, and listing a folder as the fill pass does.
#pragma once

#include <filelist/FileListPasses.h>
#include <platform/CoreFoundation.h>
#include <platform/Files.h>
#include <platform/LaunchServices.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileWriter.h"
#include "OpenDescriptors.h"
#include "TempFolder.h"

namespace platform_test {

using test_helpers::openDescriptors;
using test_helpers::TempFolder;
using test_helpers::makeSymlink;
using test_helpers::writeFile;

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

// Whether the FSRef's path now reaches, through no symbolic link, the
// object of that device and inode number: an old reference may follow its
// object where it went, never name another.
inline bool namesObject(const FSRef& ref, const struct stat& object) {
  OSStatus s;
  const std::string path = pathOf(ref, &s);
  if (s != noErr) return false;
  char* real = realpath(path.c_str(), nullptr);
  const bool direct = real != nullptr && path == real;
  std::free(real);
  struct stat now;
  return direct && lstat(path.c_str(), &now) == 0 && now.st_dev == object.st_dev &&
         now.st_ino == object.st_ino;
}

inline std::u16string uni(const HFSUniStr255& name) {
  return std::u16string(reinterpret_cast<const char16_t*>(name.unicode), name.length);
}

// An ASCII name from its HFSUniStr255.
inline std::string narrow(const HFSUniStr255& name) {
  std::u16string u = uni(name);
  return std::string(u.begin(), u.end());
}

// The folder's names in the order getdents64 gives them.
inline std::vector<std::string> readOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  EXPECT_NE(d, nullptr) << folder;
  if (d == nullptr) return names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// One entry as the fill pass sees it.
struct Listed {
  std::string path;  // FSRefMakePath of its ref
  FSCatalogInfo info;
  FSRef ref;
  HFSUniStr255 name;
};

// Lists a folder one entry per call, as the plugin's passes do; the paths
// are left empty (FSRefMakePath stats every entry once more).
inline std::vector<Listed> listEntries(const std::string& folder, FSCatalogInfoBitmap which,
                                       OSErr* endStatus = nullptr) {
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
  return out;
}

// Lists a folder one entry per call, as the plugin's fill pass does.
inline std::vector<Listed> listFolder(const std::string& folder, OSErr* endStatus = nullptr,
                                      FSCatalogInfoBitmap which = kFillBitmap) {
  std::vector<Listed> out = listEntries(folder, which, endStatus);
  for (Listed& e : out) e.path = pathOf(e.ref);
  return out;
}

inline uint64_t macSeconds(const UTCDateTime& d) {
  return (uint64_t(d.highSeconds) << 32) | d.lowSeconds;
}

// The name of a parameterised case from its label: letters and digits
// kept, anything else '_'.
inline std::string caseName(const char* label) {
  std::string name;
  for (const char* c = label; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

}  // namespace platform_test
