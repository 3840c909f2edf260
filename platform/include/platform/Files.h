/* The File Manager: references to file system objects, catalog information
 * and flat catalog iteration. On Linux, libplatform answers these calls from
 * the file system; on a Mac the system's own headers stand here.
 *
 * Every call returns a Mac status, and writes its out-parameters only when
 * it returns noErr unless it says otherwise (one that runs out of memory
 * after writing some returns memFullErr with them written); statuses from
 * a failed system call are those of platform/README.md (afpAccessDenied,
 * bdNamErr, memFullErr, tmfoErr, fnfErr, ioErr). */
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
  UInt64 dataPhysicalSize; /* 512-byte blocks allocated, in bytes; UINT64_MAX where that overflows */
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

/* The reference of the object at path (zero-terminated bytes, relative to
 * the current directory unless it starts with '/'), following every
 * symbolic link on the way and at its end, at most 40 in all; *isDirectory
 * (isDirectory may be null) says whether it is a folder. paramErr for a
 * null path or ref, fnfErr for an empty path or one that names nothing or
 * passes through an object that is not a folder, kPOSIXErrorELOOP for one
 * that needs more than 40 links. */
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);

enum {
  kFSPathMakeRefDefaultOptions = 0,
  kFSPathMakeRefDoNotFollowLeafSymlink = 0x01
};

/* FSPathMakeRef; with kFSPathMakeRefDoNotFollowLeafSymlink, a symbolic link
 * at the end of the path is the object itself. Other bits are ignored. */
OSStatus FSPathMakeRefWithOptions(const UInt8* path, OptionBits options, FSRef* ref,
                                  Boolean* isDirectory);
/* Writes the absolute path of the object ref names, its names' bytes as the
 * file system holds them, zero-terminated, into path, which has maxPathSize
 * bytes. paramErr for a null path, a maxPathSize of 0, or a ref that names
 * no object (zero, or not made by this process); fnfErr when the object is
 * no longer at its name; pathTooLongErr when the path and its terminator
 * need more than maxPathSize bytes. */
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
/* The reference of the object source names: name (empty: the folder
 * itself) in the folder whose node ID is parID on the volume vRefNum, where
 * parID is fsRtDirID for the volume's root, another folder's ID only for a
 * folder this process has met (listed, walked or examined), or fsRtParID
 * with the volume's name or an empty one for the root itself. paramErr for
 * a null argument, nsvErr for a volume not mounted, dirNFErr for a folder
 * not met (or whose path another folder took since), bdNamErr for ".",
 * ".." or a name with a '/' or a NUL, fnfErr for a name that is not there.
 * A name that no entry holds is taken as a short form, as FSGetCatalogInfo
 * hands out for a name longer than 63 bytes ("prefix#1F2E3.txt": a prefix
 * of the name, '#', the node ID in uppercase hexadecimal, the extension
 * where it is kept): it names the object of that node ID in the folder
 * whose long name it is a short form of, if exactly one is, and fnfErr
 * otherwise; with fsRtParID, the volume's name's short form (node ID 2)
 * names the root. */
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);

enum {
  kTextEncodingUnknown = 0xFFFF
};

/* The reference of the object named by the nameLength UTF-16 units of
 * name (lone surrogates U+DC80..U+DCFF standing for the bytes 0x80..0xFF
 * that are not UTF-8) in the folder parentRef names. textEncodingHint is
 * not used. A name that no entry holds is taken as the short form that
 * FSGetCatalogInfo and FSGetCatalogInfoBulk hand out for a name longer than
 * 255 units, as FSpMakeFSRef takes one. paramErr for a null parentRef or
 * newRef, or a null name with a length, bdNamErr for an empty name, ".",
 * "..", one with a '/' or a NUL or units that are not UTF-16 or the escape,
 * errFSNotAFolder when parentRef is no folder, fnfErr for a name (or short
 * form) that names nothing, and parentRef's statuses of FSGetCatalogInfo. */
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);

/* The object's catalog fields of whichInfo (only those are written in
 * *catalogInfo), its name, its FSSpec and its folder's reference (the zero
 * reference for "/"). Any output may be null. paramErr for a ref that names
 * no object, fnfErr when the object is no longer at its name, memFullErr
 * when a node ID it needs cannot be had. Mac metadata that cannot be read
 * is answered as absent. A name longer than an HFSUniStr255 holds (255
 * units) is written in *outName as its short form (see FSpMakeFSRef and
 * FSMakeFSRefUnicode, which take it back), with every other output, and
 * the call returns errFSNameTooLong. A name longer than an FSSpec holds (63
 * bytes) is written in it as its short form, as a Mac gave one, with noErr.
 * A short form is never one an entry of the folder holds as its real name. */
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                       FSCatalogInfo* catalogInfo, HFSUniStr255* outName,
                       FSSpecPtr fsSpec, FSRef* parentRef);

/* An iterator over the entries of the folder container names, for
 * FSGetCatalogInfoBulk, until FSCloseIterator. *iterator is null after any
 * failure. paramErr for a null iterator or a container that names no
 * object, errFSIteratorNotSupported for kFSIterateSubtree,
 * errFSBadIteratorFlags for flags other than kFSIterateFlat,
 * errFSNotAFolder for an object that is not a folder, fnfErr for one no
 * longer at its name. */
OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags,
                     FSIterator* iterator);
/* Up to maximumObjects entries from where the last call stopped, in the
 * order the folder's names were read, without "." and ".." and without the
 * AppleDouble sidecars ("._NAME" beside NAME): element i of each output
 * array given (any may be null; each has at least maximumObjects elements)
 * describes the i-th, with only the fields of whichInfo in catalogInfos.
 * *actualObjects and *containerChanged (each may be null) are written at
 * every return: the count, and false. noErr with one entry or more;
 * errFSNoMoreItems at the end. An entry that cannot be read (its stat or
 * its Mac metadata fails, or no node ID can be had for it) is left out,
 * the entries after it are handed out, and the first such failure is
 * reported once, at the end, in place of errFSNoMoreItems; a failing read
 * of the folder's names ends the iteration the same way. A name longer than
 * an HFSUniStr255 holds is handed out as its short form, as FSGetCatalogInfo
 * gives it (its FSRef names the entry), and reported at the end as
 * errFSNameTooLong; an FSSpec holds the short form of a name longer than 63
 * bytes, unreported. paramErr for a null iterator, one closed already or
 * any other value FSOpenIterator did not give (never read),
 * errFSBadItemCount for maximumObjects 0. */
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects,
                           ItemCount* actualObjects, Boolean* containerChanged,
                           FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs,
                           FSSpecPtr specs, HFSUniStr255* names);
/* Frees the iterator and closes its folder, whatever it returns but
 * paramErr (a null iterator, one closed already or any other value
 * FSOpenIterator did not give, never read); ioErr when closing the folder
 * fails. */
OSErr FSCloseIterator(FSIterator iterator);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_FILES_H */
