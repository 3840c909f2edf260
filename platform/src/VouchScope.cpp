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
  if (tScope.depth == 0 || tScope.slow) return;
  tScope.slow = true;
  tScope.slowGeneration = watchGeneration();
}

void noteTouchedEntry(VouchScopeState& scope, uint32_t index) {
  for (size_t i = 0; i < scope.touchedCount; ++i)
    if (scope.touched[i] == index) return;
  if (scope.touchedCount == kScopeEntries) {
    scope.touchedMore = true;
    return;
  }
  scope.touched[scope.touchedCount++] = index;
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
  s.rested = s.slow = s.changed = false;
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
