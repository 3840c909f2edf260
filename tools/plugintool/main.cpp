// plugintool: describe, check and call a plugin bundle on the simulated host.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Text.h"

namespace {

const char kUsage[] =
    "usage: plugintool describe [--json] [--version=V] [--strict] [--timeout=SECONDS] BUNDLE\n"
    "       plugintool check [--version=V]... [--strict] [--timeout=SECONDS] BUNDLE\n"
    "       plugintool call [--version=V] [--strict] [--timeout=SECONDS]\n"
    "                       [--new=DECLARATION [--new-arg=VALUE]...]\n"
    "                       BUNDLE CLASS DECLARATION|PROPERTY [VALUE...]\n"
    "Options may come anywhere; after -- every word is BUNDLE, CLASS, DECLARATION or a VALUE.\n"
    "A BUNDLE without a slash is the file of that name in the working folder.\n"
    "Statuses: 0 done, 1 check found something or the call raised, 2 the bundle, class, method\n"
    "or a value cannot be used, 3 the call faulted or leaked, 4 describe or call crashed or hung,\n"
    "64 usage.\n";

// Prints the reason, if there is one, and then the usage text to stderr. The reason may quote
// command-line words, so it is escaped here once and callers pass it raw.
int usage(const std::string& why) {
  if (!why.empty()) std::cerr << "plugintool: " << plugintool::shown(why) << "\n";
  std::cerr << kUsage;
  // The qualified name is the exit status; the unqualified kUsage above is the text.
  return plugintool::kUsage;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A host version: any number strtod reads, nan included.
bool readVersion(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so the end check rejects "2.1x". Empty text
  // needs its own test, because there the end pointer also rests on the null.
  return !text.empty() && *end == '\0';
}

// The words, each quoted, for a message.
std::string wordsText(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "\"" : " \"") + w + "\"";
  // An empty word still adds a pair of quotes, so "none" appears only when the list itself is
  // empty.
  return text.empty() ? "none" : text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("");
  // Help is recognised only as the first word and goes to stdout with the success status, while
  // usage errors go to stderr.
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return plugintool::kOk;
  }
  const std::string command = args[0];
  if (command != "describe" && command != "check" && command != "call") return usage("unknown command " + command);

  // An option is a word that begins with "--", wherever it stands; every
  // other word (a negative number among them) is an operand, and so is
  // every word after "--".
  plugintool::Settings settings;
  std::vector<std::string> rest;
  bool operandsOnly = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The flag is tested first, so after one "--" a second one is kept as an ordinary operand. A
    // VALUE such as "--x" can be passed to call only in this way.
    if (operandsOnly || !startsWith(a, "--")) {
      rest.push_back(a);
    } else if (a == "--") {
      operandsOnly = true;
    } else if (a == "--json" && command == "describe") {
      settings.json = true;
    } else if (a == "--strict") {
      settings.strict = true;
    } else if (startsWith(a, "--version=")) {
      double v;
      if (!readVersion(a.substr(10), &v)) return usage("--version takes a number, not " + a.substr(10));
      // Only check may collect several versions, kept in the order given; describe and call refuse
      // a second one.
      if (command != "check" && !settings.versions.empty()) return usage("one --version for " + command);
      settings.versions.push_back(v);
    } else if (startsWith(a, "--timeout=")) {
      char* end = nullptr;
      // strtol sets errno on overflow but doesn't clear it on success, so an older error would
      // otherwise reject a good number.
      errno = 0;
      long t = std::strtol(a.c_str() + 10, &end, 10);
      // Trailing text as in "10s", an empty value, overflow and anything outside 1 to 3600 all
      // fail here. The range also makes the narrowing to int below lossless.
      if (*end != '\0' || end == a.c_str() + 10 || errno != 0 || t < 1 || t > 3600) {
        return usage("--timeout takes whole seconds from 1 to 3600");
      }
      settings.timeoutSeconds = static_cast<int>(t);
    } else if (startsWith(a, "--new=") && command == "call") {
      // A repeated --new replaces the earlier one, whereas each --new-arg is appended in order.
      // The two prefixes differ at their sixth character, so neither test can catch the other's
      // option.
      settings.constructor = a.substr(6);
    } else if (startsWith(a, "--new-arg=") && command == "call") {
      settings.constructorArgs.push_back(a.substr(10));
    } else {
      // Options tied to another command also end here: --json with check is reported as unknown
      // for check.
      return usage("unknown option " + a + " for " + command);
    }
  }
  if (command == "call") {
    if (rest.size() < 3) return usage("call takes BUNDLE CLASS DECLARATION [VALUE...]");
    // The size check above keeps begin() + 3 within the vector; with exactly three operands the
    // list of values is empty.
    return plugintool::call(settings, rest[0], rest[1], rest[2], {rest.begin() + 3, rest.end()});
  }
  if (rest.size() != 1) {
    return usage(command + " takes one BUNDLE; given: " + wordsText(rest));
  }
  // call has already returned and other commands were refused at the start, so anything but
  // describe is check here.
  return command == "describe" ? plugintool::describe(settings, rest[0]) : plugintool::check(settings, rest[0]);
}
