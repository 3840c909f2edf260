/* The File Manager: references to file system objects, catalog information
 * and flat catalog iteration. On Linux, libplatform answers these calls from
 * the file system; on a Mac the system's own headers stand here. */
#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

#include "MacTypes.h"

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 2)

/* 80 opaque bytes naming one file system object. */
typedef struct FSRef {
  UInt8 hidden[80];
} FSRef;

typedef struct HFSUniStr255 {
  UInt16 length;
  UniChar unicode[255];
} HFSUniStr255;

/* Seconds since 1904-01-01 00:00:00 UTC (48 bits) and 1/65536 second; all
 * zero means no date. */
typedef struct UTCDateTime {
  UInt16 highSeconds;
  UInt32 lowSeconds;
  UInt16 fraction;
} UTCDateTime;

typedef SInt16 FSVolumeRefNum;

typedef struct FSSpec {
  FSVolumeRefNum vRefNum;
  SInt32 parID;
  Str63 name;
} FSSpec;
typedef FSSpec* FSSpecPtr;

typedef struct FSCatalogInfo {
  UInt16 nodeFlags;
  FSVolumeRefNum volume;
  UInt32 parentDirID;
  UInt32 nodeID;
  UInt8 sharingFlags;
  UInt8 userPrivileges;
  UInt8 reserved1;
  UInt8 reserved2;
  UTCDateTime createDate;
  UTCDateTime contentModDate;
  UTCDateTime attributeModDate;
  UTCDateTime accessDate;
  UTCDateTime backupDate;
  UInt32 permissions[4];
  UInt8 finderInfo[16];
  UInt8 extFinderInfo[16];
  UInt64 dataLogicalSize;
  UInt64 dataPhysicalSize;
  UInt64 rsrcLogicalSize;
  UInt64 rsrcPhysicalSize;
  UInt32 valence;
  TextEncoding textEncodingHint;
} FSCatalogInfo;

#pragma pack(pop)

typedef UInt32 FSCatalogInfoBitmap;
typedef UInt32 FSIteratorFlags;
typedef struct OpaqueFSIterator* FSIterator;

enum {
  kFSCatInfoNone = 0x00000000,
  kFSCatInfoTextEncoding = 0x00000001,
  kFSCatInfoNodeFlags = 0x00000002,
  kFSCatInfoVolume = 0x00000004,
  kFSCatInfoParentDirID = 0x00000008,
  kFSCatInfoNodeID = 0x00000010,
  kFSCatInfoCreateDate = 0x00000020,
  kFSCatInfoContentMod = 0x00000040,
  kFSCatInfoAttrMod = 0x00000080,
  kFSCatInfoAccessDate = 0x00000100,
  kFSCatInfoBackupDate = 0x00000200,
  kFSCatInfoPermissions = 0x00000400,
  kFSCatInfoFinderInfo = 0x00000800,
  kFSCatInfoFinderXInfo = 0x00001000,
  kFSCatInfoValence = 0x00002000,
  kFSCatInfoDataSizes = 0x00004000,
  kFSCatInfoRsrcSizes = 0x00008000,
  kFSCatInfoSharingFlags = 0x00010000,
  kFSCatInfoUserPrivs = 0x00020000
};

enum {
  kFSNodeLockedMask = 0x0001,
  kFSNodeResOpenMask = 0x0004,
  kFSNodeDataOpenMask = 0x0008,
  kFSNodeIsDirectoryMask = 0x0010,
  kFSNodeForkOpenMask = 0x0080,
  kFSNodeHardLinkMask = 0x0100
};

enum {
  kFSIterateFlat = 0,
  kFSIterateSubtree = 1
};

enum {
  fsRtParID = 1,
  fsRtDirID = 2
};

/* Finder flags, in bytes 8 and 9 of the Finder information. */
enum {
  kIsOnDesk = 0x0001,
  kColor = 0x000E,
  kIsShared = 0x0040,
  kHasNoINITs = 0x0080,
  kHasBeenInited = 0x0100,
  kHasCustomIcon = 0x0400,
  kIsStationery = 0x0800,
  kNameLocked = 0x1000,
  kHasBundle = 0x2000,
  kIsInvisible = 0x4000,
  kIsAlias = 0x8000
};

/* Extended Finder flags, in bytes 8 and 9 of the extended information. */
enum {
  kExtendedFlagsAreInvalid = 0x8000,
  kExtendedFlagHasCustomBadge = 0x0100,
  kExtendedFlagObjectIsBusy = 0x0080,
  kExtendedFlagHasRoutingInfo = 0x0004
};

/* A UTF-8 path to a reference; isDirectory may be null. */
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);

enum {
  kFSPathMakeRefDefaultOptions = 0,
  kFSPathMakeRefDoNotFollowLeafSymlink = 0x01
};

/* FSPathMakeRef, optionally naming a symbolic link at the end of the path
 * itself rather than what it points to. */
OSStatus FSPathMakeRefWithOptions(const UInt8* path, OptionBits options, FSRef* ref,
                                  Boolean* isDirectory);
/* A reference to a zero-terminated UTF-8 path of at most maxPathSize bytes. */
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);

/* Any output may be null. */
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                       FSCatalogInfo* catalogInfo, HFSUniStr255* outName,
                       FSSpecPtr fsSpec, FSRef* parentRef);

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags,
                     FSIterator* iterator);
/* Up to maximumObjects entries; each output array, when given, has at least
 * that many elements. errFSNoMoreItems at the end of the folder. */
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects,
                           ItemCount* actualObjects, Boolean* containerChanged,
                           FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs,
                           FSSpecPtr specs, HFSUniStr255* names);
OSErr FSCloseIterator(FSIterator iterator);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_FILES_H */
