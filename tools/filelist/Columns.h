// The table's columns: one per answer of the class that a person may want
// to see. FILELIST_COLUMNS is their one list; the enum, the --columns names
// and the help's list of them, the alignment, the answers asked of the
// class and the cells all come from its rows.
#ifndef FILELIST_TOOL_COLUMNS_H
#define FILELIST_TOOL_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"

// X(ENUMERATOR, --columns name, alignment, answers, cell maker) for each
// column, in the order --help lists them. The answers are Answer bits
// (Visible is asked of every entry first and is never needed), the
// program's own reads among them (kReadStat: mode, links, owner and group
// are the entry's lstat, not the class's); the cell
// makers are CellMaker functions of Columns.cpp.
#define FILELIST_COLUMNS(X)                                                                      \
  X(kKind, "kind", Left,                                                                         \
    kAnswerDirectory | kAnswerIsBundleOfFolders | kAnswerType | kReadStatOfFiles, kindCell)      \
  X(kMode, "mode", Left, kReadStat, modeCell)                                                    \
  X(kLinks, "links", Right, kReadStat, linksCell)                                                \
  X(kOwner, "owner", Left, kReadStat, ownerCell)                                                 \
  X(kGroup, "group", Left, kReadStat, groupCell)                                                 \
  X(kFlags, "flags", Left, kAnswerFinderFlags, flagsCell)                                        \
  X(kType, "type", Left, kAnswerType, typeCell)                                                  \
  X(kCreator, "creator", Left, kAnswerCreator, creatorCell)                                      \
  X(kData, "data", Right, kAnswerLogicalData | kAnswerDirectory,                                 \
    sizeCell<&EntryAnswers::logicalData>)                                                        \
  X(kPhysicalData, "physical-data", Right, kAnswerPhysicalData | kAnswerDirectory,               \
    sizeCell<&EntryAnswers::physicalData>)                                                       \
  X(kRsrc, "rsrc", Right, kAnswerLogicalResource | kAnswerDirectory,                             \
    sizeCell<&EntryAnswers::logicalResource>)                                                    \
  X(kPhysicalRsrc, "physical-rsrc", Right, kAnswerPhysicalResource | kAnswerDirectory,           \
    sizeCell<&EntryAnswers::physicalResource>)                                                   \
  X(kCreated, "created", Left, dateAnswer(kCreation), dateCell<kCreation>)                       \
  X(kModified, "modified", Left, dateAnswer(kModification), dateCell<kModification>)             \
  X(kAccessed, "accessed", Left, dateAnswer(kLastAccess), dateCell<kLastAccess>)                 \
  X(kBackup, "backup", Left, dateAnswer(kBackup), dateCell<kBackup>)                             \
  X(kAttribute, "attribute", Left, dateAnswer(kAttributeModification),                           \
    dateCell<kAttributeModification>)                                                            \
  X(kNode, "node", Right, kAnswerNodeID, nodeCell)                                               \
  X(kParent, "parent", Right, kAnswerParentDirectoryID, parentCell)                              \
  X(kDisplayName, "display-name", Left, kAnswerDisplayName, displayNameCell)                     \
  X(kBundle, "bundle", Right, kAnswerIsBundle, yesNoCell<&EntryAnswers::isBundle>)               \
  X(kHardLink, "hard-link", Right, kAnswerIsHardLinked, yesNoCell<&EntryAnswers::hardLinked>)    \
  X(kVisible, "visible", Right, 0u, yesNoCell<&EntryAnswers::visible>)                           \
  X(kName, "name", Left,                                                                         \
    kAnswerDirectory | kAnswerIsBundleOfFolders | kAnswerType | kAnswerName, nameCell)

namespace filelist {

enum class Column {
#define FILELIST_COLUMN_ENUMERATOR(ENUMERATOR, NAME, ALIGN, ANSWERS, CELL) ENUMERATOR,
  FILELIST_COLUMNS(FILELIST_COLUMN_ENUMERATOR)
#undef FILELIST_COLUMN_ENUMERATOR
  kCount
};

// What a cell maker reads besides the entry, the same for every row.
struct CellContext {
  const ReportStyle& style;
  bool marksHardLinks;  // '+' after the kind of a hard-linked entry
  DateFormatter* dates;
};
// Makes one cell of an entry's row into *cell, whose room is kept from row
// to row.
using CellMaker = void (*)(const EntryAnswers& e, const CellContext& context, std::string* cell);

// One row of FILELIST_COLUMNS.
struct ColumnRow {
  const char* name;  // as --columns spells it ("physical-data")
  Table::Align align;
  uint32_t answers;
  CellMaker cell;
};
// The rows, in the order of Column; inline, since every cell of a table
// reads its row.
extern const ColumnRow kColumnRows[size_t(Column::kCount)];
inline const ColumnRow& columnRowOf(Column c) { return kColumnRows[size_t(c)]; }

// The --columns name of a column ("physical-data").
const char* columnName(Column c);

// Every column name in the list's order, separated by spaces: the help's
// list of them.
std::string columnNames();

// A comma-separated list of column names; kExitBadOption with the reason
// for an unknown, empty or repeated name.
Status parseColumns(const std::string& list, std::vector<Column>* columns);

// The column that shows a date kind.
Column dateColumn(DateKind kind);

// The columns of a listing without --columns: kind, size, the --time date
// and name; with -l ls -l's mode, links, owner and group first, then kind,
// Finder flags, type, creator, the sizes, the creation date (when --time is
// another), the --time date, node and parent IDs and name.
std::vector<Column> defaultColumns(bool longFormat, DateKind time);

// The answers of the class that the columns need, Visible aside (see
// Answers in Report.h).
uint32_t answersFor(const std::vector<Column>& columns);

}  // namespace filelist

#endif  // FILELIST_TOOL_COLUMNS_H
