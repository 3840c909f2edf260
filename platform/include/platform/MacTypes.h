/* The Mac's basic types and status numbers, for the platform layer's
 * services. On a Mac the system's own headers stand here. */
#ifndef PLATFORM_MACTYPES_H
#define PLATFORM_MACTYPES_H

#ifdef __APPLE__
#include <CoreServices/CoreServices.h>
#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef unsigned char Boolean;
typedef UInt16 UniChar;
typedef UInt32 UniCharCount;
typedef unsigned long ItemCount;
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;
typedef UInt32 TextEncoding;
typedef UInt32 OptionBits;
typedef unsigned char Str63[64];
typedef unsigned char Str255[256];

/* Status numbers. */
enum {
  noErr = 0,
  ioErr = -36,
  eofErr = -39,
  tmfoErr = -42,
  fnfErr = -43,
  wPrErr = -44,
  fLckdErr = -45,
  vLckdErr = -46,
  fBsyErr = -47,
  dupFNErr = -48,
  opWrErr = -49,
  paramErr = -50,
  rfNumErr = -51,
  permErr = -54,
  nsvErr = -35,
  bdNamErr = -37,
  memFullErr = -108,
  dirNFErr = -120,
  afpAccessDenied = -5000,
  errFSBadFSRef = -1401,
  errFSBadBuffer = -1404,
  errFSNotAFolder = -1407,
  errFSNameTooLong = -1410,
  errFSBadItemCount = -1409,
  errFSBadIteratorFlags = -1413,
  errFSIteratorNotFound = -1424,
  errFSIteratorNotSupported = -1425,
  errFSNoMoreItems = -1417,
  pathTooLongErr = -2110,
  kLSApplicationNotFoundErr = -10814,
  kLSUnknownErr = -10810
};

/* OSStatus values for POSIX errors with no File Manager number: the base
 * plus the errno. FSPathMakeRef gives kPOSIXErrorELOOP for a path with more
 * symbolic links than it follows (a loop). */
enum {
  kPOSIXErrorBase = 100000,
  kPOSIXErrorELOOP = 100062
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_MACTYPES_H */
