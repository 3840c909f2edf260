/*
 * Turns failures into the tool's exit codes and its lines on standard error. errnoText and
 * statusText word the numbers, diagnoseFolder and shortfallText build a folder's message from
 * those words, and reportFailure prints the finished Status. Failures passes each failure it is
 * given to reportFailure and keeps the first code for the end of the run.
 */
#include "Errors.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <platform/MacTypes.h>

namespace filelist {

void standardErrorLine(LineWriter* out, const std::string& text) {
  // Flushing first keeps the error line behind the output that came before it when both streams go
  // to one terminal.
  if (out != nullptr) out->flush();
  std::string line = "filelist: " + text + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void reportFailure(const Status& failure, LineWriter* out) {
  if (failure.code() == kExitNoMemory) {
    static const char kLine[] = "filelist: out of memory\n";
    // The length leaves out the array's terminating NUL.
    ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    return;
  }
  if (!failure.message().empty()) standardErrorLine(out, failure.message());
}

Status outputFailure(const LineWriter& out) {
  // The empty message keeps reportFailure silent, while the code still makes stopsRun true.
  if (out.error() == EPIPE) return {kExitOutput, ""};
  return {kExitOutput, std::string("cannot write standard output: ") + std::strerror(out.error())};
}

Status folderChanged() { return {kExitFolderChanged, "the folder changed while it was listed"}; }

void Failures::add(const Status& failure) {
  reportFailure(failure, out_);
  // kExitListed stands for "no failure yet", so a later failure never replaces the first:
  // kExitUnreadable followed by kExitNoSuchFolder ends the run with 5.
  if (first_ == kExitListed) first_ = failure.code();
}

namespace {

// Whether the errno the program met itself says more than the platform's
// status: the platform layer answers ioErr for every errno it has no
// number for.
bool programKnowsBetter(int32_t status, int folderErrno) {
  // Both must hold: ENOTCONN beside a more telling status, such as permErr, leaves the platform's
  // words in place.
  return status == ioErr && folderErrno == ENOTCONN;
}

}  // namespace

std::string errnoText(int err) {
  if (err == ENOTCONN) return "the file system is not connected (a dead FUSE mount?)";
  return std::strerror(err);
}

std::string statusText(int32_t status, int folderErrno) {
  // Has to come before the switch, whose ioErr case would otherwise answer "input/output error".
  if (programKnowsBetter(status, folderErrno)) return errnoText(folderErrno);
  switch (status) {
    case noErr: return "no error";
    case fnfErr: return "no such file or folder";
    case dirNFErr: return "no such folder";
    case nsvErr: return "no such volume";
    case ioErr: return "input/output error";
    case bdNamErr: return "bad name";
    case paramErr: return "bad reference";
    case permErr:
    case afpAccessDenied: return "permission denied";
    case memFullErr: return "out of memory";
    case tmfoErr: return "too many open files";
    case errFSBadFSRef: return "bad reference";
    case errFSNotAFolder: return "not a folder";
    case kPOSIXErrorELOOP: return "too many levels of symbolic links";
    case errFSNameTooLong: return "name too long";
    default: break;
  }
  return "File Manager status " + std::to_string(status);
}

namespace {

// "cannot be read: " and why, with the platform call and its status when
// the reason is the platform's.
Status unreadable(const char* call, int32_t status, int folderErrno) {
  std::string why = statusText(status, folderErrno);
  // When the errno gave the reason, the call and its ioErr would only contradict it, so they are
  // left out.
  if (!programKnowsBetter(status, folderErrno)) {
    why += std::string(" (") + call + " " + std::to_string(status) + ")";
  }
  return {kExitUnreadable, "cannot be read: " + why};
}

std::string entriesText(int64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

Status diagnoseFolder(int32_t makeRefStatus, bool isDirectory, int32_t openStatus,
                      int folderErrno) {
  // The first call's status is judged before the second's, because openStatus is also 0 when the
  // iterator was never opened.
  if (makeRefStatus == fnfErr || makeRefStatus == dirNFErr || makeRefStatus == nsvErr) {
    return {kExitNoSuchFolder, "no such folder"};
  }
  if (makeRefStatus == errFSNotAFolder) return {kExitNotAFolder, "not a folder"};
  if (makeRefStatus == kPOSIXErrorELOOP) {
    return {kExitNoSuchFolder, statusText(makeRefStatus)};
  }
  if (makeRefStatus != noErr) return unreadable("FSPathMakeRef", makeRefStatus, folderErrno);
  // isDirectory is consulted only here, after the reference is known to have been made.
  if (!isDirectory || openStatus == errFSNotAFolder) {
    return {kExitNotAFolder, "not a folder"};
  }
  if (openStatus == fnfErr) return {kExitNoSuchFolder, "no such folder"};
  if (openStatus != noErr) return unreadable("FSOpenIterator", openStatus, folderErrno);
  // Both calls succeeded, so there is no status left to word.
  return {kExitUnreadable, "cannot be read: the listing did not complete"};
}

std::string shortfallText(const Shortfall& s, int64_t listed) {
  const std::string listedText = entriesText(listed) + " listed";
  if (s.folderChanged) return folderChanged().message() + "; " + listedText;
  // The names themselves could not all be read: how many are missing is
  // not known, but "OK" false says one at least.
  if (s.namesEnd != errFSNoMoreItems && s.namesEnd != noErr) {
    // With 5 names and 3 listed this says "at least 2 entries"; with 5 names and 6 listed the
    // difference is -1 and is raised to 1.
    return "at least " + entriesText(std::max<int64_t>(1, s.names - listed)) +
           " could not be read: " + statusText(s.namesEnd, s.folderErrno) + "; " + listedText;
  }
  int64_t unread = s.names - listed;
  // When as many were listed as there are names, the fill's own iteration is compared instead: 10
  // names, 10 listed and 8 handed out give 2.
  if (unread <= 0) unread = s.names - s.handedOut;
  // Every entry listed, some under the short form of a name too long to hand out.
  if (unread <= 0 && s.fillEnd == errFSNameTooLong) {
    return "names longer than 255 characters are shown in a short form (prefix#ID); " + listedText;
  }
  // errFSNoMoreItems and noErr mean the iteration ended normally and hold no reason, so general
  // words stand in.
  std::string why = s.fillEnd != errFSNoMoreItems && s.fillEnd != noErr
                        ? statusText(s.fillEnd, s.folderErrno)
                        : "no memory for them, or a read failure that has passed";
  // Neither difference shows a gap, so no exact number can be given.
  if (unread <= 0) return "at least 1 entry could not be read: " + why + "; " + listedText;
  return entriesText(unread) + " could not be read: " + why + "; " + listedText;
}

}  // namespace filelist
