// The calling thread's vouch scope (include/platform/VouchScope.h): what
// the answers made inside it rested on, for the watched folder's polls to
// be shared and for the scope's end to say whether they held together.
#pragma once

#include "MacMetadataFormats.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Entries of the watched folder that a line scope's end checks; a scope
// about more is made again.
constexpr size_t kScopeEntries = 4;

struct VouchScopeState {
  int depth = 0;  // scopes begun and not ended; 0 outside one
  int kind = 0;   // the outermost's: kPlatformVouchCall or kPlatformVouchLine
  // The watch (its generation; 0: none) that the scope's answers rest on,
  // from a poll that found no change, and the watch's count of event reads
  // at that poll: attribute events read after it may concern the answers.
  uint64_t trusted = 0;
  uint64_t trustedEvents = 0;
  uint64_t slowGeneration = 0;  // the watch's generation at the first answer made without it
  bool unwatchable = false;  // a folder could not be watched (not for a change)
  bool rested = false;   // an answer rested on the watch
  bool slow = false;     // an answer was made without it
  bool changed = false;  // a poll inside the scope found a change
  // The entries of the watched folder that the answers are about.
  uint32_t touched[kScopeEntries] = {};
  size_t touchedCount = 0;
  bool touchedMore = false;
  // A line scope: the Mac metadata read inside it (by the watch's word) of
  // one entry, for the next answer about it.
  uint32_t metadataIndex = UINT32_MAX;
  bool hasMetadata = false;
  MacMetadata metadata;
  // Kept between the thread's line scopes: the watch and its event reads
  // at the last line scope's end that held, which the next one rests on.
  uint64_t heldGeneration = 0;
  uint64_t heldEvents = 0;
};

// The calling thread's scope, or null outside one.
VouchScopeState* currentVouchScope();
// Whether the calling thread is inside a line scope.
bool inLineScope();
// Notes an answer made without the watch, inside a scope.
void noteUnwatchedAnswer();
// Notes index among count of the kScopeEntries places of a list, or more.
void noteObject(uint32_t index, uint32_t* list, size_t& count, bool& more);

}  // namespace platform
