// The table's columns: one per answer of the class that a person may want
// to see, named as --columns spells them, with the answers each needs.
#ifndef FILELIST_TOOL_COLUMNS_H
#define FILELIST_TOOL_COLUMNS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"

namespace filelist {

enum class Column {
  kKind, kFlags, kType, kCreator, kData, kPhysicalData, kRsrc, kPhysicalRsrc,
  kCreated, kModified, kAccessed, kBackup, kAttribute, kNode, kParent,
  kDisplayName, kBundle, kHardLink, kVisible, kName, kCount
};

// The --columns name of a column ("physical-data").
const char* ColumnName(Column c);

// A comma-separated list of column names; false with the reason for an
// unknown, empty or repeated name.
bool ParseColumns(const std::string& list, std::vector<Column>* columns, std::string* error);

// The column that shows a date kind, and the date kind a column shows
// (kDateKinds for a column that is not a date).
Column DateColumn(DateKind kind);
DateKind ColumnDate(Column c);

// The columns of a listing without --columns: kind, size, the --time date
// and name; with -l also Finder flags, type, creator, the resource size, the
// creation date (when --time is another), node and parent IDs.
std::vector<Column> DefaultColumns(bool longFormat, DateKind time);

// The answers of the class that the columns need, Visible aside (see
// Answers in Report.h).
uint32_t AnswersFor(const std::vector<Column>& columns);

}  // namespace filelist

#endif  // FILELIST_TOOL_COLUMNS_H
