// Text for people and for programs: sizes, dates, names, JSON strings and
// aligned columns. Pure functions of their arguments (and of the C locale
// that the program has set), so tables test them.
#ifndef HOST_CLI_FORMAT_H
#define HOST_CLI_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filelist {

// A size as ls -h shows it: bytes below 1024, else K, M, G, T, P or E with
// one decimal below 10 and none from 10, rounded up.
std::string HumanSize(uint64_t bytes);

// A fork length of the class (a double) as a whole number of bytes; a value
// that is negative or not finite reads as 0.
uint64_t ByteCount(double length);

// A date as the fields of a host Date object.
struct DateParts {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Dates in the current locale's short form, strftime "%x %X". The day part
// is kept for the last day formatted, since a folder's entries share days.
class DateFormatter {
 public:
  std::string Format(const DateParts& d);

 private:
  int32_t lastYear_ = 0, lastMonth_ = 0, lastDay_ = -1;
  std::string lastDayText_;
};

// A date as ISO 8601, "YYYY-MM-DDTHH:MM:SS", with "Z" when utc.
std::string IsoDate(const DateParts& d, bool utc);

// A name made safe for one line of a table: control characters become '?',
// and so does every byte that is not part of well-formed UTF-8 when
// replaceInvalid is set (on a terminal).
std::string DisplayText(std::string_view bytes, bool replaceInvalid);

// Appends bytes as a JSON string literal, quotes included. Well-formed UTF-8
// passes through; '"', '\\' and control characters are escaped; a byte that
// is not part of well-formed UTF-8 becomes the lone surrogate U+DC00 + byte
// ("\udc80" to "\udcff"). Well-formed UTF-8 never holds a surrogate, so the
// escape is unambiguous and the bytes are recovered exactly.
void AppendJsonString(std::string* out, std::string_view bytes);

// Lowercase hex of bytes.
std::string Hex(const uint8_t* bytes, size_t size);

// Columns aligned to their widest cell, the last one unpadded. Cells are
// kept in one buffer, since a table may hold a row per entry of a large
// folder.
class Table {
 public:
  enum class Align { Left, Right };
  explicit Table(std::vector<Align> columns) : align_(std::move(columns)) {
    widths_.assign(align_.size(), 0);
  }

  // Cells of one row, in column order; exactly one per column.
  void AddRow(const std::vector<std::string>& cells);
  size_t rows() const { return rowCount_; }

  // Appends row i, with the newline, to out. Columns are separated by two
  // spaces; a column whose cells are all empty is left out.
  void AppendRow(size_t i, std::string* out) const;

  // Display width: code points, for the ASCII and UTF-8 that cells hold.
  static size_t Width(std::string_view text);

 private:
  std::vector<Align> align_;
  std::vector<size_t> widths_;
  std::string cells_;
  std::vector<uint32_t> ends_;  // end offset in cells_ of every cell
  size_t rowCount_ = 0;
};

}  // namespace filelist

#endif  // HOST_CLI_FORMAT_H
