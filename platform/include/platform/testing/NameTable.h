/* The process-wide table of the names the platform layer has met (see the
 * platform's README): a limit on its bytes of names, so that tests reach
 * the table's end without 4 GiB of names. Linux only; for tests. */
#ifndef PLATFORM_NAMETABLE_H
#define PLATFORM_NAMETABLE_H

#include <stddef.h>

#include "SystemCalls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Caps the table's bytes of names at `bytes` (0 restores the largest,
 * 2^32 - 1, which its 32-bit offsets address); returns the bytes it holds
 * now. A name that would pass the cap is refused with memFullErr. */
PLATFORM_SYSCALL_API size_t PlatformNameTableLimit(size_t bytes);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_NAMETABLE_H */
