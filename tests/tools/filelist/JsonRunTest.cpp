// --json beside the class's answers, through the built program: dates as
// seconds since 1970 that jq reads as they are, and the program's own lstat
// of each entry (type, mode, owner, group, a link's target) against the
// test's own lstat.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include "Environment.h"
#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Json : public Scratch {};

// True when the command exits with 0. A command that is not installed makes the shell exit with
// 127, so it reads as false.
bool Have(const char* command) {
  return system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// The lines a shell command prints.
std::vector<std::string> ShellLines(const std::string& command, const std::string& output) {
  // The output path stands in single quotes, so it must not contain one itself. A failing command
  // is recorded, and the lines it did write are still returned.
  EXPECT_EQ(system((command + " > '" + output + "'").c_str()), 0) << command;
  std::ifstream in(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// jq's todate and fromdateiso8601 take the new fields as they are; the
// dates jq cannot read stay as they were.
TEST_F(Json, JqReadsTheDatesSince1970) {
  if (!Have("jq --version")) GTEST_SKIP() << "jq is not installed";
  const std::string file = test_helpers::writeFile(folder_ / "dated");
  // date -u -d @1700000000: 2023-11-14T22:13:20Z; @1000000000: 2001-09-09T01:46:40Z.
  test_helpers::setTimes(file, At(1000000000), At(1700000000));
  // Were it inside the folder, the output file could turn up as an entry of its own listing.
  const std::string json = root_ + ".json";  // beside the listed folder
  Invocation run = Filelist({"--json", root_});
  run.stdoutFile = json;
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  // Converts each date to text and one of them back to a number, which must be 1700000000 again.
  // The // operator puts "none" where the backup date is null or absent.
  const std::vector<std::string> read = ShellLines(
      "jq -r '[(.ModificationDateUnix | todate), (.LastAccessDateUnix | todate), "
      "(.ModificationDateUnix | todate | fromdateiso8601), (.BackupDateUnix // \"none\"), "
      ".ModificationDateAsDate] | @tsv' '" + json + "'",
      json + ".txt");
  remove(json.c_str());
  remove((json + ".txt").c_str());
  // A single string, as the folder holds one entry and each entry gives one line of JSON.
  EXPECT_EQ(read, (std::vector<std::string>{"2023-11-14T22:13:20Z\t2001-09-09T01:46:40Z\t"
                                            "1700000000\tnone\t2023-11-14T22:13:20+00:00"}));
}

// Each kind of entry, with its type word; mode, owner and group as the
// test's own lstat and the user database give them; a link's target
// exactly, bytes that are not UTF-8 included.
TEST_F(Json, LstatOfEachEntryAgreesWithTheTestsOwn) {
  if (!Have("python3 -c 'import json'")) GTEST_SKIP() << "python3 reads the JSON independently";
  struct Case {
    const char* label;
    std::string name;
    const char* type;
    std::function<std::string(const std::string& path)> make;  // empty, or why it cannot be made
  };
  // Builds the make function for a device. The inner lambda copies kind and dev, since it runs
  // after this call has returned.
  auto node = [](mode_t kind, dev_t dev) {
    return [kind, dev](const std::string& path) {
      return mknod(path.c_str(), kind | 0600, dev) == 0 ? std::string()
                                                        : "mknod " + path + " needs root";
    };
  };
  const Case kCases[] = {
      {"file", "plain", "file",
       [](const std::string& p) {
         test_helpers::writeFile(p);
         chmod(p.c_str(), 04751);
         return std::string();
       }},
      {"folder", "sub", "directory",
       [](const std::string& p) {
         test_helpers::makeFolder(p, 0710);
         return std::string();
       }},
      {"link", "link", "symlink",
       [](const std::string& p) {
         // The target does not exist, so anything that followed the link would fail instead of
         // describing it.
         test_helpers::makeSymlink(p, "to\xFF\xC2\x9B" "there");
         return std::string();
       }},
      {"fifo", "pipe", "fifo",
       [](const std::string& p) {
         return mkfifo(p.c_str(), 0620) == 0 ? std::string() : "mkfifo " + p;
       }},
      {"socket", "sock", "socket",
       [](const std::string& p) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         // The path must leave room for its terminating zero, which the copy below includes.
         if (p.size() >= sizeof address.sun_path) return "a socket path of " + p;
         std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
         const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         // The socket's entry in the folder is made by bind and outlives the descriptor.
         close(fd);
         return bound == 0 ? std::string() : "bind " + p;
       }},
      {"character device", "char", "char", node(S_IFCHR, makedev(1, 3))},
      {"block device", "block", "block", node(S_IFBLK, makedev(7, 0))},
  };
  std::map<std::string, const Case*> made;  // hex of the name -> its case
  for (const Case& c : kCases) {
    if (std::string why = c.make(folder_ / c.name); !why.empty()) {
      std::cerr << c.label << " left out: " << why << "\n";
      continue;
    }
    made[HexOf(c.name)] = &c;
  }
  // Only root may give a file away. With another owner on one entry, a listing that gave the
  // caller's own name for each would fail.
  if (geteuid() == 0) {
    const auto nobody = test_helpers::findUser("nobody");
    if (nobody) {
      ASSERT_EQ(lchown((folder_ / "plain").c_str(), nobody->uid, nobody->gid), 0);
    }
  }
  const std::string json = root_ + ".json";
  Invocation run = Filelist({"--json", root_});
  run.stdoutFile = json;
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string script = root_ + ".py";
  std::ofstream(script)
      << "import json, sys\n"
         "for line in open(sys.argv[1], 'rb'):\n"
         "    o = json.loads(line)\n"
         "    s = o['lstat']\n"
         "    t = s['target']\n"
         "    print(o['Name'].encode('utf-8', 'surrogateescape').hex(), s['type'], s['mode'],\n"
         "          s['uid'], s['owner'], s['gid'], s['group'],\n"
         "          '-' if t is None else t.encode('utf-8', 'surrogateescape').hex())\n";
  const std::vector<std::string> read =
      ShellLines("python3 '" + script + "' '" + json + "'", json + ".txt");
  remove(json.c_str());
  remove(script.c_str());
  remove((json + ".txt").c_str());
  // Neither an entry missing from the listing nor an extra one gets past this; kinds that could
  // not be made are not counted.
  ASSERT_EQ(read.size(), made.size());
  for (const std::string& line : read) {
    std::stringstream fields(line);
    std::string nameHex, type, mode, owner, group, target;
    uint32_t uid = 0, gid = 0;
    fields >> nameHex >> type >> mode >> uid >> owner >> gid >> group >> target;
    // Checked first, because operator[] on an unknown name would insert a null pointer and the
    // next line would dereference it.
    ASSERT_TRUE(made.count(nameHex)) << line;
    const Case& c = *made[nameHex];
    SCOPED_TRACE(c.label);
    struct stat st;
    // Read from the entry as it now stands, not from the mode it was made with, as the umask, or
    // the lchown above clearing the set-user-ID bit, may have changed that.
    ASSERT_EQ(lstat((folder_ / c.name).c_str(), &st), 0);
    char octal[8];
    // The mask drops the file type and keeps the set-ID and sticky bits: 0710 gives "0710", 04751
    // gives "4751".
    std::snprintf(octal, sizeof octal, "%04o", unsigned(st.st_mode & 07777));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(mode, octal);
    EXPECT_EQ(uid, st.st_uid);
    EXPECT_EQ(gid, st.st_gid);
    const passwd* user = getpwuid(st.st_uid);
    const struct group* grp = getgrgid(st.st_gid);
    // An id without a name in the database is null in the JSON, which Python prints as None.
    EXPECT_EQ(owner, user != nullptr ? user->pw_name : "None");
    EXPECT_EQ(group, grp != nullptr ? grp->gr_name : "None");
    if (S_ISLNK(st.st_mode)) {
      char buf[256];
      const ssize_t n = readlink((folder_ / c.name).c_str(), buf, sizeof buf);
      ASSERT_GT(n, 0);
      // readlink adds no terminating zero, so the length has to come from n.
      EXPECT_EQ(target, HexOf(std::string(buf, size_t(n))));
    } else {
      EXPECT_EQ(target, "-");
    }
  }
}

}  // namespace
