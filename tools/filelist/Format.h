// Text for people and for programs: sizes, dates, names, JSON strings and
// aligned columns. Pure functions of their arguments (and of the C locale
// that the program has set), so tables test them.
#ifndef FILELIST_TOOL_FORMAT_H
#define FILELIST_TOOL_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"

namespace filelist {

// A size as ls -h shows it: bytes below 1024, else K, M, G, T, P or E with
// one decimal below 10 and none from 10, rounded up.
std::string humanSize(uint64_t bytes);

// A fork length of the class (a double) as a whole number of bytes; a value
// that is negative or not finite reads as 0.
uint64_t byteCount(double length);

// Seconds from 1904, where the class's dates count from, to 1970.
constexpr int64_t kUnixFrom1904 = 2082844800;

// A date as the fields of a host Date object.
struct DateParts {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The slot of an instant (seconds since 1904) in a table of 2^bits slots,
// by a hash of the double's bits: where the date caches keep it.
size_t secondsSlot(double seconds, int bits);

// How dates are written (--time-style): as ls's default (locale: "Jan  5
// 14:03" for the last six months, "Jan  5  2025" otherwise), long-iso,
// full-iso and iso, or by a strftime format.
struct TimeStyle {
  enum Kind { kLocale, kLongIso, kFullIso, kIso, kFormat };
  Kind kind = kLocale;
  std::string format;  // kFormat only
};

// "long-iso", "full-iso", "iso", "locale" or "+FORMAT"; kExitBadOption with
// the reason otherwise.
Status parseTimeStyle(const std::string& text, TimeStyle* style);

// The program's own style: four-digit years, "%Y-%m-%d %H:%M:%S".
TimeStyle defaultTimeStyle();

// Seconds east of UTC of a local date: its fields read as UTC minus the
// instant (seconds since 1904, as the class answers).
int64_t utcOffset(const DateParts& local, double seconds1904);

// Dates in one style, UTC or local. now (seconds since 1970) decides which
// dates are recent (iso, locale, +OLD\nRECENT).
class DateFormatter {
 public:
  DateFormatter() : DateFormatter(TimeStyle{}, false, 0) {}
  DateFormatter(TimeStyle style, bool utc, int64_t now);

  // The date d, which is the instant seconds1904 (whole seconds since 1904)
  // in UTC or local time; the text stays until the next call.
  const std::string& format(const DateParts& d, double seconds1904 = 0);

 private:
  // Dates written, kept by a hash of their instant: a row shows two dates,
  // and a folder's entries share many, though not in the order listed.
  struct Written {
    DateParts d;
    double seconds = 0;
    bool used = false;
    std::string text;
  };
  static constexpr int kWrittenBits = 8;

  std::string write(const DateParts& d, double seconds1904);
  std::string strftimeDate(const std::string& format, const DateParts& d, double seconds1904);

  TimeStyle style_;
  bool utc_;
  int64_t now_;
  std::vector<Written> written_;  // 1 << kWrittenBits once a date is written
};

// Appends v in decimal, zero-padded after its sign to width characters at
// least, as printf's "%0*d" writes it.
void appendZeroPadded(std::string* out, int64_t v, int width);

// Appends a number of the class as JSON: integers exactly (as "%.0f"),
// other values with enough digits to read back the same double (as
// "%.17g"), null for NaN and infinities.
void appendJsonNumber(std::string* out, double v);

// A date as ISO 8601, "YYYY-MM-DDTHH:MM:SS", with "Z" when utc.
std::string isoDate(const DateParts& d, bool utc);
// The same with the UTC offset of a local date ("+02:00").
std::string isoDate(const DateParts& d, bool utc, double seconds1904);

// A name made safe for one line of a table: control characters (C0, DEL
// and C1, U+0080 to U+009F) become '?', and so does every byte that is not
// part of well-formed UTF-8 when replaceInvalid is set (on a terminal).
std::string displayText(std::string_view bytes, bool replaceInvalid);

// Appends bytes as a JSON string literal, quotes included. Well-formed UTF-8
// passes through; '"', '\\' and control characters (C0 and C1) are
// escaped; a byte that is not part of well-formed UTF-8 becomes the lone
// surrogate U+DC00 + byte ("\udc80" to "\udcff"). Well-formed UTF-8 never
// holds a surrogate, so the escape is unambiguous and the bytes are
// recovered exactly.
void appendJsonString(std::string* out, std::string_view bytes);

// Lowercase hex of bytes, and the same appended to out.
std::string hex(const uint8_t* bytes, size_t size);
void appendHexBytes(std::string* out, const uint8_t* bytes, size_t size);

// Columns aligned to their widest cell, the last one unpadded. Cells are
// kept in one buffer, since a table may hold a row per entry of a large
// folder.
class Table {
 public:
  enum class Align { Left, Right };
  explicit Table(std::vector<Align> columns) : align_(std::move(columns)) {
    widths_.assign(align_.size(), 0);
  }

  // Room for this many rows of short cells, so that a long table's
  // buffers are not copied as they grow.
  void reserve(size_t rows);
  // Cells of one row, in column order; exactly one per column.
  void addRow(const std::vector<std::string>& cells);
  size_t rows() const { return rowCount_; }

  // Appends row i, with the newline, to out. Columns are separated by two
  // spaces; a column whose cells are all empty is left out.
  void appendRow(size_t i, std::string* out) const;

  // Asks the processor for row i ahead of appendRow, where rows are written
  // out of the order they were added: step 0 its cell offsets and widths,
  // step 1 (once those are in) its cells.
  void prefetch(size_t i, int step) const;

  // Display width in terminal cells: wcwidth of each character (one cell
  // for a byte that is not UTF-8 or a character wcwidth does not know);
  // colour escapes take none.
  static size_t width(std::string_view text);

 private:
  std::vector<Align> align_;
  std::vector<size_t> widths_;
  std::string cells_;
  std::vector<uint32_t> ends_;  // end offset in cells_ of every cell
  std::vector<uint32_t> cellWidths_;  // display width of every cell
  size_t rowCount_ = 0;
};

}  // namespace filelist

#endif  // FILELIST_TOOL_FORMAT_H
