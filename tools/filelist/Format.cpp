/*
 * Builds the text of a listing: sizes, names fit for one line, JSON literals, and rows padded into
 * columns. The text functions scan bytes from left to right, copy runs of plain ASCII in one step
 * and decode UTF-8 only where such a run ends. The append functions add to the caller's string and
 * keep what it holds. Table works in two phases: addRow stores cells and widens their columns, and
 * appendRow pads to those widths, so rows line up only if they are written after the last one is
 * added.
 */
#include "Format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include <support/CivilDate.h>
#include <support/Utf8.h>

namespace filelist {

// Divides by the largest unit that leaves at least 1, then rounds up on the remainder. 1536 gives
// whole 1, rest 512 and 15 tenths, "1.5K"; 1025 gives 10 + 0 + 1 = 11 tenths, "1.1K".
std::string humanSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes);
  static const char kUnits[] = "KMGTPE";
  // Tenths of the unit, rounded up, in integers so that no size is
  // misrounded by a double.
  int unit = 0;
  uint64_t scale = 1024;
  // scale stays 1024 to the power unit + 1, at most 2^60 for E. A 64-bit size is below 16 of
  // those, so neither scale nor rest * 10 below can overflow.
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
    // Rounding up can reach 10.0, which is shown without a decimal: 10239 is 9 K and 1023 bytes,
    // 100 tenths, and falls through to "10K".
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
  // Rounding up can also fill the unit: 1048575 is 1023 K and 1023 bytes, whole becomes 1024, and
  // the text is "1.0M".
  if (whole >= 1024 && unit + 1 < 6) {
    std::snprintf(buf, sizeof buf, "1.0%c", kUnits[unit + 1]);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%u%c", unsigned(whole), kUnits[unit]);
  return buf;
}

namespace {

// Whether c is printable ASCII: one terminal cell, shown as it is.
bool printableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Whether cp is a C1 control character, U+0080 to U+009F.
bool isC1Control(char32_t cp) { return cp >= 0x80 && cp <= 0x9F; }

// The end of the run of printable ASCII bytes from i.
size_t asciiRunEnd(std::string_view bytes, size_t i) {
  while (i < bytes.size() && printableAscii(static_cast<unsigned char>(bytes[i]))) ++i;
  return i;
}

}  // namespace

uint64_t byteCount(double length) {
  // Written as a negated >= so that NaN, which fails every ordered comparison, is caught too.
  if (!(length >= 0) || !std::isfinite(length)) return 0;
  // The literal is 2^64. Converting a double that large to uint64_t is undefined, so it is clamped
  // before the cast.
  if (length >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(length);
}

std::string displayText(std::string_view bytes, bool replaceInvalid) {
  // Most names are printable ASCII throughout: copied as they are.
  size_t plain = asciiRunEnd(bytes, 0);
  if (plain == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  out.append(bytes.substr(0, plain));
  for (size_t i = plain; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (printableAscii(c)) {
      size_t end = asciiRunEnd(bytes, i);
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += '?';
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = support::decodeUtf8(bytes, i, &cp);
    // cp is read only after n is known to be nonzero, that is, once a character was decoded. A C1
    // control takes two bytes in UTF-8, and one '?' stands for both.
    if (n != 0 && isC1Control(cp)) {
      // A C1 control (U+009B is CSI) drives a terminal as C0 ones do.
      out += '?';
      i += n;
      continue;
    }
    if (n == 0) {
      if (replaceInvalid) {
        out += '?';
      } else {
        out += static_cast<char>(c);
      }
      // Only one byte is passed over, so a well-formed character starting right after a stray byte
      // is still recognised.
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// Whether c stands for itself inside a JSON string as the program writes it.
bool plainInJson(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void appendJsonString(std::string* out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (plainInJson(c)) {
      size_t end = i + 1;
      while (end < bytes.size() && plainInJson(static_cast<unsigned char>(bytes[end]))) ++end;
      out->append(bytes.data() + i, end - i);
      i = end;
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
    if (isC1Control(cp)) {
      // Valid raw in JSON, but a reader that prints the string would
      // drive a terminal with it.
      *out += "\\u00";
      out->push_back(kHex[cp >> 4]);
      out->push_back(kHex[cp & 15]);
      i += n;
      continue;
    }
    out->append(bytes.substr(i, n));
    i += n;
  }
  out->push_back('"');
}

void appendZeroPadded(std::string* out, int64_t v, int width) {
  char digits[24];
  // Negating in unsigned arithmetic also gives the magnitude of INT64_MIN, which has no positive
  // int64_t. With v = -5 and width 4, count is 1 and length 2, so the result is '-', two zeros and
  // '5': "-005".
  const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  const size_t count = size_t(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  const int length = int(count) + (v < 0 ? 1 : 0);
  if (v < 0) *out += '-';
  if (length < width) out->append(size_t(width - length), '0');
  out->append(digits, count);
}

void appendJsonNumber(std::string* out, double v) {
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  char buf[40];
  char* end;
  // The bound keeps v well inside int64_t, where the cast is exact. Larger whole numbers take the
  // other branch and may get an exponent, which JSON allows. std::to_chars ignores the locale, so
  // the decimal point is '.' whatever the program has set.
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    if (v == 0 && std::signbit(v)) *out += '-';  // "%.0f" keeps the sign of -0
    end = std::to_chars(buf, buf + sizeof buf, int64_t(v)).ptr;
  } else {
    end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17).ptr;
  }
  out->append(buf, size_t(end - buf));
}

void appendHexBytes(std::string* out, const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  const size_t at = out->size();
  out->resize(at + size * 2);
  // Taken after the resize, which may move the buffer.
  char* p = out->data() + at;
  for (size_t i = 0; i < size; ++i) {
    p[2 * i] = kHex[bytes[i] >> 4];
    p[2 * i + 1] = kHex[bytes[i] & 15];
  }
}

std::string hex(const uint8_t* bytes, size_t size) {
  std::string out;
  appendHexBytes(&out, bytes, size);
  return out;
}

size_t Table::width(std::string_view text) {
  size_t w = 0;
  for (size_t i = 0; i < text.size();) {
    if (printableAscii(static_cast<unsigned char>(text[i]))) {
      size_t end = asciiRunEnd(text, i);
      w += end - i;
      i = end;
      continue;
    }
    if (text[i] == '\033') {
      // A colour escape: ESC [ parameters m.
      size_t end = text.find('m', i);
      // An escape with no closing 'm' ends the count; the rest of the text adds no width.
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    char32_t cp;
    size_t n = support::decodeUtf8(text, i, &cp);
    if (n == 0) {
      ++w;
      ++i;
      continue;
    }
    // Combining marks give 0 cells and wide East Asian characters 2. The answer depends on the
    // LC_CTYPE locale in force.
    int cells = ::wcwidth(static_cast<wchar_t>(cp));
    w += cells < 0 ? 1 : static_cast<size_t>(cells);
    i += n;
  }
  return w;
}

void Table::reserve(size_t rows) {
  constexpr size_t kShortCell = 8;  // bytes
  ends_.reserve(rows * align_.size());
  cellWidths_.reserve(rows * align_.size());
  cells_.reserve(rows * align_.size() * kShortCell);
}

void Table::addRow(const std::vector<std::string>& cells) {
  for (size_t c = 0; c < align_.size(); ++c) {
    // A short row is filled up with empty cells, and cells beyond the last column are ignored, so
    // each row adds exactly align_.size() entries to ends_ and cellWidths_. The index arithmetic
    // in appendRow and prefetch relies on that.
    const std::string& cell = c < cells.size() ? cells[c] : std::string();
    cells_ += cell;
    ends_.push_back(static_cast<uint32_t>(cells_.size()));
    size_t w = c + 1 < align_.size() ? width(cell) : 0;  // the last column is not padded
    cellWidths_.push_back(static_cast<uint32_t>(w));
    if (w > widths_[c]) widths_[c] = w;
  }
  ++rowCount_;
}

void Table::prefetch(size_t i, int step) const {
  size_t first = i * align_.size();
  // A row past the end is ignored, so a caller may look ahead without checking.
  if (first >= ends_.size()) return;
  if (step == 0) {
    __builtin_prefetch(&ends_[first]);
    __builtin_prefetch(&cellWidths_[first]);
  } else {
    // This reads ends_ itself, which would stall if step 0 had not brought it in.
    __builtin_prefetch(cells_.data() + (first == 0 ? 0 : ends_[first - 1]));
  }
}

// Row i must exist; it is not checked. A cell begins where the one before it ends, across rows
// too, and the very first begins at 0.
void Table::appendRow(size_t i, std::string* out) const {
  size_t columns = align_.size();
  size_t first = i * columns;
  bool wrote = false;
  for (size_t c = 0; c < columns; ++c) {
    size_t begin = first + c == 0 ? 0 : ends_[first + c - 1];
    std::string_view cell(cells_.data() + begin, ends_[first + c] - begin);
    bool last = c + 1 == columns;
    // The last column is exempt because addRow leaves its width at 0 whatever it holds. Separators
    // go before a column only once another was written, so skipped ones leave no gap.
    if (!last && widths_[c] == 0) continue;
    if (wrote) *out += "  ";
    wrote = true;
    // Cannot wrap below zero, since widths_ holds the largest width added to the column. A
    // right-aligned "42" in a column 5 wide gets 3 spaces before it.
    size_t pad = last ? 0 : widths_[c] - cellWidths_[first + c];
    if (align_[c] == Align::Right) out->append(pad, ' ');
    out->append(cell);
    if (align_[c] == Align::Left && !last) out->append(pad, ' ');
  }
  *out += '\n';
}

}  // namespace filelist
