// What filelist shows of an entry: the answers of the class gathered in one
// record, and their forms as a table row, a JSON line and --entry lines.
// Pure: the answers come in filled, nothing here calls the host.
#ifndef HOST_CLI_REPORT_H
#define HOST_CLI_REPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Format.h"

namespace filelist {

// The five dates, in the order of the class's method table.
enum DateKind { kCreation, kModification, kLastAccess, kBackup, kAttributeModification, kDateKinds };
extern const char* const kDateMethodNames[kDateKinds];

// A string answer of the class; nil is distinct from empty.
struct Text {
  bool nil = true;
  std::string bytes;
};

// Every answer of the class for one entry. A table fills only what its
// columns show; JSON and --entry fill everything.
struct EntryAnswers {
  int32_t index = 0;
  Text name, displayName, type, creator;
  bool visible = false, directory = false, isBundle = false, hardLinked = false;
  int32_t finderFlags = 0;
  double logicalData = 0, physicalData = 0, logicalResource = 0, physicalResource = 0;
  std::array<double, kDateKinds> seconds{};
  std::array<bool, kDateKinds> hasDate{};  // the Date method gave an object
  std::array<DateParts, kDateKinds> date{};
  int32_t nodeID = 0, parentDirectoryID = 0, winFileAttributes = 0;
  Text fsref, hfsName;  // memory block contents
  Text item, trueItem;  // folder item paths
};

struct ReportStyle {
  bool longFormat = false;
  bool bytes = false;     // exact sizes
  bool utc = false;
  bool terminal = false;  // names for a terminal: invalid UTF-8 shown as '?'
  bool colour = false;
};

// The kind letter: d folder, p package, l symbolic link, - anything else.
char KindLetter(const EntryAnswers& e);

// The columns of the table for the style, and its heading (empty cells when
// the style has none).
std::vector<Table::Align> TableColumns(const ReportStyle& style);
std::vector<std::string> TableHeading(const ReportStyle& style);

// The cells of one entry's row.
std::vector<std::string> TableCells(const EntryAnswers& e, const ReportStyle& style,
                                    DateFormatter* dates);

// One JSON object, with the newline. Keys are the class's method names; the
// Date forms are "<Method>AsDate" in ISO 8601 ("Z" when utc) or null.
void AppendJson(const EntryAnswers& e, bool utc, std::string* out);

// Every answer, one "Method  value" line each.
void AppendEntryLines(const EntryAnswers& e, const ReportStyle& style,
                      DateFormatter* dates, std::string* out);

}  // namespace filelist

#endif  // HOST_CLI_REPORT_H
