// What filelist shows of an entry: the answers of the class gathered in one
// record, and their forms as a table row, a JSON line and --entry lines.
// Pure: the answers come in filled, nothing here calls the host.
#ifndef FILELIST_TOOL_REPORT_H
#define FILELIST_TOOL_REPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Format.h"

namespace filelist {

// The five dates, in the order of the class's method table.
enum DateKind { kCreation, kModification, kLastAccess, kBackup, kAttributeModification, kDateKinds };
extern const char* const kDateMethodNames[kDateKinds];

// The answers of the class, one bit each, for asking only what is shown.
enum Answer : uint32_t {
  kAnswerName = 1u << 0, kAnswerDirectory = 1u << 1, kAnswerIsBundle = 1u << 2,
  kAnswerType = 1u << 3, kAnswerCreator = 1u << 4, kAnswerFinderFlags = 1u << 5,
  kAnswerIsHardLinked = 1u << 6, kAnswerLogicalData = 1u << 7, kAnswerPhysicalData = 1u << 8,
  kAnswerLogicalResource = 1u << 9, kAnswerPhysicalResource = 1u << 10,
  kAnswerNodeID = 1u << 11, kAnswerParentDirectoryID = 1u << 12, kAnswerDisplayName = 1u << 13,
  kAnswerWinFileAttributes = 1u << 14, kAnswerFSRef = 1u << 15, kAnswerHFSUniStr255 = 1u << 16,
  kAnswerItem = 1u << 17, kAnswerTrueItem = 1u << 18,
  kAnswerDate0 = 1u << 19,  // kAnswerDate0 << kind: that date, seconds and Date form
  kAnswerEvery = (kAnswerDate0 << kDateKinds) - 1,
  // IsBundle of folders only: a file is never a package, so a table that
  // shows kinds does not ask.
  kAnswerIsBundleOfFolders = kAnswerDate0 << kDateKinds,
  // Not the class's: the program's own lstat of the entry (see the
  // README), of every entry, or of those that are neither folders nor
  // symbolic links (for their kind letters).
  kReadStat = kAnswerIsBundleOfFolders << 1,
  kReadStatOfFiles = kAnswerIsBundleOfFolders << 2,
};
constexpr uint32_t dateAnswer(DateKind kind) { return kAnswerDate0 << kind; }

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
  // Not the class's: what the program reads itself (see the README).
  std::array<bool, kDateKinds> before1904{};  // no date from the class, a time before 1904 on disk
  bool hasLinkTarget = false;
  std::string linkTarget;  // a symbolic link's contents
  // The entry's lstat: hasStat when it was made and answered.
  bool hasStat = false;
  uint32_t mode = 0;  // st_mode
  uint64_t links = 0;
  uint32_t uid = 0, gid = 0;
  // A symbolic link's target, followed (with hasStat): its st_mode, or 0
  // when it does not resolve (a broken link).
  uint32_t targetMode = 0;
};

enum class Column;
struct Colours;

struct ReportStyle {
  bool longFormat = false;
  std::vector<Column> columns;  // empty: defaultColumns(longFormat, time)
  DateKind time = kModification;  // the date of the default columns
  bool bytes = false;     // exact sizes
  bool utc = false;
  bool terminal = false;  // names for a terminal: invalid UTF-8 shown as '?'
  bool colour = false;
  const Colours* colours = nullptr;  // with colour
  bool classify = false;   // -F: a mark after the name for its kind
  bool oneColumn = false;  // -1: names alone, without link targets
  bool inodeFirst = false; // -i: the node column first
};

// The kind letter, as ls's: d folder (a package too), l symbolic link,
// from the entry's lstat p FIFO, s socket, c and b character and block
// devices, - anything else.
char kindLetter(const EntryAnswers& e);
// A package: a folder that IsBundle.
inline bool isPackage(const EntryAnswers& e) { return e.directory && e.isBundle; }

// The lstat reads the style needs beside the columns' (kReadStat): -F and
// colour mark entries by kinds that the class does not tell apart.
uint32_t styleReads(const ReportStyle& style);

// The columns of the style.
std::vector<Column> styleColumns(const ReportStyle& style);

// The alignment of the style's columns, and its heading (empty cells when
// the style has none: the default columns without -l).
std::vector<Table::Align> tableColumns(const ReportStyle& style);
// The answers the style's columns need (Visible aside).
uint32_t styleAnswers(const ReportStyle& style);
std::vector<std::string> tableHeading(const ReportStyle& style);

// The cells of one entry's row.
std::vector<std::string> tableCells(const EntryAnswers& e, const ReportStyle& style,
                                    DateFormatter* dates);
// The same into *cells, one per column of columns (styleColumns(style)):
// a formatter of many rows keeps its cells, and their room, from row to row.
void fillTableCells(const EntryAnswers& e, const ReportStyle& style,
                    const std::vector<Column>& columns, DateFormatter* dates,
                    std::vector<std::string>* cells);

// One JSON object, with the newline. Keys are the class's method names; the
// Date forms are "<Method>AsDate" in ISO 8601 with "Z" when utc and the UTC
// offset otherwise, null for no date and "before 1904" for a time the class
// cannot give. A name or path that is not well-formed UTF-8 also has its
// bytes in hex under "<Key>Bytes". After the class's answers: each date as
// seconds since 1970 ("<Method>Unix", null for none), and "lstat", the
// program's own (null when it failed): type, mode, uid, owner, gid, group
// and a symbolic link's target.
void appendJson(const EntryAnswers& e, bool utc, std::string* out);

// Every answer, one "Method  value" line each.
void appendEntryLines(const EntryAnswers& e, const ReportStyle& style,
                      DateFormatter* dates, std::string* out);

}  // namespace filelist

#endif  // FILELIST_TOOL_REPORT_H
