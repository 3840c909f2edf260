// The plugintool program on the example, the project's own bundle, the host's probe and a misbehaving bundle: check, describe, call, statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileWriter.h"
#include "RunProgram.h"
#include "TempFolder.h"

namespace {

// Under AddressSanitizer the runtime reports a fault itself, then aborts
// (the asan preset sets abort_on_error): a child that faults ends by SIGABRT,
// after the runtime's report, so only plugintool's last line is compared.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
// In a plain build a faulting child dies of the fault's own signal, and the crash and hang test
// below compares the whole error text instead of its last line.
constexpr bool kSanitized = false;
#endif

// Expected messages take both the number and the strsignal text from here, so the two agree in
// either build: CrashSignal(SIGBUS) is SIGBUS in a plain build and SIGABRT in a sanitized one.
int CrashSignal(int fault) { return kSanitized ? SIGABRT : fault; }

// Returns the last line with its newline kept, so it compares equal to an expected text that ends
// in one. The closing newline has to be left out of the search, or it would be found itself and
// the result would be empty. For "a\nb\n" end is 3, the search back from 2 finds the newline at 1,
// and the result is "b\n". Empty text, a lone newline and a single line come back whole.
std::string LastLine(const std::string& text) {
  const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
  // When end is 0, end - 1 would wrap round to the largest size_t and the search would cover the
  // whole text; the search starts at 0 instead, and the next line returns the text unchanged.
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos || end == 0 ? text : text.substr(start + 1);
}

using test_helpers::ProgramRun;

// The words in args start with plugintool's command; the program's own path is not among them.
ProgramRun Tool(std::vector<std::string> args) { return test_helpers::runProgram(PLUGINTOOL_PROGRAM, args); }

// An empty part is found in every text, so a table row that gives "" for an expected output or
// error asserts nothing about it.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Like Tool, but with the child's working folder set. A bundle named without a slash is looked up
// against that folder, so the test of such names needs it.
ProgramRun ToolIn(const std::string& folder, std::vector<std::string> args) {
  test_helpers::Invocation run;
  run.program = PLUGINTOOL_PROGRAM;
  run.args = std::move(args);
  run.cwd = folder;
  return test_helpers::runProgram(run);
}

// The bundle's bytes with one section, found by its name in the section
// headers, overwritten with the byte fill.
std::string WithSectionFilled(std::string elf, const char* section, char fill) {
  // ElfW picks the 32-bit or 64-bit record of this build, so elf must be a bundle of the test's
  // own width and hold at least a whole header. The records are copied out with memcpy because an
  // offset into a string's bytes need not be aligned for them.
  ElfW(Ehdr) header;
  std::memcpy(&header, elf.data(), sizeof header);
  // The i-th header lies at e_shoff + i * e_shentsize. The stride comes from the file's header,
  // while the bytes copied are the size of this build's record.
  auto sectionAt = [&](size_t i) {
    ElfW(Shdr) sh;
    std::memcpy(&sh, elf.data() + header.e_shoff + i * header.e_shentsize, sizeof sh);
    return sh;
  };
  // e_shstrndx is the index of the section that holds the section names; each header's sh_name is
  // a byte offset into it, which is how the loop below gets a C string to compare.
  const ElfW(Shdr) names = sectionAt(header.e_shstrndx);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const ElfW(Shdr) sh = sectionAt(i);
    if (std::strcmp(elf.data() + names.sh_offset + sh.sh_name, section) == 0) {
      // Only the section's contents change. The headers, the offsets and the file's size stay as
      // they were, so the loader still takes the file for a shared object and gets as far as the
      // damaged table. The section must have its bytes in the file, as .gnu.hash does; for one
      // like .bss, sh_size counts bytes that the file does not hold.
      std::fill_n(elf.begin() + static_cast<long>(sh.sh_offset), sh.sh_size, fill);
      return elf;
    }
  }
  // A missing section fails the test but does not end it: the caller gets the bytes unchanged and
  // goes on with its other cases.
  ADD_FAILURE() << "no section " << section;
  return elf;
}

// Each version's line names the layout the bundle chose; nothing is found.
TEST(PluginToolCheck, WellBehavedBundlesPassEveryConfiguration) {
  // layouts[i] is the layout expected under versions[i] below, so the two lists must keep the same
  // order and length. Counter drops from 10 to 9 at 2011.04, and FileListKWT steps down through
  // 12, 11, 10 and 9.
  struct { const char* label; const char* bundle; const char* cls; std::vector<std::string> layouts; } cases[] = {
      {"example", COUNTER_BUNDLE, "Counter", {"10", "10", "10", "10", "9", "9"}},
      {"FileListKWT", FILELISTKWT_BUNDLE, "FileListKWT", {"12", "12", "11", "10", "9", "9"}},
  };
  // "nan" stands for a host whose version is not a number; both bundles are expected to answer it
  // with layout 9, as they do 2011.04.
  const char* const versions[] = {"2019", "2013.03", "2013", "2012", "2011.04", "nan"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun run = Tool({"check", "--strict", c.bundle});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The 6 is the length of versions and of both layouts lists; a version added to one has to be
    // added to the others and counted here.
    for (size_t i = 0; i < 6; ++i) {
      // The closing newline is part of what is looked for, so the line must end after this one
      // class: a second class registered under that version would fail the match.
      const std::string line = std::string("version ") + versions[i] + ": " + c.cls + " (layout " + c.layouts[i] + ")\n";
      EXPECT_TRUE(Has(run.out, line)) << line << run.out;
    }
    EXPECT_TRUE(Has(run.out, "entry points asked for that the host does not have: none\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "44 configurations, no findings\n")) << run.out;
    EXPECT_FALSE(Has(run.out, "FINDING")) << run.out;
  }
}

// The crash and the hang happen in children; the check goes on to the end
// and reports every kind of fault with the configuration it showed in.
TEST(PluginToolCheck, ReportsCrashesHangsLeaksAndFaults) {
  // A lookup of a name the host lacks is a fault only in strict mode; in both modes it is still
  // listed among the entry points asked for. The other findings are expected alike in the two
  // modes.
  struct { const char* label; bool strict; } modes[] = {{"lenient", false}, {"strict", true}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.label);
    // The Sleeper waits for ever wherever REALLockObject is missing, so each such configuration
    // costs the full timeout. The same 1 second appears in the expected text of the hang finding.
    std::vector<std::string> args = {"check", "--timeout=1"};
    if (m.strict) args.push_back("--strict");
    args.push_back(MISBEHAVING_BUNDLE);
    ProgramRun run = Tool(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // An entry that ends in a newline pins the whole list of configurations for its finding; the
    // others stop where the rest varies or runs long. The crash entry stops before the signal's
    // number, which is not the same in a sanitized build.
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
        "FINDING layout: Leaker registered in the newer layout (version 10) under a host that reads only the older "
        "one (version 9)\n  in version 2011.04; version nan; version 2019, without REALGetRBVersion; "
        "version 2011.04, without RegisterPluginVersion; ",
        "entry points asked for that the host does not have: REALGetStringContents",
    };
    for (const char* line : expected) EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
    // Without PluginRegisterClass the bundle returns before it registers a class, so a lenient run
    // has nothing to find there. REALPluginMain looks up REALGetStringContents before that, so the
    // strict fault appears in every configuration: one finding more, 13 for 12, and 44
    // configurations for 42.
    EXPECT_TRUE(Has(run.out, m.strict ? "44 configurations, 13 findings, in 44 of them\n"
                                      : "44 configurations, 12 findings, in 42 of them\n"))
        << run.out;
    EXPECT_EQ(Has(run.out, "FINDING fault at load: resolver: no entry point \"REALGetStringContents\""), m.strict)
        << run.out;
    // The class name's escape sequence is shown, not sent to the terminal.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    // The doubled backslashes are single ones in the output: the control bytes and the 0xff byte
    // must come out as the visible characters \x1b, \x07 and \xff.
    EXPECT_TRUE(Has(run.out, "Esc\\x1b]0;title\\x07\\xff (layout 10)")) << run.out;
  }
}

// A newer record is a finding under each host that reads only the older
// layout: before 2012, a version that is not a number, and a host without
// REALGetRBVersion; the misbehaving bundle registers the newer one always.
TEST(PluginToolCheck, NewerLayoutUnderAnOlderHostIsAFinding) {
  // For 2019 and 2012 the one configuration at fault is the host without REALGetRBVersion. For
  // 2011.99 and nan every host reads only the older layout, so the one without the finding is the
  // host that lacks PluginRegisterClass, where no class is registered at all. 2011.99 and 2012
  // stand on either side of the boundary.
  struct { const char* version; const char* where; } cases[] = {
      {"2019", "  in version 2019, without REALGetRBVersion\n"},
      {"2012", "  in version 2012, without REALGetRBVersion\n"},
      {"2011.99", "  in every configuration but: version 2011.99, without PluginRegisterClass\n"},
      {"nan", "  in every configuration but: version nan, without PluginRegisterClass\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ProgramRun run = Tool({"check", "--timeout=1", std::string("--version=") + c.version, MISBEHAVING_BUNDLE});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // Each where ends in a newline, so the list of configurations must match to its end. Crasher
    // serves for all the bundle's classes, which are registered with the same version 10.
    const std::string finding = std::string("FINDING layout: Crasher registered in the newer layout (version 10) "
                                            "under a host that reads only the older one (version 9)\n") + c.where;
    EXPECT_TRUE(Has(run.out, finding)) << finding << run.out;
  }
}

// describe lists everything a class record holds, in either layout.
TEST(PluginToolDescribe, TextShowsEveryPartOfTheRecord) {
  // The lines that end in a newline must match to their end. The two that stop early, the unusable
  // method and the fault, leave the reason's wording open.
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
    // The probe has a declaration that does not parse, yet describe still ends with 0 and prints
    // the fault as part of its text. call on the same bundle ends with 3.
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
}

// The JSON form is valid JSON with the bundle's bytes kept; checked with
// Python's parser, an independent reader.
TEST(PluginToolDescribe, JsonReadsBackWithPython) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to read the JSON back";
  test_helpers::TempFolder dir;
  // Each probe is a Python expression over the parsed document d. The misbehaving bundle's class
  // name holds a byte that is not UTF-8, so its probe encodes the name with surrogateescape, which
  // turns a lone surrogate such as U+DCFF back into the byte 0xff, and compares bytes.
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
    // With -c the file's path arrives as sys.argv[1]. A false probe exits with 1, and so does JSON
    // that cannot be parsed, since an uncaught exception ends Python with 1; in that case the
    // traceback in py.err tells the two apart.
    ProgramRun py = test_helpers::runProgram(
        "/usr/bin/python3", {"-c", std::string("import json,sys; d = json.load(open(sys.argv[1])); "
                                               "sys.exit(0 if ") + c.probe + " else 1)", file});
    EXPECT_EQ(py.status, 0) << py.err << run.out;
  }
}

// call: values read by the declaration's types, the result or the
// exception printed, and a status for each way it can go.
TEST(PluginToolCall, ResultsExceptionsAndErrors) {
  // Status 0 is a result, 1 an exception raised by the bundle, 2 a request or bundle that call
  // cannot use, and 64 a usage error. A new Counter starts at 0, so Add with 3 and 4 gives 12, and
  // with --new-arg=40 Add of 2 gives 42. The rows "counter" and "count" show that names match
  // without regard to case, and "-0" that a negative number is a value and not an option.
  // 2147483648 is one past the largest 32-bit integer.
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
      {"no value for one", {COUNTER_BUNDLE, "Counter", "Add(amount as integer) as integer"}, 2, "",
       "Add takes 1 argument, 0 given"},
      {"a property", {"--new=Constructor(start as integer)", "--new-arg=7", COUNTER_BUNDLE, "Counter", "count"}, 0,
       "7\n", ""},
      {"a property with its type", {"--new=Constructor(start as integer)", "--new-arg=7", COUNTER_BUNDLE, "Counter",
                                    "Count as Integer"}, 0, "7\n", ""},
      {"a property not set", {COUNTER_BUNDLE, "Counter", "Name"}, 0, "nil\n", ""},
      {"a property of another type", {COUNTER_BUNDLE, "Counter", "Count as string"}, 2, "",
       "property Count as Integer is not string (call reads it as Count or Count as Integer)"},
      {"a property given a value", {COUNTER_BUNDLE, "Counter", "Name", "apples"}, 2, "",
       "property Name as String is read, not assigned: give no VALUE (call reads it as Name or Name as String)"},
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
    // Standard output is compared whole, so an error row also proves that nothing was printed
    // there; the error text need only contain its part.
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(Has(run.err, c.err)) << run.err;
  }
}

// The project's own class on a folder the test makes: the constructor by
// declaration, a folder item from the command line, an answer by index.
TEST(PluginToolCall, FileListKWTOnAFolder) {
  // One file in the folder makes 0 the only valid index and 1 the first one outside, which tests
  // the bound at its edge.
  test_helpers::TempFolder dir;
  test_helpers::writeFile(dir.path() + "/only", "12345");
  // Calling a constructor prints the object it made with its properties, which is where Count and
  // OK are read from.
  ProgramRun made = Tool({"call", FILELISTKWT_BUNDLE, "FileListKWT", "Constructor(folder as folderitem)", dir.path()});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(Has(made.out, "  Count = 1\n  OK = true\n")) << made.out;
  ProgramRun name = Tool({"call", "--new=Constructor(folder as folderitem)", "--new-arg=" + dir.path(),
                          FILELISTKWT_BUNDLE, "FileListKWT", "Name(index as integer) as string", "0"});
  EXPECT_EQ(name.status, 0) << name.err;
  EXPECT_EQ(name.out, "\"only\"\n");
  ProgramRun outside = Tool({"call", "--new=Constructor(folder as folderitem)", "--new-arg=" + dir.path(),
                             FILELISTKWT_BUNDLE, "FileListKWT", "Name(index as integer) as string", "1"});
  // The index is refused by the class, not by plugintool, so this is status 1 with the exception
  // on standard output, not status 2.
  EXPECT_EQ(outside.status, 1);
  EXPECT_TRUE(Has(outside.out, "raised OutOfBoundsException")) << outside.out;
}

// A path that is no bundle is an error of every command, not a crash.
TEST(PluginTool, PathsThatAreNoBundle) {
  // The three paths fail at different steps: one does not exist, one exists but is not a regular
  // file, and one is a regular file that the loader refuses.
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
  // A misspelt option is an error before or after the operand. After "--" the word --json counts
  // as a second bundle, which describe does not take. A timeout of 0, a version that is no number,
  // a repeated --version and an option of another command are refused in the same way.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"list", COUNTER_BUNDLE}, {"describe"}, {"describe", "--jsn", COUNTER_BUNDLE},
      {"describe", COUNTER_BUNDLE, "--jsn"}, {"describe", COUNTER_BUNDLE, COUNTER_BUNDLE},
      {"describe", "--", COUNTER_BUNDLE, "--json"},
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

// Options may follow the operands; after "--" every word is an operand.
TEST(PluginTool, OptionsAnywhereOnTheLine) {
  struct { const char* label; std::vector<std::string> args; int status; const char* out; } cases[] = {
      {"describe, --json last", {"describe", COUNTER_BUNDLE, "--json"}, 0, "\"announcedRevision\": 10"},
      {"describe, --version last", {"describe", COUNTER_BUNDLE, "--version=2011"}, 0, "revision announced 9\n"},
      {"check, --version last", {"check", COUNTER_BUNDLE, "--version=2013"}, 0, "version 2013: Counter (layout 10)\n"},
      {"call, --new between the values",
       {"call", COUNTER_BUNDLE, "Counter", "--new=Constructor(start as integer)", "Add(amount as integer) as integer",
        "2", "--new-arg=40"}, 0, "42\n"},
      // The probe's declaration that does not parse is a fault at load: 3.
      {"call, a value after --", {"call", PROBE_BUNDLE, "Probe", "TakeString(value as string) as String", "--",
                                  "--strict"}, 3, "\"--strict\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.out)) << c.out << "\n" << run.out;
  }
  // The table's row for check would pass even if a trailing --version were ignored, since a full
  // check prints the 2013 line as well. That the 2019 line is absent shows the option took effect.
  ProgramRun run = Tool({"check", COUNTER_BUNDLE, "--version=2013"});
  EXPECT_FALSE(Has(run.out, "version 2019:")) << run.out;
}

// A bundle named without a slash is the file in the working folder, even
// where a bundle of the same name lies on plugintool's run path (the
// example's, beside it, which registers Counter).
TEST(PluginTool, ANameWithoutASlashIsInTheWorkingFolder) {
  test_helpers::TempFolder dir;
  const std::string probe = test_helpers::readFile(PROBE_BUNDLE);
  // Takes the file name after the last slash, so the copy in the test's folder has exactly the
  // name of the example bundle.
  const std::string onRunPath = std::string(COUNTER_BUNDLE).substr(std::string(COUNTER_BUNDLE).rfind('/') + 1);
  // The file has the example's name but the probe's contents, so the class reported tells which
  // file was loaded: Probe for the working folder, Counter for the run path.
  test_helpers::writeFile(dir.path() + "/" + onRunPath, probe);
  test_helpers::writeFile(dir.path() + "/Greeter.so", probe);
  struct { const char* label; std::string bundle; int status; const char* describe; const char* check; } cases[] = {
      {"NAME.so, the same name on the run path", onRunPath, 0, "\nclass Probe\n", "version 2019: Probe (layout 10)"},
      {"NAME.so", "Greeter.so", 0, "\nclass Probe\n", "version 2019: Probe (layout 10)"},
      {"./NAME.so", "./Greeter.so", 0, "\nclass Probe\n", "version 2019: Probe (layout 10)"},
      {"an absolute path", dir.path() + "/Greeter.so", 0, "\nclass Probe\n", "version 2019: Probe (layout 10)"},
      {"a missing file", "Missing.so", 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun described = ToolIn(dir.path(), {"describe", c.bundle});
    EXPECT_EQ(described.status, c.status) << described.err;
    EXPECT_TRUE(Has(described.out, c.describe)) << described.out;
    // check's children load the bundle through the same host.
    ProgramRun checked = ToolIn(dir.path(), {"check", "--version=2019", c.bundle});
    EXPECT_TRUE(Has(checked.out, c.check)) << checked.out << checked.err;
    // For the missing file the two output checks above look for "" and hold for any output, so the
    // error text and check's status are what test that row.
    if (c.status != 0) {
      EXPECT_TRUE(Has(described.err, "cannot open bundle " + c.bundle + ": No such file")) << described.err;
      EXPECT_EQ(checked.status, c.status);
    }
  }
}

// A bundle the loader crashes on, or cannot take, is one line naming it,
// from describe and from call alike, never the death of plugintool.
TEST(PluginTool, DamagedBundlesAreReportedNotSuffered) {
  test_helpers::TempFolder dir;
  const std::string counter = test_helpers::readFile(COUNTER_BUNDLE);
  // The i386 build's bundle for this x86-64 one, and the other way round.
  const std::string otherWidth = std::string(SOURCE_DIR) + (sizeof(void*) == 8 ? "/build/m32" : "/build/default") +
                                 "/bin/Counter.so";
  // The loader's message names the class of the file it was given, so a 64-bit test expects
  // ELFCLASS32 and a 32-bit one ELFCLASS64, each followed by plugintool's advice on which build to
  // use.
  const std::string widthHint = sizeof(void*) == 8 ? "wrong ELF class: ELFCLASS32 (a 32-bit bundle: load it with "
                                                     "an i386 build of the host"
                                                   : "wrong ELF class: ELFCLASS64 (a 64-bit bundle: load it with "
                                                     "an x86-64 build of the host)";
  // The damaged files are written while this table is built, so dir and counter have to come
  // before it. Status 4 means that the child loading the bundle died, and 2 that the loader or
  // plugintool refused the file with a message. The errors of the status 4 rows start at the colon
  // so that they can be joined to each command's prefix below.
  struct { const char* label; std::string path; int status; std::string err; } cases[] = {
      // The loader maps segments past the end of the file: SIGBUS on access.
      {"truncated", test_helpers::writeFile(dir.path() + "/Truncated.so", counter.substr(0, 4096)), 4,
       ": crash: signal " + std::to_string(CrashSignal(SIGBUS)) + " (" + strsignal(CrashSignal(SIGBUS)) +
           ") while loading the bundle\n"},
      // ld.so's assertion on a hash table it cannot use ends the process.
      {"corrupted", test_helpers::writeFile(dir.path() + "/Corrupted.so", WithSectionFilled(counter, ".gnu.hash", '\xff')),
       4, ": crash: exit status 127 while loading the bundle\n"},
      {"empty", test_helpers::writeFile(dir.path() + "/Empty.so", ""), 2, "file too short"},
      {"the other width", otherWidth, 2, widthHint},
      {"a folder", dir.path(), 2, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    struct stat st;
    // The other width's bundle exists only if that preset was built, so its row is skipped with a
    // note when the file is absent; the other rows use paths this test has made.
    if (stat(c.path.c_str(), &st) != 0) {
      std::cout << "note: the case \"" << c.label << "\" is left out: no " << c.path << " (build the m32 preset)\n";
      continue;
    }
    struct { std::vector<std::string> args; std::string what; } runs[] = {
        {{"describe", c.path}, "plugintool: describe " + c.path},
        {{"call", c.path, "Counter", "Text() as string"}, "plugintool: call Counter.Text() as string in " + c.path},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(r.args[0]);
      ProgramRun run = Tool(r.args);
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(Has(run.err, c.err)) << run.err;
      // For a crash the prefix and the error must be joined without a gap, which proves that the
      // message names the command and the bundle. The refusals need only contain their reason.
      if (c.status == 4) {
        EXPECT_TRUE(Has(run.err, r.what + c.err)) << run.err;
      }
    }
  }
}

// A method that crashes or hangs ends its child; call names the call.
TEST(PluginToolCall, CrashesAndHangsNameTheCall) {
  // A std::string, because the expected errors below are built with +, which does not join two
  // string literals.
  const std::string bundle = MISBEHAVING_BUNDLE;
  struct { const char* label; std::string cls, declaration, err; } cases[] = {
      {"crash", "Crasher", "Crash()",
       "plugintool: call Crasher.Crash() in " + bundle + ": crash: signal " + std::to_string(CrashSignal(SIGSEGV)) +
           " (" + strsignal(CrashSignal(SIGSEGV)) + ") while calling Crash()\n"},
      {"hang", "Sleeper", "Hang()",
       "plugintool: call Sleeper.Hang() in " + bundle + ": hang: no end after 1 s while calling Hang(); killed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The timeout bounds the row that never returns, and its 1 second is repeated in the expected
    // text.
    ProgramRun run = Tool({"call", "--timeout=1", bundle, c.cls, c.declaration});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    // In a plain build the whole error text must be this one line. In a sanitized one the
    // runtime's report comes first, so only the line that plugintool writes after it is compared.
    EXPECT_EQ(kSanitized ? LastLine(run.err) : run.err, c.err);
  }
}

}  // namespace
