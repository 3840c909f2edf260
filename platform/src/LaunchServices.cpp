// Launch Services: the kind of item an FSRef names and its display name.
#include "ExportedApi.h"

#include "CatalogInfo.h"
#include "NameTable.h"
#include "References.h"
#include "Status.h"

#include <support/Utf8.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace {

using namespace platform;

// The bit of the extended Finder flags that hides a name's extension.
constexpr UInt16 kExtendedFlagExtensionHidden = 0x0010;

const char* const kPackageExtensions[] = {
    "app", "bundle", "framework", "plugin", "kext", "pkg", "mpkg", "rtfd", "xcodeproj",
    "xcworkspace", "appex", "xpc", "prefpane", "qlgenerator", "mdimporter", "saver",
    "component", "wdgt", "docset", "xcarchive", "playground", "sparsebundle", "photoslibrary",
    "mailbundle", "key", "pages", "numbers",
};

// The extension of a name: what follows its last dot, when that dot is
// neither the first nor the last byte.
std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

bool isPackageExtension(const std::string& ext) {
  for (const char* known : kPackageExtensions)
    if (strcasecmp(ext.c_str(), known) == 0) return true;
  return false;
}

struct Item {
  std::string name;
  uint8_t finderInfo[16];
  uint8_t extFinderInfo[16];
  UInt16 finderFlags() const {
    UInt16 f;
    std::memcpy(&f, finderInfo + 8, 2);
    return f;
  }
  // The extended Finder flags; none while they are marked invalid.
  UInt16 extendedFlags() const {
    UInt16 f;
    std::memcpy(&f, extFinderInfo + 8, 2);
    return (f & kExtendedFlagsAreInvalid) ? 0 : f;
  }
};

// The item's name and Finder information in host order, from its Mac
// metadata where it has any, as the catalog gives them; false when the
// object left its name meanwhile (the FSRef's object is gone).
bool describe(Resolved& r, Item& item) {
  item.name = catalogName(r.index);
  if (!readObjectMetadata(r.parentFd, r.index, r.facts)) return false;
  FSCatalogInfo info;
  fillCatalog(r.facts, 0, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info);
  std::memcpy(item.finderInfo, info.finderInfo, sizeof item.finderInfo);
  std::memcpy(item.extFinderInfo, info.extFinderInfo, sizeof item.extFinderInfo);
  return true;
}

CFStringRef makeString(const std::string& bytes) {
  UniChar units[1024];
  size_t n = support::bytesToUtf16(bytes, units, 1024, support::InvalidBytes::kReplace);
  return CFStringCreateWithCharacters(kCFAllocatorDefault, units, CFIndex(n));
}

}  // namespace

extern "C" {

OSStatus LSCopyItemInfoForRef(const FSRef* inItemRef, LSRequestedInfo inWhichInfo,
                              LSItemInfoRecord* outItemInfo) {
  return guarded([&]() -> OSErr {
    if (outItemInfo == nullptr) return paramErr;
    std::memset(outItemInfo, 0, sizeof *outItemInfo);
    Resolved r;
    if (OSErr e = resolveRef(inItemRef, true, r)) return e;
    Item item;
    if (!describe(r, item)) return fnfErr;
    mode_t mode = r.facts.st.stx_mode;
    std::string ext = extensionOf(item.name);
    UInt16 finderFlags = item.finderFlags();
    LSItemInfoFlags flags = 0;
    if (S_ISDIR(mode)) {
      flags |= kLSItemInfoIsContainer;
      if (r.facts.volumeRoot) flags |= kLSItemInfoIsVolume;
      bool application = strcasecmp(ext.c_str(), "app") == 0;
      if (application || isPackageExtension(ext) || (finderFlags & kHasBundle))
        flags |= kLSItemInfoIsPackage;
      if (application) flags |= kLSItemInfoIsApplication | kLSItemInfoIsNativeApp;
    } else {
      flags |= kLSItemInfoIsPlainFile;
      if (S_ISLNK(mode)) flags |= kLSItemInfoIsSymlink;
      if (finderFlags & kIsAlias) flags |= kLSItemInfoIsAliasFile;
    }
    if ((!item.name.empty() && item.name[0] == '.') || (finderFlags & kIsInvisible))
      flags |= kLSItemInfoIsInvisible;
    if ((item.extendedFlags() & kExtendedFlagExtensionHidden) ||
        (flags & kLSItemInfoIsApplication))
      flags |= kLSItemInfoExtensionIsHidden;
    outItemInfo->flags = flags;
    if (inWhichInfo & kLSRequestTypeCreator) {
      std::memcpy(&outItemInfo->filetype, item.finderInfo, 4);
      std::memcpy(&outItemInfo->creator, item.finderInfo + 4, 4);
    }
    if ((inWhichInfo & kLSRequestExtension) && !ext.empty()) outItemInfo->extension = makeString(ext);
    return noErr;
  });
}

OSStatus LSCopyDisplayNameForRef(const FSRef* inRef, CFStringRef* outDisplayName) {
  return guarded([&]() -> OSErr {
    if (outDisplayName == nullptr) return paramErr;
    *outDisplayName = nullptr;
    Resolved r;
    if (OSErr e = resolveRef(inRef, true, r)) return e;
    std::string shown = catalogName(r.index);
    std::string ext = extensionOf(shown);
    // Only a name with an extension can show otherwise than it is, so only
    // then is the Mac metadata read.
    if (!ext.empty()) {
      Item item;
      if (!describe(r, item)) return fnfErr;
      bool application = S_ISDIR(r.facts.st.stx_mode) && strcasecmp(ext.c_str(), "app") == 0;
      if (application || (item.extendedFlags() & kExtendedFlagExtensionHidden))
        shown.resize(shown.size() - ext.size() - 1);
    }
    CFStringRef s = makeString(shown);
    if (s == nullptr) return memFullErr;
    *outDisplayName = s;
    return noErr;
  });
}

}  // extern "C"
