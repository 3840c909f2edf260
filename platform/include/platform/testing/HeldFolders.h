/* The descriptors of the last folders listed, which the platform layer
 * keeps after their iterators close (see the platform's README): how many
 * it holds now, so that tests count the descriptors of their own. Linux
 * only; for tests. */
#ifndef PLATFORM_HELDFOLDERS_H
#define PLATFORM_HELDFOLDERS_H

#include "SystemCalls.h"

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_SYSCALL_API int PlatformHeldFolders(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_HELDFOLDERS_H */
