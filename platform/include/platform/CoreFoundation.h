/* The CoreFoundation subset: reference-counted UTF-16 strings, time zones
 * and the Gregorian breakdown of absolute times. */
#ifndef PLATFORM_COREFOUNDATION_H
#define PLATFORM_COREFOUNDATION_H

#include "MacTypes.h"

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

typedef long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFTimeZone* CFTimeZoneRef;
typedef UInt32 CFStringEncoding;
/* Seconds since 2001-01-01 00:00:00 UTC. */
typedef double CFAbsoluteTime;
typedef double CFTimeInterval;

#define kCFAllocatorDefault ((CFAllocatorRef)0)

enum {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUnicode = 0x0100,
  kCFStringEncodingUTF8 = 0x08000100
};

typedef struct CFGregorianDate {
  SInt32 year;
  SInt8 month;
  SInt8 day;
  SInt8 hour;
  SInt8 minute;
  double second;
} CFGregorianDate;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc,
                                         const UniChar* chars,
                                         CFIndex numChars);
/* Length in UTF-16 units. */
CFIndex CFStringGetLength(CFStringRef theString);
/* The string, zero-terminated, in bufferSize bytes; false when it does not
 * fit or cannot be converted. */
Boolean CFStringGetCString(CFStringRef theString, char* buffer,
                           CFIndex bufferSize, CFStringEncoding encoding);

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef alloc,
                                                      CFTimeInterval ti);
/* The zone that TZ and /etc/localtime name, read anew at each call. */
CFTimeZoneRef CFTimeZoneCopySystem(void);
/* A null zone is GMT. */
CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at,
                                               CFTimeZoneRef tz);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_COREFOUNDATION_H */
