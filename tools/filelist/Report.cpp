/*
 * Turns the answers gathered for one entry into text in three forms: the cells of a table row, one
 * line of JSON, or a block of labelled lines. For tables, styleColumns settles which columns the
 * style means, and the alignment, the heading, the cells and the set of answers to ask for are
 * derived from it, so they agree in number and order. The JSON and the labelled lines do not
 * depend on the columns. The JSON helpers each leave a comma behind, which the code closing an
 * object overwrites with its brace.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <support/Utf8.h>
#include <cctype>
#include <sys/stat.h>

#include "Columns.h"
#include "FileSystemReads.h"

namespace filelist {

// The position is the index into an entry's seconds, hasDate and date arrays, so the order must
// follow DateKind. These names are also the stems of the JSON keys that end in AsDate and Unix.
const char* const kDateMethodNames[kDateKinds] = {
    "CreationDate", "ModificationDate", "LastAccessDate", "BackupDate",
    "AttributeModificationDate"};

namespace {

// The heading and the hard-link mark come with the long and the chosen
// columns, not with the short default.
bool marksHardLinks(const ReportStyle& style) {
  // -1, -i and -F do not count here, so a table shaped by those alone has no heading and no mark.
  return style.longFormat || !style.columns.empty();
}

// The key is written without escaping, so it must hold no quote, backslash or control character;
// the callers pass fixed names.
void appendKey(const char* key, std::string* out) {
  *out += '"';
  *out += key;
  *out += "\":";
}

void appendText(const char* key, const Text& t, std::string* out) {
  appendKey(key, out);
  // Keeps nil apart from an empty text: the first is null, the second is "".
  if (t.nil) {
    *out += "null";
  } else {
    appendJsonString(out, t.bytes);
  }
  *out += ',';
}

// A name or path, and when it is not well-formed UTF-8 its bytes in hex
// under key + "Bytes": tools that replace lone surrogates (jq) keep those.
void appendPath(const char* key, const Text& t, std::string* out) {
  appendText(key, t, out);
  // Nil and well-formed text get the one key alone, so a "NameBytes" beside "Name" tells a reader
  // that the text form is not exact.
  if (t.nil || support::isValidUtf8(t.bytes)) return;
  appendKey((std::string(key) + "Bytes").c_str(), out);
  *out += '"';
  appendHexBytes(out, reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
  *out += "\",";
}

void appendBool(const char* key, bool v, std::string* out) {
  appendKey(key, out);
  *out += v ? "true," : "false,";
}

void appendInt(const char* key, int64_t v, std::string* out) {
  appendKey(key, out);
  *out += std::to_string(v);
  *out += ',';
}

void appendDouble(const char* key, double v, std::string* out) {
  appendKey(key, out);
  appendJsonNumber(out, v);
  *out += ',';
}

void appendHex(const char* key, const Text& t, std::string* out) {
  appendKey(key, out);
  if (t.nil) {
    *out += "null,";
    return;
  }
  *out += '"';
  appendHexBytes(out, reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
  *out += "\",";
}

// The file type of st_mode as a word.
const char* fileTypeName(uint32_t mode) {
  // The mask drops the permission bits, which would otherwise keep a mode such as 0100644 from
  // equalling S_IFREG.
  switch (mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symlink";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "char";
    case S_IFBLK: return "block";
    default: return "unknown";
  }
}

// The "lstat" object, ending with a comma.
void appendLstat(const EntryAnswers& e, std::string* out) {
  appendKey("lstat", out);
  // Without a stat the whole object is null, so the fields inside it need no null of their own for
  // that case.
  if (!e.hasStat) {
    *out += "null,";
    return;
  }
  *out += "{\"type\":\"";
  *out += fileTypeName(e.mode);
  *out += "\",\"mode\":\"";
  // Writes four octal digits, from the set-ID and sticky bits down to those for others: 0100644
  // gives "0644" and 0104755 gives "4755".
  for (int shift = 9; shift >= 0; shift -= 3) *out += char('0' + ((e.mode >> shift) & 7));
  *out += "\",";
  appendInt("uid", e.uid, out);
  // The number stands in the output whether or not a name is found for it.
  const std::string* owner = userOrGroupNameOrNull(false, e.uid);
  appendText("owner", owner != nullptr ? Text{false, *owner} : Text{}, out);
  appendInt("gid", e.gid, out);
  const std::string* group = userOrGroupNameOrNull(true, e.gid);
  appendText("group", group != nullptr ? Text{false, *group} : Text{}, out);
  appendPath("target", e.hasLinkTarget ? Text{false, e.linkTarget} : Text{}, out);
  // Overwrites the comma left by the last field, so a field added to this object has to end with
  // one too.
  out->back() = '}';
  *out += ',';
}

// The used part of an HFSUniStr255 block: the 16-bit length and that many
// code units; the rest of the 512 bytes is unused.
Text usedHfsName(const Text& block) {
  // A block too short to hold the length comes back as it is.
  if (block.nil || block.bytes.size() < 2) return block;
  uint16_t length;
  std::memcpy(&length, block.bytes.data(), 2);
  // A length of 3 keeps 2 + 3 * 2 = 8 bytes. A length that reaches past the block keeps the whole
  // block, since the text is cut but never grown.
  size_t used = 2 + size_t(length) * 2;
  Text t = block;
  if (used < t.bytes.size()) t.bytes.resize(used);
  return t;
}

}  // namespace

// The folder and link answers decide first, and the stat mode is asked only after them, to find
// pipes, sockets and devices. Without a stat those show as '-', like a plain file.
char kindLetter(const EntryAnswers& e) {
  if (e.directory) return 'd';
  if (!e.type.nil && e.type.bytes == "slnk") return 'l';
  if (!e.hasStat) return '-';
  switch (e.mode & S_IFMT) {
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    default: return '-';
  }
}

std::vector<Column> styleColumns(const ReportStyle& style) {
  std::vector<Column> columns = style.columns;
  // Chosen columns win over -l and -1. Without them, -1 alone means just the name, while -1 with
  // -l keeps the long columns.
  if (columns.empty()) {
    columns = style.oneColumn && !style.longFormat ? std::vector<Column>{Column::kName}
                                                   : defaultColumns(style.longFormat, style.time);
  }
  if (style.inodeFirst) {
    // Removed before it is put in front, so the column appears once: kKind, kNode, kName becomes
    // kNode, kKind, kName.
    std::erase(columns, Column::kNode);
    columns.insert(columns.begin(), Column::kNode);
  }
  return columns;
}

// Covers what -F and colour need; the columns are not looked at here.
uint32_t styleReads(const ReportStyle& style) {
  return style.classify || style.colour ? uint32_t(kReadStat) : 0u;
}

uint32_t styleAnswers(const ReportStyle& style) {
  std::vector<Column> columns = styleColumns(style);
  uint32_t answers = answersFor(columns);
  // The same test that fillTableCells passes to the cells. If the two differed, the kind cell
  // could show a mark from an answer that was never asked for.
  if (marksHardLinks(style)) {
    for (Column c : columns) {
      if (c == Column::kKind) answers |= kAnswerIsHardLinked;
    }
  }
  return answers;
}

std::vector<Table::Align> tableColumns(const ReportStyle& style) {
  std::vector<Table::Align> align;
  for (Column c : styleColumns(style)) align.push_back(columnRowOf(c).align);
  return align;
}

std::vector<std::string> tableHeading(const ReportStyle& style) {
  // An empty result means that the table has no heading.
  if (!marksHardLinks(style)) return {};
  std::vector<std::string> heading;
  for (Column c : styleColumns(style)) {
    std::string name = columnName(c);
    // toupper is undefined for negative values, which a plain char can hold, hence the unsigned
    // char.
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    heading.push_back(name);
  }
  return heading;
}

std::vector<std::string> tableCells(const EntryAnswers& e, const ReportStyle& style,
                                    DateFormatter* dates) {
  std::vector<std::string> cells;
  fillTableCells(e, style, styleColumns(style), dates, &cells);
  return cells;
}

// Takes the columns from the caller, so a long listing can work them out once. They should come
// from styleColumns for the same style, or the cells will not line up with tableColumns and
// tableHeading.
void fillTableCells(const EntryAnswers& e, const ReportStyle& style,
                    const std::vector<Column>& columns, DateFormatter* dates,
                    std::vector<std::string>* cells) {
  const CellContext context{style, marksHardLinks(style), dates};
  // Strings already in cells stay there, so when a caller reuses the vector for the next entry,
  // each cell function is handed the old text to replace.
  cells->resize(columns.size());
  for (size_t p = 0; p < columns.size(); ++p) {
    columnRowOf(columns[p]).cell(e, context, &(*cells)[p]);
  }
}

// Appends one whole line with the same main keys for every entry. Each date appears three times:
// as the class's seconds, as ISO text, where utc matters, and as Unix seconds.
void appendJson(const EntryAnswers& e, bool utc, std::string* out) {
  *out += '{';
  appendInt("index", e.index, out);
  appendPath("Name", e.name, out);
  appendText("DisplayName", e.displayName, out);
  appendBool("Visible", e.visible, out);
  appendBool("Directory", e.directory, out);
  appendBool("IsBundle", e.isBundle, out);
  appendBool("IsHardLinked", e.hardLinked, out);
  appendInt("FinderFlags", e.finderFlags, out);
  appendText("Type", e.type, out);
  appendText("Creator", e.creator, out);
  appendDouble("LogicalDataLength", e.logicalData, out);
  appendDouble("PhysicalDataLength", e.physicalData, out);
  appendDouble("LogicalResourceLength", e.logicalResource, out);
  appendDouble("PhysicalResourceLength", e.physicalResource, out);
  for (int k = 0; k < kDateKinds; ++k) appendDouble(kDateMethodNames[k], e.seconds[k], out);
  for (int k = 0; k < kDateKinds; ++k) {
    std::string key = std::string(kDateMethodNames[k]) + "AsDate";
    appendKey(key.c_str(), out);
    // A date that cannot be shown is either "before 1904" or null, so a reader can tell the two
    // apart.
    if (e.hasDate[k]) {
      *out += '"';
      *out += isoDate(e.date[k], utc, e.seconds[k]);
      *out += "\",";
    } else if (e.before1904[k]) {
      *out += "\"before 1904\",";
    } else {
      *out += "null,";
    }
  }
  appendInt("NodeID", e.nodeID, out);
  appendInt("ParentDirectoryID", e.parentDirectoryID, out);
  appendInt("WinFileAttributes", e.winFileAttributes, out);
  appendHex("FSRef", e.fsref, out);
  appendHex("HFSUniStr255", usedHfsName(e.hfsName), out);
  appendPath("Item", e.item, out);
  appendPath("TrueItem", e.trueItem, out);
  for (int k = 0; k < kDateKinds; ++k) {
    std::string key = std::string(kDateMethodNames[k]) + "Unix";
    if (e.hasDate[k]) {
      // Moves the zero point from 1904 to 1970: seconds equal to kUnixFrom1904 give 0. An entry
      // without hasDate gets null, also when it is marked before1904.
      appendDouble(key.c_str(), e.seconds[k] - double(kUnixFrom1904), out);
    } else {
      appendKey(key.c_str(), out);
      *out += "null,";
    }
  }
  appendLstat(e, out);
  // appendLstat ends with a comma in both of its branches, and that comma becomes the closing
  // brace.
  out->back() = '}';
  *out += '\n';
}

void appendEntryLines(const EntryAnswers& e, const ReportStyle& style,
                      DateFormatter* dates, std::string* out) {
  // Gathered before anything is written, because the width of the label column depends on the
  // longest label.
  std::vector<std::pair<std::string, std::string>> lines;
  auto text = [&](const Text& t) {
    return t.nil ? std::string("nil") : displayText(t.bytes, style.terminal);
  };
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  auto number = [](double v) {
    std::string s;
    appendJsonNumber(&s, v);
    return s;
  };
  auto hexOrNil = [](const Text& t) {
    return t.nil ? std::string("nil")
                 : hex(reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
  };
  lines.emplace_back("index", std::to_string(e.index));
  lines.emplace_back("Name", text(e.name));
  lines.emplace_back("DisplayName", text(e.displayName));
  lines.emplace_back("Visible", flag(e.visible));
  lines.emplace_back("Directory", flag(e.directory));
  lines.emplace_back("IsBundle", flag(e.isBundle));
  lines.emplace_back("IsHardLinked", flag(e.hardLinked));
  char flags[16];
  // Pads to four digits, so 64 prints as 0x0040. Even a full 32-bit value takes 10 characters and
  // the end byte, which fit in flags.
  std::snprintf(flags, sizeof flags, "0x%04x", unsigned(e.finderFlags));
  lines.emplace_back("FinderFlags", flags);
  lines.emplace_back("Type", text(e.type));
  lines.emplace_back("Creator", text(e.creator));
  lines.emplace_back("LogicalDataLength", number(e.logicalData));
  lines.emplace_back("PhysicalDataLength", number(e.physicalData));
  lines.emplace_back("LogicalResourceLength", number(e.logicalResource));
  lines.emplace_back("PhysicalResourceLength", number(e.physicalResource));
  // The label comes from the style but the text from dates, so the caller must have made dates for
  // the same zone.
  const char* zone = style.utc ? "(UTC)" : "(local)";
  for (int k = 0; k < kDateKinds; ++k) {
    lines.emplace_back(kDateMethodNames[k], number(e.seconds[k]));
    lines.emplace_back(std::string(kDateMethodNames[k]) + zone,
                       e.hasDate[k]      ? dates->format(e.date[k], e.seconds[k])
                       : e.before1904[k] ? std::string("before 1904")
                                         : std::string("nil"));
  }
  lines.emplace_back("NodeID", std::to_string(e.nodeID));
  lines.emplace_back("ParentDirectoryID", std::to_string(e.parentDirectoryID));
  lines.emplace_back("WinFileAttributes", std::to_string(e.winFileAttributes));
  lines.emplace_back("FSRef", hexOrNil(e.fsref));
  lines.emplace_back("HFSUniStr255", hexOrNil(usedHfsName(e.hfsName)));
  lines.emplace_back("Item", text(e.item));
  lines.emplace_back("TrueItem", text(e.trueItem));

  size_t width = 0;
  for (auto& [k, v] : lines) width = std::max(width, k.size());
  for (auto& [k, v] : lines) {
    *out += k;
    // With local times the longest label is "AttributeModificationDate(local)", 32 characters, so
    // "Name" is followed by 32 - 4 + 2 = 30 spaces and every value starts after 34.
    out->append(width - k.size() + 2, ' ');
    *out += v;
    *out += '\n';
  }
}

}  // namespace filelist
