// The built filelist program on folders the test makes: listings, sorts, zones, JSON, --entry, errors, cut output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "Environment.h"
#include "FileWriter.h"
#include "TempFolder.h"

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMacEpochOffset = 2082844800;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct RunSpec {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set (value) in the child
  std::vector<std::string> unset;
  std::string stdoutFile;  // write stdout here instead of a pipe
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
  bool nonBlockingStdout = false;  // a pipe set O_NONBLOCK
  std::optional<test_support::User> user;  // run as this user
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

void ChildSetup(const RunSpec& run) {
  for (auto& [k, v] : run.env) setenv(k.c_str(), v.c_str(), 1);
  for (auto& k : run.unset) unsetenv(k.c_str());
  if (run.fileSizeLimit != RLIM_INFINITY) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {run.fileSizeLimit, run.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  if (run.addressSpaceLimit != RLIM_INFINITY) {
    struct rlimit rl = {run.addressSpaceLimit, run.addressSpaceLimit};
    setrlimit(RLIMIT_AS, &rl);
  }
  if (run.nonBlockingStdout) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  if (run.user && !test_support::becomeUser(*run.user)) _exit(120);
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  static std::string program = FILELIST_PROGRAM;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int Status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return 128 + WTERMSIG(raw);
}

Outcome RunProgram(const RunSpec& run) {
  Outcome o;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return o;
  std::vector<char*> argv = Argv(run.args);
  pid_t child = fork();
  if (child == 0) {
    ChildSetup(run);
    if (!run.stdoutFile.empty()) {
      int fd = open(run.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  o.status = Status(raw);
  return o;
}

Outcome RunProgram(std::vector<std::string> args,
            std::vector<std::pair<std::string, std::string>> env = {}) {
  RunSpec run;
  run.args = std::move(args);
  run.env = std::move(env);
  run.env.emplace_back("LC_ALL", "C");
  run.unset.push_back("NO_COLOR");
  return RunProgram(run);
}

// The last column of a table line: the name.
std::string NameOf(const std::string& line) {
  size_t gap = line.rfind("  ");
  return gap == std::string::npos ? line : line.substr(gap + 2);
}

std::vector<std::string> Names(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(out)) names.push_back(NameOf(line));
  return names;
}

bool HavePython() { return system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

class FilelistRun : public ::testing::Test {
 protected:
  void SetUp() override { test_support::makeFolder(dir_); }

  std::string Make(const std::string& name, size_t size = 0) {
    return test_support::writeFile(dir_ + "/" + name, std::string(size, 'z'));
  }
  void Folder(const std::string& name) { test_support::makeFolder(dir_ + "/" + name); }
  void SetMtime(const std::string& name, int64_t seconds) {
    test_support::setTimes(dir_ + "/" + name, std::nullopt, timespec{time_t(seconds), 0});
  }

  // One error line on standard error, nothing on standard output.
  static void ExpectOneErrorLine(const Outcome& o, const std::string& says) {
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_EQ(o.err.rfind("filelist: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
  }

  test_support::TempFolder root_;
  const std::string dir_ = root_ / "folder";
};

TEST_F(FilelistRun, ListsTheFolderAndLeavesHiddenEntriesOut) {
  Make("a.txt", 1536);
  Make(".hidden", 10);
  Folder("sub");
  Outcome o = RunProgram({"--bytes", "--stats", dir_});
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

  o = RunProgram({"-a", "--stats", dir_});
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
  Outcome o = RunProgram({"-l", "--bytes", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 2u) << o.out;
  EXPECT_EQ(lines[0].rfind("KIND", 0), 0u) << "heading: " << lines[0];
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  struct stat parent;
  ASSERT_EQ(lstat(dir_.c_str(), &parent), 0);
  std::stringstream cells(lines[1]);
  std::vector<std::string> words;
  for (std::string w; cells >> w;) words.push_back(w);
  // KIND FLAGS TYPE CREATOR DATA RSRC CREATED(2 words or -) MODIFIED(2) NODE PARENT NAME
  ASSERT_GE(words.size(), 11u) << lines[1];
  EXPECT_EQ(words[0], "-");
  EXPECT_EQ(words[4], "5000");
  EXPECT_EQ(words[5], "0");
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
  test_support::makeHardLink(dir_ + "/second-name", target);
  test_support::makeSymlink(dir_ + "/pointer", "target");
  Make(".dotted");
  struct Kind {
    const char* name;
    const char* kind;
  };
  const Kind kKinds[] = {
      {"plain/", "d"},     {"Tool.app/", "p"},   {"target", "-+"},
      {"second-name", "-+"}, {"pointer -> target", "l"},   {".dotted", "-h"},
  };
  Outcome o = RunProgram({"-l", "-a", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::string> kindOf;
  for (const std::string& line : Lines(o.out)) kindOf[NameOf(line)] = line.substr(0, line.find(' '));
  for (const Kind& k : kKinds) EXPECT_EQ(kindOf[k.name], k.kind) << k.name << "\n" << o.out;

  o = RunProgram({"--entry=Tool.app", dir_});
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
  Outcome o = RunProgram({"--sort=modified", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Names(o.out), (std::vector<std::string>{"a", "d", "b", "c"}));
  o = RunProgram({"-r", "-s", "modified", dir_});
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
  Outcome o = RunProgram({"--sort=created", dir_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Names(o.out), expected);
  std::reverse(expected.begin(), expected.end());
  o = RunProgram({"-r", "--sort=created", dir_});
  EXPECT_EQ(Names(o.out), expected);
}

TEST_F(FilelistRun, UtcAndLocalTimeThroughTheDateMethods) {
  Make("t");
  SetMtime("t", 1700000000);  // date -u -d @1700000000: 2023-11-14 22:13:20
  // A POSIX zone nine hours east, without daylight time, needs no zone files.
  std::vector<std::pair<std::string, std::string>> east = {{"TZ", "XST-9"}};
  Outcome utc = RunProgram({"-u", dir_}, east);
  Outcome local = RunProgram({dir_}, east);
  ASSERT_EQ(utc.status, 0) << utc.err;
  ASSERT_EQ(local.status, 0) << local.err;
  EXPECT_NE(utc.out.find("2023-11-14 22:13:20"), std::string::npos) << utc.out;
  EXPECT_NE(local.out.find("2023-11-15 07:13:20"), std::string::npos) << local.out;

  Outcome json = RunProgram({"--json", "-u", dir_}, east);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"ModificationDateAsDate\":\"2023-11-14T22:13:20Z\""),
            std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"ModificationDate\":" + std::to_string(1700000000 + kMacEpochOffset) + ","),
            std::string::npos) << json.out;
  json = RunProgram({"--json", dir_}, east);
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

std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST_F(FilelistRun, JsonNamesAreValidAndRoundTrip) {
  if (!HavePython()) GTEST_SKIP() << "python3 is needed to read the JSON independently";
  std::map<std::string, std::string> expected;  // hex of name -> label
  for (const NameCase& c : kNames) {
    Make(c.onDisk, c.onDisk.size());
    expected[HexOf(c.onDisk)] = c.label;
  }
  std::string json = root_ / "out.json";
  RunSpec run;
  run.args = {"--json", "-a", dir_};
  run.stdoutFile = json;
  Outcome o = RunProgram(run);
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
  Outcome o = RunProgram({"--entry=.conf", "-u", dir_});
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

  o = RunProgram({"--entry=nothing", dir_});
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
      {{file}, 4, "plain: not a folder"},
      {{"--plugin=" + dir_ + "/none.so", dir_}, 6, "cannot load the plugin bundle"},
      {{"--plugin=" + file, dir_}, 6, "cannot load the plugin bundle"},
      {{"-x", dir_}, 2, "unknown option '-x'"},
      {{"--sort=big", dir_}, 2, "unknown sort key"},
      {{"-t", "-S", dir_}, 2, "conflict"},
      {{dir_ + "/loop"}, 3, "loop: too many levels of symbolic links"},
  };
  test_support::makeSymlink(dir_ + "/loop", "loop");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    ExpectOneErrorLine(o, c.says);
  }
}

TEST_F(FilelistRun, UnreadableFolderNamesTheReason) {
  std::string locked = test_support::makeFolder(dir_ + "/locked", 0700);
  RunSpec run;
  run.args = {locked};
  run.env = {{"LC_ALL", "C"}};
  if (geteuid() == 0) {
    // Root reads every folder; run the program as nobody instead, who must
    // be able to run it (a checkout under a folder only its owner enters
    // forbids that) and to reach the folder that holds the locked one.
    run.user = test_support::findUser("nobody");
    if (!run.user) GTEST_SKIP() << "no user nobody to drop to";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    SKIP_IF_MISSING(test_support::unreachableBy(*run.user, FILELIST_PROGRAM, X_OK));
    SKIP_IF_MISSING(test_support::unreachableBy(*run.user, dir_, X_OK));
  } else {
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  }
  Outcome o = RunProgram(run);
  if (o.status == 120) GTEST_SKIP() << "cannot drop to user nobody";
  if (o.status == 6) GTEST_SKIP() << "the build folder is not readable by nobody: " << o.err;
  EXPECT_EQ(o.status, 5) << o.err;
  ExpectOneErrorLine(o, "locked: cannot be read: permission denied");
}

// A folder that can be read but not searched (mode 0444): its names are
// there, but no entry can be examined. As ls does, the program says so and
// fails.
TEST_F(FilelistRun, EntriesThatCannotBeReadAreCountedAndFail) {
  std::string folder = test_support::makeFolder(dir_ + "/names-only", 0755);
  for (const char* name : {"a", "b", "c"}) test_support::writeFile(folder + "/" + name);
  ASSERT_EQ(chmod(folder.c_str(), 0444), 0);
  RunSpec run;
  run.args = {folder};
  run.env = {{"LC_ALL", "C"}};
  if (geteuid() == 0) {
    run.user = test_support::findUser("nobody");
    if (!run.user) GTEST_SKIP() << "no user nobody to drop to";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    SKIP_IF_MISSING(test_support::unreachableBy(*run.user, FILELIST_PROGRAM, X_OK));
    SKIP_IF_MISSING(test_support::unreachableBy(*run.user, dir_, X_OK));
  }
  Outcome o = RunProgram(run);
  chmod(folder.c_str(), 0755);
  if (o.status == 120) GTEST_SKIP() << "cannot drop to user nobody";
  if (o.status == 6) GTEST_SKIP() << "the build folder is not readable by nobody: " << o.err;
  EXPECT_EQ(o.status, 9) << o.err;
  ExpectOneErrorLine(o, "names-only: 3 entries could not be read: permission denied; 0 entries listed");
}

// Memory short at any point of the run: one error line and a failing
// status, never an abort, and never a short listing reported as complete.
TEST_F(FilelistRun, OutOfMemoryIsOneErrorLineNeverAnAbort) {
  SKIP_IF_MISSING(test_support::missingAddressSpaceLimits());
  const int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) Make("entry-" + std::to_string(i));
  int failed = 0;
  // Larger limits pass the listing's needs only where glibc's allocator
  // falls back to one mapping per block, which makes runs slow.
  for (rlim_t mib : {8, 12, 16, 20, 24, 28, 32, 40, 48}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    RunSpec run;
    run.args = {"-l", dir_};
    run.env = {{"LC_ALL", "C"}};
    run.addressSpaceLimit = mib << 20;
    Outcome o = RunProgram(run);
    EXPECT_LT(o.status, 128) << "ended by a signal: " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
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
  RunSpec run;
  run.args = {"-l", dir_};
  run.env = {{"LC_ALL", "C"}};
  run.nonBlockingStdout = true;
  Outcome o = RunProgram(run);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 3001u);
}

TEST_F(FilelistRun, OlderHostVersionsListTheSame) {
  Make("one", 1);
  Make("two", 2);
  Outcome now = RunProgram({"--json", dir_});
  ASSERT_EQ(now.status, 0) << now.err;
  for (const char* version : {"2013.0", "2012.0", "2011.4", "nan"}) {
    Outcome o = RunProgram({"--json", std::string("--host-version=") + version, dir_});
    EXPECT_EQ(o.status, 0) << version << ": " << o.err;
    EXPECT_EQ(o.out, now.out) << version;
  }
}

// A size limit on standard output stops the program part-way: what reached
// the file is whole lines, and the failure is one line with status 8.
TEST_F(FilelistRun, NoHalfLineWhenOutputFails) {
  for (int i = 0; i < 400; ++i) Make("entry-" + std::to_string(i), size_t(i));
  std::string file = root_ / "limited.txt";
  RunSpec run;
  run.args = {"-l", "--bytes", dir_};
  run.env = {{"LC_ALL", "C"}};
  run.stdoutFile = file;
  run.fileSizeLimit = 5000;
  Outcome o = RunProgram(run);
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
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  std::vector<std::string> args = {"-l", dir_};
  std::vector<char*> argv = Argv(args);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  char buf[100];
  ASSERT_GT(read(out[0], buf, sizeof buf), 0);
  close(out[0]);
  std::string errText;
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errText.append(buf, size_t(n));
  close(err[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  EXPECT_EQ(Status(raw), 8);
  EXPECT_EQ(errText, "");
}

// Colour on a terminal only, and never with NO_COLOR set to a value.
TEST_F(FilelistRun, ColourOnATerminalUnlessNoColor) {
  Folder("sub");
  auto onTerminal = [&](bool noColor) {
    int master = -1;
    std::vector<std::string> args = {dir_};
    std::vector<char*> argv = Argv(args);
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      if (noColor) setenv("NO_COLOR", "1", 1); else unsetenv("NO_COLOR");
      setenv("TERM", "xterm", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(master);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_EQ(Status(raw), 0) << text;
    return text;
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
  Outcome o = RunProgram({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("Usage: filelist"), std::string::npos);
  EXPECT_NE(o.out.find("Exit status:"), std::string::npos);
  o = RunProgram({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("filelist ", 0), 0u);
}

}  // namespace
