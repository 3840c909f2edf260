// What ls's letters and columns mean through filelist, checked against ls itself run on the
// same folder where the machine has it, and against the test's own lstat.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "FilelistRun.h"

namespace filelist_run {
namespace {

// ls on the machine, or "" when there is none.
std::string LsProgram() {
  for (const char* path : {"/usr/bin/ls", "/bin/ls"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// ls in the same environment as the program (C locale, UTC, no colours asked).
Outcome RunLs(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
  Invocation run = Filelist(std::move(args));
  run.program = LsProgram();
  for (auto& e : env) run.env.push_back(e);
  return Execute(run);
}

Outcome RunFilelist(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {},
                    std::vector<std::string> unset = {}) {
  Invocation run = Filelist(std::move(args));
  for (auto& e : env) run.env.push_back(e);
  for (auto& u : unset) run.unset.push_back(u);
  return Execute(run);
}

#define SKIP_WITHOUT_LS() \
  if (LsProgram().empty()) GTEST_SKIP() << "no ls on this machine to compare with"

// A socket bound at path (and left bound: the name stays when the test's
// descriptor is closed).
bool MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

class LsHabits : public Scratch {
 protected:
  // One entry of every kind ls tells apart, with names that sort apart.
  void MakeEveryKind() {
    test_helpers::writeFile(folder_ / "plain.txt", "text");
    test_helpers::writeFile(folder_ / "run.sh", "#!/bin/sh\n", 0755);
    test_helpers::makeFolder(folder_ / "sub");
    test_helpers::makeFolder(folder_ / "Tool.app");
    test_helpers::makeSymlink(folder_ / "to-file", "plain.txt");
    test_helpers::makeSymlink(folder_ / "to-sub", "sub");
    test_helpers::makeSymlink(folder_ / "to-run", "run.sh");
    test_helpers::makeSymlink(folder_ / "broken", "nowhere");
    ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0644), 0);
    ASSERT_TRUE(MakeSocket(root_ + "/sock")) << "socket";
  }
};

// The kind column's letters are ls's, from the test's own knowledge of
// what it made; a package is a folder with its own mark.
TEST_F(LsHabits, KindLettersAreLs) {
  MakeEveryKind();
  struct Case {
    const char* name;  // as the name column shows it
    const char* kind;
  };
  const Case kCases[] = {
      {"plain.txt", "-"},          {"run.sh", "-"},        {"sub/", "d"},
      {"Tool.app/", "dP"},         {"to-file -> plain.txt", "l"}, {"broken -> nowhere", "l"},
      {"pipe", "p"},               {"sock", "s"},
  };
  Outcome o = RunFilelist({"-o", "kind,name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::string> kindOf;
  for (const std::string& line : Lines(o.out)) kindOf[NameOf(line)] = line.substr(0, line.find(' '));
  for (const Case& c : kCases) EXPECT_EQ(kindOf[c.name], c.kind) << c.name << "\n" << o.out;
}

// Devices, named as file operands: each found in its folder's listing.
TEST_F(LsHabits, DevicesHaveTheirLetters) {
  struct Case {
    const char* label;
    mode_t type;
    const char* letter;
  };
  const Case kCases[] = {{"character device", S_IFCHR, "c"}, {"block device", S_IFBLK, "b"}};
  for (const Case& c : kCases) {
    std::string device;
    for (const char* candidate : {"/dev/null", "/dev/zero", "/dev/loop0", "/dev/sda", "/dev/vda",
                                  "/dev/nvme0n1", "/dev/ram0"}) {
      struct stat st;
      if (lstat(candidate, &st) == 0 && (st.st_mode & S_IFMT) == c.type) {
        device = candidate;
        break;
      }
    }
    if (device.empty()) {
      std::cout << "note: the case \"" << c.label << "\" is left out: none in /dev here\n";
      continue;
    }
    Outcome o = RunFilelist({"-o", "kind,name", device});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    EXPECT_EQ(lines[1], std::string(c.letter) + "     " + device) << c.label;
  }
}

// Names and their order as ls gives them, for the options that mean the
// same in both: -F's marks, -1, -A, the orders and their ties, operands.
TEST_F(LsHabits, NamesAndOrdersAsLsGivesThem) {
  SKIP_WITHOUT_LS();
  MakeEveryKind();
  test_helpers::writeFile(folder_ / ".hidden");
  // Same second, out of name order, some with the same nanoseconds too.
  const std::pair<const char*, timespec> kTied[] = {
      {"tie-c", {1600000000, 0}},         {"tie-a", {1600000000, 0}},
      {"tie-b", {1600000000, 0}},         {"sub-z", {1600000000, 700000000}},
      {"sub-y", {1600000000, 300000000}}, {"older", {1500000000, 0}},
  };
  for (auto& [name, t] : kTied) {
    test_helpers::writeFile(folder_ / name, std::string(std::strlen(name), 'x'));
    test_helpers::setTimes(folder_ / name, timespec{t.tv_sec - 1000, t.tv_nsec}, t);
  }
  const std::string sub = root_ + "/sub", file = root_ + "/plain.txt", run = root_ + "/run.sh";
  test_helpers::writeFile(folder_ / "sub/inner");
  struct Case {
    const char* label;
    std::vector<std::string> args;  // to both programs, -1F first
  };
  const Case kCases[] = {
      {"by name", {root_}},
      {"almost all", {"-A", root_}},
      {"newest first, ties by name", {"-t", root_}},
      {"oldest first", {"-tr", root_}},
      {"by access time", {"-tu", root_}},
      {"by attribute change", {"-tc", root_}},
      {"folders first", {"--group-directories-first", root_}},
      {"folders first, reversed", {"--group-directories-first", "-r", root_}},
      {"one file", {file}},
      {"files then a folder", {sub, run, file}},
      {"files by time", {"-t", run, file, root_ + "/tie-b", root_ + "/tie-a"}},
      {"a folder itself", {"-d", sub, file}},
      {"a link to a folder itself", {"-d", root_ + "/to-sub"}},
      {"a broken link", {root_ + "/broken"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-1F"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome ls = RunLs(args);
    Outcome o = RunFilelist(args);
    ASSERT_EQ(ls.status, 0) << c.label << ": " << ls.err;
    EXPECT_EQ(o.status, 0) << c.label << ": " << o.err;
    EXPECT_EQ(o.out, ls.out) << c.label;
  }
}

// Entries of the same date, whole seconds and nanoseconds, in name order,
// and ones of the same second in nanosecond order, as ls -t gives them.
TEST_F(LsHabits, DateTiesAsLsT) {
  SKIP_WITHOUT_LS();
  const std::pair<const char*, timespec> kFiles[] = {
      {"c", {1600000000, 0}},         {"a", {1600000000, 0}},         {"b", {1600000000, 0}},
      {"z", {1600000000, 700000000}}, {"y", {1600000000, 300000000}}, {"old", {1500000000, 0}},
      {"x", {1600000000, 700000000}},
  };
  for (auto& [name, t] : kFiles) {
    test_helpers::writeFile(folder_ / name);
    test_helpers::setTimes(folder_ / name, t, t);
  }
  const std::vector<std::string> kOrders[] = {{"-t"}, {"-tr"}, {"-t", "--time=accessed"},
                                              {"--sort=modified"}};
  for (const std::vector<std::string>& order : kOrders) {
    std::vector<std::string> args = {"-o", "name"};
    args.insert(args.end(), order.begin(), order.end());
    args.push_back(root_);
    Outcome o = RunFilelist(args);
    std::vector<std::string> lsArgs = {"-1", order[0] == "--sort=modified" ? "-t" : order[0]};
    if (order.size() > 1) lsArgs.push_back("-u");
    lsArgs.push_back(root_);
    Outcome ls = RunLs(lsArgs);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::vector<std::string> names = Names(o.out);
    ASSERT_FALSE(names.empty());
    names.erase(names.begin());  // the heading
    EXPECT_EQ(names, Lines(ls.out)) << testing::PrintToString(order);
  }
}

// ls -l's mode, link count, owner and group, beside ls -l's own.
TEST_F(LsHabits, ModeLinksOwnerGroupAsLsL) {
  SKIP_WITHOUT_LS();
  MakeEveryKind();
  test_helpers::writeFile(folder_ / "setuid", "", 04755);
  test_helpers::writeFile(folder_ / "setgid-no-x", "", 02640);
  test_helpers::makeFolder(folder_ / "sticky", 01777);
  test_helpers::makeHardLink(folder_ / "second-name", folder_ / "plain.txt");
  ASSERT_EQ(chmod((folder_ / "setuid").c_str(), 04755), 0);
  ASSERT_EQ(chmod((folder_ / "setgid-no-x").c_str(), 02640), 0);
  Outcome ls = RunLs({"-l", root_});
  ASSERT_EQ(ls.status, 0) << ls.err;
  // name -> mode links owner group, from ls -l; names as the table shows
  // them are compared by their first word.
  std::map<std::string, std::vector<std::string>> fromLs;
  for (const std::string& line : Lines(ls.out)) {
    std::stringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 9) continue;  // "total"
    // A mark after the mode: SELinux context or access control list.
    if (w[0].size() == 11) w[0].pop_back();
    fromLs[w[8]] = {w[0], w[1], w[2], w[3]};
  }
  Outcome o = RunFilelist({"-o", "mode,links,owner,group,name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), fromLs.size() + 1) << o.out << ls.out;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::stringstream words(lines[i]);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    ASSERT_GE(w.size(), 5u) << lines[i];
    std::string name = w[4];
    if (name.back() == '/') name.pop_back();
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4), fromLs[name]) << name;
  }
}

// ls -i's numbers before the names: the class's node IDs (32 bits).
TEST_F(LsHabits, InodeFirstAsLsI) {
  SKIP_WITHOUT_LS();
  MakeEveryKind();
  auto pairs = [](const std::string& out, bool wrap) {
    std::map<std::string, std::string> byName;
    for (const std::string& line : Lines(out)) {
      std::stringstream words(line);
      std::string number, name;
      words >> number >> name;
      if (wrap) number = std::to_string(uint32_t(std::stoull(number)));
      byName[name] = number;
    }
    return byName;
  };
  Outcome ls = RunLs({"-1iF", root_});
  Outcome o = RunFilelist({"-1iF", root_});
  ASSERT_EQ(ls.status, 0) << ls.err;
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(pairs(o.out, false), pairs(ls.out, true));
  EXPECT_EQ(pairs(o.out, false).size(), 10u) << o.out;
}

// --time-style=locale is ls's default: the same text as ls -l writes, for
// a recent date, an old one and one in the future.
TEST_F(LsHabits, LocaleStyleAsLsL) {
  SKIP_WITHOUT_LS();
  const int64_t now = int64_t(time(nullptr));
  const std::pair<const char*, int64_t> kDates[] = {
      {"an-hour-ago", now - 3600},
      {"two-years-ago", now - 2 * 366 * 86400},
      {"next-year", now + 366 * 86400},
      {"a-day-in-2001", 1000000000},
  };
  for (auto& [name, t] : kDates) {
    test_helpers::writeFile(folder_ / name);
    test_helpers::setTimes(folder_ / name, At(t), At(t));
  }
  for (const char* zone : {"UTC0", "XST-9"}) {
    Outcome ls = RunLs({"-l", "--time-style=locale", root_}, {{"TZ", zone}});
    Outcome o = RunFilelist({"-o", "modified,name", "--time-style=locale", root_}, {{"TZ", zone}});
    ASSERT_EQ(ls.status, 0) << ls.err;
    ASSERT_EQ(o.status, 0) << o.err;
    std::map<std::string, std::string> fromLs;
    for (const std::string& line : Lines(ls.out)) {
      size_t gap = line.rfind(' ');
      if (gap == std::string::npos || gap < 12 || line.rfind("total", 0) == 0) continue;
      fromLs[line.substr(gap + 1)] = line.substr(gap - 12, 12);
    }
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), std::size(kDates) + 1) << o.out;
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string name = NameOf(lines[i]);
      EXPECT_EQ(lines[i].substr(0, 12), fromLs[name]) << zone << " " << name << "\n" << ls.out;
    }
  }
}

// -u and -c pick the access and attribute-change dates for the date shown,
// -l's included; the expected texts come from the test's own lstat.
TEST_F(LsHabits, AccessAndChangeTimesAsLsUAndC) {
  test_helpers::writeFile(folder_ / "f");
  test_helpers::setTimes(folder_ / "f", At(1000000000), At(1700000000));
  struct stat st;
  ASSERT_EQ(lstat((folder_ / "f").c_str(), &st), 0);
  auto text = [](time_t t) {
    char buf[32];
    struct tm parts;
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", gmtime_r(&t, &parts));
    return std::string(buf);
  };
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case kCases[] = {
      {{}, text(st.st_mtime)},
      {{"-u"}, text(st.st_atime)},
      {{"-c"}, text(st.st_ctime)},
      {{"-lu"}, text(st.st_atime)},
      {{"-lc"}, text(st.st_ctime)},
      {{"--utc", "-u"}, text(st.st_atime)},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back(root_);
    Outcome o = RunFilelist(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("  " + c.shown + "  "), std::string::npos)
        << testing::PrintToString(c.args) << "\n" << o.out;
  }
}

// A file operand is the class's entry: its answers are the ones the class
// gives in the folder's listing.
TEST_F(LsHabits, FileOperandsAreTheClassesEntries) {
  test_helpers::writeFile(folder_ / "a", "12345");
  test_helpers::writeFile(folder_ / "b", "1");
  test_helpers::makeFolder(folder_ / "sub");
  struct stat st;
  ASSERT_EQ(lstat((folder_ / "a").c_str(), &st), 0);
  Outcome o = RunFilelist({"--json", root_ + "/a"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"Name\":\"a\""), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"LogicalDataLength\":5,"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"NodeID\":" + std::to_string(int32_t(uint32_t(st.st_ino))) + ","),
            std::string::npos)
      << o.out;

  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> names;  // the names column, in order
    int status;
  };
  const Case kCases[] = {
      {"files as given, by name", {root_ + "/b", root_ + "/a"}, {root_ + "/a", root_ + "/b"}, 0},
      {"largest first", {"-S", root_ + "/b", root_ + "/a"}, {root_ + "/a", root_ + "/b"}, 0},
      {"-d: the folder itself", {"-d", root_ + "/sub"}, {root_ + "/sub/"}, 0},
      {"-d: the current folder", {"-d", root_ + "/sub/.."}, {root_ + "/sub/../"}, 0},
      {"a missing file beside a found one", {root_ + "/a", root_ + "/none"}, {root_ + "/a"}, 3},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-o", "name"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = RunFilelist(args);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
    std::vector<std::string> names = Names(r.out);
    if (!names.empty()) names.erase(names.begin());  // the heading
    EXPECT_EQ(names, c.names) << c.label << "\n" << r.out;
  }
}

// The SGR sequence just before a name in coloured output, "" for none.
std::map<std::string, std::string> ColourOfEachName(const std::string& out) {
  std::map<std::string, std::string> colours;
  static const std::regex kColoured("\033\\[([0-9;]*)m([^\033/*@|=\n]+)");
  for (const std::string& line : Lines(out)) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kColoured);
         it != std::sregex_iterator(); ++it) {
      if ((*it)[1] != "0" && (*it)[1] != "") colours[(*it)[2]] = (*it)[1];
    }
  }
  return colours;
}

// LS_COLORS read as ls reads it: each entry in the colour ls gives it.
TEST_F(LsHabits, LsColorsAsLsReadsThem) {
  SKIP_WITHOUT_LS();
  MakeEveryKind();
  test_helpers::writeFile(folder_ / "notes.md");
  test_helpers::writeFile(folder_ / "LOUD.MD");
  test_helpers::writeFile(folder_ / "setuid", "", 04755);
  ASSERT_EQ(chmod((folder_ / "setuid").c_str(), 04755), 0);
  test_helpers::makeFolder(folder_ / "shared", 01777);
  test_helpers::makeFolder(folder_ / "open", 0777);
  const char* kSettings[] = {
      "di=01;32:ln=01;36:or=31;01:ex=01;33:pi=33:so=35:*.md=34",
      "di=34:ln=36:ex=32",  // no or=: a broken link in ln's colour
      "di=01;34:*.txt=35:*.md=36:*.MD=37",
      "ex=01;32:*.sh=33",  // an executable's colour over its suffix's
      "fi=32:su=01;31:tw=04:ow=07:st=35",
  };
  for (const char* setting : kSettings) {
    Outcome ls = RunLs({"-1", "--color=always", root_}, {{"LS_COLORS", setting}});
    Outcome o = RunFilelist({"-1", "--color=always", root_}, {{"LS_COLORS", setting}});
    ASSERT_EQ(ls.status, 0) << ls.err;
    ASSERT_EQ(o.status, 0) << o.err;
    std::map<std::string, std::string> expected = ColourOfEachName(ls.out);
    ASSERT_FALSE(expected.empty()) << ls.out;
    EXPECT_EQ(ColourOfEachName(o.out), expected) << setting;
  }
}

// Without LS_COLORS: the program's own colours, a broken link's among them.
TEST_F(LsHabits, OwnColoursWithoutLsColors) {
  MakeEveryKind();
  const std::pair<const char*, const char*> kColours[] = {
      {"sub", "1;34"}, {"Tool.app", "1;35"}, {"to-file", "36"}, {"broken", "1;31"},
  };
  Outcome o = RunFilelist({"-1", "--color=always", root_}, {}, {"LS_COLORS"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, std::string> colours = ColourOfEachName(o.out);
  for (auto& [name, sgr] : kColours) EXPECT_EQ(colours[name], sgr) << name << "\n" << o.out;
  EXPECT_EQ(colours.count("plain.txt"), 0u) << "files keep no colour";
  EXPECT_EQ(colours.count("run.sh"), 0u);
}

}  // namespace
}  // namespace filelist_run
