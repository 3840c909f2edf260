/* The iterator's read-ahead on worker threads: statx and Mac metadata of a
 * large folder's entries are read on a small pool of threads, owned by the
 * iterator and gone when it closes. Linux only; for tests and benchmarks.
 *
 * The worker count comes from PLATFORM_PREFETCH_THREADS when set (0 or 1:
 * no workers, at most 64), read once, or from PlatformPrefetchConfigure;
 * either fixes it for every pool. Else each pool is sized when it starts:
 * the calling thread prepares the first 3 entries itself and times each.
 * When the shortest is under 50 us (a stat answered from memory), the pool
 * has one worker per processor this process may run on (sched_getaffinity),
 * at most 8, at most one per 100 us of that time for the entries left and at
 * most one per chunk of 64 entries left beside the caller's. When it is 50 us
 * or more, the workers wait on I/O rather than use a processor: the pool has
 * one worker per 5 us of that time, at least the processors' count, at most
 * 64 (a window of 5.25 MiB on x86-64) and at most one per chunk of 64 entries
 * left beside the caller's, and starts from 192 entries left when the
 * minimum below is larger. */
#ifndef PLATFORM_PREFETCH_H
#define PLATFORM_PREFETCH_H

#include <stddef.h>

#include "SystemCalls.h"

#ifdef __cplusplus
extern "C" {
#endif

struct OpaqueFSIterator; /* an FSIterator */

/* Worker threads for iterators opened from now on: threads < 0 restores the
 * default above; minimumEntries is the smallest folder that gets workers
 * (0 restores the default, 192). */
PLATFORM_SYSCALL_API void PlatformPrefetchConfigure(int threads, size_t minimumEntries);
/* The worker count that is fixed, else the one for a folder whose calls
 * do not wait on I/O (0: none). */
PLATFORM_SYSCALL_API int PlatformPrefetchThreads(void);
/* The workers that the iterator's running pool started (0: no pool). */
PLATFORM_SYSCALL_API int PlatformPrefetchWorkersOf(struct OpaqueFSIterator* iterator);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_PREFETCH_H */
