// The child machinery of the commands: fork, a report pipe read under a
// deadline, and how the child ended.
#include "Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace plugintool {

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string endText(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "signal " + std::to_string(sig) + " (" + (name != nullptr ? name : "unknown") + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

[[noreturn]] void runBody(int fd, const std::function<int(int)>& body, bool stdoutToStderr) {
  // Its own process group, so that whatever it starts ends with it.
  setpgid(0, 0);
  if (stdoutToStderr) dup2(STDERR_FILENO, STDOUT_FILENO);
  const int status = body(fd);
  std::cout.flush();
  std::cerr.flush();
  say(fd, kDoneLine, std::to_string(status));
  _exit(status);
}

}  // namespace

void say(int fd, char kind, std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\0') c = ' ';
  }
  std::string line = std::string(1, kind) + text + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(120);
    p += n;
    left -= static_cast<size_t>(n);
  }
}

ChildEnd runInChild(const std::function<int(int reportFd)>& body, const ChildSettings& settings,
                    const std::function<void(char kind, const std::string& text)>& take) {
  ChildEnd end;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    end.trouble = std::string("cannot make a pipe: ") + std::strerror(errno);
    return end;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) {
    end.trouble = std::string("cannot start a child: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return end;
  }
  if (child == 0) {
    close(fds[0]);
    runBody(fds[1], body, settings.stdoutToStderr);
  }
  setpgid(child, child);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);

  std::string stage;
  bool done = false;
  int reported = 0;
  auto line = [&](const std::string& text) {
    if (text.empty()) return;
    if (text[0] == kStageLine) {
      stage = text.substr(1);
    } else if (text[0] == kDoneLine) {
      done = true;
      reported = std::atoi(text.c_str() + 1);
    } else {
      take(text[0], text.substr(1));
    }
  };

  const double deadline = now() + settings.timeoutSeconds;
  std::string pending;
  bool eof = false, exited = false, timedOut = false, flooded = false;
  int status = 0;
  // A report longer than this is not one this program's child writes.
  constexpr size_t kMaxReport = 1 << 20;
  size_t total = 0;
  while (!eof) {
    pollfd p = {fds[0], POLLIN, 0};
    const int wait = exited ? 0 : 100;
    int r = poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) break;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        total += static_cast<size_t>(n);
        if (total > kMaxReport) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          line(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
        continue;
      }
      if (n == 0) eof = true;
      break;
    }
    if (total > kMaxReport) {
      flooded = true;
      break;
    }
    if (!exited && waitpid(child, &status, WNOHANG) == child) exited = true;
    else if (exited) break;  // drained once after the exit; what holds the pipe is the plugin's
    if (!exited && now() > deadline) {
      timedOut = true;
      break;
    }
  }
  close(fds[0]);
  kill(-child, SIGKILL);
  if (!exited) waitpid(child, &status, 0);
  const std::string during = stage.empty() ? "" : " while " + stage;
  if (flooded) {
    end.trouble = "the child wrote more than " + std::to_string(kMaxReport) + " bytes of report" + during + "; killed";
  } else if (timedOut) {
    end.trouble = "hang: no end after " + std::to_string(settings.timeoutSeconds) + " s" + during + "; killed";
  } else if (!done || !WIFEXITED(status) || WEXITSTATUS(status) != (reported & 0xff)) {
    end.trouble = "crash: " + endText(status) + during;
  } else {
    end.finished = true;
    end.status = reported;
  }
  return end;
}

}  // namespace plugintool
