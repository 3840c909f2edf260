#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace filelist {

const char* const kDateMethodNames[kDateKinds] = {
    "CreationDate", "ModificationDate", "LastAccessDate", "BackupDate",
    "AttributeModificationDate"};

namespace {

const char kBlue[] = "\033[1;34m";
const char kMagenta[] = "\033[1;35m";
const char kCyan[] = "\033[36m";
const char kDim[] = "\033[2m";
const char kReset[] = "\033[0m";

std::string SizeCell(const EntryAnswers& e, double length, bool bytes) {
  if (e.directory) return "-";
  uint64_t n = ByteCount(length);
  return bytes ? std::to_string(n) : HumanSize(n);
}

std::string DateCell(const EntryAnswers& e, DateKind k, DateFormatter* dates) {
  return e.hasDate[k] ? dates->Format(e.date[k]) : "-";
}

std::string Code(const Text& t) {
  return t.nil ? "----" : DisplayText(t.bytes, true);
}

std::string NameCell(const EntryAnswers& e, const ReportStyle& style) {
  std::string text = DisplayText(e.name.bytes, style.terminal);
  if (e.directory) text += '/';
  if (!style.colour) return text;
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
  if (out.empty()) return text;
  out += text;
  out += kReset;
  return out;
}

// A number of the class as JSON: integers exactly, other values with
// enough digits to read back the same double, null for NaN and infinities.
void AppendNumber(double v, std::string* out) {
  char buf[40];
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.17g", v);
  }
  *out += buf;
}

void AppendKey(const char* key, std::string* out) {
  *out += '"';
  *out += key;
  *out += "\":";
}

void AppendText(const char* key, const Text& t, std::string* out) {
  AppendKey(key, out);
  if (t.nil) {
    *out += "null";
  } else {
    AppendJsonString(out, t.bytes);
  }
  *out += ',';
}

void AppendBool(const char* key, bool v, std::string* out) {
  AppendKey(key, out);
  *out += v ? "true," : "false,";
}

void AppendInt(const char* key, int64_t v, std::string* out) {
  AppendKey(key, out);
  *out += std::to_string(v);
  *out += ',';
}

void AppendDouble(const char* key, double v, std::string* out) {
  AppendKey(key, out);
  AppendNumber(v, out);
  *out += ',';
}

void AppendHex(const char* key, const Text& t, std::string* out) {
  AppendKey(key, out);
  if (t.nil) {
    *out += "null,";
    return;
  }
  *out += '"';
  *out += Hex(reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
  *out += "\",";
}

// The used part of an HFSUniStr255 block: the 16-bit length and that many
// code units; the rest of the 512 bytes is unused.
Text UsedHfsName(const Text& block) {
  if (block.nil || block.bytes.size() < 2) return block;
  uint16_t length;
  std::memcpy(&length, block.bytes.data(), 2);
  size_t used = 2 + size_t(length) * 2;
  Text t = block;
  if (used < t.bytes.size()) t.bytes.resize(used);
  return t;
}

}  // namespace

char KindLetter(const EntryAnswers& e) {
  if (e.directory) return e.isBundle ? 'p' : 'd';
  if (!e.type.nil && e.type.bytes == "slnk") return 'l';
  return '-';
}

std::vector<Table::Align> TableColumns(const ReportStyle& style) {
  using A = Table::Align;
  if (style.longFormat) {
    return {A::Left, A::Left, A::Left, A::Right, A::Right, A::Left,
            A::Left, A::Right, A::Right, A::Left};
  }
  return {A::Left, A::Right, A::Left, A::Left};
}

std::vector<std::string> TableHeading(const ReportStyle& style) {
  if (style.longFormat) {
    return {"KIND", "FLAGS", "TYPE/CRTR", "DATA", "RSRC", "CREATED", "MODIFIED",
            "NODE", "PARENT", "NAME"};
  }
  return {};
}

std::vector<std::string> TableCells(const EntryAnswers& e, const ReportStyle& style,
                                    DateFormatter* dates) {
  std::string kind(1, KindLetter(e));
  if (!e.visible) kind += 'h';
  if (!style.longFormat) {
    return {kind, SizeCell(e, e.logicalData, style.bytes),
            DateCell(e, kModification, dates), NameCell(e, style)};
  }
  if (e.hardLinked) kind += '+';
  char flags[8];
  std::snprintf(flags, sizeof flags, "%04x", unsigned(e.finderFlags) & 0xFFFFu);
  return {kind,
          flags,
          Code(e.type) + "/" + Code(e.creator),
          SizeCell(e, e.logicalData, style.bytes),
          SizeCell(e, e.logicalResource, style.bytes),
          DateCell(e, kCreation, dates),
          DateCell(e, kModification, dates),
          std::to_string(uint32_t(e.nodeID)),
          std::to_string(uint32_t(e.parentDirectoryID)),
          NameCell(e, style)};
}

void AppendJson(const EntryAnswers& e, bool utc, std::string* out) {
  *out += '{';
  AppendInt("index", e.index, out);
  AppendText("Name", e.name, out);
  AppendText("DisplayName", e.displayName, out);
  AppendBool("Visible", e.visible, out);
  AppendBool("Directory", e.directory, out);
  AppendBool("IsBundle", e.isBundle, out);
  AppendBool("IsHardLinked", e.hardLinked, out);
  AppendInt("FinderFlags", e.finderFlags, out);
  AppendText("Type", e.type, out);
  AppendText("Creator", e.creator, out);
  AppendDouble("LogicalDataLength", e.logicalData, out);
  AppendDouble("PhysicalDataLength", e.physicalData, out);
  AppendDouble("LogicalResourceLength", e.logicalResource, out);
  AppendDouble("PhysicalResourceLength", e.physicalResource, out);
  for (int k = 0; k < kDateKinds; ++k) AppendDouble(kDateMethodNames[k], e.seconds[k], out);
  for (int k = 0; k < kDateKinds; ++k) {
    std::string key = std::string(kDateMethodNames[k]) + "AsDate";
    AppendKey(key.c_str(), out);
    if (e.hasDate[k]) {
      *out += '"';
      *out += IsoDate(e.date[k], utc);
      *out += "\",";
    } else {
      *out += "null,";
    }
  }
  AppendInt("NodeID", e.nodeID, out);
  AppendInt("ParentDirectoryID", e.parentDirectoryID, out);
  AppendInt("WinFileAttributes", e.winFileAttributes, out);
  AppendHex("FSRef", e.fsref, out);
  AppendHex("HFSUniStr255", UsedHfsName(e.hfsName), out);
  AppendText("Item", e.item, out);
  AppendText("TrueItem", e.trueItem, out);
  out->back() = '}';
  *out += '\n';
}

void AppendEntryLines(const EntryAnswers& e, const ReportStyle& style,
                      DateFormatter* dates, std::string* out) {
  std::vector<std::pair<std::string, std::string>> lines;
  auto text = [&](const Text& t) {
    return t.nil ? std::string("nil") : DisplayText(t.bytes, style.terminal);
  };
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  auto number = [](double v) {
    std::string s;
    AppendNumber(v, &s);
    return s;
  };
  auto hex = [](const Text& t) {
    return t.nil ? std::string("nil")
                 : Hex(reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
  };
  lines.emplace_back("index", std::to_string(e.index));
  lines.emplace_back("Name", text(e.name));
  lines.emplace_back("DisplayName", text(e.displayName));
  lines.emplace_back("Visible", flag(e.visible));
  lines.emplace_back("Directory", flag(e.directory));
  lines.emplace_back("IsBundle", flag(e.isBundle));
  lines.emplace_back("IsHardLinked", flag(e.hardLinked));
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%04x", unsigned(e.finderFlags));
  lines.emplace_back("FinderFlags", flags);
  lines.emplace_back("Type", text(e.type));
  lines.emplace_back("Creator", text(e.creator));
  lines.emplace_back("LogicalDataLength", number(e.logicalData));
  lines.emplace_back("PhysicalDataLength", number(e.physicalData));
  lines.emplace_back("LogicalResourceLength", number(e.logicalResource));
  lines.emplace_back("PhysicalResourceLength", number(e.physicalResource));
  const char* zone = style.utc ? "(UTC)" : "(local)";
  for (int k = 0; k < kDateKinds; ++k) {
    lines.emplace_back(kDateMethodNames[k], number(e.seconds[k]));
    lines.emplace_back(std::string(kDateMethodNames[k]) + zone,
                       e.hasDate[k] ? dates->Format(e.date[k]) : std::string("nil"));
  }
  lines.emplace_back("NodeID", std::to_string(e.nodeID));
  lines.emplace_back("ParentDirectoryID", std::to_string(e.parentDirectoryID));
  lines.emplace_back("WinFileAttributes", std::to_string(e.winFileAttributes));
  lines.emplace_back("FSRef", hex(e.fsref));
  lines.emplace_back("HFSUniStr255", hex(UsedHfsName(e.hfsName)));
  lines.emplace_back("Item", text(e.item));
  lines.emplace_back("TrueItem", text(e.trueItem));

  size_t width = 0;
  for (auto& [k, v] : lines) width = std::max(width, k.size());
  for (auto& [k, v] : lines) {
    *out += k;
    out->append(width - k.size() + 2, ' ');
    *out += v;
    *out += '\n';
  }
}

}  // namespace filelist
