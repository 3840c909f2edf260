// The command line through the built program: ls's spellings, errors shown
// as typed with status 2, the closing line only with --stats, colour as
// --color, NO_COLOR and TERM decide, several folders and -R.
#include <sys/stat.h>

#include "Environment.h"
#include "FilelistRun.h"

namespace {

using namespace filelist_run;

// Runs the built program on a scratch folder and judges it by exit status, standard output and
// standard error. A test fills folder_ through test_helpers, hands the words to Execute and reads
// the Outcome; root_ is the path of that same folder as a string, used as an argument and to build
// expected lines. The colour and unreadable-folder tests first edit the Invocation from
// Filelist(), since they change the terminal, the environment or the program to start. Loops over
// case tables check with EXPECT, so one failed case does not hide the next.
class Command : public Scratch {};

TEST_F(Command, LsSpellingsList) {
  // 2000 bytes tell the two size forms apart: 2000 / 1024 is about 1.95, shown as 2.0K with -h,
  // while --bytes shows 2000.
  test_helpers::writeFile(folder_ / "a", std::string(2000, 'z'));
  test_helpers::writeFile(folder_ / ".h", std::string(1, 'z'));
  struct Case {
    std::vector<std::string> args;
    // Counts the column heading where there is one: -lh gives the heading and a, so 2, and -a adds
    // .h for 3. The plain --sort size -a case has no heading, so its 2 lines are the two files.
    size_t lines;       // lines of standard output
    const char* holds;  // a piece of it
  };
  // "--a" begins both --all and --almost-all, yet is accepted, as the two mean the same. In "-ao"
  // the o closes the bundle and takes the next word as its column list. "-h    .h" also pins the
  // padding between the kind and the name.
  const Case kCases[] = {
      {{"-lh"}, 2, "2.0K"},
      {{"-lah"}, 3, ".h"},
      {{"-la", "--bytes"}, 3, " 2000 "},
      {{"--long", "--all"}, 3, "KIND"},
      {{"--lo", "--a"}, 3, "KIND"},
      {{"--sort", "size", "-a"}, 2, ".h"},
      {{"-ao", "kind,name"}, 3, "-h    .h"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), root_);  // folders may come first
    Outcome o = Execute(args);
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    EXPECT_EQ(o.status, 0) << label << o.err;
    EXPECT_EQ(o.err, "") << label << "no closing line without --stats";
    EXPECT_EQ(Lines(o.out).size(), c.lines) << label << o.out;
    EXPECT_NE(o.out.find(c.holds), std::string::npos) << label << o.out;
  }
}

TEST_F(Command, BadCommandLinesGetOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // In "-u-" the u is accepted and the dash after it is what fails, so the message names the dash
  // and then the whole word. The two-byte character in the first case must come back whole, not as
  // its first byte.
  const Case kCases[] = {
      {{"-\xC3\xA9"}, "unknown option '-\xC3\xA9'"},
      {{"-u-"}, "unknown option '-' in '-u-'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--co"}, "is ambiguous"},
      {{"-t", "-S"}, "options -t and -S conflict"},
      {{"--json", "-l"}, "options --json and -l conflict"},
      {{"-h", "--bytes"}, "options -h and --bytes conflict"},
      {{"--entry=x", "-R"}, "options --entry and -R conflict"},
      {{"--time-style=nope"}, "unknown time style 'nope'"},
      {{"--color=sometimes"}, "unknown colour choice"},
      {{"-o", "name,size"}, "unknown column 'size'"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    // The folder exists and goes last, so the options are the only thing wrong, and a value such
    // as "name,size" still directly follows its -o.
    args.push_back(root_);
    Outcome o = Execute(args);
    EXPECT_EQ(o.status, 2) << c.says;
    EXPECT_EQ(o.out, "") << c.says;
    ExpectOneErrorLine(o, c.says);
    // One pointer to the help: to its options, or to its columns.
    const size_t help = o.err.find("(filelist --help lists the ");
    EXPECT_NE(help, std::string::npos) << o.err;
    // help is the position of the bracket and "filelist --help" starts one further on, so
    // searching from help + 2 steps over the pointer just found and matches only a second one.
    EXPECT_EQ(o.err.find("filelist --help", help + 2), std::string::npos) << o.err;
  }
}

TEST_F(Command, HelpTellsTheOptionsAndTheSidecars) {
  Outcome o = Execute({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  for (const char* piece : {"Usage: filelist", "--columns=LIST", "--time-style", "--color",
                            "--stats", "-R, --recursive", "-h, --human-readable",
                            "._NAME beside NAME is NAME's Mac metadata",
                            "a ._NAME without its NAME is listed", "Exit status:"}) {
    EXPECT_NE(o.out.find(piece), std::string::npos) << piece;
  }
}

TEST_F(Command, StatsCloseTheRunOnStandardError) {
  test_helpers::writeFile(folder_ / "a");
  test_helpers::writeFile(folder_ / ".b");
  Outcome o = Execute({"--stats", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the last comma is left unchecked.
  EXPECT_EQ(o.err.rfind("filelist: 1 entry listed, 1 hidden left out (-a shows them), ", 0), 0u)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
}

// Colour by --color, NO_COLOR (only a value turns it off) and TERM=dumb,
// on a terminal and through a pipe.
TEST_F(Command, ColourAsAsked) {
  // The cases with terminal set need a pseudo-terminal, so without one the whole test is skipped,
  // pipe cases included.
  if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  test_helpers::makeFolder(folder_ / "sub");
  struct Case {
    bool terminal;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> env;
    bool colour;
  };
  // The cases fix an order of precedence: --color=always beats both TERM=dumb and NO_COLOR,
  // --color=never beats a capable terminal, and auto behaves as if no option was given. An empty
  // NO_COLOR leaves colour on.
  const Case kCases[] = {
      {true, {}, {{"TERM", "xterm"}}, true},
      {true, {}, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true},
      {true, {}, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
      {true, {}, {{"TERM", "dumb"}}, false},
      {true, {"--color=never"}, {{"TERM", "xterm"}}, false},
      {true, {"--color=always"}, {{"TERM", "dumb"}, {"NO_COLOR", "1"}}, true},
      {false, {}, {{"TERM", "xterm"}}, false},
      {false, {"--color"}, {{"TERM", "xterm"}}, true},
      {false, {"--color=auto"}, {{"TERM", "xterm"}}, false},
  };
  for (const Case& c : kCases) {
    Invocation run = Filelist();
    run.terminal = c.terminal;
    run.args = c.options;
    run.args.push_back(root_);
    for (auto& kv : c.env) run.env.push_back(kv);
    Outcome o = Execute(run);
    std::string label = std::string(c.terminal ? "terminal " : "pipe ");
    for (const std::string& s : c.options) label += s + " ";
    for (auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(o.status, 0) << label << o.out;
    EXPECT_NE(o.out.find("sub/"), std::string::npos) << label << o.out;
    // Both sides are booleans, so a case that expects no colour fails on a stray escape sequence
    // just as a coloured case fails without one.
    EXPECT_EQ(o.out.find("\033[") != std::string::npos, c.colour) << label << o.out;
  }
}

TEST_F(Command, SeveralFoldersEachUnderAHeading) {
  test_helpers::makeFolder(folder_ / "one");
  test_helpers::makeFolder(folder_ / "two");
  test_helpers::writeFile(folder_ / "one/x");
  test_helpers::writeFile(folder_ / "two/y");
  // The missing folder stands between two good ones, so the listing of "two" proves that the run
  // goes on after a failure.
  Outcome o = Execute({folder_ / "one", folder_ / "missing", folder_ / "two"});
  EXPECT_EQ(o.status, 3) << "the status of the folder that failed";
  ExpectOneErrorLine(o, "missing: no such folder");
  std::vector<std::string> lines = Lines(o.out);
  // Heading, x, an empty line, heading, y: the missing folder adds neither a heading nor a blank
  // line to standard output.
  ASSERT_EQ(lines.size(), 5u) << o.out;
  EXPECT_EQ(lines[0], folder_ / "one" + ":");
  EXPECT_EQ(NameOf(lines[1]), "x");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], folder_ / "two" + ":");
  EXPECT_EQ(NameOf(lines[4]), "y");
}

// -R lists each folder below, depth first in the listing's order, each from
// its entry of the list above; links to folders are not descended.
TEST_F(Command, RecursiveDescendsThroughEveryFolder) {
  test_helpers::makeFolder(folder_ / "a");
  test_helpers::makeFolder(folder_ / "a/deep");
  test_helpers::writeFile(folder_ / "a/deep/leaf");
  test_helpers::makeFolder(folder_ / "b");
  test_helpers::writeFile(folder_ / "b/file");
  test_helpers::writeFile(folder_ / "top");
  test_helpers::makeSymlink(folder_ / "link-to-a", "a");
  Outcome o = Execute({"-R", "-o", "name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> headings, names;
  for (const std::string& line : Lines(o.out)) {
    // Headings are told from names by the closing colon, which works because no entry made here
    // ends in one. Each folder's table repeats the NAME heading, so that is dropped too.
    if (!line.empty() && line.back() == ':') headings.push_back(line);
    else if (!line.empty() && line != "NAME") names.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{root_ + ":", root_ + "/a:", root_ + "/a/deep:",
                                                root_ + "/b:"}));
  // A folder's own list is finished before any folder in it is opened: the four entries of the
  // root come first, then deep/ from a, leaf from a/deep, and last file from b.
  EXPECT_EQ(names, (std::vector<std::string>{"a/", "b/", "link-to-a -> a", "top", "deep/", "leaf",
                                             "file"}));

  // --json: every entry of every folder, one object each.
  o = Execute({"-R", "--json", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  // Four entries in the root, one in a, one in a/deep and one in b make 7. The root itself gets no
  // object, and following link-to-a would add more.
  EXPECT_EQ(Lines(o.out).size(), 7u) << o.out;
  EXPECT_NE(o.out.find("\"Item\":\"" + root_ + "/a/deep/leaf\""), std::string::npos) << o.out;
}

// A folder below that cannot be read is one error line; the rest is listed.
// Root reads every folder, so the program runs as nobody there.
TEST_F(Command, RecursiveGoesOnPastAnUnreadableFolder) {
  test_helpers::makeFolder(folder_ / "locked");
  test_helpers::makeFolder(folder_ / "open");
  test_helpers::writeFile(folder_ / "open/f");
  ASSERT_EQ(chmod((folder_ / "locked").c_str(), 0), 0);
  // The program may run as another user below, who must be able to enter and read the root; only
  // "locked" may be out of reach.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  Invocation run = Filelist();
  run.args = {"-R", root_};
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    const auto nobody = test_helpers::findUser("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to run as";
    SKIP_IF_MISSING(test_helpers::unreachableBy(*nobody, FILELIST_PROGRAM, X_OK));
    SKIP_IF_MISSING(test_helpers::unreachableBy(*nobody, root_, X_OK));
    run.program = "/usr/bin/setpriv";
    // setpriv takes its own options first and then the command to run, so these words go in front
    // of "-R" and the root, with the program's path last among them. --clear-groups drops the
    // supplementary groups inherited from root, which could otherwise still grant access.
    run.args.insert(run.args.begin(), {"--reuid=" + std::to_string(nobody->uid),
                                       "--regid=" + std::to_string(nobody->gid), "--clear-groups",
                                       FILELIST_PROGRAM});
  }
  Outcome o = Execute(run);
  if (o.status == 6) GTEST_SKIP() << "the build folder is not readable by nobody: " << o.err;
  // The failure below still decides the exit status, although "open" is listed in full.
  EXPECT_EQ(o.status, 5) << o.err;
  ExpectOneErrorLine(o, "locked: cannot be read: permission denied");
  EXPECT_NE(o.out.find(root_ + "/open:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  f\n"), std::string::npos) << o.out;
}

}  // namespace
