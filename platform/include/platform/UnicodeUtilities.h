/* The date conversion of the Unicode utilities.
 *
 * Every call returns a Mac status, and writes its out-parameter only when it
 * returns noErr. */
#ifndef PLATFORM_UNICODEUTILITIES_H
#define PLATFORM_UNICODEUTILITIES_H

#include "CoreFoundation.h"
#include "Files.h"

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

/* *oCFTime: iUTCDate (seconds since 1904 and 1/65536 second) as seconds
 * since 2001; the zero date converts as 1904-01-01 00:00:00 like any other.
 * paramErr for a null argument; no other failure. */
OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime* iUTCDate,
                                              CFAbsoluteTime* oCFTime);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_UNICODEUTILITIES_H */
