/* Vouch scopes: several answers of the layer, asked one after another on one
 * thread, made true together at one instant.
 *
 * Inside the watched folder (see the platform's README), an answer rests on
 * the watch: one look at it ("poll") that finds no change vouches for every
 * name of the folder's path and every entry the watch has stat'ed. Outside a
 * scope, each call polls for itself. Inside one, the calls share polls:
 *
 *  - kPlatformVouchCall: the first poll inside the scope vouches for the
 *    rest of it, so what the calls take from the watch is true at that
 *    poll's instant; what they read by path (a stat, the Mac metadata) is
 *    still confirmed by a poll after the read. The host puts one around each
 *    call into a plugin, so that the answer of one call is true at an
 *    instant during it.
 *  - kPlatformVouchLine: no poll inside the scope (where the thread's last
 *    line scope left the watch holding) and one at its end, which says
 *    whether every answer made inside held, all at that instant, or whether
 *    the caller should make them again, as a reader of a sequence lock does.
 *    For work that the caller can repeat: one printed line of a listing,
 *    about at most 4 entries of a folder (one about more always ends
 *    kPlatformVouchChanged).
 *
 * Scopes nest; the outermost one's kind holds, and only its end counts.
 * Nothing is allocated; any thread may have a scope of its own. */
#ifndef PLATFORM_VOUCHSCOPE_H
#define PLATFORM_VOUCHSCOPE_H

#ifndef __APPLE__

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kPlatformVouchCall = 0,
  kPlatformVouchLine = 1
};

/* What the outermost end says of the answers made inside the scope. */
enum {
  /* Every answer rested on the watch, which held from the poll they rest
   * on to the end's, with no attribute, extended attribute or sidecar
   * written for an entry they are about: all were true at the end's poll.
   * Also the answer of a scope that asked nothing of the watch. */
  kPlatformVouchHeld = 0,
  /* The watch saw a change that concerns them, or was begun or dropped
   * during the scope: some answers may be of another instant than others.
   * A line scope's work is to be made again. */
  kPlatformVouchChanged = 1,
  /* Some answer was made without the watch (a folder that is not watched
   * or cannot be, such as one on FUSE or NFS), and no change was seen:
   * each answer is true at an instant of its own call, as outside a scope. */
  kPlatformVouchUnwatched = 2
};

/* Begins a scope of that kind on the calling thread. */
void PlatformVouchScopeBegin(int kind);
/* Ends the innermost scope; the outermost end answers as above (an inner
 * end answers kPlatformVouchHeld and does nothing). A line scope's end
 * polls only when an answer inside rested on the watch. Without a scope
 * begun: kPlatformVouchHeld. */
int PlatformVouchScopeEnd(void);

#ifdef __cplusplus
}
#endif

#endif /* __APPLE__ */

#endif /* PLATFORM_VOUCHSCOPE_H */
