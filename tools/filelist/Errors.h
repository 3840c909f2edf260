// The one error channel of filelist: its exit statuses, the Status that
// every step that can fail answers, the one place that prints error lines,
// and the words for the File Manager's status numbers in them.
//
// A step that can fail returns a Status: OK, or the exit status of the
// failure with the text of its error line. A step with a result puts it in
// its last out-argument, which is defined only when the Status is OK.
#ifndef FILELIST_TOOL_ERRORS_H
#define FILELIST_TOOL_ERRORS_H

#include <cstdint>
#include <string>
#include <utility>

#include "Output.h"

namespace filelist {

enum ExitStatus {
  kExitListed = 0,
  kExitClassFailed = 1,    // the class raised or the host refused a call
  kExitBadOption = 2,
  kExitNoSuchFolder = 3,
  kExitNotAFolder = 4,
  kExitUnreadable = 5,     // the folder exists but "OK" is false
  kExitBundle = 6,         // the bundle cannot be loaded or has no FileListKWT
  kExitNoSuchEntry = 7,    // --entry names no entry of the folder
  kExitOutput = 8,         // standard output cannot be written
  kExitIncomplete = 9,     // listed in part: "OK" is false, some entries could not be read
  kExitNoMemory = 10,      // memory ran out
  kExitFolderChanged = 11, // the path named another folder while it was listed
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // OK
  // message: the error line after "filelist: "; empty for a failure with
  // nothing to say (a reader of standard output that went away).
  Status(ExitStatus code, std::string message) : code_(code), message_(std::move(message)) {}
  // Made without allocating: memory is what ran out.
  static Status outOfMemory() { return {kExitNoMemory, "out of memory"}; }

  bool ok() const { return code_ == kExitListed; }
  ExitStatus code() const { return code_; }
  const std::string& message() const { return message_; }
  // The same failure, its line starting with prefix ("FOLDER: ").
  Status prefixed(const std::string& prefix) const { return {code_, prefix + message_}; }
  // Whether the run stops at this failure: a call the class or the host
  // failed, output that cannot be written, memory that ran out. The others
  // concern one folder or entry, and the run goes on to the next.
  bool stopsRun() const {
    return code_ == kExitClassFailed || code_ == kExitOutput || code_ == kExitNoMemory;
  }

 private:
  ExitStatus code_ = kExitListed;
  std::string message_;
};

// One whole line on standard error, "filelist: " and text, in one write;
// standard output's lines gathered so far in out (when given) are written
// first.
void standardErrorLine(LineWriter* out, const std::string& text);

// Prints a failure's error line, if it has one: the one place that does. A
// failure for memory is written without allocating, and without what
// standard output had gathered (writing it could need memory).
void reportFailure(const Status& failure, LineWriter* out);

// The failure of standard output, once out failed: kExitOutput, and no line
// for a reader that has gone away (a pipe into head).
Status outputFailure(const LineWriter& out);

// A folder whose path named another object part-way through its listing
// (exchanged, replaced, moved away), as the program saw it.
Status folderChanged();

// The failures that let a run go on: each one is reported as it happens,
// between the output around it, and the first one is the run's exit status.
class Failures {
 public:
  explicit Failures(LineWriter* out) : out_(out) {}
  void add(const Status& failure);
  ExitStatus exitStatus() const { return first_; }

 private:
  LineWriter* out_;
  ExitStatus first_ = kExitListed;
};

// What a system call's errno means, for an error line: strerror's words,
// or words users know where those are a system's own ("Transport endpoint
// is not connected" is a dead FUSE mount).
std::string errnoText(int err);

// What a File Manager status means, in a few words ("permission denied");
// the number itself for one without words. folderErrno is what the
// program's own open of the folder failed with (0: not asked, or it
// opened): the platform layer gives ioErr for every errno it has no number
// for, ENOTCONN (a dead FUSE mount) among them.
std::string statusText(int32_t status, int folderErrno = 0);

// How the platform layer's answer for a folder that the class could not
// list maps to a failure: from FSPathMakeRef's status and directory flag,
// and FSOpenIterator's status (0 when it was not reached), and folderErrno
// as statusText takes it. The message is the end of the error line, after
// "FOLDER: ".
Status diagnoseFolder(int32_t makeRefStatus, bool isDirectory, int32_t openStatus,
                      int folderErrno = 0);

// What the platform layer says of a folder whose listing came back with
// "OK" false although the folder opens: an iteration as the class's fill
// makes gave `handedOut` entries and ended with `fillEnd`; one that asked
// for names alone found `names` and ended with `namesEnd`; folderErrno as
// statusText takes it. folderChanged: the path named another object than
// the listed folder during the listing or the iterations, whose counts then
// tell nothing of it.
struct Shortfall {
  int64_t handedOut = 0;
  int32_t fillEnd = 0;
  int64_t names = 0;
  int32_t namesEnd = 0;
  int folderErrno = 0;
  bool folderChanged = false;
};
// The end of the one error line of such a listing, given the entries
// listed: how many entries could not be read ("3 entries", or "at least 1
// entry" where the count is not known) and why ("permission denied"); for
// a folder that changed, that it did.
std::string shortfallText(const Shortfall& s, int64_t listed);

}  // namespace filelist

#endif  // FILELIST_TOOL_ERRORS_H
