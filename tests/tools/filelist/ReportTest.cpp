// An entry's answers as a table row, a JSON line and --entry lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <map>
#include <set>

#include "Report.h"

namespace filelist {
namespace {

// A Text that holds an answer: the first member is the nil flag, so false here, while a default
// Text{} stands for nil.
Text T(const std::string& s) { return Text{false, s}; }

// A visible plain file that the tests alter one answer at a time. Answers not set here keep their
// defaults: modification is the one date given, there is no item, and no lstat was made, so a test
// that needs any of these has to set it.
EntryAnswers File() {
  EntryAnswers e;
  e.index = 3;
  e.name = T("notes.txt");
  e.displayName = T("notes.txt");
  e.visible = true;
  e.type = T("TEXT");
  e.creator = T("ttxt");
  e.finderFlags = 0x0100;
  e.logicalData = 1536;
  e.physicalData = 4096;
  e.seconds[kModification] = 3817642683.0;
  e.hasDate[kModification] = true;
  e.date[kModification] = {2024, 12, 22, 16, 18, 3};
  e.nodeID = -2;  // the class's signed answer for node 4294967294
  e.parentDirectoryID = 77;
  return e;
}

// ls's letters; the lstat's type (mode, 0 for none made) where the class
// does not tell.
struct KindCase {
  const char* label;
  bool directory, bundle;
  // nullptr leaves the entry's type nil, which is not the same as an empty code.
  const char* type;
  uint32_t mode;
  char letter;
};
const KindCase kKinds[] = {
    {"file", false, false, nullptr, 0, '-'},
    {"folder", true, false, nullptr, 0, 'd'},
    {"package", true, true, nullptr, 0, 'd'},
    {"symbolic link", false, false, "slnk", 0, 'l'},
    {"typed file", false, false, "TEXT", 0, '-'},
    {"FIFO", false, false, nullptr, S_IFIFO | 0644, 'p'},
    {"socket", false, false, nullptr, S_IFSOCK | 0755, 's'},
    {"character device", false, false, nullptr, S_IFCHR | 0666, 'c'},
    {"block device", false, false, nullptr, S_IFBLK | 0660, 'b'},
    {"regular file by lstat", false, false, nullptr, S_IFREG | 0644, '-'},
};

TEST(Report, KindLetters) {
  for (const KindCase& c : kKinds) {
    EntryAnswers e;
    e.directory = c.directory;
    e.isBundle = c.bundle;
    if (c.type != nullptr) e.type = T(c.type);
    // Mode 0 doubles as the mark for no lstat, so those rows get their letter from the class's
    // answers alone: "slnk" gives 'l' and a package stays 'd' although it is a bundle.
    e.hasStat = c.mode != 0;
    e.mode = c.mode;
    EXPECT_EQ(kindLetter(e), c.letter) << c.label;
  }
}

TEST(Report, ShortRowShowsKindSizeModifiedAndName) {
  // The month names in the expected cells are the C locale's, so the test must not depend on the
  // locale of whoever runs it.
  std::setlocale(LC_ALL, "C");
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  EXPECT_EQ(tableCells(e, style, &dates),
            (std::vector<std::string>{"-", "1.5K", "Dec 22  2024", "notes.txt"}));
  // The same 1536 bytes, first scaled by 1024 to 1.5K, now come out as a plain count; the hidden
  // entry gains an 'h' after its kind letter.
  style.bytes = true;
  e.visible = false;
  EXPECT_EQ(tableCells(e, style, &dates),
            (std::vector<std::string>{"-h", "1536", "Dec 22  2024", "notes.txt"}));
}

TEST(Report, FoldersAreMarkedAndHaveNoSize) {
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  e.directory = true;
  // The broken-down date from File() is still filled in; the flag alone decides that the cell is a
  // dash. In the same way the folder still carries 1536 bytes of data, and its size cell shows
  // none.
  e.hasDate[kModification] = false;
  std::vector<std::string> cells = tableCells(e, style, &dates);
  EXPECT_EQ(cells[0], "d");
  EXPECT_EQ(cells[1], "-");
  EXPECT_EQ(cells[2], "-") << "no date";
  EXPECT_EQ(cells[3], "notes.txt/");
}

TEST(Report, LongRowHasEveryColumn) {
  std::setlocale(LC_ALL, "C");
  DateFormatter dates;
  ReportStyle style;
  style.longFormat = true;
  EntryAnswers e = File();
  e.hardLinked = true;
  e.creator = Text{};  // nil: no code
  e.logicalResource = 286;
  e.hasDate[kCreation] = true;
  e.date[kCreation] = {2001, 2, 3, 4, 5, 6};
  std::vector<std::string> cells = tableCells(e, style, &dates);
  // Row, columns and heading are built by separate functions; a column added to just one of them
  // would shift every later cell under the wrong heading, so the counts are compared before the
  // contents.
  ASSERT_EQ(cells.size(), tableColumns(style).size());
  ASSERT_EQ(cells.size(), tableHeading(style).size());
  // No lstat was made: mode, links, owner and group say so.
  EXPECT_EQ(cells, (std::vector<std::string>{"-?????????", "?", "?", "?", "-+", "0100", "TEXT",
                                             "----", "1.5K", "286", "Feb  3  2001",
                                             "Dec 22  2024", "4294967294", "77", "notes.txt"}));
}

TEST(Report, ColourOnlyWhenAskedAndNameStaysWhole) {
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  e.directory = true;
  EXPECT_EQ(tableCells(e, style, &dates)[3], "notes.txt/");
  style.colour = true;
  std::string name = tableCells(e, style, &dates)[3];
  EXPECT_EQ(name.front(), '\033');
  // The slash lies inside the coloured part with no escape between it and the name, so a search
  // for the whole name still finds it.
  EXPECT_NE(name.find("notes.txt/"), std::string::npos);
  EXPECT_EQ(name.substr(name.size() - 4), "\033[0m");
}

TEST(Report, NamesOnATerminalHideInvalidBytes) {
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  e.name = T("bad\xFF\n");
  // The newline is replaced even away from a terminal, as it would break the row in two; the
  // invalid byte goes through unchanged there, so that the output keeps the real name.
  EXPECT_EQ(tableCells(e, style, &dates)[3], "bad\xFF?");
  style.terminal = true;
  EXPECT_EQ(tableCells(e, style, &dates)[3], "bad??");
}

TEST(Report, JsonLineCarriesEveryAnswer) {
  EntryAnswers e = File();
  e.name = T("bad\xFF\"");
  // The array has no closing NUL, so its length is passed on explicitly. The cast is needed
  // because 0xFE does not fit a signed char without narrowing.
  const char fsref[] = {0x01, 0x02, static_cast<char>(0xFE)};
  e.fsref = T(std::string(fsref, 3));
  // A two-byte length followed by UTF-16 units. Length 2 means 2 + 2 * 2 = 6 bytes are written, 02
  // 00 61 00 62 00, and the rest of the 512 is dropped.
  std::string block(512, '\0');
  block[0] = 2;  // host byte order on both targets: little-endian
  block[2] = 'a';
  block[4] = 'b';
  block[6] = 'z';  // beyond the length: left out
  e.hfsName = T(block);
  e.item = T("/tmp/x/bad\xFF\"");
  std::string out;
  appendJson(e, true, &out);
  ASSERT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
  EXPECT_EQ(out.front(), '{');
  // Each piece keeps its trailing comma or brace, so that a number cannot match as the start of a
  // longer one. The invalid byte FF appears as the lone surrogate DC00 + FF = DCFF.
  for (const char* piece : {
           "\"index\":3,", "\"Name\":\"bad\\udcff\\\"\",", "\"Visible\":true,",
           "\"Directory\":false,", "\"IsBundle\":false,", "\"IsHardLinked\":false,",
           "\"FinderFlags\":256,", "\"Type\":\"TEXT\",", "\"Creator\":\"ttxt\",",
           "\"LogicalDataLength\":1536,", "\"PhysicalDataLength\":4096,",
           "\"LogicalResourceLength\":0,", "\"PhysicalResourceLength\":0,",
           "\"CreationDate\":0,", "\"ModificationDate\":3817642683,", "\"LastAccessDate\":0,",
           "\"BackupDate\":0,", "\"AttributeModificationDate\":0,",
           "\"CreationDateAsDate\":null,", "\"ModificationDateAsDate\":\"2024-12-22T16:18:03Z\",",
           "\"NodeID\":-2,", "\"ParentDirectoryID\":77,", "\"WinFileAttributes\":0,",
           "\"FSRef\":\"0102fe\",", "\"HFSUniStr255\":\"020061006200\",",
           "\"Item\":\"/tmp/x/bad\\udcff\\\"\",", "\"TrueItem\":null,",
           // The seconds less 2082844800 (date -u -d 1904-01-01 +%s, negated).
           "\"CreationDateUnix\":null,", "\"ModificationDateUnix\":1734797883,",
           "\"lstat\":null}"}) {
    EXPECT_NE(out.find(piece), std::string::npos) << piece << " in " << out;
  }
}

// Names and paths that are not UTF-8 also carry their bytes in hex, which
// tools that replace lone surrogates keep; well-formed ones do not.
TEST(Report, JsonBytesFieldsOnlyForNamesThatAreNotUtf8) {
  struct Case {
    std::string name;
    const char* bytesField;  // nullptr: none
  };
  // The last name has the three-byte shape of UTF-8 but decodes to D800, a surrogate, which
  // well-formed UTF-8 excludes; a check of lead and continuation bytes alone would let it pass.
  const Case kCases[] = {
      {"plain", nullptr},
      {"caf\xC3\xA9", nullptr},
      {"bad\xFF", "\"NameBytes\":\"626164ff\","},
      {"\xED\xA0\x80", "\"NameBytes\":\"eda080\","},  // an encoded surrogate
  };
  for (const Case& c : kCases) {
    EntryAnswers e = File();
    e.name = T(c.name);
    e.item = T("/x/" + c.name);
    std::string out;
    appendJson(e, true, &out);
    size_t at = out.find("\"NameBytes\":");
    if (c.bytesField == nullptr) {
      EXPECT_EQ(at, std::string::npos) << out;
      EXPECT_EQ(out.find("\"ItemBytes\":"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.bytesField), std::string::npos) << out;
      // 2f782f is "/x/", the part shared by every case's path; the name's own bytes are checked
      // through NameBytes.
      EXPECT_NE(out.find("\"ItemBytes\":\"2f782f"), std::string::npos) << out;
    }
  }
}

// Dates the class cannot give: none, or a time on disk before 1904.
TEST(Report, NoDateAndBefore1904AreToldApart) {
  std::setlocale(LC_ALL, "C");
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  e.hasDate[kModification] = false;
  e.seconds[kModification] = 0;
  EXPECT_EQ(tableCells(e, style, &dates)[2], "-");
  std::string json;
  appendJson(e, false, &json);
  EXPECT_NE(json.find("\"ModificationDateAsDate\":null,"), std::string::npos) << json;
  // hasDate stays false in both halves of the test, so this flag is all that separates "no date"
  // from a date too early to give.
  e.before1904[kModification] = true;
  EXPECT_EQ(tableCells(e, style, &dates)[2], "before 1904");
  // appendJson adds to the string, so the first line has to go or the search could match it.
  json.clear();
  appendJson(e, false, &json);
  EXPECT_NE(json.find("\"ModificationDateAsDate\":\"before 1904\","), std::string::npos) << json;
}

TEST(Report, LinkTargetsFollowTheName) {
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  e.type = T("slnk");
  e.hasLinkTarget = true;
  // A target can hold any byte but NUL, so its newline is replaced just as one in the name is.
  e.linkTarget = "../a\nb";
  EXPECT_EQ(tableCells(e, style, &dates)[3], "notes.txt -> ../a?b");
  style.colour = true;
  std::string cell = tableCells(e, style, &dates)[3];
  const std::string suffix = "\033[0m -> ../a?b";  // the target is not coloured
  // Without this check a shorter cell would make the subtraction below wrap round, and substr
  // would throw instead of the test failing plainly.
  ASSERT_GT(cell.size(), suffix.size());
  EXPECT_EQ(cell.substr(cell.size() - suffix.size()), suffix);
}

TEST(Report, EntryLinesOnePerAnswer) {
  std::setlocale(LC_ALL, "C");
  DateFormatter dates;
  ReportStyle style;
  EntryAnswers e = File();
  std::string out;
  appendEntryLines(e, style, &dates, &out);
  // Split each line at its first run of spaces; the values start in one
  // column.
  std::map<std::string, std::string> answers;
  std::set<size_t> columns;
  size_t lines = 0;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(at, end - at);
    // Two spaces mark the end of the key, so a key may hold single spaces, but the longest one
    // still needs two after it.
    size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    size_t value = line.find_first_not_of(' ', gap);
    columns.insert(value);
    answers[line.substr(0, gap)] = line.substr(value);
    ++lines;
    at = end + 1;
  }
  // index, 9 names and flags, 4 lengths, 5 dates twice, 3 integers, 2
  // blocks, 2 items; no key twice.
  EXPECT_EQ(lines, 1u + 9u + 4u + 10u + 3u + 2u + 2u);
  // A repeated key would overwrite its entry in the map and leave fewer answers than lines.
  EXPECT_EQ(answers.size(), lines);
  EXPECT_EQ(columns.size(), 1u);
  EXPECT_EQ(answers["Name"], "notes.txt");
  EXPECT_EQ(answers["ModificationDate"], "3817642683");
  EXPECT_EQ(answers["ModificationDate(local)"], "Dec 22  2024");
  // A missing date is "nil" here, where the table shows a dash; likewise the node below keeps its
  // sign, which the table drops.
  EXPECT_EQ(answers["CreationDate(local)"], "nil");
  EXPECT_EQ(answers["FinderFlags"], "0x0100");
  EXPECT_EQ(answers["NodeID"], "-2");
  EXPECT_EQ(answers["Item"], "nil");
}

}  // namespace
}  // namespace filelist
