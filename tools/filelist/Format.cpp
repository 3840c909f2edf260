#include "Format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <support/CivilDate.h>
#include <support/Utf8.h>

namespace filelist {

std::string HumanSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes);
  static const char kUnits[] = "KMGTPE";
  // Tenths of the unit, rounded up, in integers so that no size is
  // misrounded by a double.
  int unit = 0;
  uint64_t scale = 1024;
  while (unit + 1 < 6 && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  // bytes / scale is in [1, 1024).
  uint64_t whole = bytes / scale;
  uint64_t rest = bytes % scale;
  char buf[32];
  if (whole < 10) {
    // One decimal, rounded up: tenths = ceil(bytes * 10 / scale).
    uint64_t tenths = whole * 10 + (rest * 10) / scale +
                      (((rest * 10) % scale) != 0 ? 1 : 0);
    if (tenths < 100) {
      std::snprintf(buf, sizeof buf, "%u.%u%c", unsigned(tenths / 10),
                    unsigned(tenths % 10), kUnits[unit]);
      return buf;
    }
    whole = 10;
    rest = 0;
  } else if (rest != 0) {
    ++whole;
  }
  if (whole >= 1024 && unit + 1 < 6) {
    std::snprintf(buf, sizeof buf, "1.0%c", kUnits[unit + 1]);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%u%c", unsigned(whole), kUnits[unit]);
  return buf;
}

uint64_t ByteCount(double length) {
  if (!(length >= 0) || !std::isfinite(length)) return 0;
  if (length >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(length);
}

namespace {

struct tm ToTm(const DateParts& d) {
  struct tm t = {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  t.tm_wday = support::weekdayFromDays(support::daysFromCivil(d.year, d.month, d.day));
  t.tm_isdst = -1;
  return t;
}

std::string Strftime(const char* format, const struct tm& t) {
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &t);
  return std::string(buf, n);
}

}  // namespace

std::string DateFormatter::Format(const DateParts& d) {
  struct tm t = ToTm(d);
  if (d.year != lastYear_ || d.month != lastMonth_ || d.day != lastDay_) {
    lastYear_ = d.year;
    lastMonth_ = d.month;
    lastDay_ = d.day;
    lastDayText_ = Strftime("%x", t);
  }
  std::string text = lastDayText_;
  text += ' ';
  text += Strftime("%X", t);
  return text;
}

std::string IsoDate(const DateParts& d, bool utc) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s",
                int(d.year), int(d.month), int(d.day), int(d.hour),
                int(d.minute), int(d.second), utc ? "Z" : "");
  return buf;
}

std::string DisplayText(std::string_view bytes, bool replaceInvalid) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = support::decodeUtf8(bytes, i, &cp);
    if (n == 0) {
      if (replaceInvalid) {
        out += '?';
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

void AppendJsonString(std::string* out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      out->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '"': *out += "\\\""; ++i; continue;
      case '\\': *out += "\\\\"; ++i; continue;
      case '\b': *out += "\\b"; ++i; continue;
      case '\f': *out += "\\f"; ++i; continue;
      case '\n': *out += "\\n"; ++i; continue;
      case '\r': *out += "\\r"; ++i; continue;
      case '\t': *out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      *out += "\\u00";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = support::decodeUtf8(bytes, i, &cp);
    if (n == 0) {
      *out += "\\udc";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
      ++i;
      continue;
    }
    out->append(bytes.substr(i, n));
    i += n;
  }
  out->push_back('"');
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

size_t Table::Width(std::string_view text) {
  size_t w = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++w;
  }
  return w;
}

void Table::AddRow(const std::vector<std::string>& cells) {
  for (size_t c = 0; c < align_.size(); ++c) {
    const std::string& cell = c < cells.size() ? cells[c] : std::string();
    cells_ += cell;
    ends_.push_back(static_cast<uint32_t>(cells_.size()));
    if (c + 1 < align_.size()) {
      size_t w = Width(cell);
      if (w > widths_[c]) widths_[c] = w;
    }
  }
  ++rowCount_;
}

void Table::AppendRow(size_t i, std::string* out) const {
  size_t columns = align_.size();
  size_t first = i * columns;
  bool wrote = false;
  for (size_t c = 0; c < columns; ++c) {
    size_t begin = first + c == 0 ? 0 : ends_[first + c - 1];
    std::string_view cell(cells_.data() + begin, ends_[first + c] - begin);
    bool last = c + 1 == columns;
    if (!last && widths_[c] == 0) continue;
    if (wrote) *out += "  ";
    wrote = true;
    size_t pad = last ? 0 : widths_[c] - Width(cell);
    if (align_[c] == Align::Right) out->append(pad, ' ');
    out->append(cell);
    if (align_[c] == Align::Left && !last) out->append(pad, ' ');
  }
  *out += '\n';
}

}  // namespace filelist
