// The plugintool program on the example, the project's own bundle, the host's probe and a misbehaving bundle: check, describe, call, statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileWriter.h"
#include "RunProgram.h"
#include "TempFolder.h"

namespace {

using test_helpers::ProgramRun;

ProgramRun Tool(std::vector<std::string> args) { return test_helpers::runProgram(PLUGINTOOL_PROGRAM, args); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each version's line names the layout the bundle chose; nothing is found.
TEST(PluginToolCheck, WellBehavedBundlesPassEveryConfiguration) {
  struct { const char* label; const char* bundle; const char* cls; std::vector<std::string> layouts; } cases[] = {
      {"example", COUNTER_BUNDLE, "Counter", {"10", "10", "10", "10", "9", "9"}},
      {"FileListKWT", FILELISTKWT_BUNDLE, "FileListKWT", {"12", "12", "11", "10", "9", "9"}},
  };
  const char* const versions[] = {"2019", "2013.03", "2013", "2012", "2011.04", "nan"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun run = Tool({"check", "--strict", c.bundle});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (size_t i = 0; i < 6; ++i) {
      const std::string line = std::string("version ") + versions[i] + ": " + c.cls + " (layout " + c.layouts[i] + ")\n";
      EXPECT_TRUE(Has(run.out, line)) << line << run.out;
    }
    EXPECT_TRUE(Has(run.out, "entry points asked for that the host does not have: none\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "44 configurations, 0 findings\n")) << run.out;
    EXPECT_FALSE(Has(run.out, "FINDING")) << run.out;
  }
}

// The crash and the hang happen in children; the check goes on to the end
// and reports every kind of fault with the configuration it showed in.
TEST(PluginToolCheck, ReportsCrashesHangsLeaksAndFaults) {
  struct { const char* label; bool strict; } modes[] = {{"lenient", false}, {"strict", true}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.label);
    std::vector<std::string> args = {"check", "--timeout=1"};
    if (m.strict) args.push_back("--strict");
    args.push_back(MISBEHAVING_BUNDLE);
    ProgramRun run = Tool(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const char* const expected[] = {
        "FINDING crash: signal ",
        "while making a Crasher\n  in version 2019, without REALConvertString; "
        "version 2011.04, without REALConvertString\n",
        "FINDING leak: 1 string alive after a Leaker was made and destroyed\n  in every configuration but: "
        "version 2019, without PluginRegisterClass; version 2019, without REALBuildString; ",
        "FINDING fault making and destroying a Overreleaser: REALUnlockString: string#",
        "FINDING hang: no end after 1 s while making a Sleeper; killed\n"
        "  in version 2019, without REALLockObject; version 2011.04, without REALLockObject\n",
        "FINDING leak: 1 string alive after a Crasher was made and destroyed\n"
        "  in version 2019, without REALUnlockString; version 2011.04, without REALUnlockString\n",
        "entry points asked for that the host does not have: REALGetStringContents",
    };
    for (const char* line : expected) EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    EXPECT_TRUE(Has(run.out, m.strict ? "44 configurations, 8 findings in 44 of them\n"
                                  : "44 configurations, 7 findings in 42 of them\n"))
        << run.out;
    EXPECT_EQ(Has(run.out, "FINDING fault at load: resolver: no entry point \"REALGetStringContents\""), m.strict)
        << run.out;
    // The class name's escape sequence is shown, not sent to the terminal.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(Has(run.out, "Esc\\x1b]0;title\\x07\\xff (layout 10)")) << run.out;
  }
}

// describe lists everything a class record holds, in either layout.
TEST(PluginToolDescribe, TextShowsEveryPartOfTheRecord) {
  struct { const char* label; const char* version; std::vector<std::string> lines; } cases[] = {
      {"newer layout", "2019",
       {"host version 2019, revision announced 10\n", "class Probe\n", "  record layout 10 (newer), flags 4\n",
        "  property IntProp as Integer: in the instance data at offset 0\n",
        "  property Computed as Integer: getter function, setter function, parameter 3\n",
        "  method Pick(v as integer, w as integer) as string\n", "  method Broken(x as ) as integer   [not usable: ",
        "  event Changed(value as integer)\n", "  constant kName as String = \"probe\"\n",
        "  shared method Twice(v as integer) as integer\n", "fault: PluginRegisterClass: class Probe: "}},
      {"older layout", "2011", {"revision announced 9\n", "  record layout 9 (older), flags 4\n",
                                "  event Changed(value as integer)\n", "  constant kLimit as Integer = 4096\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun run = Tool({"describe", std::string("--version=") + c.version, PROBE_BUNDLE});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
}

// The JSON form is valid JSON with the bundle's bytes kept; checked with
// Python's parser, an independent reader.
TEST(PluginToolDescribe, JsonReadsBackWithPython) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to read the JSON back";
  test_helpers::TempFolder dir;
  struct { const char* bundle; const char* probe; } cases[] = {
      {COUNTER_BUNDLE, "d['classes'][0]['methods'][3]['declaration'] == 'Take(amount as integer) as integer' and "
                       "d['classes'][0]['constants'][0]['definition'] == '2147483647'"},
      {FILELISTKWT_BUNDLE, "d['classes'][0]['name'] == 'FileListKWT' and d['announcedRevision'] == 12 and "
                           "any(p['name'] == 'Count' and p['getter'] == 'instance data' "
                           "for p in d['classes'][0]['properties'])"},
      {MISBEHAVING_BUNDLE, "b'Esc\\x1b]0;title\\x07\\xff' in "
                           "[c['name'].encode('utf-8', 'surrogateescape') for c in d['classes']] and "
                           "d['unknownEntryPoints'] == ['REALGetStringContents']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    ProgramRun run = Tool({"describe", "--json", c.bundle});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string file = test_helpers::writeFile(dir.path() + "/describe.json", run.out);
    ProgramRun py = test_helpers::runProgram(
        "/usr/bin/python3", {"-c", std::string("import json,sys; d = json.load(open(sys.argv[1])); "
                                               "sys.exit(0 if ") + c.probe + " else 1)", file});
    EXPECT_EQ(py.status, 0) << py.err << run.out;
  }
}

// call: values read by the declaration's types, the result or the
// exception printed, and a status for each way it can go.
TEST(PluginToolCall, ResultsExceptionsAndErrors) {
  struct { const char* label; std::vector<std::string> args; int status; const char* out; const char* err; } cases[] = {
      {"overload of two", {COUNTER_BUNDLE, "Counter", "Add(amount as integer, times as integer) as integer", "3", "4"},
       0, "12\n", ""},
      {"constructor given", {"--new=Constructor(start as integer)", "--new-arg=40", COUNTER_BUNDLE, "Counter",
                             "Add(amount as integer) as integer", "2"}, 0, "42\n", ""},
      {"a negative value", {COUNTER_BUNDLE, "Counter", "Add(amount as integer) as integer", "-0"}, 0, "0\n", ""},
      {"string result", {"--new=Constructor(start as integer)", "--new-arg=7", COUNTER_BUNDLE, "Counter",
                         "Text() as string"}, 0, "\"7\"\n", ""},
      {"the constructor itself", {COUNTER_BUNDLE, "counter", "Constructor(start as integer)", "5"}, 0,
       "Counter#1\n  Count = 5\n  Name = nil\n", ""},
      {"exception", {COUNTER_BUNDLE, "Counter", "Take(amount as integer) as integer", "1"}, 1,
       "raised OutOfBoundsException: \"0 -1 leaves 0 to 2147483647\", ErrorNumber 1\n", ""},
      {"constructor raises", {COUNTER_BUNDLE, "Counter", "Constructor(start as integer)", "-1"}, 1,
       "Constructor raised OutOfBoundsException: \"a Counter starts at 0 or more\", ErrorNumber 2\n", ""},
      {"not an integer", {COUNTER_BUNDLE, "Counter", "Add(amount as integer) as integer", "3x"}, 2, "",
       "argument amount (integer): \"3x\" is not an integer"},
      {"integer too large", {COUNTER_BUNDLE, "Counter", "Add(amount as integer) as integer", "2147483648"}, 2, "",
       "is not an integer from -2147483648 to 2147483647"},
      {"too few values", {COUNTER_BUNDLE, "Counter", "Add(amount as integer, times as integer) as integer", "3"}, 2,
       "", "Add takes 2 arguments, 1 given"},
      {"one value too many", {COUNTER_BUNDLE, "Counter", "Add(amount as integer) as integer", "3", "4"}, 2,
       "", "Add takes 1 argument, 2 given"},
      {"undeclared", {COUNTER_BUNDLE, "Counter", "Add(amount as double) as integer", "1"}, 2, "",
       "Counter declares no Add(amount as double) as integer; declared: Add(amount as integer) as integer; "
       "Add(amount as integer, times as integer) as integer"},
      {"wrong result type", {COUNTER_BUNDLE, "Counter", "Text() as integer"}, 2, "", "declares no Text() as integer"},
      {"unreadable declaration", {COUNTER_BUNDLE, "Counter", "Add(amount as"}, 2, "", "cannot read the declaration"},
      {"no such class", {COUNTER_BUNDLE, "Tally", "Text() as string"}, 2, "",
       "the bundle registers no class Tally (it registers: Counter)"},
      {"no bundle", {"/nonexistent/None.so", "Counter", "Text() as string"}, 2, "", "No such file"},
      {"values for no constructor", {"--new-arg=1", COUNTER_BUNDLE, "Counter", "Text() as string"}, 2, "",
       "--new-arg given without --new"},
      {"too few words", {COUNTER_BUNDLE, "Counter"}, 64, "", "call takes BUNDLE CLASS DECLARATION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run = Tool(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(Has(run.err, c.err)) << run.err;
  }
}

// The project's own class on a folder the test makes: the constructor by
// declaration, a folder item from the command line, an answer by index.
TEST(PluginToolCall, FileListKWTOnAFolder) {
  test_helpers::TempFolder dir;
  test_helpers::writeFile(dir.path() + "/only", "12345");
  ProgramRun made = Tool({"call", FILELISTKWT_BUNDLE, "FileListKWT", "Constructor(folder as folderitem)", dir.path()});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(Has(made.out, "  Count = 1\n  OK = true\n")) << made.out;
  ProgramRun name = Tool({"call", "--new=Constructor(folder as folderitem)", "--new-arg=" + dir.path(),
                          FILELISTKWT_BUNDLE, "FileListKWT", "Name(index as integer) as string", "0"});
  EXPECT_EQ(name.status, 0) << name.err;
  EXPECT_EQ(name.out, "\"only\"\n");
  ProgramRun outside = Tool({"call", "--new=Constructor(folder as folderitem)", "--new-arg=" + dir.path(),
                             FILELISTKWT_BUNDLE, "FileListKWT", "Name(index as integer) as string", "1"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_TRUE(Has(outside.out, "raised OutOfBoundsException")) << outside.out;
}

// A path that is no bundle is an error of every command, not a crash.
TEST(PluginTool, PathsThatAreNoBundle) {
  struct { const char* label; const char* path; const char* error; } cases[] = {
      {"missing", "/nonexistent/None.so", "No such file"},
      {"a folder", "/tmp", "not a regular file"},
      {"not a shared object", "/etc/hostname", "cannot open bundle"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"check", "describe"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + command);
      ProgramRun run = Tool({command, c.path});
      EXPECT_EQ(run.status, 2) << run.out;
      EXPECT_TRUE(Has(run.err, c.error)) << run.err;
    }
  }
}

TEST(PluginTool, CommandLineErrorsAreUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"list", COUNTER_BUNDLE}, {"describe"}, {"describe", "--jsn", COUNTER_BUNDLE},
      {"check", "--timeout=0", COUNTER_BUNDLE}, {"check", "--version=new", COUNTER_BUNDLE},
      {"describe", "--version=2019", "--version=2011", COUNTER_BUNDLE}, {"check", "--json", COUNTER_BUNDLE},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProgramRun run = Tool(args);
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(Has(run.err, "usage: plugintool")) << run.err;
  }
}

}  // namespace
