// The File Manager's single-object calls: FSPathMakeRef,
// FSPathMakeRefWithOptions, FSRefMakePath, FSpMakeFSRef,
// FSMakeFSRefUnicode and FSGetCatalogInfo. The iterator's calls are in
// FolderIterator.cpp.
#include "ExportedApi.h"

#include "CatalogInfo.h"
#include "FolderMap.h"
#include "NameCoding.h"
#include "NameTable.h"
#include "PathResolution.h"
#include "References.h"
#include "ShortNames.h"
#include "Status.h"
#include "SystemCallTable.h"
#include "Volumes.h"

#include <support/Utf8.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

using namespace platform;

namespace {

// The object at name in the folder at table index folder; where no entry
// holds that real name, the object it is the short form of (ShortNames.h)
// for that room.
OSErr refFromChildName(uint32_t folder, const std::string& name, NameRoom room, FSRef* ref) {
  // A NUL would end the name the kernel is given, at another object's.
  if (name.find('\0') != std::string::npos) return bdNamErr;
  OSErr status = refFromChild(folder, name, ref);
  const bool component = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  // ENAMETOOLONG (bdNamErr) too: a form of 255 units may be more bytes
  // than a file system takes in a name it holds.
  if (!component || (status != fnfErr && status != bdNamErr)) return status;
  return refFromShortForm(folder, name, room, ref) == noErr ? OSErr(noErr) : status;
}

struct ClosedAtEnd {
  int fd = -1;
  ~ClosedAtEnd() { sys::closeQuietly(fd); }
};

}  // namespace

extern "C" {

// Provides the public C calls that turn paths and FSSpecs into FSRefs and FSRefs back into paths,
// specs and catalog fields. Each body runs inside guarded, so an exception becomes a status. Paths
// go through refFromPath, while calls that take an FSRef have resolveRef fill a Resolved with just
// the facts they need. FSGetCatalogInfo also records the folders it meets with rememberFolder, and
// FSpMakeFSRef depends on that record when a spec names a folder other than the volume's root.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  return guarded([&]() -> OSStatus {
    return refFromPath(reinterpret_cast<const char*>(path), true, ref, isDirectory, nullptr);
  });
}

OSStatus FSPathMakeRefWithOptions(const UInt8* path, OptionBits options, FSRef* ref,
                                  Boolean* isDirectory) {
  return guarded([&]() -> OSStatus {
    // The option is a negative one, so options of 0 follow a link in the last component, as
    // FSPathMakeRef does.
    bool follow = (options & kFSPathMakeRefDoNotFollowLeafSymlink) == 0;
    return refFromPath(reinterpret_cast<const char*>(path), follow, ref, isDirectory, nullptr);
  });
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  return guarded([&]() -> OSErr {
    if (path == nullptr || maxPathSize == 0) return paramErr;
    Resolved r;
    if (OSErr e = resolveRef(ref, kNeedIdentity, r)) return e;
    std::string text;
    if (!NameTable::instance().pathOf(r.index, text)) return paramErr;
    // The size includes the NUL: "/tmp" needs 5 bytes. A path that does not fit is refused whole,
    // with the buffer untouched.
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
      if (!name.empty() && name != volumeName &&
          !isShortFormOf(name, volumeName, fsRtDirID, NameRoom::kStr63))
        return fnfErr;
      return pathStatusAsOSErr(refFromPath(mount.point.c_str(), false, newRef, nullptr, nullptr));
    }
    if (source->parID == fsRtDirID) {
      FSRef root;
      if (OSStatus e = refFromPath(mount.point.c_str(), false, &root, nullptr, &folder))
        return pathStatusAsOSErr(e);
    } else {
      folder = findFolder(mount.mountId, UInt32(source->parID));
      if (folder == NameTable::kNone) return dirNFErr;
    }
    if (name.empty()) return refFromChild(folder, name, newRef);
    return refFromChildName(folder, name, NameRoom::kStr63, newRef);
  });
}

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding, FSRef* newRef) {
  return guarded([&]() -> OSErr {
    if (parentRef == nullptr || newRef == nullptr || (name == nullptr && nameLength != 0)) return paramErr;
    std::string bytes;
    if (nameLength == 0 || !support::utf16ToBytes(name, nameLength, bytes, true)) return bdNamErr;
    Resolved r;
    if (OSErr e = resolveRef(parentRef, kNeedIdentity, r)) return e;
    if (!S_ISDIR(r.facts.st.stx_mode)) return errFSNotAFolder;
    return refFromChildName(r.index, bytes, NameRoom::kUniStr255, newRef);
  });
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpecPtr fsSpec, FSRef* parentRef) {
  return guarded([&]() -> OSErr {
    bool wantParent = parentRef != nullptr || fsSpec != nullptr ||
                      (catalogInfo != nullptr && (whichInfo & kFSCatInfoParentDirID));
    bool wantMetadata = catalogInfo != nullptr && (whichInfo & kMetadataInfo);
    // The fields that the object's identity gives; any other needs a stat
    // made now.
    constexpr FSCatalogInfoBitmap kIdentityInfo =
        kFSCatInfoTextEncoding | kFSCatInfoParentDirID | kFSCatInfoNodeID | kFSCatInfoVolume;
    unsigned needs = kNeedIdentity;
    if (catalogInfo != nullptr && (whichInfo & ~kIdentityInfo) != 0) needs |= kNeedCurrentStat;
    if (wantParent) needs |= kNeedParentFacts;
    if (wantMetadata) needs |= kNeedMetadata;
    Resolved r;
    if (OSErr e = resolveRef(ref, needs, r)) return e;
    NameTable& table = NameTable::instance();
    uint32_t parentIndex = table.parentOf(r.index);
    const Facts& parent = r.parent;
    bool haveParent = wantParent && r.haveParent;
    uint32_t parentDirID = r.facts.volumeRoot ? uint32_t(fsRtParID)
                           : haveParent       ? nodeIdOf(parent)
                                              : uint32_t(fsRtParID);
    if (parentDirID == 0) return memFullErr;
    if (catalogInfo != nullptr && (whichInfo & kFSCatInfoNodeID) && nodeIdOf(r.facts) == 0)
      return memFullErr;
    std::string name;
    if (outName != nullptr || fsSpec != nullptr) name = catalogName(r.index);
    // A name too long for an output goes out as its short form, which needs
    // the object's ID and its folder.
    uint32_t nodeId = 0;
    ClosedAtEnd folder;
    if ((outName != nullptr && !fitsIn(name, NameRoom::kUniStr255)) ||
        (fsSpec != nullptr && !fitsIn(name, NameRoom::kStr63))) {
      nodeId = nodeIdOf(r.facts);
      if (nodeId == 0) return memFullErr;
      int err = 0;
      folder.fd = openIndex(parentIndex, O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err);
    }
    if (catalogInfo != nullptr) {
      fillCatalog(r.facts, parentDirID, whichInfo, catalogInfo);
      if (whichInfo & kFSCatInfoVolume) catalogInfo->volume = volumeOf(r.facts.st);
    }
    const bool whole = outName == nullptr || handOutUniName(folder.fd, name, nodeId, outName);
    if (fsSpec != nullptr) {
      fsSpec->vRefNum = volumeOf(r.facts.st);
      fsSpec->parID = SInt32(parentDirID);
      // A volume root's FSSpec names it by its volume, not in its folder.
      handOutStr63Name(r.facts.volumeRoot ? -1 : folder.fd, name, nodeId, fsSpec->name);
      if (haveParent && !r.facts.volumeRoot) rememberFolder(parent, parentIndex);
    }
    if (parentRef != nullptr) {
      if (haveParent)
        makeRef(parentIndex, parent.st, parentRef);
      else
        std::memset(parentRef, 0, sizeof *parentRef);
    }
    rememberFolder(r.facts, r.index);
    return whole ? noErr : errFSNameTooLong;
  });
}

}  // extern "C"
