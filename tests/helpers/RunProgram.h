// The one program runner of the tests: runs a built program and collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Environment.h"

// The child is set up between fork and exec with async-signal-safe calls
// only: its argument and environment arrays and every descriptor it gets
// are made before the fork. A run that cannot be started has status -1; a
// child that cannot be set up ends with one of the statuses below, before
// the program runs.
namespace test_helpers {

// The child could not take the user's IDs (Invocation::user).
constexpr int kStatusNotUser = 120;
// The child could not enter its working folder (Invocation::cwd).
constexpr int kStatusNoFolder = 126;
// The program could not be executed.
constexpr int kStatusNotExecuted = 127;

struct Invocation {
  // Declared, so that a braced list of arguments never reads as an Invocation.
  Invocation() = default;

  std::string program;  // a path; no search of PATH
  std::vector<std::string> args;
  std::vector<std::string> unset;  // removed from the environment, before env is applied
  std::vector<std::pair<std::string, std::string>> env;  // set in order; a later one wins
  std::string cwd;                // the child's working folder, when set
  std::optional<User> user;       // run as this user (needs root)
  rlim_t fileSizeLimit = RLIM_INFINITY;     // RLIMIT_FSIZE, with SIGXFSZ ignored
  rlim_t addressSpaceLimit = RLIM_INFINITY; // RLIMIT_AS
  // Standard input: these bytes, when given; otherwise /dev/null. A
  // terminal run reads the terminal, where nothing is typed.
  std::optional<std::string> input;
  // Standard output to this file, made or emptied by the test's own
  // process, instead of a pipe.
  std::string stdoutFile;
  bool nonBlockingStdout = false;  // standard output set O_NONBLOCK
  // The reader takes at most this many bytes of standard output, then
  // closes its end, as a reader that goes away early (head) does.
  size_t stdoutLimit = size_t(-1);
  // Standard input, output and error on a pseudo-terminal (forkpty): all
  // that it shows is collected as out, err stays empty.
  bool terminal = false;
};

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal; -1 when it could not be started
  std::string out, err;
};

namespace run_detail {

inline void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The parent's environment with run's changes, as "NAME=value" strings.
inline std::vector<std::string> childEnvironment(const Invocation& run) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto drop = [&env](const std::string& name) {
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }),
              env.end());
  };
  for (const std::string& name : run.unset) drop(name);
  for (const auto& [name, value] : run.env) {
    drop(name);
    env.push_back(name + "=" + value);
  }
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child: limits, user, folder, then the program.
[[noreturn]] inline void becomeProgram(const Invocation& run, char** argv, char** envp) {
  if (run.fileSizeLimit != RLIM_INFINITY) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {run.fileSizeLimit, run.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (run.addressSpaceLimit != RLIM_INFINITY) {
    const rlimit limit = {run.addressSpaceLimit, run.addressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (run.user && !becomeUser(*run.user)) _exit(kStatusNotUser);
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(kStatusNoFolder);
  execve(argv[0], argv, envp);
  _exit(kStatusNotExecuted);
}

inline int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

inline int waitFor(pid_t child) {
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return statusOf(raw);
}

// A descriptor, at offset 0, that reads back bytes.
inline int inputHolding(const std::string& bytes) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += size_t(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline ProgramRun runOnTerminal(const Invocation& run, char** argv, char** envp) {
  ProgramRun result;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return result;
  if (child == 0) becomeProgram(run, argv, envp);
  // The end of the program's side of the terminal reads as EIO.
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, size_t(n));
  }
  close(master);
  result.status = waitFor(child);
  return result;
}

}  // namespace run_detail

// Runs run.program and waits for its end.
inline ProgramRun runProgram(const Invocation& run) {
  using namespace run_detail;
  std::vector<std::string> argStrings = {run.program};
  argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
  std::vector<std::string> envStrings = childEnvironment(run);
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);
  if (run.terminal) return runOnTerminal(run, argv.data(), envp.data());

  ProgramRun result;
  int in = -1, out[2] = {-1, -1}, err[2] = {-1, -1}, file = -1;
  auto closeAll = [&] {
    for (int* fd : {&in, &out[0], &out[1], &err[0], &err[1], &file}) closeIfOpen(*fd);
  };
  in = run.input ? inputHolding(*run.input) : open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!run.stdoutFile.empty()) {
    file = open(run.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    out[0] = out[1] = -1;
  }
  if (pipe2(err, O_CLOEXEC) != 0) err[0] = err[1] = -1;
  const int stdoutEnd = run.stdoutFile.empty() ? out[1] : file;
  if (in < 0 || stdoutEnd < 0 || err[1] < 0 ||
      (run.nonBlockingStdout && fcntl(stdoutEnd, F_SETFL, fcntl(stdoutEnd, F_GETFL) | O_NONBLOCK) != 0)) {
    closeAll();
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(in, 0) < 0 || dup2(stdoutEnd, 1) < 0 || dup2(err[1], 2) < 0) _exit(kStatusNotExecuted);
    becomeProgram(run, argv.data(), envp.data());
  }
  closeIfOpen(in);
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  closeIfOpen(file);
  if (child < 0) {
    closeAll();
    return result;
  }
  // Both pipes are drained together, so that neither fills while the
  // program waits to write the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const size_t limits[2] = {run.stdoutLimit, size_t(-1)};
  int reading = (out[0] >= 0) + 1;
  char buf[65536];
  while (reading > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const size_t room = std::min(sizeof buf, limits[i] - sinks[i]->size());
      const ssize_t n = room == 0 ? 0 : read(fds[i].fd, buf, room);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) sinks[i]->append(buf, size_t(n));
      if (n <= 0 || sinks[i]->size() >= limits[i]) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --reading;
      }
    }
  }
  for (pollfd& p : fds) closeIfOpen(p.fd);
  out[0] = err[0] = -1;
  result.status = waitFor(child);
  return result;
}

// program with args, nothing else changed.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args) {
  Invocation run;
  run.program = program;
  run.args = args;
  return runProgram(run);
}

}  // namespace test_helpers
