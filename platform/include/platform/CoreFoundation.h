/* The CoreFoundation subset: reference-counted UTF-16 strings, time zones
 * and the Gregorian breakdown of absolute times.
 *
 * These calls return no status: a call that makes an object returns it with
 * one reference, which the caller releases (CFRelease), or null when it
 * cannot be made, and every call takes a null object, answering as it
 * states. The allocator arguments are ignored. */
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

/* Adds a reference to cf and returns it; nothing for null. */
CFTypeRef CFRetain(CFTypeRef cf);
/* Drops a reference to cf, freeing it with its last; nothing for null. */
void CFRelease(CFTypeRef cf);
/* The references cf holds; 0 for null. */
CFIndex CFGetRetainCount(CFTypeRef cf);

/* A string of a copy of the numChars UTF-16 units at chars; null for a
 * negative numChars, a null chars with numChars above 0, or no memory. */
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc,
                                         const UniChar* chars,
                                         CFIndex numChars);
/* Length in UTF-16 units; 0 for null or an object that is not a string. */
CFIndex CFStringGetLength(CFStringRef theString);
/* Writes the string in encoding (UTF-8, ASCII, or MacRoman, of which only
 * its ASCII half is converted), zero-terminated, into buffer, which has
 * bufferSize bytes. false, with buffer untouched, for a null string or
 * buffer, a bufferSize of 0 or less, another encoding, a unit the encoding
 * has no character for (an unpaired surrogate in UTF-8), or a text that
 * does not fit with its terminator. */
Boolean CFStringGetCString(CFStringRef theString, char* buffer,
                           CFIndex bufferSize, CFStringEncoding encoding);

/* A zone ti seconds east of GMT, rounded to whole seconds; null for a ti
 * that is not finite or beyond 18 hours either way, or no memory. */
CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef alloc,
                                                      CFTimeInterval ti);
/* The zone that TZ and /etc/localtime name, as glibc reads them (a zone
 * file, else TZ as a POSIX rule, else UTC), at the time of the call: the
 * layer reads it at the first call, and again at the first call after TZ's
 * value differs from the one last read or after an FSOpenIterator, so that
 * a zone changed before a listing began is that listing's; other calls make
 * no system call. The zone returned keeps the offsets it was read with.
 * null when no memory is left. */
CFTimeZoneRef CFTimeZoneCopySystem(void);
/* The date and time of day of at in tz (null, or an object that is not a
 * zone: GMT); every field 0 for an at that is not finite or beyond 2^53
 * seconds either way. */
CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at,
                                               CFTimeZoneRef tz);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_COREFOUNDATION_H */
