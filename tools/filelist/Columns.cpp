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

void kindCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  cell->assign(1, kindLetter(e));
  if (!e.visible) *cell += 'h';
  if (e.hardLinked && context.marksHardLinks) *cell += '+';
}

void flagsCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  char flags[8];
  std::snprintf(flags, sizeof flags, "%04x", unsigned(e.finderFlags) & 0xFFFFu);
  cell->assign(flags);
}

// A four-character code; "----" for nil.
void codeCell(const Text& t, std::string* cell) {
  *cell = t.nil ? "----" : displayText(t.bytes, true);
}
void typeCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  codeCell(e.type, cell);
}
void creatorCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  codeCell(e.creator, cell);
}

// A fork length; "-" for a folder.
template <double EntryAnswers::*kLength>
void sizeCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  if (e.directory) {
    *cell = "-";
    return;
  }
  uint64_t n = byteCount(e.*kLength);
  *cell = context.style.bytes ? std::to_string(n) : humanSize(n);
}

template <DateKind kKind>
void dateCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  if (e.hasDate[kKind]) {
    cell->assign(context.dates->format(e.date[kKind], e.seconds[kKind]));
  } else {
    cell->assign(e.before1904[kKind] ? "before 1904" : "-");
  }
}

void nodeCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  *cell = std::to_string(uint32_t(e.nodeID));
}

void parentCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  *cell = std::to_string(uint32_t(e.parentDirectoryID));
}

void displayNameCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  *cell = e.displayName.nil ? "-" : displayText(e.displayName.bytes, context.style.terminal);
}

template <bool EntryAnswers::*kFlag>
void yesNoCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  cell->assign(e.*kFlag ? "yes" : "no");
}

// The name, a folder's with '/', a link's with its target; with colour by
// kind, dim when not visible.
void nameCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  const ReportStyle& style = context.style;
  std::string text = displayText(e.name.bytes, style.terminal);
  if (e.directory) text += '/';
  std::string target;
  if (e.hasLinkTarget) target = " -> " + displayText(e.linkTarget, style.terminal);
  if (!style.colour) {
    *cell = text + target;
    return;
  }
  const char* colour = nullptr;
  switch (kindLetter(e)) {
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

}  // namespace

const ColumnRow kColumnRows[] = {
#define FILELIST_COLUMN_ROW(ENUMERATOR, NAME, ALIGN, ANSWERS, CELL) \
  {NAME, Table::Align::ALIGN, ANSWERS, CELL},
    FILELIST_COLUMNS(FILELIST_COLUMN_ROW)
#undef FILELIST_COLUMN_ROW
};

const char* columnName(Column c) { return kColumnRows[size_t(c)].name; }

std::string columnNames() {
  std::string names;
  for (const ColumnRow& row : kColumnRows) {
    if (!names.empty()) names += ' ';
    names += row.name;
  }
  return names;
}

Status parseColumns(const std::string& list, std::vector<Column>* columns) {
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

Column dateColumn(DateKind kind) {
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

std::vector<Column> defaultColumns(bool longFormat, DateKind time) {
  if (!longFormat) return {Column::kKind, Column::kData, dateColumn(time), Column::kName};
  std::vector<Column> c = {Column::kKind, Column::kFlags, Column::kType, Column::kCreator,
                           Column::kData, Column::kRsrc, Column::kCreated};
  if (time != kCreation) c.push_back(dateColumn(time));
  c.insert(c.end(), {Column::kNode, Column::kParent, Column::kName});
  return c;
}

uint32_t answersFor(const std::vector<Column>& columns) {
  uint32_t a = 0;
  for (Column c : columns) a |= kColumnRows[size_t(c)].answers;
  return a;
}

}  // namespace filelist
