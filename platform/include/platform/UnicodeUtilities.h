/* The date conversion of the Unicode utilities. */
#ifndef PLATFORM_UNICODEUTILITIES_H
#define PLATFORM_UNICODEUTILITIES_H

#include "CoreFoundation.h"
#include "Files.h"

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

/* A 1904-based date, fraction included, as seconds since 2001. */
OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime* iUTCDate,
                                              CFAbsoluteTime* oCFTime);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* __APPLE__ */
#endif /* PLATFORM_UNICODEUTILITIES_H */
