// Dates as the table and JSON write them: the --time-style forms and the
// UTC offset of a local date.
#include <algorithm>
#include <cstring>
#include <ctime>

#include <support/CivilDate.h>

#include "Format.h"

namespace filelist {

namespace {

static_assert(kUnixFrom1904 == (support::daysFromCivil(1970, 1, 1) - support::kDays1904) * 86400);
constexpr int64_t kSixMonths = (365 * 86400 + 86400 / 4) / 2;  // ls's "recent"

int64_t localAsUtc(const DateParts& d) {
  return support::daysFromCivil(d.year, d.month, d.day) * 86400 + int64_t(d.hour) * 3600 +
         int64_t(d.minute) * 60 + d.second;
}

// The most a date may take, in bytes.
constexpr size_t kLargestDate = 65536;

// strftime of format into *text, whole: false when it needs more than
// kLargestDate bytes (or cannot be formatted). A leading space, dropped
// after, tells a format that expands to nothing from one that does not fit.
bool formatWhole(const std::string& format, const struct tm& t, std::string* text) {
  const std::string spaced = " " + format;
  const size_t kRoom = 1 + kLargestDate + 1;  // the space, the date, the NUL
  std::string buf(128, '\0');
  for (;;) {
    size_t n = std::strftime(buf.data(), buf.size(), spaced.c_str(), &t);
    if (n > 0) {
      text->assign(buf.data() + 1, n - 1);
      return true;
    }
    if (buf.size() >= kRoom) return false;
    buf.resize(std::min(buf.size() * 4, kRoom));
  }
}

// Whether every format of a "+OLD\nRECENT" style can be written: tried on
// one date, since a format's length hardly depends on the date.
bool formatsDates(const std::string& formats) {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mday = 1;
  t.tm_zone = "UTC";
  std::string text;
  size_t newline = formats.find('\n');
  if (newline == std::string::npos) return formatWhole(formats, t, &text);
  return formatWhole(formats.substr(0, newline), t, &text) &&
         formatWhole(formats.substr(newline + 1), t, &text);
}

}  // namespace

Status parseTimeStyle(const std::string& text, TimeStyle* style) {
  TimeStyle s;
  if (text == "long-iso") {
    s.kind = TimeStyle::kLongIso;
  } else if (text == "full-iso") {
    s.kind = TimeStyle::kFullIso;
  } else if (text == "iso") {
    s.kind = TimeStyle::kIso;
  } else if (text == "locale") {
    s.kind = TimeStyle::kLocale;
  } else if (!text.empty() && text[0] == '+') {
    s.kind = TimeStyle::kFormat;
    s.format = text.substr(1);
    if (!formatsDates(s.format)) {
      return {kExitBadOption, "time style '" + displayText(text, true) +
                                  "' cannot be formatted: its dates would take more than " +
                                  std::to_string(kLargestDate / 1024) + " KiB"};
    }
  } else {
    return {kExitBadOption, "unknown time style '" + displayText(text, true) +
                                "' (use long-iso, full-iso, iso, locale or +FORMAT)"};
  }
  *style = s;
  return Status();
}

TimeStyle defaultTimeStyle() { return {TimeStyle::kFormat, "%Y-%m-%d %H:%M:%S"}; }

int64_t utcOffset(const DateParts& local, double seconds1904) {
  return localAsUtc(local) - (static_cast<int64_t>(seconds1904) - kUnixFrom1904);
}

DateFormatter::DateFormatter(TimeStyle style, bool utc, int64_t now)
    : style_(std::move(style)), utc_(utc), now_(now) {}

std::string DateFormatter::strftimeDate(const std::string& format, const DateParts& d,
                                    double seconds1904) {
  struct tm t = {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  int64_t days = support::daysFromCivil(d.year, d.month, d.day);
  t.tm_wday = support::weekdayFromDays(days);
  t.tm_yday = static_cast<int>(days - support::daysFromCivil(d.year, 1, 1));
  // glibc writes %z only for a known daylight flag; the offset is what
  // it prints, and it is known.
  t.tm_isdst = 0;
  t.tm_gmtoff = utc_ ? 0 : static_cast<long>(utcOffset(d, seconds1904));
  t.tm_zone = "UTC";
  if (!utc_ && format.find("%Z") != std::string::npos) {
    // The zone's abbreviation is the C library's, for the same instant: it
    // reads the zone at the first localtime_r of the run and keeps it, so
    // no date costs a look at the zone file. Where the plugin's offset
    // differs (the zone changed during the run), no abbreviation is shown.
    time_t unixSeconds = static_cast<time_t>(static_cast<int64_t>(seconds1904) - kUnixFrom1904);
    struct tm here;
    t.tm_zone = localtime_r(&unixSeconds, &here) != nullptr && here.tm_gmtoff == t.tm_gmtoff
                    ? here.tm_zone
                    : "";
  }
  // parseTimeStyle refused the formats that do not fit.
  std::string text;
  if (!formatWhole(format, t, &text)) return std::string();
  return displayText(text, false);
}

size_t secondsSlot(double seconds, int bits) {
  uint64_t word;
  std::memcpy(&word, &seconds, sizeof word);
  return size_t((word * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

const std::string& DateFormatter::format(const DateParts& d, double seconds1904) {
  // What a date writes depends on its fields and its instant alone.
  if (written_.empty()) written_.resize(size_t(1) << kWrittenBits);
  Written& w = written_[secondsSlot(seconds1904, kWrittenBits)];
  if (w.used && w.seconds == seconds1904 && w.d.year == d.year && w.d.month == d.month &&
      w.d.day == d.day && w.d.hour == d.hour && w.d.minute == d.minute &&
      w.d.second == d.second) {
    return w.text;
  }
  w.text = write(d, seconds1904);
  w.d = d;
  w.seconds = seconds1904;
  w.used = true;
  return w.text;
}

std::string DateFormatter::write(const DateParts& d, double seconds1904) {
  switch (style_.kind) {
    case TimeStyle::kLocale: {
      // ls's default: the time of day for the last six months, the year
      // otherwise, under the locale's month names.
      int64_t unixSeconds = static_cast<int64_t>(seconds1904) - kUnixFrom1904;
      bool recent = unixSeconds <= now_ && now_ - unixSeconds < kSixMonths;
      return strftimeDate(recent ? "%b %e %H:%M" : "%b %e  %Y", d, seconds1904);
    }
    case TimeStyle::kLongIso:
      return strftimeDate("%Y-%m-%d %H:%M", d, seconds1904);
    case TimeStyle::kFullIso:
      return strftimeDate("%Y-%m-%d %H:%M:%S %z", d, seconds1904);
    case TimeStyle::kIso: {
      int64_t unixSeconds = static_cast<int64_t>(seconds1904) - kUnixFrom1904;
      bool recent = unixSeconds <= now_ && now_ - unixSeconds < kSixMonths;
      return strftimeDate(recent ? "%m-%d %H:%M" : "%Y-%m-%d ", d, seconds1904);
    }
    case TimeStyle::kFormat: {
      // "+OLD\nRECENT", as ls: the second format for dates of the last six
      // months.
      size_t newline = style_.format.find('\n');
      if (newline == std::string::npos) return strftimeDate(style_.format, d, seconds1904);
      int64_t unixSeconds = static_cast<int64_t>(seconds1904) - kUnixFrom1904;
      bool recent = unixSeconds <= now_ && now_ - unixSeconds < kSixMonths;
      return strftimeDate(recent ? style_.format.substr(newline + 1) : style_.format.substr(0, newline),
                      d, seconds1904);
    }
  }
  return {};
}

std::string isoDate(const DateParts& d, bool utc) {
  std::string text;
  text.reserve(32);
  appendZeroPadded(&text, d.year, 4);
  text += '-';
  appendZeroPadded(&text, d.month, 2);
  text += '-';
  appendZeroPadded(&text, d.day, 2);
  text += 'T';
  appendZeroPadded(&text, d.hour, 2);
  text += ':';
  appendZeroPadded(&text, d.minute, 2);
  text += ':';
  appendZeroPadded(&text, d.second, 2);
  if (utc) text += 'Z';
  return text;
}

std::string isoDate(const DateParts& d, bool utc, double seconds1904) {
  std::string text = isoDate(d, utc);
  if (utc) return text;
  int64_t offset = utcOffset(d, seconds1904);
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  text += offset < 0 ? '-' : '+';
  appendZeroPadded(&text, int(minutes / 60), 2);
  text += ':';
  appendZeroPadded(&text, int(minutes % 60), 2);
  return text;
}

}  // namespace filelist
