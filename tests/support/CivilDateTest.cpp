// support/CivilDate.h: day numbers, dates and weekdays, against the C
// library's timegm and gmtime_r.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include <support/CivilDate.h>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

bool WideTime() { return sizeof(time_t) >= 8; }

// The day number of a date as timegm reads it. timegm carries months and
// days outside their range into the year as daysFromCivil does.
int64_t TimegmDays(int64_t year, int64_t month, int64_t day) {
  struct tm t = {};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = static_cast<int>(month - 1);
  t.tm_mday = static_cast<int>(day);
  const int64_t seconds = timegm(&t);
  EXPECT_EQ(seconds % kSecondsPerDay, 0) << year << "-" << month << "-" << day;
  return seconds / kSecondsPerDay;
}

// Checks one day number against gmtime_r: its date both ways, and its weekday.
void ExpectDayAsGmtime(int64_t days) {
  const time_t seconds = static_cast<time_t>(days * kSecondsPerDay);
  struct tm t;
  ASSERT_NE(gmtime_r(&seconds, &t), nullptr) << days;
  const int64_t year = int64_t{t.tm_year} + 1900;
  ASSERT_EQ(support::daysFromCivil(year, t.tm_mon + 1, t.tm_mday), days);
  const support::CivilDay civil = support::civilFromDays(days);
  ASSERT_EQ(civil.year, year) << days;
  ASSERT_EQ(civil.month, t.tm_mon + 1) << days;
  ASSERT_EQ(civil.day, t.tm_mday) << days;
  ASSERT_EQ(support::weekdayFromDays(days), t.tm_wday) << days;
}

// Every day from the year -768 to 4707: the leap rules of every century,
// before 1970 and after.
TEST(CivilDate, EveryDayOfFiveMillenniaAsGmtime) {
  if (!WideTime()) GTEST_SKIP() << "time_t has 32 bits here";
  for (int64_t days = -1'000'000; days <= 1'000'000; ++days) {
    ExpectDayAsGmtime(days);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Days far out, some 1.9 billion years either way, a stride apart.
TEST(CivilDate, FarDaysAsGmtime) {
  if (!WideTime()) GTEST_SKIP() << "time_t has 32 bits here";
  constexpr int64_t kFar = 700'000'000'000;
  for (int64_t days = -kFar; days <= kFar; days += 9'999'991) {
    ExpectDayAsGmtime(days);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The Gregorian rule: every fourth year is a leap year, but not a century
// unless it divides by 400.
struct LeapCase {
  int64_t year;
  int february;
};
const LeapCase kLeapYears[] = {
    {1600, 29}, {1700, 28}, {1800, 28}, {1899, 28}, {1900, 28}, {1904, 29},
    {1969, 28}, {1972, 29}, {1996, 29}, {1999, 28}, {2000, 29}, {2001, 28},
    {2096, 29}, {2100, 28}, {2104, 29}, {2400, 29}, {0, 29},    {-100, 28},
};

TEST(CivilDate, LeapYears) {
  for (const LeapCase& c : kLeapYears) {
    const int64_t march1 = support::daysFromCivil(c.year, 3, 1);
    EXPECT_EQ(march1 - support::daysFromCivil(c.year, 2, 1), c.february) << c.year;
    EXPECT_EQ(support::civilFromDays(march1 - 1).day, c.february) << c.year;
  }
}

// Months and days outside their range carry; the dates they come to are
// written out by hand, the day numbers come from timegm.
struct CarryCase {
  const char* label;
  int64_t year, month, day;
  int64_t toYear;
  int toMonth, toDay;
};
const CarryCase kCarries[] = {
    {"month 13",                    2024, 13, 1,   2025, 1, 1},
    {"month 14, day 29",            2024, 14, 29,  2025, 3, 1},
    {"month 25",                    2023, 25, 15,  2025, 1, 15},
    {"month 0",                     2024, 0, 1,    2023, 12, 1},
    {"month 0, day 0",              2024, 0, 0,    2023, 11, 30},
    {"month -1",                    2024, -1, 31,  2023, 12, 1},
    {"month -11",                   2024, -11, 1,  2023, 1, 1},
    {"month -12",                   2024, -12, 1,  2022, 12, 1},
    {"month -13",                   2024, -13, 1,  2022, 11, 1},
    {"February 29 of 1900",         1900, 2, 29,   1900, 3, 1},
    {"February 30 of 2000",         2000, 2, 30,   2000, 3, 1},
    {"day 0",                       1970, 1, 0,    1969, 12, 31},
    {"day 32 of December",          1969, 12, 32,  1970, 1, 1},
    {"day -364",                    1970, 1, -364, 1969, 1, 1},
    {"day 366 of a leap year",      2000, 1, 366,  2000, 12, 31},
    {"month 13, day 0 of 2100",     2100, 13, 0,   2100, 12, 31},
    {"month -24, day 400 of 1899",  1899, -24, 400, 1898, 1, 4},
};

TEST(CivilDate, MonthsAndDaysCarry) {
  for (const CarryCase& c : kCarries) {
    const int64_t expected = TimegmDays(c.year, c.month, c.day);
    ASSERT_EQ(TimegmDays(c.toYear, c.toMonth, c.toDay), expected) << c.label << ": the table";
    EXPECT_EQ(support::daysFromCivil(c.year, c.month, c.day), expected) << c.label;
    const support::CivilDay to = support::civilFromDays(expected);
    EXPECT_EQ(to.year, c.toYear) << c.label;
    EXPECT_EQ(to.month, c.toMonth) << c.label;
    EXPECT_EQ(to.day, c.toDay) << c.label;
  }
}

// Around the century years, every month from -30 to 42 and every day from
// -40 to 70.
TEST(CivilDate, CarryingAsTimegmCarries) {
  const int64_t kYears[] = {1599, 1600, 1899, 1900, 1969, 1970, 2000, 2100};
  for (int64_t year : kYears) {
    for (int64_t month = -30; month <= 42; ++month) {
      for (int64_t day = -40; day <= 70; ++day) {
        ASSERT_EQ(support::daysFromCivil(year, month, day), TimegmDays(year, month, day))
            << year << "-" << month << "-" << day;
      }
    }
  }
}

// The epochs that the Mac and CoreFoundation count from; the numbers are
// date -u -d 1904-01-01 +%s and date -u -d 2001-01-01 +%s over 86400.
TEST(CivilDate, Epochs) {
  EXPECT_EQ(support::kDays1904, -24107);
  EXPECT_EQ(support::kDays2001, 11323);
  EXPECT_EQ(support::kDays1904, TimegmDays(1904, 1, 1));
  EXPECT_EQ(support::kDays2001, TimegmDays(2001, 1, 1));
}

struct FloorDivCase {
  int64_t a, b, quotient;
};
const FloorDivCase kFloorDivs[] = {
    {7, 2, 3},  {-7, 2, -4}, {-8, 2, -4}, {0, 5, 0},
    {-1, 7, -1}, {6, 7, 0},  {-146097, 146097, -1}, {-146098, 146097, -2},
};

TEST(CivilDate, FloorDivisionRoundsTowardMinusInfinity) {
  for (const FloorDivCase& c : kFloorDivs) {
    EXPECT_EQ(support::floorDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
  }
}

}  // namespace
