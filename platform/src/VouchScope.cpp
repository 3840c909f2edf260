// Vouch scopes: the calling thread's state and the public begin and end.
#include "VouchScope.h"

#include "ExportedApi.h"
#include "WatchedFolder.h"

namespace platform {

namespace {

thread_local VouchScopeState tScope;

}  // namespace

VouchScopeState* currentVouchScope() { return tScope.depth > 0 ? &tScope : nullptr; }

bool inLineScope() { return tScope.depth > 0 && tScope.kind == kPlatformVouchLine; }

void noteUnwatchedAnswer() {
  VouchScopeState& s = tScope;
  if (s.depth == 0 || s.slow) return;
  s.slow = true;
  s.slowGeneration = watchGeneration();
}

void noteObject(uint32_t index, uint32_t* list, size_t& count, bool& more) {
  for (size_t i = 0; i < count; ++i)
    if (list[i] == index) return;
  if (count == kScopeEntries) {
    more = true;
    return;
  }
  list[count++] = index;
}

}  // namespace platform

using namespace platform;

extern "C" {

void PlatformVouchScopeBegin(int kind) {
  VouchScopeState& s = tScope;
  if (s.depth++ > 0) return;
  s.kind = kind == kPlatformVouchLine ? kPlatformVouchLine : kPlatformVouchCall;
  // A line scope rests on the poll that ended the thread's last one, while
  // that watch lasts; a call scope on a poll of its own.
  s.trusted = s.kind == kPlatformVouchLine ? s.heldGeneration : 0;
  s.trustedEvents = s.kind == kPlatformVouchLine ? s.heldEvents : 0;
  s.rested = s.slow = s.changed = s.unwatchable = false;
  s.touchedCount = 0;
  s.touchedMore = false;
  s.metadataIndex = UINT32_MAX;
}

int PlatformVouchScopeEnd(void) {
  VouchScopeState& s = tScope;
  if (s.depth == 0) return kPlatformVouchHeld;
  if (--s.depth > 0) return kPlatformVouchHeld;
  return finishVouchScope(s);
}

}  // extern "C"
