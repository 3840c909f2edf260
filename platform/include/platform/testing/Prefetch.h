/* The iterator's read-ahead on worker threads: statx and Mac metadata of a
 * large folder's entries are read on a small pool of threads, owned by the
 * iterator and gone when it closes. Linux only; for tests and benchmarks.
 *
 * The worker count comes from PLATFORM_PREFETCH_THREADS when set (0 or 1:
 * no workers), read once, else from the processors this process may run on
 * (sched_getaffinity), at most 8. */
#ifndef PLATFORM_PREFETCH_H
#define PLATFORM_PREFETCH_H

#include <stddef.h>

#include "SystemCalls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Worker threads for iterators opened from now on: threads < 0 restores the
 * default above; minimumEntries is the smallest folder that gets workers
 * (0 restores the default). */
PLATFORM_SYSCALL_API void PlatformPrefetchConfigure(int threads, size_t minimumEntries);
/* The worker count in effect (0: none). */
PLATFORM_SYSCALL_API int PlatformPrefetchThreads(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_PREFETCH_H */
