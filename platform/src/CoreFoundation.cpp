// The CoreFoundation subset: reference-counted UTF-16 strings, time zones
// and the Gregorian breakdown of absolute times.
#include "ExportedApi.h"
#include "TimeZone.h"

#include <support/CivilDate.h>
#include <support/Utf8.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

enum class Kind : uint32_t { kString = 0x43465354, kTimeZone = 0x43465A4E };

// A new object starts with one reference, which belongs to whoever created it. The count is
// mutable because callers hold const pointers, and the virtual destructor lets CFRelease delete
// either kind through this base.
struct Object {
  mutable std::atomic<long> references{1};
  Kind kind;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
};

// Nothing is checked here: cf must point to a live object made by one of the create or copy calls
// below.
const Object* asObject(CFTypeRef cf) { return static_cast<const Object*>(cf); }

}  // namespace

struct __attribute__((visibility("hidden"))) __CFString : Object {
  std::u16string units;
  __CFString() : Object(Kind::kString) {}
};

struct __attribute__((visibility("hidden"))) __CFTimeZone : Object {
  // When set, this takes precedence over offset, and the shared pointer keeps the rules alive as
  // long as the zone.
  std::shared_ptr<const platform::ZoneRules> system;  // the system zone as copied, or null
  int64_t offset = 0;  // seconds east of GMT, for a fixed zone
  __CFTimeZone() : Object(Kind::kTimeZone) {}
};

namespace {

constexpr int64_t k1970To2001 = support::kDays2001 * 86400;

}  // namespace

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
  // Relaxed order is enough, since the caller already holds a reference and the count cannot reach
  // zero meanwhile.
  if (cf != nullptr) asObject(cf)->references.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf == nullptr) return;
  const Object* object = asObject(cf);
  // fetch_sub gives the count before the subtraction, so 1 means this was the last reference.
  // Acquire-release order makes what other threads did before their own release visible to the
  // delete.
  if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  return cf == nullptr ? 0 : asObject(cf)->references.load(std::memory_order_relaxed);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  // Null chars with a count of 0 make an empty string.
  if (numChars < 0 || (chars == nullptr && numChars > 0)) return nullptr;
  auto* s = new (std::nothrow) __CFString;
  if (s == nullptr) return nullptr;
  try {
    s->units.assign(reinterpret_cast<const char16_t*>(chars), size_t(numChars));
  } catch (...) {
    // No other code has seen the object yet, so it is deleted directly, and no exception leaves
    // through the C interface.
    delete s;
    return nullptr;
  }
  return s;
}

CFIndex CFStringGetLength(CFStringRef theString) {
  if (theString == nullptr || theString->kind != Kind::kString) return 0;
  return CFIndex(theString->units.size());
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (theString == nullptr || theString->kind != Kind::kString || buffer == nullptr || bufferSize <= 0)
    return false;
  const char16_t* units = theString->units.data();
  size_t count = theString->units.size();
  std::string bytes;
  switch (encoding) {
    case kCFStringEncodingUTF8:
      if (!support::utf16ToBytes(units, count, bytes, false)) return false;
      break;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:  // its lower half is ASCII
      for (size_t i = 0; i < count; ++i) {
        // A Mac Roman request also fails for characters that only its upper half holds, such as an
        // accented letter.
        if (units[i] >= 0x80) return false;
        bytes.push_back(char(units[i]));
      }
      break;
    default:
      return false;
  }
  // The terminating zero needs room too: "abc" takes a bufferSize of at least 4. On failure the
  // buffer is left untouched.
  if (bytes.size() + 1 > size_t(bufferSize)) return false;
  std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
  return true;
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti) {
  if (!std::isfinite(ti) || std::fabs(ti) > 18 * 3600.0) return nullptr;
  auto* zone = new (std::nothrow) __CFTimeZone;
  if (zone == nullptr) return nullptr;
  zone->offset = std::llround(ti);
  return zone;
}

CFTimeZoneRef CFTimeZoneCopySystem(void) {
  auto* zone = new (std::nothrow) __CFTimeZone;
  if (zone == nullptr) return nullptr;
  try {
    zone->system = platform::systemZone();
  } catch (...) {
    delete zone;
    return nullptr;
  }
  return zone;
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz) {
  CFGregorianDate date{};
  // Beyond 2^53 seconds a double has no whole seconds left to show.
  if (!std::isfinite(at) || std::fabs(at) > 9007199254740992.0) return date;
  // Floor, not truncation, keeps the fraction non-negative before 2001: -0.25 gives whole -1 and
  // fraction 0.75, so 23:59:59.75 on 31 December 2000 in GMT.
  double whole = std::floor(at);
  int64_t seconds = int64_t(whole);
  int64_t offset = 0;
  if (tz != nullptr && tz->kind == Kind::kTimeZone)
    offset = tz->system ? tz->system->offsetAt(seconds + k1970To2001) : tz->offset;
  int64_t local = seconds + offset + k1970To2001;
  // Rounding down keeps inDay within 0 to 86399 before 1970 as well: local -1 gives day -1 and
  // inDay 86399.
  int64_t days = support::floorDiv(local, 86400);
  int64_t inDay = local - days * 86400;
  const support::CivilDay civil = support::civilFromDays(days);
  date.year = SInt32(civil.year);
  date.month = SInt8(civil.month);
  date.day = SInt8(civil.day);
  date.hour = SInt8(inDay / 3600);
  date.minute = SInt8(inDay / 60 % 60);
  date.second = double(inDay % 60) + (at - whole);
  return date;
}

}  // extern "C"
