// The built filelist program on folders the test makes: listings, sorts, zones, JSON, --entry, errors, cut output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Environment.h"
#include "FilelistRun.h"

namespace {

using namespace filelist_run;

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMacEpochOffset = 2082844800;

bool HavePython() { return system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

class FilelistRun : public ::testing::Test {
 protected:
  void SetUp() override { test_helpers::makeFolder(dir_); }

  std::string Make(const std::string& name, size_t size = 0) {
    return test_helpers::writeFile(dir_ + "/" + name, std::string(size, 'z'));
  }
  void Folder(const std::string& name) { test_helpers::makeFolder(dir_ + "/" + name); }
  void SetMtime(const std::string& name, int64_t seconds) {
    test_helpers::setTimes(dir_ + "/" + name, std::nullopt, timespec{time_t(seconds), 0});
  }

  // One error line on standard error, ending the text; nothing on standard
  // output.
  static void ExpectOneErrorLine(const Outcome& o, const std::string& says) {
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.back(), '\n');
    filelist_run::ExpectOneErrorLine(o, says);
  }

  // Root reads every folder, so a test of an unreadable one runs the
  // program as nobody, who must be able to run it (a checkout under a folder
  // only its owner enters forbids that) and to reach dir_. Empty when run is
  // set up so; else the reason, for the test to skip with.
  std::string DropToNobody(Invocation* run) {
    run->user = test_helpers::findUser("nobody");
    if (!run->user) return "no user nobody to drop to";
    if (chmod(root_.path().c_str(), 0755) != 0) {
      ADD_FAILURE() << "chmod " << root_.path() << ": " << std::strerror(errno);
      return "cannot open " + root_.path() + " to nobody";
    }
    std::string why = test_helpers::unreachableBy(*run->user, FILELIST_PROGRAM, X_OK);
    return why.empty() ? test_helpers::unreachableBy(*run->user, dir_, X_OK) : why;
  }
  // Why a run as nobody did not get as far as the listing, or empty.
  static std::string NobodyCouldNotRun(const Outcome& o) {
    if (o.status == test_helpers::kStatusNotUser) return "cannot drop to user nobody";
    if (o.status == 6) return "the build folder is not readable by nobody: " + o.err;
    return {};
  }

  test_helpers::TempFolder root_;
  const std::string dir_ = root_ / "folder";
};

TEST_F(FilelistRun, ListsTheFolderAndLeavesHiddenEntriesOut) {
  Make("a.txt", 1536);
  Make(".hidden", 10);
  Folder("sub");
  Outcome o = Execute({"--bytes", "--stats", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  std::map<std::string, std::string> byName;
  for (const std::string& line : lines) byName[NameOf(line)] = line;
  ASSERT_EQ(byName.size(), 2u) << o.out;
  ASSERT_TRUE(byName.count("a.txt")) << o.out;
  ASSERT_TRUE(byName.count("sub/")) << o.out;
  EXPECT_EQ(byName["a.txt"].rfind("-  ", 0), 0u) << byName["a.txt"];
  EXPECT_NE(byName["a.txt"].find(" 1536  "), std::string::npos) << byName["a.txt"];
  EXPECT_EQ(byName["sub/"].rfind("d  ", 0), 0u) << byName["sub/"];
  EXPECT_EQ(o.out.find('\033'), std::string::npos) << "no colour off a terminal";
  // The closing line.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  EXPECT_EQ(o.err.rfind("filelist: 2 entries listed, 1 hidden left out", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(" ms\n"), std::string::npos) << o.err;

  o = Execute({"-a", "--stats", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  byName.clear();
  for (const std::string& line : Lines(o.out)) byName[NameOf(line)] = line;
  ASSERT_EQ(byName.size(), 3u) << o.out;
  EXPECT_EQ(byName[".hidden"].rfind("-h  ", 0), 0u) << byName[".hidden"];
  EXPECT_NE(byName["a.txt"].find(" 1.5K  "), std::string::npos) << "human units by default";
  EXPECT_EQ(o.err.rfind("filelist: 3 entries listed, ", 0), 0u) << o.err;
}

TEST_F(FilelistRun, LongFormatColumnsAgreeWithLstat) {
  std::string path = Make("data.bin", 5000);
  Outcome o = Execute({"-l", "--bytes", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines[0].rfind("MODE ", 0), 0u) << "heading: " << lines[0];
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  struct stat parent;
  ASSERT_EQ(lstat(dir_.c_str(), &parent), 0);
  std::stringstream cells(lines[1]);
  std::vector<std::string> words;
  for (std::string w; cells >> w;) words.push_back(w);
  // MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED(2 words or -)
  // MODIFIED(2) NODE PARENT NAME
  ASSERT_GE(words.size(), 15u) << lines[1];
  EXPECT_EQ(words[0].substr(0, 1), "-");
  EXPECT_EQ(words[1], std::to_string(st.st_nlink));
  EXPECT_EQ(words[4], "-");
  EXPECT_EQ(words[8], "5000");
  EXPECT_EQ(words[9], "0");
  EXPECT_EQ(words[words.size() - 3], std::to_string(uint32_t(st.st_ino)));
  EXPECT_EQ(words[words.size() - 2], std::to_string(uint32_t(parent.st_ino)));
  EXPECT_EQ(words.back(), "data.bin");
}

// The kind column tells folders, packages, links, hidden and hard-linked
// entries apart.
TEST_F(FilelistRun, KindsAreMarked) {
  Folder("plain");
  Folder("Tool.app");
  std::string target = Make("target", 4);
  test_helpers::makeHardLink(dir_ + "/second-name", target);
  test_helpers::makeSymlink(dir_ + "/pointer", "target");
  Make(".dotted");
  struct Kind {
    const char* name;
    const char* kind;
  };
  const Kind kKinds[] = {
      {"plain/", "d"},     {"Tool.app/", "dP"},   {"target", "-+"},
      {"second-name", "-+"}, {"pointer -> target", "l"},   {".dotted", "-h"},
  };
  Outcome o = Execute({"-o", "kind,name", "-a", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::string> kindOf;
  for (const std::string& line : Lines(o.out)) kindOf[NameOf(line)] = line.substr(0, line.find(' '));
  for (const Kind& k : kKinds) EXPECT_EQ(kindOf[k.name], k.kind) << k.name << "\n" << o.out;

  o = Execute({"--entry=Tool.app", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::string> answers;
  for (const std::string& line : Lines(o.out)) {
    size_t gap = line.find("  ");
    answers[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
  }
  EXPECT_EQ(answers["IsBundle"], "true");
  EXPECT_EQ(answers["Directory"], "true");
  EXPECT_EQ(answers["DisplayName"], "Tool") << "an application's extension is hidden";
}

TEST_F(FilelistRun, SortsByModificationDateNewestFirstAndReverses) {
  // Times out of name order and out of creation order; one beyond 2038.
  const std::pair<const char*, int64_t> kFiles[] = {
      {"c", 1000000000}, {"a", 3000000000}, {"d", 2000000000}, {"b", 1500000000}};
  for (auto& [name, t] : kFiles) {
    Make(name);
    SetMtime(name, t);
  }
  Outcome o = Execute({"--sort=modified", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Names(o.out), (std::vector<std::string>{"a", "d", "b", "c"}));
  o = Execute({"-r", "-s", "modified", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Names(o.out), (std::vector<std::string>{"c", "b", "d", "a"}));
}

TEST_F(FilelistRun, SortsByCreationDate) {
  std::vector<std::string> made = {"second", "first", "third"};
  for (const std::string& name : made) {
    Make(name);
    usleep(20000);
  }
  // The order comes from the test's own statx birth times.
  std::vector<std::pair<int64_t, std::string>> births;
  for (const std::string& name : made) {
    struct statx sx;
    ASSERT_EQ(statx(AT_FDCWD, (dir_ + "/" + name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
    if ((sx.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "this file system keeps no birth times";
    births.emplace_back(int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec, name);
  }
  std::sort(births.rbegin(), births.rend());  // newest first
  std::vector<std::string> expected;
  for (auto& b : births) expected.push_back(b.second);
  Outcome o = Execute({"--sort=created", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Names(o.out), expected);
  std::reverse(expected.begin(), expected.end());
  o = Execute({"-r", "--sort=created", dir_});
  EXPECT_EQ(Names(o.out), expected);
}

TEST_F(FilelistRun, UtcAndLocalTimeThroughTheDateMethods) {
  Make("t");
  SetMtime("t", 1700000000);  // date -u -d @1700000000: 2023-11-14 22:13:20
  // A POSIX zone nine hours east, without daylight time, needs no zone files.
  auto east = [](std::vector<std::string> args) {
    Invocation run = Filelist(std::move(args));
    run.env.emplace_back("TZ", "XST-9");
    return Execute(run);
  };
  Outcome utc = east({"--utc", dir_});
  Outcome local = east({dir_});
  ASSERT_EQ(utc.status, 0) << utc.err;
  ASSERT_EQ(local.status, 0) << local.err;
  EXPECT_NE(utc.out.find("2023-11-14 22:13:20"), std::string::npos) << utc.out;
  EXPECT_NE(local.out.find("2023-11-15 07:13:20"), std::string::npos) << local.out;

  Outcome json = east({"--json", "--utc", dir_});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"ModificationDateAsDate\":\"2023-11-14T22:13:20Z\""),
            std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"ModificationDate\":" + std::to_string(1700000000 + kMacEpochOffset) + ","),
            std::string::npos) << json.out;
  json = east({"--json", dir_});
  EXPECT_NE(json.out.find("\"ModificationDateAsDate\":\"2023-11-15T07:13:20+09:00\""),
            std::string::npos) << json.out;
}

// Names on disk come back through --json as the same bytes, read with
// Python's own JSON parser and its surrogateescape rule.
struct NameCase {
  const char* label;
  std::string onDisk;
};
const NameCase kNames[] = {
    {"ascii", "a.txt"},
    {"accented", "caf\xC3\xA9"},
    {"outside the BMP", "\xF0\x9F\x92\xA9"},
    {"not UTF-8", "bad\xFF"},
    {"lone continuation", "\x80x"},
    {"encoded surrogate", "s\xED\xA0\x80"},
    {"quote and backslash", "q\"b\\s"},
    {"control characters", "tab\there\nnl"},
    {"longest", std::string(255, 'n')},
};

TEST_F(FilelistRun, JsonNamesAreValidAndRoundTrip) {
  if (!HavePython()) GTEST_SKIP() << "python3 is needed to read the JSON independently";
  std::map<std::string, std::string> expected;  // hex of name -> label
  for (const NameCase& c : kNames) {
    Make(c.onDisk, c.onDisk.size());
    expected[HexOf(c.onDisk)] = c.label;
  }
  std::string json = root_ / "out.json";
  Invocation run = Filelist();
  run.args = {"--json", "-a", dir_};
  run.stdoutFile = json;
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  // Python prints, per object: hex of the name's bytes, its size, NodeID.
  std::string script =
      "import json,sys\n"
      "for line in open(sys.argv[1], 'rb'):\n"
      "    o = json.loads(line)\n"
      "    print(o['Name'].encode('utf-8', 'surrogateescape').hex(), int(o['LogicalDataLength']),"
      " o['NodeID'], o['Item'].encode('utf-8', 'surrogateescape').hex())\n";
  std::string scriptPath = root_ / "read.py";
  std::ofstream(scriptPath) << script;
  std::string listing = root_ / "read.txt";
  std::string cmd = "python3 '" + scriptPath + "' '" + json + "' > '" + listing + "'";
  ASSERT_EQ(system(cmd.c_str()), 0) << "not valid JSON:\n" << o.out;
  std::ifstream in(listing);
  size_t seen = 0;
  for (std::string hex, itemHex; in >> hex;) {
    long long size = 0, node = 0;
    in >> size >> node >> itemHex;
    ASSERT_TRUE(expected.count(hex)) << "unexpected name " << hex;
    std::string name;
    for (size_t i = 0; i < hex.size(); i += 2) name += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/" + name).c_str(), &st), 0) << expected[hex];
    EXPECT_EQ(size, st.st_size) << expected[hex];
    EXPECT_EQ(node, int32_t(uint32_t(st.st_ino))) << expected[hex];
    EXPECT_EQ(itemHex, HexOf(dir_ + "/" + name)) << expected[hex];
    ++seen;
  }
  EXPECT_EQ(seen, std::size(kNames));
}

TEST_F(FilelistRun, EntryGivesEveryAnswerOfOneEntry) {
  std::string path = Make(".conf", 777);
  Make("other", 1);
  Outcome o = Execute({"--entry=.conf", "--utc", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::string> answers;
  for (const std::string& line : Lines(o.out)) {
    size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    answers[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
  }
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(answers["Name"], ".conf");
  EXPECT_EQ(answers["Visible"], "false") << "found though hidden";
  EXPECT_EQ(answers["Directory"], "false");
  EXPECT_EQ(answers["LogicalDataLength"], "777");
  EXPECT_EQ(answers["NodeID"], std::to_string(int32_t(uint32_t(st.st_ino))));
  EXPECT_EQ(answers["ModificationDate"], std::to_string(int64_t(st.st_mtim.tv_sec) + kMacEpochOffset));
  EXPECT_EQ(answers["WinFileAttributes"], "0");
  EXPECT_EQ(answers["Item"], path);
  EXPECT_EQ(answers["FSRef"].size(), 160u);
  EXPECT_EQ(answers.size(), 31u) << o.out;

  o = Execute({"--entry=nothing", dir_});
  EXPECT_EQ(o.status, 7);
  ExpectOneErrorLine(o, "no entry named 'nothing'");
}

TEST_F(FilelistRun, EachErrorHasItsStatusAndOneLine) {
  std::string file = Make("plain", 3);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case kCases[] = {
      {{dir_ + "/missing"}, 3, "missing: no such folder"},
      {{dir_ + "/missing/deeper"}, 3, "no such folder"},
      {{file + "/"}, 4, "plain/: not a folder"},
      {{"--plugin=" + dir_ + "/none.so", dir_}, 6, "cannot load the plugin bundle"},
      {{"--plugin=" + file, dir_}, 6, "cannot load the plugin bundle"},
      {{"-x", dir_}, 2, "unknown option '-x'"},
      {{"--sort=big", dir_}, 2, "unknown sort key"},
      {{"-t", "-S", dir_}, 2, "conflict"},
      {{dir_ + "/loop/"}, 3, "loop/: too many levels of symbolic links"},
  };
  test_helpers::makeSymlink(dir_ + "/loop", "loop");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = Execute(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    ExpectOneErrorLine(o, c.says);
  }
}

TEST_F(FilelistRun, UnreadableFolderNamesTheReason) {
  std::string locked = test_helpers::makeFolder(dir_ + "/locked", 0700);
  Invocation run = Filelist();
  run.args = {locked};
  if (geteuid() == 0) {
    SKIP_IF_MISSING(DropToNobody(&run));
  } else {
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  }
  Outcome o = Execute(run);
  SKIP_IF_MISSING(NobodyCouldNotRun(o));
  EXPECT_EQ(o.status, 5) << o.err;
  ExpectOneErrorLine(o, "locked: cannot be read: permission denied");
}

// A folder that can be read but not searched (mode 0444): its names are
// there, but no entry can be examined. As ls does, the program says so and
// fails.
TEST_F(FilelistRun, EntriesThatCannotBeReadAreCountedAndFail) {
  std::string folder = test_helpers::makeFolder(dir_ + "/names-only", 0755);
  for (const char* name : {"a", "b", "c"}) test_helpers::writeFile(folder + "/" + name);
  ASSERT_EQ(chmod(folder.c_str(), 0444), 0);
  Invocation run = Filelist();
  run.args = {folder};
  if (geteuid() == 0) SKIP_IF_MISSING(DropToNobody(&run));
  Outcome o = Execute(run);
  chmod(folder.c_str(), 0755);
  SKIP_IF_MISSING(NobodyCouldNotRun(o));
  EXPECT_EQ(o.status, 9) << o.err;
  ExpectOneErrorLine(o, "names-only: 3 entries could not be read: permission denied; 0 entries listed");
}

// Memory short at any point of the run: one error line and a failing
// status, never an abort, and never a short listing reported as complete.
TEST_F(FilelistRun, OutOfMemoryIsOneErrorLineNeverAnAbort) {
  SKIP_IF_MISSING(test_helpers::missingAddressSpaceLimits());
  const int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) Make("entry-" + std::to_string(i));
  int failed = 0;
  // Larger limits pass the listing's needs only where glibc's allocator
  // falls back to one mapping per block, which makes runs slow.
  for (rlim_t mib : {8, 12, 16, 20, 24, 28, 32, 40, 48}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    Invocation run = Filelist();
    run.args = {"-l", dir_};
      run.addressSpaceLimit = mib << 20;
    Outcome o = Execute(run);
    EXPECT_LT(o.status, 128) << "ended by a signal: " << o.err;
    // A limit that is enough (fewer prefetch threads need less) lists all
    // with no error line; one that is not gives exactly one.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), o.status == 0 ? 0 : 1) << o.err;
    if (o.status == 0) {
      EXPECT_EQ(Lines(o.out).size(), size_t(kFiles) + 1) << "a listing reported complete lost entries";
    } else {
      ++failed;
      EXPECT_TRUE(o.status == 10 || o.status == 9 || o.status == 6) << o.status << ": " << o.err;
    }
  }
  EXPECT_GT(failed, 0) << "no limit was small enough to fail";
}

// A non-blocking standard output that fills is waited on.
TEST_F(FilelistRun, NonBlockingOutputIsWaitedOn) {
  for (int i = 0; i < 3000; ++i) Make("entry-" + std::to_string(i));
  Invocation run = Filelist();
  run.args = {"-l", dir_};
  run.nonBlockingStdout = true;
  Outcome o = Execute(run);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 3001u);
}

TEST_F(FilelistRun, OlderHostVersionsListTheSame) {
  Make("one", 1);
  Make("two", 2);
  Outcome now = Execute({"--json", dir_});
  ASSERT_EQ(now.status, 0) << now.err;
  for (const char* version : {"2013.0", "2012.0", "2011.4", "nan"}) {
    Outcome o = Execute({"--json", std::string("--host-version=") + version, dir_});
    EXPECT_EQ(o.status, 0) << version << ": " << o.err;
    EXPECT_EQ(o.out, now.out) << version;
  }
}

// A size limit on standard output stops the program part-way: what reached
// the file is whole lines, and the failure is one line with status 8.
TEST_F(FilelistRun, NoHalfLineWhenOutputFails) {
  for (int i = 0; i < 400; ++i) Make("entry-" + std::to_string(i), size_t(i));
  std::string file = root_ / "limited.txt";
  Invocation run = Filelist();
  run.args = {"-l", "--bytes", dir_};
  run.stdoutFile = file;
  run.fileSizeLimit = 5000;
  Outcome o = Execute(run);
  EXPECT_EQ(o.status, 8) << o.err;
  ExpectOneErrorLine(o, "cannot write standard output");
  std::ifstream in(file, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 5000u);
  EXPECT_EQ(got.back(), '\n');
  for (const std::string& line : Lines(got)) {
    std::string name = NameOf(line);
    EXPECT_TRUE(name == "NAME" || name.rfind("entry-", 0) == 0) << "cut line: " << line;
  }
}

// A reader that goes away early (a pipe into head) ends the program
// quietly with status 8, not by a signal.
TEST_F(FilelistRun, ReaderGoingAwayEndsQuietly) {
  for (int i = 0; i < 3000; ++i) Make("entry-" + std::to_string(i));
  Invocation run = Filelist({"-l", dir_});
  run.stdoutLimit = 100;
  Outcome o = Execute(run);
  ASSERT_FALSE(o.out.empty()) << "the reader went away before any output";
  EXPECT_LE(o.out.size(), 100u);
  EXPECT_EQ(o.status, 8);
  EXPECT_EQ(o.err, "");
}

// Colour on a terminal only, and never with NO_COLOR set to a value.
TEST_F(FilelistRun, ColourOnATerminalUnlessNoColor) {
  Folder("sub");
  auto onTerminal = [&](bool noColor) {
    Invocation run = Filelist({dir_});
    run.terminal = true;
    run.env.emplace_back("TERM", "xterm");
    if (noColor) run.env.emplace_back("NO_COLOR", "1");
    Outcome o = Execute(run);
    EXPECT_EQ(o.status, 0) << o.out;
    return o.out;
  };
  if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  std::string coloured = onTerminal(false);
  EXPECT_NE(coloured.find("\033["), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("sub/"), std::string::npos) << coloured;
  std::string plain = onTerminal(true);
  EXPECT_EQ(plain.find("\033["), std::string::npos) << plain;
  EXPECT_NE(plain.find("sub/"), std::string::npos) << plain;
}

TEST(FilelistHelp, HelpAndVersionGoToStandardOutput) {
  Outcome o = Execute({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("Usage: filelist"), std::string::npos);
  EXPECT_NE(o.out.find("Exit status:"), std::string::npos);
  o = Execute({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("filelist ", 0), 0u);
}

}  // namespace
