// check: the bundle loaded under each host version whose behaviour differs
// and with each entry point missing in turn, every class made and
// destroyed once, each in a child process of its own, so that a crash or a
// hang of the plugin is reported rather than suffered.
#include <sys/stat.h>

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

#include "Child.h"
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
  // Whether a host of this configuration reads only the older class
  // layout: one before 2012, one whose version is not a number, and one
  // without REALGetRBVersion (a plugin cannot tell such a host is newer).
  bool readsOlderLayout() const { return !(version >= 2012.0) || missing == "REALGetRBVersion"; }
};

// What one child reported, line by line.
struct Outcome {
  std::vector<std::string> classes;   // "Name (layout N)"
  std::vector<std::string> findings;  // faults, leaks, errors, the crash
  std::vector<std::string> notes;     // exceptions raised by constructors
  std::set<std::string> unknown;
  std::string loadError;              // the bundle could not be loaded
};

// --- The child: one host, one configuration, lines on fd.

// What a check child's report line says, its first byte (besides the
// stage and done lines of every child); the rest of the line is its text.
enum ReportKind : char {
  kClass = 'c',        // a class registered, with its layout
  kLoadError = 'L',    // the bundle could not be loaded: a finding
  kFault = 'f',        // a fault the host saw: a finding
  kLeak = 'l',         // handles left alive: a finding
  kError = 'e',        // an error of the host: a finding
  kRaised = 'x',       // an exception a constructor raised: a note
  kUnknownName = 'u',  // a name asked for that the host does not have
};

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

// The child's status is 0 whatever it found: a finding is a report line.
int runChild(int fd, const Configuration& c, const std::string& bundle, bool strict) {
  host::Options options = hostOptions(c.version, strict);
  if (!c.missing.empty()) options.missing = {c.missing};
  {
    say(fd, kStageLine, "loading the bundle");
    host::Host h(options);
    std::string error;
    if (!h.load(bundle, &error)) {
      say(fd, kLoadError, error);
      return 0;
    }
    reportFaults(fd, h, "at load");
    const std::vector<std::string> names = h.registeredClassNames();
    if (names.empty() && c.missing.empty()) say(fd, kError, "no class registered");
    for (const std::string& name : names) {
      const host::ClassInfo* info = h.registeredClass(name);
      say(fd, kClass, name + " (layout " + std::to_string(info->layoutVersion) + ")");
      // The simulated host reads either layout by the record's version
      // field; the host it stands for here takes every record for an older
      // one, and would misread the tables of a newer one.
      if (c.readsOlderLayout() && info->layoutVersion != 9) {
        say(fd, kError, "layout: " + name + " registered in the newer layout (version " +
                            std::to_string(info->layoutVersion) +
                            ") under a host that reads only the older one (version 9)");
      }
      int before[4], after[4];
      countHandles(h, before);
      say(fd, kStageLine, "making a " + name);
      {
        host::CallResult made = h.newObject(name);
        if (!made.error.empty()) say(fd, kError, "new " + name + ": " + made.error);
        if (made.exception) {
          say(fd, kRaised, "new " + name + " raised " + made.exception->className + ": " + made.exception->message);
        }
        say(fd, kStageLine, "destroying a " + name);
      }
      reportFaults(fd, h, "making and destroying a " + name);
      countHandles(h, after);
      std::string left = handlesText(after, before);
      if (!left.empty()) say(fd, kLeak, "leak: " + left + " alive after a " + name + " was made and destroyed");
    }
    say(fd, kStageLine, "ending the host");
    for (const std::string& u : h.unknownEntryPoints()) say(fd, kUnknownName, u);
  }
  return 0;
}

// --- The parent: one child per configuration.

void take(Outcome& out, char kind, const std::string& text) {
  switch (kind) {
    case kClass: out.classes.push_back(text); break;
    case kLoadError: out.loadError = text; [[fallthrough]];
    case kFault:
    case kLeak:
    case kError: out.findings.push_back(text); break;
    case kRaised: out.notes.push_back(text); break;
    case kUnknownName: out.unknown.insert(text); break;
    default: break;
  }
}

Outcome runConfiguration(const Configuration& c, const std::string& bundle, const Settings& settings) {
  Outcome out;
  // What the plugin prints goes to standard error.
  const ChildEnd end = runInChild([&](int fd) { return runChild(fd, c, bundle, settings.strict); },
                                  {.timeoutSeconds = settings.timeoutSeconds, .stdoutToStderr = true},
                                  [&](char kind, const std::string& text) { take(out, kind, text); });
  if (!end.finished) out.findings.push_back(end.trouble);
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
  std::cout << counted(configurations.size(), "configuration", "configurations") << ", "
            << (findings.empty() ? "no findings"
                                 : counted(findings.size(), "finding", "findings") + ", in " +
                                       std::to_string(troubled.size()) + " of them")
            << "\n";
  std::cout.flush();
  return findings.empty() ? kOk : kFound;
}

}  // namespace plugintool
