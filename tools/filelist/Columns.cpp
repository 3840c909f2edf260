/*
 * Turns the choice of table columns into a list of Column values, and that list into the bit mask
 * of answers to ask for. The list comes from ParseColumns when the user names columns and from
 * DefaultColumns otherwise, and its order is kept; AnswersFor then folds it into the mask. Date
 * columns pass through DateColumn and ColumnDate, where kDateKinds stands for "not a date". The
 * functions share no state beyond the constant name table.
 */
#include "Columns.h"

#include <iterator>

namespace filelist {

namespace {

// Indexed by Column, so the order must be that of the enum. The assertion below checks the length
// alone; two names in swapped places would still compile.
const char* const kNames[] = {
    "kind",    "flags",    "type",     "creator", "data",   "physical-data", "rsrc",
    "physical-rsrc", "created", "modified", "accessed", "backup", "attribute", "node",
    "parent",  "display-name", "bundle", "hard-link", "visible", "name"};
static_assert(std::size(kNames) == size_t(Column::kCount), "a name for every column");

}  // namespace

const char* ColumnName(Column c) { return kNames[size_t(c)]; }

// Names are gathered in a local list that is moved out at the end, so on failure *columns keeps
// its old content; *error is written only on failure.
bool ParseColumns(const std::string& list, std::vector<Column>* columns, std::string* error) {
  std::vector<Column> out;
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    // After a trailing comma, at equals the length of the list and substr gives an empty name, so
    // "kind," is refused just as "kind,,name" is.
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t c = 0;
    while (c < size_t(Column::kCount) && name != kNames[c]) ++c;
    if (name.empty()) {
      *error = "empty column name in '" + list + "'";
      return false;
    }
    if (c == size_t(Column::kCount)) {
      *error = "unknown column '" + name + "' (filelist --help lists the columns)";
      return false;
    }
    for (Column seen : out) {
      if (seen == Column(c)) {
        *error = "column '" + name + "' given twice";
        return false;
      }
    }
    out.push_back(Column(c));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *columns = std::move(out);
  return true;
}

Column DateColumn(DateKind kind) {
  switch (kind) {
    case kCreation: return Column::kCreated;
    case kModification: return Column::kModified;
    case kLastAccess: return Column::kAccessed;
    case kBackup: return Column::kBackup;
    case kAttributeModification: return Column::kAttribute;
    case kDateKinds: break;
  }
  return Column::kModified;
}

DateKind ColumnDate(Column c) {
  switch (c) {
    case Column::kCreated: return kCreation;
    case Column::kModified: return kModification;
    case Column::kAccessed: return kLastAccess;
    case Column::kBackup: return kBackup;
    case Column::kAttribute: return kAttributeModification;
    default: return kDateKinds;
  }
}

std::vector<Column> DefaultColumns(bool longFormat, DateKind time) {
  if (!longFormat) return {Column::kKind, Column::kData, DateColumn(time), Column::kName};
  std::vector<Column> c = {Column::kKind, Column::kFlags, Column::kType, Column::kCreator,
                           Column::kData, Column::kRsrc, Column::kCreated};
  // The creation date is already in the long list, so adding it again for --time would show the
  // same column twice.
  if (time != kCreation) c.push_back(DateColumn(time));
  c.insert(c.end(), {Column::kNode, Column::kParent, Column::kName});
  return c;
}

uint32_t AnswersFor(const std::vector<Column>& columns) {
  uint32_t a = 0;
  for (Column c : columns) {
    DateKind date = ColumnDate(c);
    // Dates are settled before the switch, which therefore has no cases for them.
    if (date != kDateKinds) {
      a |= DateAnswer(date);
      continue;
    }
    switch (c) {
      case Column::kKind:
      case Column::kName:
        // Kind and name rest on the same three answers, and the name column adds the name itself.
        // Bits that several columns need are simply set again.
        a |= kAnswerDirectory | kAnswerIsBundleOfFolders | kAnswerType;
        a |= c == Column::kName ? kAnswerName : 0u;
        break;
      case Column::kFlags: a |= kAnswerFinderFlags; break;
      case Column::kType: a |= kAnswerType; break;
      case Column::kCreator: a |= kAnswerCreator; break;
      case Column::kData: a |= kAnswerLogicalData | kAnswerDirectory; break;
      case Column::kPhysicalData: a |= kAnswerPhysicalData | kAnswerDirectory; break;
      case Column::kRsrc: a |= kAnswerLogicalResource | kAnswerDirectory; break;
      case Column::kPhysicalRsrc: a |= kAnswerPhysicalResource | kAnswerDirectory; break;
      case Column::kNode: a |= kAnswerNodeID; break;
      case Column::kParent: a |= kAnswerParentDirectoryID; break;
      case Column::kDisplayName: a |= kAnswerDisplayName; break;
      case Column::kBundle: a |= kAnswerIsBundle; break;
      case Column::kHardLink: a |= kAnswerIsHardLinked; break;
      default: break;  // visible: asked of every entry first
    }
  }
  return a;
}

}  // namespace filelist
