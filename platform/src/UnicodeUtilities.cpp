// The Unicode utilities' date conversion: a 1904-based UTCDateTime as a
// CFAbsoluteTime.
#include "ExportedApi.h"

#include <support/CivilDate.h>

#include <cstdint>

namespace {

constexpr int64_t k1904To2001 = (support::kDays2001 - support::kDays1904) * 86400;

}  // namespace

extern "C" {

OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime* iUTCDate, CFAbsoluteTime* oCFTime) {
  if (iUTCDate == nullptr || oCFTime == nullptr) return paramErr;
  int64_t seconds = (int64_t(iUTCDate->highSeconds) << 32) | int64_t(iUTCDate->lowSeconds);
  *oCFTime = double(seconds - k1904To2001) + double(iUTCDate->fraction) / 65536.0;
  return noErr;
}

}  // extern "C"
