// check: the bundle loaded under each host version whose behaviour differs
// and with each entry point missing in turn, every class made and
// destroyed once, each in a child process of its own, so that a crash or a
// hang of the plugin is reported rather than suffered.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <host/Host.h>

#include "Commands.h"
#include "Text.h"

namespace plugintool {

namespace {

// Host versions on either side of each revision a plugin may choose: the
// current host, 12 (2013r3), 11 (2013), 10 (2012), and the older layout
// before 2012 and for a version that is not a number.
const double kVersions[] = {2019.0, 2013.03, 2013.0, 2012.0, 2011.04, std::numeric_limits<double>::quiet_NaN()};

struct Configuration {
  double version;
  std::string missing;  // empty: every entry point present
  std::string label() const {
    std::string text = "version " + number(version);
    if (!missing.empty()) text += ", without " + missing;
    return text;
  }
};

// What one child reported, line by line, and how it ended.
struct Outcome {
  std::vector<std::string> classes;   // "Name (layout N)"
  std::vector<std::string> findings;  // faults, leaks, errors, the crash
  std::vector<std::string> notes;     // exceptions raised by constructors
  std::set<std::string> unknown;
  std::string loadError;              // the bundle could not be loaded
  std::string stage;                  // what the child was doing last
  bool done = false;
};

// --- The child: one host, one configuration, lines on fd.

// What a report line says, its first byte; the rest of the line is its text.
enum ReportKind : char {
  kStage = 's',        // what the child is doing now
  kClass = 'c',        // a class registered, with its layout
  kLoadError = 'L',    // the bundle could not be loaded: a finding
  kFault = 'f',        // a fault the host saw: a finding
  kLeak = 'l',         // handles left alive: a finding
  kError = 'e',        // an error of the host: a finding
  kRaised = 'x',       // an exception a constructor raised: a note
  kUnknownName = 'u',  // a name asked for that the host does not have
  kDone = 'd',         // the child ended its run
};

// One report line: its kind and one line of text.
void say(int fd, ReportKind kind, std::string text) {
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

std::string handlesText(const int (&by)[4], const int (&before)[4]) {
  static const char* const kKinds[] = {"object", "string", "folder item", "memory block"};
  std::string text;
  for (int k = 0; k < 4; ++k) {
    int n = by[k] - before[k];
    if (n <= 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + kKinds[k] + (n > 1 ? "s" : "");
  }
  return text;
}

void countHandles(const host::Host& h, int (&by)[4]) {
  const host::HandleKind kinds[] = {host::HandleKind::Object, host::HandleKind::String, host::HandleKind::FolderItem,
                                    host::HandleKind::MemoryBlock};
  for (int k = 0; k < 4; ++k) by[k] = h.liveHandles(kinds[k]);
}

void reportFaults(int fd, host::Host& h, const std::string& when) {
  for (const std::string& f : h.faults()) say(fd, kFault, "fault " + when + ": " + f);
  h.clearFaults();
}

[[noreturn]] void runChild(int fd, const Configuration& c, const std::string& bundle, bool strict) {
  host::Options options = hostOptions(c.version, strict);
  if (!c.missing.empty()) options.missing = {c.missing};
  {
    say(fd, kStage, "loading the bundle");
    host::Host h(options);
    std::string error;
    if (!h.load(bundle, &error)) {
      say(fd, kLoadError, error);
      say(fd, kDone, "");
      _exit(0);
    }
    reportFaults(fd, h, "at load");
    const std::vector<std::string> names = h.registeredClassNames();
    if (names.empty() && c.missing.empty()) say(fd, kError, "no class registered");
    for (const std::string& name : names) {
      const host::ClassInfo* info = h.registeredClass(name);
      say(fd, kClass, name + " (layout " + std::to_string(info->layoutVersion) + ")");
      int before[4], after[4];
      countHandles(h, before);
      say(fd, kStage, "making a " + name);
      {
        host::CallResult made = h.newObject(name);
        if (!made.error.empty()) say(fd, kError, "new " + name + ": " + made.error);
        if (made.exception) {
          say(fd, kRaised, "new " + name + " raised " + made.exception->className + ": " + made.exception->message);
        }
        say(fd, kStage, "destroying a " + name);
      }
      reportFaults(fd, h, "making and destroying a " + name);
      countHandles(h, after);
      std::string left = handlesText(after, before);
      if (!left.empty()) say(fd, kLeak, "leak: " + left + " alive after a " + name + " was made and destroyed");
    }
    say(fd, kStage, "ending the host");
    for (const std::string& u : h.unknownEntryPoints()) say(fd, kUnknownName, u);
  }
  say(fd, kDone, "");
  _exit(0);
}

// --- The parent: one child per configuration, read with a deadline.

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void take(Outcome& out, const std::string& line) {
  if (line.empty()) return;
  const std::string text = line.substr(1);
  switch (line[0]) {
    case kStage: out.stage = text; break;
    case kClass: out.classes.push_back(text); break;
    case kLoadError: out.loadError = text; [[fallthrough]];
    case kFault:
    case kLeak:
    case kError: out.findings.push_back(text); break;
    case kRaised: out.notes.push_back(text); break;
    case kUnknownName: out.unknown.insert(text); break;
    case kDone: out.done = true; break;
    default: break;
  }
}

std::string endText(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "signal " + std::to_string(sig) + " (" + (name != nullptr ? name : "unknown") + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

Outcome runConfiguration(const Configuration& c, const std::string& bundle, const Settings& settings) {
  Outcome out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.findings.push_back(std::string("cannot make a pipe: ") + std::strerror(errno));
    return out;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) {
    out.findings.push_back(std::string("cannot start a child: ") + std::strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (child == 0) {
    // Its own process group, so that whatever it starts ends with it;
    // what the plugin prints goes to standard error.
    setpgid(0, 0);
    close(fds[0]);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    runChild(fds[1], c, bundle, settings.strict);
  }
  setpgid(child, child);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);

  const double deadline = now() + settings.timeoutSeconds;
  std::string pending;
  bool eof = false, exited = false, timedOut = false;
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
          take(out, pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
        continue;
      }
      if (n == 0) eof = true;
      break;
    }
    if (total > kMaxReport) {
      out.findings.push_back("the child wrote more than " + std::to_string(kMaxReport) + " bytes of report");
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
  const std::string during = out.stage.empty() ? "" : " while " + out.stage;
  if (timedOut) {
    out.findings.push_back("hang: no end after " + std::to_string(settings.timeoutSeconds) + " s" + during +
                           "; killed");
  } else if (!out.done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out.findings.push_back("crash: " + endText(status) + during);
  }
  return out;
}

}  // namespace

int check(const Settings& settings, const std::string& bundle) {
  struct stat st;
  const bool found = stat(bundle.c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) {
    std::cerr << "plugintool: cannot open bundle " << shown(bundle) << ": "
              << (found ? "not a regular file" : std::strerror(errno)) << "\n";
    return kFailed;
  }
  // Every version with every entry point; each entry point missing under
  // the newest host and under the older layout (with --version: the first
  // and the last given).
  std::vector<double> versions = settings.versions;
  std::vector<double> missingUnder;
  if (versions.empty()) {
    versions.assign(std::begin(kVersions), std::end(kVersions));
    missingUnder = {2019.0, 2011.04};
  } else {
    missingUnder = {versions.front()};
    if (versions.size() > 1) missingUnder.push_back(versions.back());
  }
  std::vector<Configuration> configurations;
  for (double v : versions) configurations.push_back({v, ""});
  for (double v : missingUnder) {
    for (const std::string& name : host::Host::entryPointNames()) configurations.push_back({v, name});
  }

  std::cout << "check " << shown(bundle) << "\n";
  // Each distinct finding and note once, with the configurations it showed in.
  std::vector<std::pair<std::string, std::vector<size_t>>> findings, notes;
  auto add = [](std::vector<std::pair<std::string, std::vector<size_t>>>& to, const std::string& text, size_t where) {
    for (auto& [t, w] : to) {
      if (t == text) {
        if (w.back() != where) w.push_back(where);
        return;
      }
    }
    to.push_back({text, {where}});
  };
  std::set<std::string> unknown;
  std::set<size_t> troubled;
  for (size_t i = 0; i < configurations.size(); ++i) {
    const Configuration& c = configurations[i];
    Outcome out = runConfiguration(c, bundle, settings);
    // The bundle that cannot be loaded at all is not checked further.
    if (i == 0 && !out.loadError.empty()) {
      std::cerr << "plugintool: " << shown(out.loadError) << "\n";
      return kFailed;
    }
    if (c.missing.empty()) {
      std::string classes;
      for (const std::string& k : out.classes) classes += (classes.empty() ? "" : ", ") + shown(k);
      std::cout << c.label() << ": " << (classes.empty() ? "no class" : classes) << "\n";
    }
    for (const std::string& f : out.findings) add(findings, f, i);
    if (!out.findings.empty()) troubled.insert(i);
    for (const std::string& n : out.notes) add(notes, n, i);
    unknown.insert(out.unknown.begin(), out.unknown.end());
  }
  auto where = [&](const std::vector<size_t>& in) {
    std::string text;
    auto labels = [&](auto pick) {
      std::string list;
      for (size_t i = 0; i < configurations.size(); ++i) {
        if (pick(i)) list += (list.empty() ? "" : "; ") + configurations[i].label();
      }
      return list;
    };
    const std::set<size_t> at(in.begin(), in.end());
    if (at.size() == configurations.size()) return std::string("in every configuration");
    if (2 * at.size() > configurations.size()) {
      return "in every configuration but: " + labels([&](size_t i) { return at.count(i) == 0; });
    }
    return "in " + labels([&](size_t i) { return at.count(i) != 0; });
  };
  for (const auto& [text, in] : findings) std::cout << "FINDING " << shown(text) << "\n  " << where(in) << "\n";
  for (const auto& [text, in] : notes) std::cout << "raised " << shown(text) << "\n  " << where(in) << "\n";
  std::cout << "entry points asked for that the host does not have:";
  if (unknown.empty()) std::cout << " none";
  for (const std::string& name : unknown) std::cout << " " << shown(name);
  std::cout << (unknown.empty() ? "" : settings.strict ? " (faults, with --strict)" : " (faults with --strict)") << "\n";
  // "in N of them" only where there is something to count.
  std::cout << configurations.size() << " configurations, " << findings.size()
            << (findings.size() == 1 ? " finding" : " findings");
  if (!findings.empty()) std::cout << " in " << troubled.size() << " of them";
  std::cout << "\n";
  std::cout.flush();
  return findings.empty() ? kOk : kFound;
}

}  // namespace plugintool
