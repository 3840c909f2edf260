// Proleptic Gregorian calendar arithmetic on day numbers counted from
// 1970-01-01, exact for every 64-bit day count that the year fits.
#pragma once

#include <cstdint>

namespace support {

struct CivilDay {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Division rounding toward minus infinity (b > 0).
constexpr int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The day number of a date. Months outside 1..12 carry into the year
// (month 13 is January of the next year, month 0 December of the one
// before); days outside the month carry into the next or earlier months.
constexpr int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  const int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  const int64_t m = m0 - floorDiv(m0, 12) * 12 + 1;
  year -= m <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day number.
constexpr CivilDay civilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month,
          static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

// 0 for Sunday to 6 for Saturday; 1970-01-01 was a Thursday.
constexpr int weekdayFromDays(int64_t days) {
  return static_cast<int>(days + 4 - floorDiv(days + 4, 7) * 7);
}

// Day numbers of the epochs that the Mac and CoreFoundation count from.
inline constexpr int64_t kDays1904 = daysFromCivil(1904, 1, 1);
inline constexpr int64_t kDays2001 = daysFromCivil(2001, 1, 1);

}  // namespace support
