// Catalog dates from file times, UTCDateTime to absolute time, the Gregorian breakdown in UTC, fixed offsets, TZ
// and its zone files as the C library reads them, and when a changed zone is seen.
#include "Environment.h"
#include "PlatformHelpers.h"

#include <platform/UnicodeUtilities.h>
#include <platform/testing/SystemCalls.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

using namespace platform_test;

namespace {

// Follows a time from a file's timestamp to a Mac date, then to absolute time, then to a calendar
// date in some zone. The catalog tests set real file times, or inject them through a replaced
// statx, and read them back through FSGetCatalogInfo or a folder listing. The Gregorian tests
// start from UTCDateTime values or absolute time 0, which is 2001-01-01 00:00 UTC, and compare
// fields with expectDate. The zone tests change TZ for the whole process, so their fixture puts it
// back afterwards.
constexpr int64_t k1904 = -2082844800;  // 1904-01-01 00:00:00 UTC in Unix seconds

struct TimeCase {
  const char* label;
  int64_t unixSeconds;
  long nanoseconds;
  // In order: the high 16 bits of the seconds since 1904, the low 32 bits, and a fraction in units
  // of 1/65536 s. All zeros stand for no date.
  UTCDateTime expected;
};
// The fraction is nanoseconds * 65536 / 10^9, rounded down. 15259 ns gives 1.00001 and so 1;
// 1953125 ns gives exactly 128, and one nanosecond less gives 127. Rounding to nearest would fail
// the "just under" rows, and would carry 999999999 ns into the next second.
const TimeCase kTimes[] = {
    {"1904 plus 1/65536 s", k1904, 15259, {0, 0, 1}},
    {"2^31 s after 1904", k1904 + (int64_t(1) << 31), 0, {0, 0x80000000u, 0}},
    {"2^32 s after 1904", k1904 + (int64_t(1) << 32), 0, {1, 0, 0}},
    {"fraction rounds down", 1000000000, 999999999, {0, 1000000000u + 2082844800u, 65535}},
    {"half a second", 0, 500000000, {0, 2082844800u, 32768}},
    {"1/512 s exactly", 0, 1953125, {0, 2082844800u, 128}},
    {"just under 1/512 s", 0, 1953124, {0, 2082844800u, 127}},
    {"511/512 s exactly", 0, 998046875, {0, 2082844800u, 65408}},
    {"just under 511/512 s", 0, 998046874, {0, 2082844800u, 65407}},
    {"before 1904", k1904 - 1, 0, {0, 0, 0}},
};

TEST(CatalogDates, FileTimesBecomeMacDates) {
  TempFolder dir;
  for (const TimeCase& c : kTimes) {
    SCOPED_TRACE(c.label);
    std::string path = dir / "f";
    const timespec when = {time_t(c.unixSeconds), c.nanoseconds};
    writeFile(path);
    test_helpers::setTimes(path, when, when);
    SKIP_IF_MISSING(test_helpers::timeNotKept(path, when));
    FSRef ref = refOf(path);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoContentMod | kFSCatInfoAccessDate, &info, nullptr, nullptr,
                               nullptr),
              noErr);
    for (const UTCDateTime& d : {info.contentModDate, info.accessDate}) {
      EXPECT_EQ(+d.highSeconds, +c.expected.highSeconds);
      EXPECT_EQ(+d.lowSeconds, +c.expected.lowSeconds);
      EXPECT_EQ(+d.fraction, +c.expected.fraction);
    }
    std::vector<Listed> listed = listFolder(dir.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(+listed[0].info.contentModDate.lowSeconds, +c.expected.lowSeconds);
    EXPECT_EQ(+listed[0].info.contentModDate.fraction, +c.expected.fraction);
    unlink(path.c_str());
  }
}

// Times no file system here keeps, from an injected statx: every one that a
// 48-bit count of seconds since 1904 cannot hold is no date.
int64_t gInjectedSeconds = 0;
uint32_t gInjectedNanoseconds = 0;
int injectedTimes(int d, const char* p, int f, unsigned m, struct statx* o) {
  auto real = reinterpret_cast<PlatformStatxFn>(PlatformSystemCallFind("statx")->defaultCall);
  int rc = real(d, p, f, m, o);
  // Only the entry named exactly "f" gets the injected times; other paths, the folder's own
  // included, keep what the real call returned.
  if (rc == 0 && std::string(p) == "f") {
    for (statx_timestamp* t : {&o->stx_atime, &o->stx_mtime, &o->stx_ctime, &o->stx_btime})
      *t = {gInjectedSeconds, gInjectedNanoseconds, 0};
    // Marks the birth time as given, so that createDate is tested even on a file system that
    // reports none.
    o->stx_mask |= STATX_BTIME;
  }
  return rc;
}

TEST(CatalogDates, TimesBeyondTheRangeAreNoDateWithoutOverflow) {
  constexpr int64_t kLast = (int64_t(1) << 48) - 1 + k1904;  // the last second that fits
  struct Case {
    const char* label;
    int64_t seconds;
    uint32_t nanoseconds;
    UTCDateTime expected;
  };
  // Both sides of the limit are covered: kLast fills all 48 bits, and one second more needs a
  // 49th. INT64_MAX would overflow if the 2082844800 s between 1904 and 1970 were simply added, so
  // the range has to be checked first. The last row has a good second but a full 10^9 nanoseconds,
  // and that alone makes it no date.
  const Case cases[] = {
      {"the last 48-bit second", kLast, 0, {0xFFFF, 0xFFFFFFFFu, 0}},
      {"one second beyond", kLast + 1, 0, {0, 0, 0}},
      {"2^62 s", int64_t(1) << 62, 0, {0, 0, 0}},
      {"largest", INT64_MAX, 999999999, {0, 0, 0}},
      {"smallest", INT64_MIN, 0, {0, 0, 0}},
      {"nanoseconds out of range", 0, 1000000000, {0, 0, 0}},
  };
  TempFolder dir;
  writeFile(dir / "f");
  PlatformSystemCallSet("statx", reinterpret_cast<void*>(injectedTimes));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gInjectedSeconds = c.seconds;
    gInjectedNanoseconds = c.nanoseconds;
    std::vector<Listed> listed = listFolder(dir.path());
    ASSERT_EQ(listed.size(), 1u);
    const FSCatalogInfo& info = listed[0].info;
    for (const UTCDateTime& d :
         {info.contentModDate, info.accessDate, info.attributeModDate, info.createDate}) {
      EXPECT_EQ(+d.highSeconds, +c.expected.highSeconds);
      EXPECT_EQ(+d.lowSeconds, +c.expected.lowSeconds);
      EXPECT_EQ(+d.fraction, +c.expected.fraction);
    }
  }
  PlatformSystemCallResetAll();
}

TEST(CatalogDates, CreationDateIsTheBirthTimeOnlyWhereGiven) {
  TempFolder dir;
  writeFile(dir / "f");
  struct statx sx;
  ASSERT_EQ(statx(AT_FDCWD, (dir / "f").c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
  std::vector<Listed> listed = listFolder(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  // The file system decides which branch runs. Without a birth time the creation date must be
  // zero, not another of the file's times put in its place.
  if (sx.stx_mask & STATX_BTIME) {
    EXPECT_EQ(macSeconds(listed[0].info.createDate), uint64_t(sx.stx_btime.tv_sec - k1904));
  } else {
    EXPECT_EQ(macSeconds(listed[0].info.createDate), 0u);
    EXPECT_EQ(+listed[0].info.createDate.fraction, 0u);
  }
}

struct Broken {
  int year, month, day, hour, minute;
  double second;
};

void expectDate(const CFGregorianDate& g, const Broken& b) {
  EXPECT_EQ(g.year, b.year);
  EXPECT_EQ(g.month, b.month);
  EXPECT_EQ(g.day, b.day);
  EXPECT_EQ(g.hour, b.hour);
  EXPECT_EQ(g.minute, b.minute);
  // The tolerance absorbs floating-point error yet is well below 1/65536 s, about 0.000015, so a
  // lost fraction still fails.
  EXPECT_NEAR(g.second, b.second, 1e-6);
}

CFAbsoluteTime absolute(UTCDateTime d) {
  // If the conversion fails without writing a result, NAN is returned rather than a plausible
  // time.
  CFAbsoluteTime at = NAN;
  EXPECT_EQ(UCConvertUTCDateTimeToCFAbsoluteTime(&d, &at), noErr);
  return at;
}

struct GmtCase {
  const char* label;
  UTCDateTime mac;
  Broken utc;
};
const GmtCase kGmt[] = {
    {"first instant after 1904", {0, 0, 1}, {1904, 1, 1, 0, 0, 1.0 / 65536}},
    {"2001 epoch", {0, 3061152000u, 0}, {2001, 1, 1, 0, 0, 0}},
    {"half a second before 2001", {0, 3061151999u, 32768}, {2000, 12, 31, 23, 59, 59.5}},
    {"2^31 s after 1904", {0, 0x80000000u, 0}, {1972, 1, 19, 3, 14, 8}},
    {"2^32 s after 1904", {1, 0, 0}, {2040, 2, 6, 6, 28, 16}},
    {"leap day", {0, 3034670400u, 0}, {2000, 2, 29, 12, 0, 0}},
    {"before 1970", {0, 2082844799u, 0}, {1969, 12, 31, 23, 59, 59}},
    {"last of 48 bits", {0xFFFF, 0xFFFFFFFFu, 0}, {8921490, 12, 6, 10, 44, 15}},
};

TEST(Gregorian, BreakdownInGmt) {
  CFTimeZoneRef zero = CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0.0);
  ASSERT_NE(zero, nullptr);
  for (const GmtCase& c : kGmt) {
    SCOPED_TRACE(c.label);
    CFAbsoluteTime at = absolute(c.mac);
    // A null zone must read as GMT, just like a zone with offset 0.
    expectDate(CFAbsoluteTimeGetGregorianDate(at, nullptr), c.utc);
    expectDate(CFAbsoluteTimeGetGregorianDate(at, zero), c.utc);
  }
  CFRelease(zero);
  UTCDateTime d{0, 0, 0};
  EXPECT_EQ(UCConvertUTCDateTimeToCFAbsoluteTime(&d, nullptr), paramErr);
}

TEST(Gregorian, FixedOffsets) {
  // Offsets are seconds east of GMT: 19800 is 5 h 30 min, and -28800 moves midnight back to 16:00
  // on the last day of 2000.
  struct Case { double offset; Broken local; } cases[] = {
      {19800, {2001, 1, 1, 5, 30, 0}},
      {-8 * 3600, {2000, 12, 31, 16, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    CFTimeZoneRef zone = CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, c.offset);
    ASSERT_NE(zone, nullptr);
    expectDate(CFAbsoluteTimeGetGregorianDate(0.0, zone), c.local);
    CFRelease(zone);
  }
}

class SystemZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz = tz != nullptr;
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    if (hadTz) saved = tz;
  }
  void TearDown() override {
    if (hadTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    // Runs after TZ is restored, so the last zone copied follows the restored value and not the
    // test's. The copy is owned here, hence the release.
    CFRelease(CFTimeZoneCopySystem());
  }
  bool hadTz = false;
  std::string saved;
};

struct ZoneCase {
  const char* zone;
  const char* label;
  // 0 marks the one row whose time needs the high word; the test fills it in.
  uint32_t macSeconds;
  Broken local;
};
// The instants are all 12:00 UTC, so the local hour shows the offset directly: New York reads 8 in
// summer and 7 in winter, Berlin 14 and 13. The 1950 and 2100 rows check that daylight saving is
// applied far from the present too.
const ZoneCase kZones[] = {
    {"America/New_York", "summer", 3707985600u, {2021, 7, 1, 8, 0, 0}},
    {"America/New_York", "winter", 3693556800u, {2021, 1, 15, 7, 0, 0}},
    {"America/New_York", "summer of 1950", 1467374400u, {1950, 7, 1, 8, 0, 0}},
    {"America/New_York", "summer of 2100", 0, {2100, 7, 1, 8, 0, 0}},
    {"Europe/Berlin", "summer", 3707985600u, {2021, 7, 1, 14, 0, 0}},
    {"Europe/Berlin", "winter", 3693556800u, {2021, 1, 15, 13, 0, 0}},
};

TEST_F(SystemZone, FollowsTzAtEachCopy) {
  for (const ZoneCase& c : kZones) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.label);
    SKIP_IF_MISSING(test_helpers::missingZone(c.zone));
    setenv("TZ", c.zone, 1);
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    ASSERT_NE(zone, nullptr);
    // 2100-07-01 12:00 UTC does not fit in 32 bits of Mac seconds.
    UTCDateTime mac = c.macSeconds ? UTCDateTime{0, c.macSeconds, 0} : UTCDateTime{1, 6200971200u - 4294967296u, 0};
    expectDate(CFAbsoluteTimeGetGregorianDate(absolute(mac), zone), c.local);
    CFRelease(zone);
  }
}

TEST_F(SystemZone, PosixRuleWithoutZoneFile) {
  // POSIX counts offsets west of Greenwich as positive, so -3 means three hours ahead of UTC and
  // midnight becomes 03:00.
  setenv("TZ", "XYZ-3", 1);
  CFTimeZoneRef zone = CFTimeZoneCopySystem();
  expectDate(CFAbsoluteTimeGetGregorianDate(0.0, zone), {2001, 1, 1, 3, 0, 0});
  CFRelease(zone);
}

// Sets TZ (null: unsets it) for the C library too.
void useZone(const char* tz) {
  if (tz != nullptr) setenv("TZ", tz, 1);
  else unsetenv("TZ");
  tzset();
}

constexpr int64_t k1970To2001 = 978307200;

// The local date of a Unix time in the system zone, as the platform gives it.
CFGregorianDate platformLocal(int64_t unixSeconds) {
  CFTimeZoneRef zone = CFTimeZoneCopySystem();
  CFGregorianDate d = CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime(unixSeconds - k1970To2001), zone);
  CFRelease(zone);
  return d;
}

// Whether the platform's local date of t is the C library's; false where
// time_t cannot hold t.
::testing::AssertionResult sameAsLocaltime(int64_t t) {
  time_t at = time_t(t);
  struct tm c;
  if (int64_t(at) != t || localtime_r(&at, &c) == nullptr) return ::testing::AssertionSuccess();
  CFGregorianDate p = platformLocal(t);
  if (p.year == c.tm_year + 1900 && p.month == c.tm_mon + 1 && p.day == c.tm_mday &&
      p.hour == c.tm_hour && p.minute == c.tm_min && int(p.second) == c.tm_sec)
    return ::testing::AssertionSuccess();
  char want[64];
  strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S %z", &c);
  return ::testing::AssertionFailure()
         << "at " << t << ": " << p.year << "-" << int(p.month) << "-" << int(p.day) << " "
         << int(p.hour) << ":" << int(p.minute) << ":" << p.second << ", localtime_r " << want;
}

int64_t libcOffset(int64_t t) {
  time_t at = time_t(t);
  struct tm c;
  return localtime_r(&at, &c) != nullptr ? c.tm_gmtoff : 0;
}

// Zone files with their history (daylight time with a negative save,
// half and quarter hours, southern summers, zones that end or start
// daylight time for good) and POSIX rules of every form, against the
// C library's localtime_r for the same TZ.
struct LibcZoneCase {
  const char* label;
  const char* tz;  // null: unset, /etc/localtime
  const char* file;  // under /usr/share/zoneinfo, to skip where it is missing
};
const LibcZoneCase kLibcZones[] = {
    {"unset", nullptr, nullptr},
    {"empty", "", nullptr},
    {"Paris", "Europe/Paris", "Europe/Paris"},
    {"Paris with a colon", ":Europe/Paris", "Europe/Paris"},
    {"Paris by its path", "/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
    {"New York", "America/New_York", "America/New_York"},
    {"Sydney, southern", "Australia/Sydney", "Australia/Sydney"},
    {"Kolkata, half hours", "Asia/Kolkata", "Asia/Kolkata"},
    {"Chatham, quarter hours", "Pacific/Chatham", "Pacific/Chatham"},
    {"Dublin, negative save", "Europe/Dublin", "Europe/Dublin"},
    {"Casablanca", "Africa/Casablanca", "Africa/Casablanca"},
    {"Sao Paulo, no daylight time since 2019", "America/Sao_Paulo", "America/Sao_Paulo"},
    {"Troll, two-hour save", "Antarctica/Troll", "Antarctica/Troll"},
    {"UTC", "Etc/UTC", "Etc/UTC"},
    {"rule, Mm.w.d", "CET-1CEST,M3.5.0,M10.5.0/3", nullptr},
    {"rule, southern", "AEST-10AEDT,M10.1.0,M4.1.0/3", nullptr},
    {"rule, quoted names", "<+0330>-3:30", nullptr},
    {"rule, negative change times", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", nullptr},
    {"rule, Jn and n days", "XXX3YYY,J60/1,300/26", nullptr},
    {"rule, daylight offset given", "AAA-1BBB-3,M4.1.0,M9.5.6/23:30:15", nullptr},
    {"no zone and no rule", "Nowhere/Zone", nullptr},
};

TEST_F(SystemZone, OffsetsAsTheCLibraryGives) {
  for (const LibcZoneCase& c : kLibcZones) {
    SCOPED_TRACE(c.label);
    if (c.file != nullptr && !test_helpers::missingZone(c.file).empty()) continue;
    useZone(c.tz);
    // Every 9 days from 1890 to 2110; where the offset changed between two
    // of them, the second of the change and either side of it.
    constexpr int64_t kStep = 9 * 86400 + 3607;
    int failures = 0;
    for (int64_t t = -2524521600; t < 4417977600 && failures < 5; t += kStep) {
      if (!sameAsLocaltime(t)) {
        ADD_FAILURE() << sameAsLocaltime(t).message();
        ++failures;
      }
      int64_t before = t - kStep;
      if (int64_t(time_t(before)) != before || int64_t(time_t(t)) != t) continue;
      if (libcOffset(before) == libcOffset(t)) continue;
      int64_t low = before, high = t;  // offset(low) differs from offset(high)
      while (high - low > 1) {
        int64_t mid = low + (high - low) / 2;
        (libcOffset(mid) == libcOffset(low) ? low : high) = mid;
      }
      for (int64_t at : {high - 1, high, high + 1}) {
        if (!sameAsLocaltime(at)) {
          ADD_FAILURE() << sameAsLocaltime(at).message();
          ++failures;
        }
      }
    }
  }
}

// Zone files cut short or damaged read as the C library reads them (UTC,
// or the TZif data up to where it stops making sense).
TEST_F(SystemZone, DamagedZoneFilesAsTheCLibraryReadsThem) {
  SKIP_IF_MISSING(test_helpers::missingZone("Europe/Paris"));
  const std::string paris = test_helpers::readFile("/usr/share/zoneinfo/Europe/Paris");
  std::string flipped = paris;
  flipped[30] = char(0x7F);  // the 32-bit block's transition count, far too large
  struct Case { const char* label; std::string bytes; };
  const Case kCases[] = {
      {"empty", ""},
      {"magic alone", "TZif2"},
      {"header cut short", paris.substr(0, 40)},
      {"32-bit block cut short", paris.substr(0, 300)},
      {"64-bit block cut short", paris.substr(0, paris.size() - 200)},
      {"a count too large", flipped},
      {"not TZif", std::string(3000, 'x')},
  };
  TempFolder dir;
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // A file of its own each: the C library reads a TZ value it has seen once.
    const std::string zoneFile = dir / ("zone" + std::to_string(++n));
    writeFile(zoneFile, c.bytes);
    useZone((":" + zoneFile).c_str());
    ASSERT_EQ(listFolder(dir.path()).size(), size_t(n));
    for (int64_t t : {int64_t(-1000000000), int64_t(0), int64_t(1625140800), int64_t(1640995200),
                      int64_t(2500000000), int64_t(2508753600), int64_t(4102444800), int64_t(4118126400)})
      EXPECT_TRUE(sameAsLocaltime(t));
  }
}

// A copy of a zone file named by TZ: a new zone written over it shows at
// the next listing, and a new value of TZ at once.
TEST_F(SystemZone, ChangedZoneSeenByTheNextListing) {
  SKIP_IF_MISSING(test_helpers::missingZone("Europe/Paris"));
  SKIP_IF_MISSING(test_helpers::missingZone("America/New_York"));
  SKIP_IF_MISSING(test_helpers::missingZone("Asia/Tokyo"));
  TempFolder dir;
  const std::string zoneFile = dir / "zone";
  writeFile(zoneFile, test_helpers::readFile("/usr/share/zoneinfo/Europe/Paris"));
  writeFile(dir / "listed");
  // 2021-07-01 12:00:00 UTC: 14:00 in Paris, 08:00 in New York, 21:00 in Tokyo.
  constexpr int64_t kNoon = 1625140800;
  useZone((":" + zoneFile).c_str());
  EXPECT_EQ(platformLocal(kNoon).hour, 14);
  CFTimeZoneRef before = CFTimeZoneCopySystem();

  writeFile(zoneFile, test_helpers::readFile("/usr/share/zoneinfo/America/New_York"));
  ASSERT_EQ(listFolder(dir.path()).size(), 2u);
  EXPECT_EQ(platformLocal(kNoon).hour, 8) << "the listing after the change";
  // A zone copied before keeps the zone it was copied with.
  EXPECT_EQ(CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime(kNoon - k1970To2001), before).hour, 14);
  CFRelease(before);

  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(platformLocal(kNoon).hour, 21) << "TZ changed, no listing since";
  setenv("TZ", (":" + zoneFile).c_str(), 1);
  EXPECT_EQ(platformLocal(kNoon).hour, 8) << "TZ back to the file";
}

// Counts the zone reads that go through the system-call table.
std::atomic<int> gOpens{0};
int countingOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  gOpens.fetch_add(1);
  return openat(dirfd, path, flags, mode);
}

// Dates cost no system call: 10 or 1,000 distinct ones after a listing
// read the zone once.
TEST_F(SystemZone, ZoneReadOncePerListing) {
  SKIP_IF_MISSING(test_helpers::missingZone("Europe/Paris"));
  TempFolder dir;
  writeFile(dir / "listed");
  useZone("Europe/Paris");
  for (int dates : {10, 1000}) {
    SCOPED_TRACE(dates);
    ASSERT_EQ(listFolder(dir.path()).size(), 1u);
    gOpens = 0;
    PlatformSystemCallSet("openat", reinterpret_cast<void*>(&countingOpenat));
    // A day and an hour apart, over about three years from 2021-01-01.
    for (int i = 0; i < dates; ++i) platformLocal(1609459200 + int64_t(i) * 90000);
    PlatformSystemCallResetAll();
    EXPECT_EQ(gOpens.load(), 1) << "the zone file, once";
  }
}

}  // namespace
