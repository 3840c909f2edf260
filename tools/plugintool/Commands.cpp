// What the commands share: the host they run a bundle in, and the child
// they run it in.
#include "Commands.h"

#include <iostream>

#include "Child.h"
#include "Text.h"

namespace plugintool {

host::Options hostOptions(double version, bool strict) {
  host::Options options;
  options.version = version;
  options.privateCopy = false;
  options.trace = false;
  options.strict = strict;
  return options;
}

int runCommandInChild(const Settings& settings, const std::string& what, const std::function<int(int reportFd)>& body) {
  const ChildEnd end = runInChild(body, {.timeoutSeconds = settings.timeoutSeconds},
                                  [](char, const std::string&) {});
  if (end.finished) return end.status;
  std::cerr << "plugintool: " << shown(what) << ": " << shown(end.trouble) << "\n";
  return kCrashed;
}

}  // namespace plugintool
