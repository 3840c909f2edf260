// The hostile test file system mounted for one test: the testfs server started on a fresh folder, a watchdog, and the unmount that always follows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_helpers {

// Why FUSE cannot be used here; empty when /dev/fuse opens for reading and
// writing.
inline std::string missingFuse() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fd);
  return {};
}

// Whether a mount is at path, by /proc/self/mountinfo.
inline bool mountedAt(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // Field 5 is the mount point (spaces escaped as \040; ours have none).
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const size_t end = line.find(' ', at + 1);
    if (line.compare(at + 1, end - at - 1, path) == 0) return true;
  }
  return false;
}

// testfs serving one scenario at a folder made for it under $TMPDIR. The
// constructor returns once the mount is made, or with missing() saying why
// it is not. The destructor unmounts (MNT_DETACH as root, fusermount3 -u -z
// otherwise), waits for the server, kills it after 10 s, and removes the
// folder. The watchdog kills the server after a time limit, so that a call
// waiting on it fails (ENOTCONN) instead of hanging the test.
class TestFsMount {
 public:
  TestFsMount(const std::string& program, const std::string& scenario,
              const std::vector<std::string>& options = {}, int limitSeconds = 30) {
    if (program.empty()) {
      missing_ = "testfs is not built here (no libfuse3)";
      return;
    }
    if (missing_ = missingFuse(); !missing_.empty()) return;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/testfs-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      missing_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
      return;
    }
    path_ = pattern;
    start(program, scenario, options);
    if (missing_.empty()) watchdog_ = std::thread([this, limitSeconds] { watch(limitSeconds); });
  }

  ~TestFsMount() {
    stopWatchdog();
    unmount();
    if (!path_.empty()) rmdir(path_.c_str());
  }

  TestFsMount(const TestFsMount&) = delete;
  TestFsMount& operator=(const TestFsMount&) = delete;

  const std::string& missing() const { return missing_; }
  const std::string& path() const { return path_; }
  // The server's process, or 0 when none runs.
  pid_t pid() const { return server_; }

  // Whether the watchdog had to kill the server.
  bool timedOut() const { return timedOut_; }

  // Unmounts and waits for the server; its exit status (128 + signal when
  // killed), or -1 when none was started. Called again, the same status.
  int unmount() {
    if (server_ <= 0) return status_;
    stopWatchdog();
    if (geteuid() == 0) {
      umount2(path_.c_str(), MNT_DETACH);
    } else {
      runFusermount();
    }
    status_ = waitServer(10000);
    if (status_ < 0) {
      kill(server_, SIGKILL);
      status_ = waitServer(-1);
    }
    server_ = 0;
    return status_;
  }

 private:
  void start(const std::string& program, const std::string& scenario,
             const std::vector<std::string>& options) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(scenario);
    words.push_back(path_);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      missing_ = std::string("pipe2: ") + std::strerror(errno);
      return;
    }
    server_ = fork();
    if (server_ == 0) {
      if (dup2(out[1], 1) < 0) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (server_ < 0) {
      close(out[0]);
      missing_ = std::string("fork: ") + std::strerror(errno);
      server_ = 0;
      return;
    }
    // "mounted", or the end of the output when the server gave up.
    std::string said;
    pollfd p = {out[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      said.append(buf, size_t(n));
    }
    close(out[0]);
    if (said == "mounted\n" && mountedAt(path_)) return;
    kill(server_, SIGKILL);
    const int status = waitServer(-1);
    server_ = 0;
    missing_ = "testfs " + scenario + " did not mount at " + path_ + " (status " +
               std::to_string(status) + "; its messages are on standard error)";
  }

  void runFusermount() {
    const pid_t child = fork();
    if (child == 0) {
      execlp("fusermount3", "fusermount3", "-u", "-z", path_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (child > 0) {
      int raw = 0;
      while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // The server's status, waiting at most ms milliseconds (-1: for ever); -1
  // when it has not ended.
  int waitServer(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int raw = 0;
      const pid_t r = waitpid(server_, &raw, ms < 0 ? 0 : WNOHANG);
      if (r == server_) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      if (r < 0 && errno != EINTR) return -1;
      if (ms >= 0 && std::chrono::steady_clock::now() >= until) return -1;
      if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void watch(int limitSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopped_.wait_for(lock, std::chrono::seconds(limitSeconds), [this] { return stop_; })) {
      timedOut_ = true;
      kill(server_, SIGKILL);
    }
  }

  void stopWatchdog() {
    if (!watchdog_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    watchdog_.join();
  }

  std::string missing_;
  std::string path_;
  pid_t server_ = 0;
  int status_ = -1;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool timedOut_ = false;
};

}  // namespace test_helpers
