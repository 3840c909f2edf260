/* Launch Services: what kind of item a reference names, and the name the
 * user should see for it.
 *
 * Every call returns a Mac status, and clears its out-parameter (a zero
 * record, a null string) before anything else, so that after a failure it
 * holds nothing to release; Mac metadata that cannot be read is taken as
 * absent. */
#ifndef PLATFORM_LAUNCHSERVICES_H
#define PLATFORM_LAUNCHSERVICES_H

#include "CoreFoundation.h"
#include "Files.h"

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 LSRequestedInfo;
typedef UInt32 LSItemInfoFlags;

enum {
  kLSRequestExtension = 0x00000001,
  kLSRequestTypeCreator = 0x00000002,
  kLSRequestBasicFlagsOnly = 0x00000004,
  kLSRequestAppTypeFlags = 0x00000008,
  kLSRequestAllFlags = 0x00000010,
  kLSRequestIconAndKind = 0x00000020,
  kLSRequestExtensionFlagsOnly = 0x00000040,
  kLSRequestAllInfo = 0xFFFFFFFF
};

enum {
  kLSItemInfoIsPlainFile = 0x00000001,
  kLSItemInfoIsPackage = 0x00000002,
  kLSItemInfoIsApplication = 0x00000004,
  kLSItemInfoIsContainer = 0x00000008,
  kLSItemInfoIsAliasFile = 0x00000010,
  kLSItemInfoIsSymlink = 0x00000020,
  kLSItemInfoIsInvisible = 0x00000040,
  kLSItemInfoIsNativeApp = 0x00000080,
  kLSItemInfoIsClassicApp = 0x00000100,
  kLSItemInfoAppPrefersNative = 0x00000200,
  kLSItemInfoAppPrefersClassic = 0x00000400,
  kLSItemInfoAppIsScriptable = 0x00000800,
  kLSItemInfoIsVolume = 0x00001000,
  kLSItemInfoExtensionIsHidden = 0x00100000
};

typedef struct LSItemInfoRecord {
  LSItemInfoFlags flags;
  OSType filetype;
  OSType creator;
  CFStringRef extension; /* owned by the caller when filled */
} LSItemInfoRecord;

/* What inItemRef names, in *outItemInfo: the flags always (a plain file or
 * a container, and whether it is a package, an application, an alias, a
 * symbolic link, invisible, a volume, its extension hidden), filetype and
 * creator from its Finder information with kLSRequestTypeCreator (0
 * without Mac metadata), and with kLSRequestExtension, for a name with an
 * extension, that extension as a new string the caller releases (else
 * null). paramErr for a null outItemInfo or an inItemRef that names no
 * object, fnfErr for an object no longer at its name. */
OSStatus LSCopyItemInfoForRef(const FSRef* inItemRef, LSRequestedInfo inWhichInfo,
                              LSItemInfoRecord* outItemInfo);
/* The name the user sees for inRef's object, as a new string the caller
 * releases: its name (bytes that are not UTF-8 shown as U+FFFD), without
 * its extension for an application (a folder named NAME.app) or when its
 * extended Finder flags hide the extension. paramErr for a null
 * outDisplayName or an inRef that names no object, fnfErr for an object no
 * longer at its name, memFullErr when the string cannot be made. */
OSStatus LSCopyDisplayNameForRef(const FSRef* inRef, CFStringRef* outDisplayName);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_LAUNCHSERVICES_H */
