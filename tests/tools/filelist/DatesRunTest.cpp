// Dates through the built program: every --time-style, four-digit years by
// default, "no date" and "before 1904" told apart in the table and in
// JSON, JSON local dates with the UTC offset of their own instant, and no
// look at the system zone per date.
#include "FilelistRun.h"

#include <unistd.h>

#include <fstream>

namespace {

using namespace filelist_run;

class Dates : public Scratch {
 protected:
  // The cell of the date column for the one entry of the folder.
  std::string DateCell(std::vector<std::string> options,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    Invocation run = Filelist();
    run.args = std::move(options);
    run.args.insert(run.args.end(), {"-o", "modified", root_});
    for (auto& kv : env) run.env.push_back(kv);
    Outcome o = Execute(run);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    return lines.size() == 2 ? lines[1] : "(" + o.out + o.err + ")";
  }
};

TEST_F(Dates, EveryTimeStyle) {
  test_helpers::writeFile(folder_ / "f");
  // date -u -d @1700000000: 2023-11-14 22:13:20
  test_helpers::setTimes(folder_ / "f", At(1700000000), At(1700000000));
  struct Case {
    std::vector<std::string> options;
    const char* zone;
    const char* shown;
  };
  const Case kCases[] = {
      {{}, "UTC0", "2023-11-14 22:13:20"},
      {{}, "XST-9", "2023-11-15 07:13:20"},
      {{"--utc"}, "XST-9", "2023-11-14 22:13:20"},
      {{"--time-style=long-iso"}, "UTC0", "2023-11-14 22:13"},
      {{"--time-style=full-iso"}, "XST-9", "2023-11-15 07:13:20 +0900"},
      {{"--time-style=full-iso", "--utc"}, "XST-9", "2023-11-14 22:13:20 +0000"},
      {{"--time-style=full-iso"}, "YST+3:30", "2023-11-14 18:43:20 -0330"},
      {{"--time-style=iso"}, "UTC0", "2023-11-14 "},
      {{"--time-style=locale"}, "UTC0", "Nov 14  2023"},
      {{"--time-style=+%Y/%j %a %z"}, "XST-9", "2023/319 Wed +0900"},
      {{"--time-style", "+%s"}, "UTC0", "1700000000"},
  };
  for (const Case& c : kCases) {
    std::string label;
    for (const std::string& s : c.options) label += s + " ";
    EXPECT_EQ(DateCell(c.options, {{"TZ", c.zone}}), c.shown) << label << c.zone;
  }
}

// A recent date in the iso style shows the time instead of the year.
TEST_F(Dates, IsoStyleShowsTimeForRecentDates) {
  test_helpers::writeFile(folder_ / "f");
  int64_t now = time(nullptr);
  int64_t hourAgo = now - 3600;
  test_helpers::setTimes(folder_ / "f", At(hourAgo), At(hourAgo));
  time_t t = time_t(hourAgo);
  struct tm parts;
  gmtime_r(&t, &parts);
  char expected[32];
  strftime(expected, sizeof expected, "%m-%d %H:%M", &parts);
  EXPECT_EQ(DateCell({"--time-style=iso"}), expected);
}

// Years beyond 2099 and before 2000 keep their four digits; a time before
// 1904, which the class cannot hold, is not shown as "no date".
TEST_F(Dates, FourDigitYearsAndTimesBefore1904) {
  test_helpers::writeFile(folder_ / "later");
  // 2200-01-01 00:00:00 UTC
  test_helpers::setTimes(folder_ / "later", At(7258118400), At(7258118400));
  test_helpers::writeFile(folder_ / "early");
  // 1900-01-01 00:00:00 UTC
  test_helpers::setTimes(folder_ / "early", At(-2208988800), At(-2208988800));
  Outcome o = Execute({"-o", "modified,backup,name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u) << o.out;
  EXPECT_EQ(lines[1], "before 1904          -       early") << o.out;
  EXPECT_EQ(lines[2], "2200-01-01 00:00:00  -       later") << o.out;

  o = Execute({"--json", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"ModificationDate\":0,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"ModificationDateAsDate\":\"before 1904\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"BackupDateAsDate\":null"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"ModificationDateAsDate\":\"2200-01-01T00:00:00+00:00\""),
            std::string::npos) << lines[1];
}

// Two instants an hour apart that read the same on the clock when daylight
// time ends are told apart by their offsets; the seconds stay beside them.
TEST_F(Dates, JsonLocalDatesCarryTheirOffset) {
  test_helpers::writeFile(folder_ / "summer");
  // 2026-10-25 00:30:00 UTC
  test_helpers::setTimes(folder_ / "summer", At(1792888200), At(1792888200));
  test_helpers::writeFile(folder_ / "winter");
  // 2026-10-25 01:30:00 UTC
  test_helpers::setTimes(folder_ / "winter", At(1792891800), At(1792891800));
  for (const char* zone : {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    if (std::string(zone) == "Europe/Berlin" && access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
      continue;  // the POSIX rule below says the same without zone files
    }
    Invocation run = Filelist();
    run.args = {"--json", root_};
    run.env.push_back({"TZ", zone});
    Outcome o = Execute(run);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 2u);
    const int64_t k1904 = 2082844800;
    EXPECT_NE(lines[0].find("\"ModificationDate\":" + std::to_string(1792888200 + k1904) + ","),
              std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"ModificationDateAsDate\":\"2026-10-25T02:30:00+02:00\""),
              std::string::npos) << zone << " " << lines[0];
    EXPECT_NE(lines[1].find("\"ModificationDateAsDate\":\"2026-10-25T02:30:00+01:00\""),
              std::string::npos) << zone << " " << lines[1];
  }
}

// With TZ unset, the C library stats /etc/localtime at each tzset: a
// listing of 1,000 files of distinct times looks at the zone as often as
// one of 10 (strace counts the stats and opens).
TEST_F(Dates, SystemZoneNotLookedAtPerDate) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  for (int files : {10, 1000}) {
    const std::string folder = folder_ / std::to_string(files);
    test_helpers::makeFolder(folder);
    for (int i = 0; i < files; ++i) {
      const std::string file = folder + "/f" + std::to_string(i);
      test_helpers::writeFile(file);
      // A day and 13 seconds apart, from 2020-09-13.
      test_helpers::setTimes(file, At(1600000000 + int64_t(i) * 86413), At(1600000000 + int64_t(i) * 86413));
    }
  }
  struct Case {
    const char* label;
    std::vector<std::string> options;
  };
  const Case kCases[] = {
      {"table", {"-l"}},
      {"full-iso", {"-la", "--time-style=full-iso"}},
      {"JSON", {"--json"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    int looks[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const std::string trace = folder_ / ("trace-" + std::to_string(i));
      Invocation run = Filelist();
      run.program = strace;
      run.args = {"-f", "-qq", "-o", trace, "-e", "trace=openat,open,newfstatat,stat,lstat,statx,access",
                  FILELIST_PROGRAM};
      run.args.insert(run.args.end(), c.options.begin(), c.options.end());
      run.args.push_back(folder_ / (i == 0 ? "10" : "1000"));
      run.unset.push_back("TZ");
      run.env = {{"LC_ALL", "C"}};
      Outcome o = Execute(run);
      if (std::string why = UntraceableReason(o); !why.empty()) GTEST_SKIP() << why;
      ASSERT_EQ(o.status, 0) << o.err;
      std::ifstream lines(trace);
      for (std::string line; std::getline(lines, line);)
        looks[i] += line.find("\"/etc/localtime\"") != std::string::npos;
    }
    EXPECT_EQ(looks[0], looks[1]) << "10 files, then 1000";
    EXPECT_LE(looks[1], 4);
  }
}

}  // namespace
