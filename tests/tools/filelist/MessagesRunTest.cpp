// What the built program says to a person: names holding C1 controls
// (U+0080 to U+009F) reach no terminal-style output raw, and JSON escapes
// them; a time style that cannot be formatted is refused; every bad
// command line points to the help once.
#include <algorithm>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Messages : public Scratch {};

// U+009B, CSI: with the bytes after it, a terminal takes "[1m" as a command.
const std::string kCsi = "\xC2\x9B";

bool HasC1(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\xC2' && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

TEST_F(Messages, C1ControlsInNamesAreShownAsQuestionMarks) {
  test_helpers::writeFile(folder_ / ("csi" + kCsi + "[1m"));
  test_helpers::makeFolder(folder_ / ("dir" + kCsi));
  test_helpers::writeFile(folder_ / ("dir" + kCsi + "/inner\xC2\x80"));
  test_helpers::makeSymlink(folder_ / "link", "to" + kCsi + "x");
  struct Case {
    const char* label;
    std::vector<std::string> args;  // the folder follows
    const char* shows;              // on standard output, or standard error
  };
  const Case kCases[] = {
      {"the table", {}, "  csi?[1m\n"},
      {"the long table", {"-l"}, "  csi?[1m\n"},
      {"a folder's name", {}, "  dir?/\n"},
      {"a link's target", {}, "  link -> to?x\n"},
      {"a heading", {"-R"}, "/dir?:\n"},
      {"a name below", {"-R"}, "  inner?\n"},
      {"--entry", {"--entry=csi" + kCsi + "[1m"}, " csi?[1m\n"},
      {"--entry by the shown name", {"--entry=csi?[1m"}, "csi?[1m\n"},
      {"an error line", {"--entry=gone" + kCsi}, "no entry named 'gone?'"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back(root_);
    Outcome o = Execute(args);
    EXPECT_TRUE(o.status == 0 || o.status == 7) << c.label << ": " << o.err;
    EXPECT_FALSE(HasC1(o.out)) << c.label << ": " << o.out;
    EXPECT_FALSE(HasC1(o.err)) << c.label << ": " << o.err;
    EXPECT_NE((o.out + o.err).find(c.shows), std::string::npos) << c.label << ":\n" << o.out << o.err;
  }
  // A folder named on the command line, in its error line.
  Outcome o = Execute({root_ + "/no" + kCsi + "such"});
  EXPECT_EQ(o.status, 3);
  ExpectOneErrorLine(o, "/no?such: no such folder");
  EXPECT_FALSE(HasC1(o.err)) << o.err;
}

// JSON stays lossless: the character is escaped, and the name is
// well-formed UTF-8, so it has no bytes field.
TEST_F(Messages, JsonEscapesC1Controls) {
  test_helpers::writeFile(folder_ / ("csi" + kCsi + "[1m"));
  for (const char* format : {"--json", "--entry=csi?[1m"}) {
    Outcome o = Execute({"--json", format, root_});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(HasC1(o.out)) << o.out;
    EXPECT_NE(o.out.find("\"Name\":\"csi\\u009b[1m\""), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("NameBytes"), std::string::npos) << o.out;
  }
}

// A time style whose dates cannot be written is refused up front, as other
// bad options are, instead of listing empty dates.
TEST_F(Messages, TimeStylesThatCannotBeFormattedAreRefused) {
  test_helpers::writeFile(folder_ / "f");
  struct Case {
    const char* label;
    std::string style;
    int status;
  };
  const Case kCases[] = {
      {"a million digits", "--time-style=+%1000000Y", 2},
      {"the recent format", "--time-style=+%Y\n%1000000Y", 2},
      {"wide, but it fits", "--time-style=+%100Y", 0},
  };
  for (const Case& c : kCases) {
    Outcome o = Execute({c.style, root_});
    EXPECT_EQ(o.status, c.status) << c.label << ": " << o.err;
    if (c.status == 0) {
      EXPECT_NE(o.out.find(std::string(96, '0') + "20"), std::string::npos) << c.label;
      continue;
    }
    EXPECT_EQ(o.out, "") << c.label;
    ExpectOneErrorLine(o, "cannot be formatted: its dates would take more than 64 KiB");
  }
}

// One pointer to the help a line, whatever the line says first.
TEST_F(Messages, EachBadCommandLinePointsToTheHelpOnce) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* line;
  };
  const Case kCases[] = {
      {"unknown column", {"-o", "name,nope"},
       "filelist: unknown column 'nope' (filelist --help lists the columns)\n"},
      {"unknown option", {"--frobnicate"},
       "filelist: unknown option '--frobnicate' (filelist --help lists the options)\n"},
      {"a column twice", {"-o", "name,name"},
       "filelist: column 'name' given twice (filelist --help lists the options)\n"},
      {"two orders", {"-t", "-S"},
       "filelist: options -t and -S conflict (one sort order at a time) (filelist --help lists "
       "the options)\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back(root_);
    Outcome o = Execute(args);
    EXPECT_EQ(o.status, 2) << c.label;
    EXPECT_EQ(o.err, c.line) << c.label;
  }
}

}  // namespace
