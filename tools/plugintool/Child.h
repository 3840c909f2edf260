// A piece of a command run in a child process of its own, so that a crash
// or a hang of the plugin is reported rather than suffered. The child tells
// the parent what it is doing through report lines on a pipe: one kind
// byte, then one line of text.
#ifndef PLUGINTOOL_CHILD_H
#define PLUGINTOOL_CHILD_H

#include <functional>
#include <string>

namespace plugintool {

// The kinds of report line the machinery reads itself; a command's body
// adds kinds of its own, which are handed to its reader.
constexpr char kStageLine = 's';  // what the child is doing now
constexpr char kDoneLine = 'd';   // the body returned; the child exits with its status

// One report line on fd; newlines and NULs in text become spaces. A child
// that cannot write it ends (status 120).
void say(int fd, char kind, std::string text);

struct ChildEnd {
  bool finished = false;  // the body returned and the child exited with its status
  int status = 0;         // the body's status, when finished
  // When not finished, one line: "crash: signal 7 (Bus error) while
  // loading the bundle", "hang: no end after 10 s while ...; killed", or
  // why no child could be run.
  std::string trouble;
};

struct ChildSettings {
  int timeoutSeconds = 10;       // then the child and its process group are killed
  bool stdoutToStderr = false;   // for a body whose standard output is not the command's
};

// Runs body(reportFd) in a child in a process group of its own and ends it
// with the status body returns (standard streams flushed first). The
// parent hands every report line but stage and done lines to take, in
// order, and answers when the child has ended or was killed.
ChildEnd runInChild(const std::function<int(int reportFd)>& body, const ChildSettings& settings,
                    const std::function<void(char kind, const std::string& text)>& take);

}  // namespace plugintool

#endif  // PLUGINTOOL_CHILD_H
