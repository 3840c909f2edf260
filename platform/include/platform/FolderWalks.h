/* Walks: a host that lists many folders one after another, each found in
 * the one listed before (a recursive listing), says so, and while a walk
 * lasts the layer keeps descriptors of the folder it watches and of the
 * few folders above it on its path (at most 8, one per 128 of the process's
 * descriptor limit, none under a limit of 256). A reference in or beside
 * those folders is then resolved, and a path through them opened, from the
 * descriptor instead of by a walk of the whole path, with the same answer:
 * the watch says that the path still names the folder kept. A kept
 * descriptor holds its mount busy (an unmount of it is refused) until the
 * watch moves on or the walk ends; outside a walk none is kept. Linux
 * only. */
#ifndef PLATFORM_FOLDER_WALKS_H
#define PLATFORM_FOLDER_WALKS_H

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

/* Begins a walk; walks nest, and each begin is ended by one
 * PlatformWalkEnd. */
void PlatformWalkBegin(void);
/* Ends a walk; the last one open closes the descriptors kept. */
void PlatformWalkEnd(void);
/* The folder at the absolute path `path` opened for reading (O_RDONLY |
 * O_DIRECTORY | O_CLOEXEC), as open(2) opens it: during a walk from a kept
 * descriptor where the path is a kept folder or a folder in one, otherwise
 * (a link at the end included) by the path. A descriptor, the caller's to
 * close, or -1 with errno set. */
int PlatformWalkOpenFolder(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* __APPLE__ */

#endif /* PLATFORM_FOLDER_WALKS_H */
