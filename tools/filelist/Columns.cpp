/*
 * Builds the table's cells and settles which columns the table has. parseColumns or defaultColumns
 * yields a list of Column values, answersFor turns that list into the bits of what must be read
 * per entry, and kColumnRows leads from a Column to the cell maker that writes its text. A cell
 * maker relies on its row's answers having been fetched, so one that starts to read another field
 * needs the matching bit in FILELIST_COLUMNS. Each maker replaces the whole of *cell, which may
 * still hold the previous row's text.
 */
#include "Columns.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

#include "Colours.h"
#include "FileSystemReads.h"

namespace filelist {

namespace {

const char kDim[] = "\033[2m";
const char kReset[] = "\033[0m";

// The kind letter; then P for a package, h when not visible, + (with -l
// or -o) when hard-linked.
void kindCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  cell->assign(1, kindLetter(e));
  if (isPackage(e)) *cell += 'P';
  if (!e.visible) *cell += 'h';
  if (e.hardLinked && context.marksHardLinks) *cell += '+';
}

// ls -l's mode: the kind letter and rwx three times, s S t T for the
// set-ID and sticky bits; '?' for what the lstat could not read.
void modeCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  if (!e.hasStat) {
    cell->assign(1, kindLetter(e));
    cell->append(9, '?');
    return;
  }
  const uint32_t m = e.mode;
  char text[11] = "----------";
  switch (m & S_IFMT) {
    case S_IFDIR: text[0] = 'd'; break;
    case S_IFLNK: text[0] = 'l'; break;
    case S_IFIFO: text[0] = 'p'; break;
    case S_IFSOCK: text[0] = 's'; break;
    case S_IFCHR: text[0] = 'c'; break;
    case S_IFBLK: text[0] = 'b'; break;
    default: break;
  }
  static const char kRwx[] = "rwxrwxrwx";
  // b runs from the owner's read bit (0400, text[1]) to the others' execute bit (0400 >> 8 = 1,
  // text[9]).
  for (int b = 0; b < 9; ++b) {
    if ((m & (0400u >> b)) != 0) text[1 + b] = kRwx[b];
  }
  auto special = [&text, m](int at, uint32_t bit, char withX, char withoutX) {
    if ((m & bit) != 0) text[at] = text[at] == 'x' ? withX : withoutX;
  };
  // These come after the rwx loop, since special looks at the 'x' already placed: for a regular
  // file 04755 gives "-rwsr-xr-x" and 04644 gives "-rwSr--r--".
  special(3, S_ISUID, 's', 'S');
  special(6, S_ISGID, 's', 'S');
  special(9, S_ISVTX, 't', 'T');
  cell->assign(text, 10);
}

void linksCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  *cell = e.hasStat ? std::to_string(e.links) : "?";
}

void ownerCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  *cell = e.hasStat ? displayText(userOrGroupName(false, e.uid), context.style.terminal) : "?";
}

void groupCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  *cell = e.hasStat ? displayText(userOrGroupName(true, e.gid), context.style.terminal) : "?";
}

void flagsCell(const EntryAnswers& e, const CellContext&, std::string* cell) {
  char flags[8];
  // The mask holds the value to four hex digits, so these and the NUL fit in flags; 0x400 prints
  // as "0400".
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
  // The size rows ask for kAnswerDirectory on account of this test. The member pointer kLength
  // lets one body serve the data and resource forks, logical and physical.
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

// The cast prints the ID unsigned: -1 would come out as 4294967295.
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

// -F's mark of a file of mode: * executable, | FIFO, = socket, / folder.
const char* classMark(uint32_t mode) {
  // One execute bit of the three is enough for '*'. A targetMode of 0, which colourOf takes for a
  // broken link, falls to the default and gets no mark.
  switch (mode & S_IFMT) {
    case S_IFDIR: return "/";
    case S_IFIFO: return "|";
    case S_IFSOCK: return "=";
    case S_IFREG: return (mode & 0111) != 0 ? "*" : "";
    default: return "";
  }
}

// The name, a folder's with '/', a link's with its target (not with -1);
// -F marks the others' kinds as ls -F does, a link's by @ when its target
// is not shown and after the target otherwise (as ls -lF). With colour by
// kind, dim when not visible.
void nameCell(const EntryAnswers& e, const CellContext& context, std::string* cell) {
  const ReportStyle& style = context.style;
  std::string text = displayText(e.name.bytes, style.terminal);
  const bool link = kindLetter(e) == 'l';
  if (e.directory) {
    text += '/';
  } else if (style.classify && link && !e.hasLinkTarget) {
    text += '@';
  } else if (style.classify && !link && e.hasStat) {
    text += classMark(e.mode);
  }
  std::string target;
  if (e.hasLinkTarget) {
    target = " -> " + displayText(e.linkTarget, style.terminal);
    if (style.classify && e.hasStat) target += classMark(e.targetMode);
  }
  if (!style.colour) {
    *cell = text + target;
    return;
  }
  // Built on the first call and kept, since colour points into it or into *style.colours.
  static const Colours kDefault = defaultColours();
  const std::string* colour = colourOf(e, style.colours != nullptr ? *style.colours : kDefault);
  std::string out;
  if (!e.visible) out += kDim;
  if (colour != nullptr) {
    out += "\033[";
    out += *colour;
    out += 'm';
  }
  // A visible entry without a colour: no sequence was opened, so no reset is needed.
  if (out.empty()) {
    *cell = text + target;
    return;
  }
  // The name and its mark lie between the sequences, the link target after them. A visible folder
  // src in the default colours becomes ESC[1;34m, "src/", ESC[0m, with ESC for the \033 byte.
  out += text;
  out += kReset;
  *cell = out + target;
}

}  // namespace

// Expanded from the same list as the Column enum, so row i belongs to enumerator i; indexing by
// Column rests on this.
const ColumnRow kColumnRows[] = {
#define FILELIST_COLUMN_ROW(ENUMERATOR, NAME, ALIGN, ANSWERS, CELL) \
  {NAME, Table::Align::ALIGN, ANSWERS, CELL},
    FILELIST_COLUMNS(FILELIST_COLUMN_ROW)
#undef FILELIST_COLUMN_ROW
};

// c must be a real column: kCount would index one past the last row.
const char* columnName(Column c) { return kColumnRows[size_t(c)].name; }

std::string columnNames() {
  std::string names;
  for (const ColumnRow& row : kColumnRows) {
    if (!names.empty()) names += ' ';
    names += row.name;
  }
  return names;
}

// *columns is written only on success; on an error the caller's list stays as it was. An empty
// list, "kind,,name" and "kind," all fail on an empty name, the last because substr at the very
// end of list yields an empty string.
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
  std::vector<Column> c = {Column::kMode,  Column::kLinks, Column::kOwner,
                           Column::kGroup, Column::kKind,  Column::kFlags,
                           Column::kType,  Column::kCreator, Column::kData,
                           Column::kRsrc,  Column::kCreated};
  // The creation date is in the list already, and a second one would repeat the column: kCreation
  // gives 14 columns, another kind 15.
  if (time != kCreation) c.push_back(dateColumn(time));
  c.insert(c.end(), {Column::kNode, Column::kParent, Column::kName});
  return c;
}

uint32_t answersFor(const std::vector<Column>& columns) {
  uint32_t a = 0;
  // Bits shared by columns merge: data and name both ask for kAnswerDirectory, which is set once.
  // An empty list gives 0, and so does visible alone.
  for (Column c : columns) a |= kColumnRows[size_t(c)].answers;
  return a;
}

}  // namespace filelist
