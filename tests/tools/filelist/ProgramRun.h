// Runs the built filelist program as a user would: arguments, environment,
// working folder, standard output to a pipe, a file or a terminal; and a
// fresh temporary folder for the entries it lists.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace filelist_run {

// The status stays -1 when the pipes cannot be made, because Execute then returns before it forks.
// In a terminal run err stays empty: both streams arrive in out.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Variables not named here are inherited from the test process. Giving env a new value drops the
// LC_ALL and TZ defaults, so a test that still needs them must list them again.
struct Invocation {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env = {{"LC_ALL", "C"}, {"TZ", "UTC0"}};
  std::vector<std::string> unset = {"NO_COLOR"};
  std::string program = FILELIST_PROGRAM;
  std::string cwd;         // the child's working folder, when set
  bool terminal = false;   // standard output (and error) on a pseudo-terminal
};

// A terminal turns each "\n" into "\r\n", so one trailing '\r' is dropped and both kinds of run
// compare alike. "a\n\nb\n" gives "a", "" and "b"; the last newline adds no empty line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline Outcome Execute(const Invocation& run) {
  Outcome o;
  std::vector<char*> argv;
  std::string program = run.program;
  argv.push_back(program.data());
  for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Runs in the forked process and does not return: execv replaces it, or _exit ends it without
  // flushing stdio buffers copied from the test. Unsetting comes first, so a name in both lists
  // ends up set. Status 126 means the folder change failed, 127 that the program did not start.
  auto child = [&] {
    for (auto& k : run.unset) unsetenv(k.c_str());
    for (auto& [k, v] : run.env) setenv(k.c_str(), v.c_str(), 1);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  };
  pid_t pid;
  if (run.terminal) {
    int master = -1;
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) child();
    char buf[4096];
    // On Linux the read fails with EIO once the child's side is closed, so an error is the usual
    // end of output here.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) o.out.append(buf, size_t(n));
    close(master);
  } else {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return o;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      child();
    }
    // While the parent holds a write end, the reads below cannot reach end of file and the loop
    // would not finish.
    close(out[1]);
    close(err[1]);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    char buf[65536];
    // Both pipes are drained together, since a child blocked on a full one would stop writing to
    // the other. A closed pipe gets descriptor -1, which poll skips.
    for (int open = 2; open > 0;) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, size_t(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  // A child killed by SIGSEGV, signal 11, gives 139.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return o;
}

inline Outcome Execute(std::vector<std::string> args) {
  Invocation run;
  run.args = std::move(args);
  return Execute(run);
}

// A folder made with mkdtemp, removed with everything in it.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/filelist-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    char* real = realpath(pattern.c_str(), nullptr);
    root_ = real;
    free(real);
  }
  void TearDown() override {
    // The first pass restores the owner's access to folders, without which their entries could not
    // be removed. The second deletes contents before their folder. FTW_PHYS keeps both from
    // following links out of the scratch folder.
    nftw(root_.c_str(), [](const char* p, const struct stat* s, int, FTW*) {
      if (S_ISDIR(s->st_mode)) chmod(p, 0700);
      return 0;
    }, 64, FTW_PHYS);
    nftw(root_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 64,
         FTW_DEPTH | FTW_PHYS);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  void File(const std::string& name, size_t size = 0) {
    int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    std::string data(size, 'z');
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(size));
    close(fd);
  }
  void Folder(const std::string& name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name; }
  // The target is stored as given, not joined to root_, so it may be relative or name nothing.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
  }
  // Access and modification times, in seconds since 1970.
  void Times(const std::string& name, int64_t access, int64_t modified) {
    struct timespec t[2] = {{time_t(access), 0}, {time_t(modified), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << name;
  }

  std::string root_;
};

// The last column of a table line: the name.
inline std::string NameOf(const std::string& line) {
  // Single spaces, as between date and time, do not split. A name that itself holds two adjacent
  // spaces is cut after the last pair.
  size_t gap = line.rfind("  ");
  return gap == std::string::npos ? line : line.substr(gap + 2);
}

inline std::vector<std::string> Names(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(out)) names.push_back(NameOf(line));
  return names;
}

// One error line on standard error, "filelist: " first.
inline void ExpectOneErrorLine(const Outcome& o, const std::string& says) {
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.rfind("filelist: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(says), std::string::npos) << "wanted: " << says << "\ngot: " << o.err;
}

}  // namespace filelist_run
