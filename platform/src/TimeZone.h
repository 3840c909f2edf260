// The system's time zone, read by the layer itself (a TZif file or a POSIX
// TZ rule, as the C library reads them), so that a date's offset costs no
// system call and a changed zone is seen at the next listing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard offset and,
// optionally, a daylight offset with the yearly changes between them.
struct PosixZoneRule {
  // A yearly change: day kind Jn (1..365, no leap day), n (0..365) or
  // Mm.w.d, and the local time of day it happens at.
  struct Change {
    enum Kind { kJulian1, kJulian0, kMonth } kind = kMonth;
    int month = 0, week = 0, day = 0;
    int64_t seconds = 2 * 3600;
  };
  int64_t standardOffset = 0;  // seconds east of UTC
  int64_t daylightOffset = 0;
  bool hasDaylight = false;
  Change start, end;  // into daylight time, and out of it
};

// The offsets of one zone at every instant.
class ZoneRules {
 public:
  // UTC.
  ZoneRules() = default;
  // The zone of a TZif file's bytes (versions 1 to 4; leap-second records
  // are skipped); false when they are no TZif data.
  static bool fromTzif(std::string_view bytes, ZoneRules* out);
  // The zone of a POSIX TZ rule; false when it does not parse.
  static bool fromPosix(std::string_view rule, ZoneRules* out);

  // Seconds east of UTC at a Unix time, as the C library's localtime gives
  // them for the same zone.
  int64_t offsetAt(int64_t unixSeconds) const;

 private:
  std::vector<int64_t> transitions_;   // Unix times, ascending
  std::vector<uint8_t> typeAfter_;     // the type each transition starts
  std::vector<int64_t> typeOffsets_;   // seconds east of UTC, by type
  int64_t beforeFirst_ = 0;            // before any transition
  bool hasRule_ = false;               // from the last transition on
  PosixZoneRule rule_;
};

// The zone that TZ names (unset: /etc/localtime; a path, or a name under
// TZDIR or /usr/share/zoneinfo, with or without a leading ':'; a POSIX
// rule; empty, or nothing readable: UTC). Read at the first call, and again
// at the first call after TZ's value differs from the one last read or
// after an FSOpenIterator (noteListingStarted); other calls make no system
// call. Never null. Thread-safe.
std::shared_ptr<const ZoneRules> systemZone();

// The next systemZone reads the zone anew: every listing sees a zone
// changed before it began.
void noteListingStarted();

}  // namespace platform
