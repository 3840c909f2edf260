// The three commands of plugintool. Each loads the bundle into a host of
// its own, in a child process, and returns the program's exit status (see
// main.cpp).
#ifndef PLUGINTOOL_COMMANDS_H
#define PLUGINTOOL_COMMANDS_H

#include <functional>
#include <string>
#include <vector>

#include <host/Host.h>

namespace plugintool {

// Exit statuses shared by the commands.
enum Status {
  kOk = 0,
  kFound = 1,       // check: a finding; call: the call raised an exception
  kFailed = 2,      // the bundle, class, method or an argument cannot be used
  kMisused = 3,     // call: the host saw a fault or a leak
  kCrashed = 4,     // describe, call: the child crashed or hung
  kUsage = 64,      // bad command line
};

struct Settings {
  std::vector<double> versions;  // describe and call use the first
  bool strict = false;           // names the host lacks are faults
  bool json = false;             // describe
  int timeoutSeconds = 10;       // per child: check's configuration, describe, call
  std::string constructor;       // call: the Constructor declaration, if any
  std::vector<std::string> constructorArgs;
};

// The host every command runs the bundle in: the bundle loaded as it is (no
// private copy), no trace, strict as asked, at version.
host::Options hostOptions(double version, bool strict);

// body(reportFd) run in a child whose output is the command's: its status,
// or kCrashed with one line on standard error, "plugintool: WHAT: crash:
// signal 11 (Segmentation fault) while calling Add(...)", when the child
// crashed or was killed after the timeout.
int runCommandInChild(const Settings& settings, const std::string& what, const std::function<int(int reportFd)>& body);

int describe(const Settings& settings, const std::string& bundle);
int check(const Settings& settings, const std::string& bundle);
int call(const Settings& settings, const std::string& bundle, const std::string& className,
         const std::string& declaration, const std::vector<std::string>& args);

}  // namespace plugintool

#endif  // PLUGINTOOL_COMMANDS_H
