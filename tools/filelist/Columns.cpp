#include "Columns.h"

#include <cstdio>
#include <iterator>

namespace filelist {

namespace {

const char kBlue[] = "\033[1;34m";
const char kMagenta[] = "\033[1;35m";
const char kCyan[] = "\033[36m";
const char kDim[] = "\033[2m";
const char kReset[] = "\033[0m";

void KindCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  cell->assign(1, KindLetter(e));
  if (!e.visible) *cell += 'h';
  if (e.hardLinked && context.marksHardLinks) *cell += '+';
}

void FlagsCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  char flags[8];
  std::snprintf(flags, sizeof flags, "%04x", unsigned(e.finderFlags) & 0xFFFFu);
  cell->assign(flags);
}

// A four-character code; "----" for nil.
void CodeCell(const Text& t, std::string* cell) {
  *cell = t.nil ? "----" : DisplayText(t.bytes, true);
}
void TypeCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  CodeCell(e.type, cell);
}
void CreatorCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  CodeCell(e.creator, cell);
}

// A fork length; "-" for a folder.
template <double EntryAnswers::*kLength>
void SizeCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  if (e.directory) {
    *cell = "-";
    return;
  }
  uint64_t n = ByteCount(e.*kLength);
  *cell = context.style.bytes ? std::to_string(n) : HumanSize(n);
}

template <DateKind kKind>
void DateCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  if (e.hasDate[kKind]) {
    cell->assign(context.dates->Format(e.date[kKind], e.seconds[kKind]));
  } else {
    cell->assign(e.before1904[kKind] ? "before 1904" : "-");
  }
}

void NodeCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  *cell = std::to_string(uint32_t(e.nodeID));
}

void ParentCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  *cell = std::to_string(uint32_t(e.parentDirectoryID));
}

void DisplayNameCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  *cell = e.displayName.nil ? "-" : DisplayText(e.displayName.bytes, context.style.terminal);
}

template <bool EntryAnswers::*kFlag>
void YesNoCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  cell->assign(e.*kFlag ? "yes" : "no");
}

// The name, a folder's with '/', a link's with its target; with colour by
// kind, dim when not visible.
void NameCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  const ReportStyle& style = context.style;
  std::string text = DisplayText(e.name.bytes, style.terminal);
  if (e.directory) text += '/';
  std::string target;
  if (e.hasLinkTarget) target = " -> " + DisplayText(e.linkTarget, style.terminal);
  if (!style.colour) {
    *cell = text + target;
    return;
  }
  const char* colour = nullptr;
  switch (KindLetter(e)) {
    case 'd': colour = kBlue; break;
    case 'p': colour = kMagenta; break;
    case 'l': colour = kCyan; break;
    default: break;
  }
  std::string out;
  if (!e.visible) out += kDim;
  if (colour != nullptr) out += colour;
  if (out.empty()) {
    *cell = text + target;
    return;
  }
  out += text;
  out += kReset;
  *cell = out + target;
}

constexpr Table::Align Left = Table::Align::Left;
constexpr Table::Align Right = Table::Align::Right;

const ColumnRow kColumnRows[] = {
#define FILELIST_COLUMN_ROW(ENUMERATOR, NAME, ALIGN, ANSWERS, CELL) {NAME, ALIGN, ANSWERS, CELL},
    FILELIST_COLUMNS(FILELIST_COLUMN_ROW)
#undef FILELIST_COLUMN_ROW
};
static_assert(std::size(kColumnRows) == size_t(Column::kCount), "a row for every column");

}  // namespace

const ColumnRow& ColumnRowOf(Column c) { return kColumnRows[size_t(c)]; }

const char* ColumnName(Column c) { return kColumnRows[size_t(c)].name; }

std::string ColumnNames() {
  std::string names;
  for (const ColumnRow& row : kColumnRows) {
    if (!names.empty()) names += ' ';
    names += row.name;
  }
  return names;
}

Status ParseColumns(const std::string& list, std::vector<Column>* columns) {
  std::vector<Column> out;
  size_t at = 0;
  for (;;) {
    size_t comma = list.find(',', at);
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t c = 0;
    while (c < size_t(Column::kCount) && name != kColumnRows[c].name) ++c;
    if (name.empty()) {
      return {kExitBadOption, "empty column name in '" + list + "'"};
    }
    if (c == size_t(Column::kCount)) {
      return {kExitBadOption, "unknown column '" + name + "' (filelist --help lists the columns)"};
    }
    for (Column seen : out) {
      if (seen == Column(c)) {
        return {kExitBadOption, "column '" + name + "' given twice"};
      }
    }
    out.push_back(Column(c));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *columns = std::move(out);
  return Status();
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

std::vector<Column> DefaultColumns(bool longFormat, DateKind time) {
  if (!longFormat) return {Column::kKind, Column::kData, DateColumn(time), Column::kName};
  std::vector<Column> c = {Column::kKind, Column::kFlags, Column::kType, Column::kCreator,
                           Column::kData, Column::kRsrc, Column::kCreated};
  if (time != kCreation) c.push_back(DateColumn(time));
  c.insert(c.end(), {Column::kNode, Column::kParent, Column::kName});
  return c;
}

uint32_t AnswersFor(const std::vector<Column>& columns) {
  uint32_t a = 0;
  for (Column c : columns) a |= kColumnRows[size_t(c)].answers;
  return a;
}

}  // namespace filelist
