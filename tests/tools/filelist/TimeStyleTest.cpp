// Dates in each --time-style, the UTC offset of a local date, and ISO dates
// with their offset, from tables whose expected texts come from date(1).
#include <gtest/gtest.h>

#include <clocale>

#include "Format.h"

namespace filelist {
namespace {

// Seconds since 1904 of a Unix time.
double Mac(int64_t unixSeconds) { return double(unixSeconds + 2082844800); }

TEST(TimeStyle, UtcOffsetOfALocalDate) {
  struct Case {
    DateParts local;
    int64_t unixSeconds;
    int64_t offset;
  };
  const Case kCases[] = {
      // TZ=Europe/Berlin date -d @1792888200: 02:30 CEST; @1792891800: 02:30 CET.
      {{2026, 10, 25, 2, 30, 0}, 1792888200, 7200},
      {{2026, 10, 25, 2, 30, 0}, 1792891800, 3600},
      {{2023, 11, 14, 18, 43, 20}, 1700000000, -12600},  // -03:30
      {{1904, 1, 1, 0, 0, 0}, -2082844800, 0},
      {{1903, 12, 31, 23, 0, 0}, -2082844800, -3600},  // west of UTC at the epoch
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(utcOffset(c.local, Mac(c.unixSeconds)), c.offset) << c.unixSeconds;
  }
}

TEST(TimeStyle, IsoDatesWithTheirOffset) {
  EXPECT_EQ(isoDate({2026, 10, 25, 2, 30, 0}, false, Mac(1792888200)), "2026-10-25T02:30:00+02:00");
  EXPECT_EQ(isoDate({2026, 10, 25, 2, 30, 0}, false, Mac(1792891800)), "2026-10-25T02:30:00+01:00");
  EXPECT_EQ(isoDate({2023, 11, 14, 18, 43, 20}, false, Mac(1700000000)), "2023-11-14T18:43:20-03:30");
  EXPECT_EQ(isoDate({2023, 11, 14, 22, 13, 20}, true, Mac(1700000000)), "2023-11-14T22:13:20Z");
}

// 1700000000 is 2023-11-14 22:13:20 UTC (date -u -d @1700000000), a Tuesday.
TEST(TimeStyle, EachStyle) {
  std::setlocale(LC_ALL, "C");
  const DateParts kDate = {2023, 11, 14, 22, 13, 20};
  const int64_t kNow = 1700000000 + 86400;  // a day later: the date is recent
  struct Case {
    const char* style;
    int64_t now;
    const char* text;
  };
  const Case kCases[] = {
      {"long-iso", kNow, "2023-11-14 22:13"},
      {"full-iso", kNow, "2023-11-14 22:13:20 +0000"},
      {"iso", kNow, "11-14 22:13"},
      {"iso", kNow + 400 * 86400, "2023-11-14 "},
      {"iso", 1700000000 - 60, "2023-11-14 "},  // in the future: not recent
      // ls's default style: ls -l --time-style=locale in the C locale.
      {"locale", kNow, "Nov 14 22:13"},
      {"locale", kNow + 400 * 86400, "Nov 14  2023"},
      {"locale", 1700000000 - 60, "Nov 14  2023"},  // in the future: not recent
      {"+%Y-%m-%d %H:%M:%S", kNow, "2023-11-14 22:13:20"},
      {"+%a %j %U", kNow, "Tue 318 46"},
      {"+OLD %Y\nNEW %H", kNow, "NEW 22"},
      {"+OLD %Y\nNEW %H", kNow + 400 * 86400, "OLD 2023"},
      {"+tab\there", kNow, "tab?here"},
      {"+", kNow, ""},
  };
  for (const Case& c : kCases) {
    TimeStyle style;
    Status parsed = parseTimeStyle(c.style, &style);
    ASSERT_TRUE(parsed.ok()) << c.style << ": " << parsed.message();
    DateFormatter f(style, true, c.now);
    EXPECT_EQ(f.format(kDate, Mac(1700000000)), c.text) << c.style;
  }
}

// Dates that come back (two a row, many shared by a folder's entries) are
// written as a formatter new to them writes them, whatever came between.
TEST(TimeStyle, DatesThatRepeatAreWrittenAlike) {
  const struct {
    DateParts d;
    int64_t unixSeconds;
  } kDates[] = {
      {{2023, 11, 14, 22, 13, 20}, 1700000000},
      {{2023, 11, 14, 22, 13, 21}, 1700000001},
      {{2024, 2, 29, 0, 0, 0}, 1709164800},
  };
  const int kOrder[] = {0, 1, 0, 0, 2, 1, 2, 0, 1, 1};
  for (const char* style : {"+%Y-%m-%d %H:%M:%S", "full-iso", "locale"}) {
    TimeStyle parsed;
    Status s = parseTimeStyle(style, &parsed);
    ASSERT_TRUE(s.ok()) << s.message();
    DateFormatter reused(parsed, true, 1700000000);
    for (int k : kOrder) {
      DateFormatter fresh(parsed, true, 1700000000);
      const auto& date = kDates[k];
      EXPECT_EQ(reused.format(date.d, Mac(date.unixSeconds)),
                fresh.format(date.d, Mac(date.unixSeconds)))
          << style << ", date " << k;
    }
  }
  // The same local fields at two instants (the hour repeated when summer
  // time ends) are two dates.
  TimeStyle fullIso;
  ASSERT_TRUE(parseTimeStyle("full-iso", &fullIso).ok());
  DateFormatter local(fullIso, false, 0);
  const DateParts kTwice = {2026, 10, 25, 2, 30, 0};
  EXPECT_EQ(local.format(kTwice, Mac(1792888200)), "2026-10-25 02:30:00 +0200");
  EXPECT_EQ(local.format(kTwice, Mac(1792891800)), "2026-10-25 02:30:00 +0100");
}

TEST(TimeStyle, FourDigitYearsByDefault) {
  DateFormatter f(defaultTimeStyle(), true, 0);
  EXPECT_EQ(f.format({2200, 1, 1, 0, 0, 0}, Mac(7258118400)), "2200-01-01 00:00:00");
  EXPECT_EQ(f.format({1904, 1, 1, 0, 0, 0}, Mac(-2082844800)), "1904-01-01 00:00:00");
  EXPECT_EQ(f.format({10000, 1, 1, 0, 0, 0}, Mac(253402300800)), "10000-01-01 00:00:00");
}

// A format whose dates cannot be written whole (strftime gives nothing
// past 64 KiB) is refused, each of a "+OLD\nRECENT" pair; a format that
// writes nothing, or a wide one that fits, is taken.
TEST(TimeStyle, FormatsThatCannotBeWrittenAreRefused) {
  struct Case {
    const char* label;
    std::string style;
    bool taken;
  };
  const Case kCases[] = {
      {"a million digits", "+%1000000Y", false},
      {"just past 64 KiB", "+%65537Y", false},
      {"64 KiB", "+%65536Y", true},
      {"the recent one too wide", "+%Y\n%1000000Y", false},
      {"the old one too wide", "+%1000000Y\n%Y", false},
      {"wide but whole", "+%60000Y", true},
      {"nothing at all", "+", true},
      {"plain", "+%Y", true},
  };
  for (const Case& c : kCases) {
    TimeStyle style;
    Status s = parseTimeStyle(c.style, &style);
    EXPECT_EQ(s.ok(), c.taken) << c.label << ": " << s.message();
    if (c.taken) continue;
    EXPECT_EQ(s.code(), kExitBadOption) << c.label;
    EXPECT_NE(s.message().find("cannot be formatted"), std::string::npos) << s.message();
  }
  TimeStyle wide;
  ASSERT_TRUE(parseTimeStyle("+%60000Y", &wide).ok());
  DateFormatter f(wide, true, 0);
  EXPECT_EQ(f.format({2023, 11, 14, 22, 13, 20}, Mac(1700000000)),
            std::string(60000 - 4, '0') + "2023");
}

TEST(TimeStyle, UnknownStylesAreRefused) {
  for (const char* bad : {"", "short", "ISO", "posix-iso", "%Y"}) {
    TimeStyle style;
    Status s = parseTimeStyle(bad, &style);
    EXPECT_EQ(s.code(), kExitBadOption) << bad;
    EXPECT_NE(s.message().find("unknown time style"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace filelist
