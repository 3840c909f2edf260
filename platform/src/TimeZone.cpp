// The system's time zone: TZif files and POSIX TZ rules read as glibc reads
// them, kept until TZ changes or a listing begins.
#include "TimeZone.h"

#include <support/CivilDate.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "SystemCallTable.h"

namespace platform {

namespace {

// TZif files are a few KiB; anything larger is not one.
constexpr size_t kLargestZoneFile = 1 << 20;

// 2000 is a leap year and 1900 is not. Comparing remainders with 0 works for negative years too.
bool isLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// A POSIX rule's reader, following glibc's __tzset_parse_tz.
class PosixReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit PosixReader(std::string_view text) : text_(text) {}

  // Consumes the text from left to right, so the order of these steps is the grammar. "EST5EDT"
  // gives a standard offset of -18000 and, with no second offset, a daylight offset of -14400;
  // both changes then come from the defaults. After a false answer rule may be partly filled and
  // must not be used.
  bool read(PosixZoneRule* rule) {
    if (!name() || !offset(&rule->standardOffset, true)) return false;
    if (atEnd()) {
      rule->daylightOffset = rule->standardOffset;
      return true;
    }
    if (!name()) return false;
    if (!offset(&rule->daylightOffset, false)) rule->daylightOffset = rule->standardOffset + 3600;
    // No changes given: glibc's default, the United States' since 2007.
    if (!change(&rule->start, {PosixZoneRule::Change::kMonth, 3, 2, 0}) ||
        !change(&rule->end, {PosixZoneRule::Change::kMonth, 11, 1, 0}))
      return false;
    rule->hasDaylight = true;
    return true;
  }

 private:
  bool atEnd() const { return at_ >= text_.size(); }
  // Answers '\0' past the end, which is no letter, digit or sign, so the scanning loops stop there
  // without a bounds check of their own.
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Three letters or more, or <...> of letters, digits, '+' and '-'.
  bool name() {
    size_t start = at_;
    while (isAlpha(peek())) ++at_;
    if (at_ - start >= 3) return true;
    // Fewer than three letters are given back before the bracket form is tried. Names are only
    // stepped over, not kept.
    at_ = start;
    if (peek() != '<') return false;
    ++at_;
    start = at_;
    while (isAlpha(peek()) || isDigit(peek()) || peek() == '+' || peek() == '-') ++at_;
    if (peek() != '>' || at_ - start < 3) return false;
    ++at_;
    return true;
  }

  // Up to three ':'-separated numbers; false when the first is missing.
  bool clock(int64_t parts[3]) {
    // Parts that are not given keep the caller's values, so the array must be filled beforehand:
    // offset starts from 0:00:00, change from 2:00:00.
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        // A ':' without a digit after it is left unread, and the parts read so far stand.
        if (peek() != ':' || at_ + 1 >= text_.size() || !isDigit(text_[at_ + 1])) return true;
        ++at_;
      }
      if (!isDigit(peek())) return i > 0;
      int64_t value = 0;
      while (isDigit(peek())) {
        // Capping at every digit keeps a long run of digits from overflowing.
        value = std::min<int64_t>(value * 10 + (text_[at_] - '0'), 65535);  // %hu's range
        ++at_;
      }
      parts[i] = value;
    }
    return true;
  }

  // [+-]hh[:mm[:ss]], west positive, into seconds east of UTC.
  bool offset(int64_t* east, bool required) {
    char c = peek();
    if (required && c != '+' && c != '-' && !isDigit(c)) return false;
    // An unsigned number counts as west, hence negative: "5" gives -18000, while "-5:30" gives
    // 19800.
    int64_t sign = -1;
    if (c == '+' || c == '-') {
      sign = c == '-' ? 1 : -1;
      ++at_;
    }
    // The result caps hours at 24 and minutes and seconds at 59, so "30" counts as 24 hours.
    int64_t parts[3] = {0, 0, 0};
    if (!clock(parts)) return false;
    *east = sign * (std::min<int64_t>(parts[0], 24) * 3600 + std::min<int64_t>(parts[1], 59) * 60 +
                    std::min<int64_t>(parts[2], 59));
    return true;
  }

  // Reads one change date, Jn, n or Mm.w.d, with an optional /time, and writes out only on
  // success. "M3.2.0/2" gives month 3, week 2, day 0 and 7200 seconds.
  bool change(PosixZoneRule::Change* out, PosixZoneRule::Change fallback) {
    if (peek() == ',') ++at_;
    PosixZoneRule::Change c;
    char k = peek();
    if (k == 'J' || isDigit(k)) {
      c.kind = k == 'J' ? PosixZoneRule::Change::kJulian1 : PosixZoneRule::Change::kJulian0;
      if (k == 'J') ++at_;
      if (!isDigit(peek())) return false;
      int64_t d = 0;
      while (isDigit(peek())) d = std::min<int64_t>(d * 10 + (text_[at_++] - '0'), 1000);
      // The J form counts from 1 and the plain form from 0. The cap of 1000 above lies outside
      // both ranges, so an overlong number is refused here.
      if (d > 365 || (c.kind == PosixZoneRule::Change::kJulian1 && d == 0)) return false;
      c.day = int(d);
    } else if (k == 'M') {
      ++at_;
      int64_t fields[3];
      for (int i = 0; i < 3; ++i) {
        if (i > 0 && peek() != '.') return false;
        if (i > 0) ++at_;
        if (!isDigit(peek())) return false;
        int64_t v = 0;
        while (isDigit(peek())) v = std::min<int64_t>(v * 10 + (text_[at_++] - '0'), 1000);
        fields[i] = v;
      }
      if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 5 || fields[2] > 6)
        return false;
      c.kind = PosixZoneRule::Change::kMonth;
      c.month = int(fields[0]);
      c.week = int(fields[1]);
      c.day = int(fields[2]);
    } else if (atEnd()) {
      // The fallback serves only when the text has run out, so a rule may give its start and leave
      // its end to the default.
      c = fallback;
    } else {
      return false;
    }
    if (!atEnd() && peek() != '/' && peek() != ',') return false;
    if (peek() == '/') {
      ++at_;
      if (atEnd()) return false;
      bool negative = peek() == '-';
      if (negative) ++at_;
      // An hour that is missing after '/' stays 2. Hours may pass 24 or be negative, moving the
      // change to another day: "/26" is 02:00 the day after, "/-1" is 23:00 the day before.
      int64_t parts[3] = {2, 0, 0};
      if (!clock(parts)) parts[0] = 2;
      c.seconds = (negative ? -1 : 1) * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    }
    *out = c;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The local time (seconds since 1970 as if UTC) at which a change happens
// in a year, as glibc's compute_change: it counts the days of a year up to
// 1970 from 1970-01-01, which puts those years' changes in 1970 (northern
// rules then give standard time all year, southern ones daylight time).
int64_t changeInYear(const PosixZoneRule::Change& c, int64_t year) {
  const int64_t january1 = support::daysFromCivil(year, 1, 1);
  int64_t dayOfYear = 0;
  switch (c.kind) {
    case PosixZoneRule::Change::kJulian1:
      // The J form never counts February 29, so day 60 is March 1 in every year: index 59 in a
      // common year, 60 in a leap year.
      dayOfYear = c.day - 1 + (c.day >= 60 && isLeapYear(year) ? 1 : 0);
      break;
    case PosixZoneRule::Change::kJulian0:
      dayOfYear = c.day;
      break;
    case PosixZoneRule::Change::kMonth: {
      const int64_t first = support::daysFromCivil(year, c.month, 1);
      const int64_t length = support::daysFromCivil(year, c.month + 1, 1) - first;
      // Finds the first wanted weekday, counted from 0 within the month. March 2024 begins on a
      // Friday, so for Sunday 0 - 5 = -5 becomes 2, which is March 3.
      int64_t d = c.day - support::weekdayFromDays(first);
      if (d < 0) d += 7;
      // Stepping stops at the month's end, so week 5 means the last such weekday: in April 2024
      // Sunday goes 6, 13, 20, 27 and stays there, April 28.
      for (int i = 1; i < c.week && d + 7 < length; ++i) d += 7;
      dayOfYear = first - january1 + d;
      break;
    }
  }
  return ((year > 1970 ? january1 : 0) + dayOfYear) * 86400 + c.seconds;
}

int64_t ruleOffsetAt(const PosixZoneRule& rule, int64_t unixSeconds) {
  if (!rule.hasDaylight) return rule.standardOffset;
  // Dividing towards minus infinity puts second -1 on day -1, in 1969; plain division would put it
  // on day 0.
  const int64_t year = support::civilFromDays(support::floorDiv(unixSeconds, 86400)).year;
  // Each change is given in the local time in force just before it, so the start is converted with
  // the standard offset and the end with the daylight one. With -18000 and -14400, a start at
  // 02:00 falls at 07:00 UTC and an end at 02:00 at 06:00 UTC.
  const int64_t start = changeInYear(rule.start, year) - rule.standardOffset;
  const int64_t end = changeInYear(rule.end, year) - rule.daylightOffset;
  // Southern zones: daylight time runs over the new year.
  const bool daylight = start > end ? (unixSeconds < end || unixSeconds >= start)
                                    : (unixSeconds >= start && unixSeconds < end);
  return daylight ? rule.daylightOffset : rule.standardOffset;
}

uint32_t be32(const unsigned char* p) {
  // Each byte is widened before the shift, because a byte of 128 or more shifted by 24 would not
  // fit an int.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
int64_t be64(const unsigned char* p) { return int64_t(uint64_t(be32(p)) << 32 | be32(p + 4)); }

}  // namespace

bool ZoneRules::fromPosix(std::string_view rule, ZoneRules* out) {
  PosixZoneRule parsed;
  if (!PosixReader(rule).read(&parsed)) return false;
  ZoneRules z;
  // Transitions and type offsets stay empty, which is how offsetAt knows a zone made of a rule
  // alone.
  z.hasRule_ = true;
  z.rule_ = parsed;
  z.beforeFirst_ = parsed.standardOffset;
  *out = std::move(z);
  return true;
}

bool ZoneRules::fromTzif(std::string_view bytes, ZoneRules* out) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  struct Counts {
    uint32_t isUt, isStd, leaps, times, types, chars;
  };
  auto header = [&](size_t at, Counts* c) {
    // The size test comes first, so memcmp and the counts read only bytes that exist.
    if (size < at + 44 || std::memcmp(data + at, "TZif", 4) != 0) return false;
    const unsigned char* p = data + at + 20;
    *c = {be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), be32(p + 20)};
    // At least one type is needed for beforeFirst_, and a transition names its type in one byte,
    // so 256 is the most it can reach.
    return c->types > 0 && c->types <= 256;
  };
  auto blockSize = [](const Counts& c, size_t timeSize) {
    // Summed in 64 bits, so that large counts from the file cannot wrap and pass the size checks.
    // With 4-byte times, 2 transitions, 2 types and 8 name bytes take 10 + 12 + 8 = 30 bytes.
    return uint64_t(c.times) * (timeSize + 1) + uint64_t(c.types) * 6 + c.chars +
           uint64_t(c.leaps) * (timeSize + 4) + c.isStd + c.isUt;
  };
  Counts c;
  if (!header(0, &c)) return false;
  size_t at = 44;
  size_t timeSize = 4;
  if (data[4] >= '2') {
    // The second header and its 64-bit data follow the 32-bit block.
    uint64_t skip = blockSize(c, 4);
    // The first header proved that size is at least 44, so size - at cannot wrap. The second
    // header replaces the counts in c, which from here on describe the 64-bit block.
    if (skip > size - at || !header(at + size_t(skip), &c)) return false;
    at += size_t(skip) + 44;
    timeSize = 8;
  }
  // The reads through p below rely on this check, as do the sizes of the vectors, which come from
  // the file's counts.
  if (blockSize(c, timeSize) > size - at) return false;
  ZoneRules z;
  const unsigned char* p = data + at;
  z.transitions_.resize(c.times);
  // The 32-bit times are signed, so they go through int32_t: 0xFFFFFFFF becomes -1, a second
  // before 1970.
  for (uint32_t i = 0; i < c.times; ++i, p += timeSize)
    z.transitions_[i] = timeSize == 8 ? be64(p) : int64_t(int32_t(be32(p)));
  z.typeAfter_.assign(p, p + c.times);
  p += c.times;
  std::vector<bool> daylight(c.types);
  z.typeOffsets_.resize(c.types);
  for (uint32_t i = 0; i < c.types; ++i, p += 6) {
    z.typeOffsets_[i] = int32_t(be32(p));
    daylight[i] = p[4] != 0;
  }
  // Checked once here, so that offsetAt can index typeOffsets_ without a test.
  for (uint8_t type : z.typeAfter_)
    if (type >= c.types) return false;
  // offsetAt's binary search needs ascending times.
  if (!std::is_sorted(z.transitions_.begin(), z.transitions_.end())) return false;
  // Before any transition, glibc takes the first standard-time type.
  uint32_t first = 0;
  while (first < c.types && daylight[first]) ++first;
  // When every type is daylight time, type 0 serves.
  z.beforeFirst_ = z.typeOffsets_[first == c.types ? 0 : first];
  if (timeSize == 8) {
    // The footer: "\nRULE\n", the rule for times after the last transition.
    size_t footer = at + size_t(blockSize(c, 8));
    if (footer < size && data[footer] == '\n') {
      const char* begin = bytes.data() + footer + 1;
      const void* newline = std::memchr(begin, '\n', size - footer - 1);
      if (newline != nullptr && newline != begin) {
        std::string_view text(begin, size_t(static_cast<const char*>(newline) - begin));
        // A footer that cannot be parsed does not refuse the file; the last transition's offset
        // then holds for later times.
        z.hasRule_ = PosixReader(text).read(&z.rule_);
      }
    }
  }
  *out = std::move(z);
  return true;
}

int64_t ZoneRules::offsetAt(int64_t unixSeconds) const {
  // The rule is used without transitions only for a zone from fromPosix, which has no type
  // offsets; a TZif zone without transitions keeps one offset.
  if (transitions_.empty()) return hasRule_ && typeOffsets_.empty() ? ruleOffsetAt(rule_, unixSeconds)
                                                                     : beforeFirst_;
  if (unixSeconds < transitions_.front()) return beforeFirst_;
  if (unixSeconds >= transitions_.back() && hasRule_) return ruleOffsetAt(rule_, unixSeconds);
  // The test against the first transition makes after at least 1. With transitions at 100 and 200,
  // time 150 gives after = 1 and so the type that begins at 100.
  size_t after = size_t(std::upper_bound(transitions_.begin(), transitions_.end(), unixSeconds) -
                        transitions_.begin());
  return typeOffsets_[typeAfter_[after - 1]];
}

namespace {

// The zone of a TZ value (null: unset), as glibc's tzset_internal and
// __tzfile_read find it: a file first, then the value as a POSIX rule.
ZoneRules loadZone(const char* tz) {
  ZoneRules zone;
  std::string_view value = tz != nullptr ? tz : "/etc/localtime";
  // Must come before value.front(), which an empty view does not allow.
  if (tz != nullptr && *tz == '\0') return zone;
  if (value.front() == ':') value.remove_prefix(1);
  if (value.empty()) return zone;
  std::string path(value);
  // A relative name is looked up below TZDIR or the default folder: "Europe/Paris" becomes
  // "/usr/share/zoneinfo/Europe/Paris".
  if (path.front() != '/') {
    const char* dir = std::getenv("TZDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + path;
  }
  std::string bytes;
  // fromTzif writes zone only on success, so a file that fails leaves nothing behind for the rule
  // tried next.
  if (sys::readWholeFile(path.c_str(), bytes, kLargestZoneFile) && ZoneRules::fromTzif(bytes, &zone))
    return zone;
  if (tz != nullptr && ZoneRules::fromPosix(value, &zone)) return zone;
  return ZoneRules();
}

std::atomic<uint64_t> gListingsStarted{0};

struct SystemZoneCache {
  // Guards the other members. The zone itself is const and shared, so callers go on using it after
  // the lock is released, even once the cache holds a newer one.
  std::mutex mutex;
  bool read = false;
  bool tzSet = false;
  std::string tz;
  uint64_t listings = 0;
  std::shared_ptr<const ZoneRules> zone;
};

SystemZoneCache& systemZoneCache() {
  static auto* cache = new SystemZoneCache;  // never destroyed: calls may come during exit
  return *cache;
}

}  // namespace

std::shared_ptr<const ZoneRules> systemZone() {
  SystemZoneCache& cache = systemZoneCache();
  // Taken before the zone is loaded: if a listing begins during the load, the stored count is
  // already old and the next call loads again.
  const uint64_t listings = gListingsStarted.load(std::memory_order_acquire);
  std::lock_guard lock(cache.mutex);
  const char* tz = std::getenv("TZ");
  // tzSet tells an unset TZ from an empty one, since both are stored as an empty string but load
  // different zones.
  if (cache.read && cache.listings == listings && cache.tzSet == (tz != nullptr) &&
      (tz == nullptr || cache.tz == tz))
    return cache.zone;
  // Loading under the lock lets other callers wait for this result instead of reading the file as
  // well. The cache is changed only afterwards, so an exception here leaves the old entry whole.
  auto zone = std::make_shared<const ZoneRules>(loadZone(tz));
  cache.tzSet = tz != nullptr;
  cache.tz = tz != nullptr ? tz : "";
  cache.listings = listings;
  cache.zone = std::move(zone);
  cache.read = true;
  return cache.zone;
}

// Loads nothing itself; the changed count makes the next systemZone call read the zone again, even
// if TZ is the same.
void noteListingStarted() { gListingsStarted.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace platform
