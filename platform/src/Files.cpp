// The File Manager's references and single-object calls: FSPathMakeRef,
// FSRefMakePath, FSpMakeFSRef and FSGetCatalogInfo.
#include "Catalog.h"
#include "FileManager.h"
#include "NameTable.h"
#include "Sys.h"
#include "Volumes.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace platform {

uint64_t mountIdOf(const struct ::statx& st) {
  if (st.stx_mask & STATX_MNT_ID) return st.stx_mnt_id;
  uint64_t id = 0;
  volumeForDevice(devOf(st), &id);
  return id;
}

FSVolumeRefNum volumeOf(const struct ::statx& st) {
  if (st.stx_mask & STATX_MNT_ID) return volumeForMountId(st.stx_mnt_id);
  return volumeForDevice(devOf(st), nullptr);
}

void rememberFolder(const Facts& facts, uint32_t index) {
  if (S_ISDIR(facts.st.stx_mode))
    NameTable::instance().rememberFolder(mountIdOf(facts.st), nodeIdOf(facts), index);
}

namespace {

constexpr int kMaxLinks = 40;

void splitInto(const std::string& path, std::vector<std::string>& reversed) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) parts.emplace_back(path, pos, end - pos);
    pos = end + 1;
  }
  reversed.insert(reversed.end(), parts.rbegin(), parts.rend());
}

bool currentDirectory(std::string& out) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      out = buffer.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

OSErr refFromPath(const char* path, bool followLeaf, FSRef* ref, Boolean* isDirectory,
                  uint32_t* indexOut) {
  if (path == nullptr || ref == nullptr) return paramErr;
  if (path[0] == '\0') return fnfErr;
  std::string full;
  if (path[0] != '/') {
    if (!currentDirectory(full)) return statusFromErrno(errno);
    full += '/';
  }
  full += path;

  std::vector<std::string> pending;  // components still to walk, last first
  splitInto(full, pending);
  NameTable& table = NameTable::instance();
  uint32_t index = NameTable::kRoot;
  int fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  if (fd < 0) return statusFromErrno(errno);
  Facts facts;
  if (statNoFollow(fd, "", AT_EMPTY_PATH, facts.st) != 0) {
    OSErr e = statusFromErrno(errno);
    sys::closeQuietly(fd);
    return e;
  }
  int links = 0;
  OSErr status = noErr;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (!S_ISDIR(facts.st.stx_mode)) {
      status = fnfErr;
      break;
    }
    bool dotdot = name == "..";
    if (dotdot && index == NameTable::kRoot) continue;
    int next = sys::openat(fd, name.c_str(), dotdot ? (O_PATH | O_DIRECTORY) : (O_PATH | O_NOFOLLOW));
    if (next < 0) {
      status = statusFromErrno(errno);
      break;
    }
    Facts nextFacts;
    if (statNoFollow(next, "", AT_EMPTY_PATH, nextFacts.st) != 0) {
      status = statusFromErrno(errno);
      sys::closeQuietly(next);
      break;
    }
    if (S_ISLNK(nextFacts.st.stx_mode) && (followLeaf || !pending.empty())) {
      if (++links > kMaxLinks) {
        sys::closeQuietly(next);
        status = fnfErr;
        break;
      }
      std::vector<char> target(size_t(nextFacts.st.stx_size) + 2);
      long n = sys::readlinkat(next, "", target.data(), target.size());
      sys::closeQuietly(next);
      if (n < 0 || size_t(n) >= target.size()) {
        status = n < 0 ? statusFromErrno(errno) : OSErr(ioErr);
        break;
      }
      std::string text(target.data(), size_t(n));
      if (!text.empty() && text[0] == '/') {
        int root = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        if (root < 0) {
          status = statusFromErrno(errno);
          break;
        }
        sys::close(fd);
        fd = root;
        index = NameTable::kRoot;
        if (statNoFollow(fd, "", AT_EMPTY_PATH, facts.st) != 0) {
          status = statusFromErrno(errno);
          break;
        }
      }
      splitInto(text, pending);
      continue;
    }
    sys::close(fd);
    fd = next;
    facts = nextFacts;
    index = dotdot ? table.parentOf(index) : table.intern(index, name);
  }
  if (status == noErr) {
    bool known = false;
    facts.volumeRoot = index == NameTable::kRoot || isMountRoot(facts.st, &known);
    makeRef(index, devOf(facts.st), facts.st.stx_ino, ref);
    if (isDirectory != nullptr) *isDirectory = S_ISDIR(facts.st.stx_mode);
    if (indexOut != nullptr) *indexOut = index;
    rememberFolder(facts, index);
  }
  sys::closeQuietly(fd);
  return status;
}

// The object named name inside the folder at index; interned only when it
// exists.
OSErr refFromChild(uint32_t folder, const std::string& name, FSRef* ref) {
  if (name.empty()) {
    Resolved r;
    int err = 0;
    r.fd = openIndex(folder, 0, nullptr, err);
    if (r.fd < 0) return statusFromErrno(err);
    if (statNoFollow(r.fd, "", AT_EMPTY_PATH, r.facts.st) != 0) return statusFromErrno(errno);
    makeRef(folder, devOf(r.facts.st), r.facts.st.stx_ino, ref);
    return noErr;
  }
  if (name == "." || name == ".." || name.find('/') != std::string::npos) return bdNamErr;
  int err = 0;
  int dir = openIndex(folder, O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err);
  if (dir < 0) return statusFromErrno(err);
  struct ::statx st;
  int rc = statNoFollow(dir, name.c_str(), 0, st);
  err = errno;
  sys::closeQuietly(dir);
  if (rc != 0) return statusFromErrno(err);
  uint32_t index = NameTable::instance().intern(folder, name);
  makeRef(index, devOf(st), st.stx_ino, ref);
  return noErr;
}

}  // namespace platform

using namespace platform;

extern "C" {

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  return guarded([&]() -> OSErr {
    return refFromPath(reinterpret_cast<const char*>(path), true, ref, isDirectory, nullptr);
  });
}

OSStatus FSPathMakeRefWithOptions(const UInt8* path, OptionBits options, FSRef* ref,
                                  Boolean* isDirectory) {
  return guarded([&]() -> OSErr {
    bool follow = (options & kFSPathMakeRefDoNotFollowLeafSymlink) == 0;
    return refFromPath(reinterpret_cast<const char*>(path), follow, ref, isDirectory, nullptr);
  });
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  return guarded([&]() -> OSErr {
    if (path == nullptr || maxPathSize == 0) return paramErr;
    Resolved r;
    if (OSErr e = resolveRef(ref, false, r)) return e;
    std::string text;
    if (!NameTable::instance().pathOf(r.index, text)) return paramErr;
    if (text.size() + 1 > maxPathSize) return pathTooLongErr;
    std::memcpy(path, text.c_str(), text.size() + 1);
    return noErr;
  });
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
  return guarded([&]() -> OSErr {
    if (source == nullptr || newRef == nullptr) return paramErr;
    Mount mount;
    if (!mountForVolume(source->vRefNum, mount)) return nsvErr;
    std::string name(reinterpret_cast<const char*>(source->name + 1), source->name[0]);
    uint32_t folder = NameTable::kNone;
    if (source->parID == fsRtParID) {
      std::string volumeName = mount.point == "/" ? "/" : mount.point.substr(mount.point.rfind('/') + 1);
      if (!name.empty() && name != volumeName) return fnfErr;
      return refFromPath(mount.point.c_str(), false, newRef, nullptr, nullptr);
    }
    if (source->parID == fsRtDirID) {
      FSRef root;
      if (OSErr e = refFromPath(mount.point.c_str(), false, &root, nullptr, &folder)) return e;
    } else {
      folder = NameTable::instance().findFolder(mount.mountId, UInt32(source->parID));
      if (folder == NameTable::kNone) return dirNFErr;
    }
    return refFromChild(folder, name, newRef);
  });
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpecPtr fsSpec, FSRef* parentRef) {
  return guarded([&]() -> OSErr {
    Resolved r;
    if (OSErr e = resolveRef(ref, true, r)) return e;
    NameTable& table = NameTable::instance();
    uint32_t parentIndex = table.parentOf(r.index);
    bool wantParent = parentRef != nullptr || fsSpec != nullptr ||
                      (catalogInfo != nullptr && (whichInfo & kFSCatInfoParentDirID));
    Facts parent;
    bool haveParent = false;
    if (wantParent && r.parentFd >= 0 && parentIndex != NameTable::kNone) {
      if (statNoFollow(r.parentFd, "", AT_EMPTY_PATH, parent.st) != 0) return statusFromErrno(errno);
      bool known = false;
      parent.volumeRoot = parentIndex == NameTable::kRoot || isMountRoot(parent.st, &known);
      haveParent = true;
    }
    uint32_t parentDirID = r.facts.volumeRoot ? uint32_t(fsRtParID)
                           : haveParent       ? nodeIdOf(parent)
                                              : uint32_t(fsRtParID);
    if (catalogInfo != nullptr) {
      if (whichInfo & kMetadataInfo) readObjectMetadata(r);
      fillCatalog(r.facts, parentDirID, whichInfo, catalogInfo);
      if (whichInfo & kFSCatInfoVolume) catalogInfo->volume = volumeOf(r.facts.st);
    }
    std::string name;
    if (outName != nullptr || fsSpec != nullptr) name = catalogName(r.index);
    if (outName != nullptr) makeUniName(name, outName);
    if (fsSpec != nullptr) {
      fsSpec->vRefNum = volumeOf(r.facts.st);
      fsSpec->parID = SInt32(parentDirID);
      makeSpecName(name, fsSpec->name);
      if (haveParent && !r.facts.volumeRoot) rememberFolder(parent, parentIndex);
    }
    if (parentRef != nullptr) {
      if (haveParent)
        makeRef(parentIndex, devOf(parent.st), parent.st.stx_ino, parentRef);
      else
        std::memset(parentRef, 0, sizeof *parentRef);
    }
    rememberFolder(r.facts, r.index);
    return noErr;
  });
}

}  // extern "C"
