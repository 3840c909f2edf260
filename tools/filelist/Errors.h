// The exit statuses of filelist and the words for the File Manager's
// status numbers in its error lines.
#ifndef FILELIST_TOOL_ERRORS_H
#define FILELIST_TOOL_ERRORS_H

#include <cstdint>
#include <string>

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
};

// What a File Manager status means, in a few words ("permission denied");
// the number itself for one without words.
std::string StatusText(int32_t status);

// How the platform layer's answer for a folder that the class could not
// list maps to an exit status: from FSPathMakeRef's status and directory
// flag, and FSOpenIterator's status (0 when it was not reached).
struct Diagnosis {
  ExitStatus status;
  std::string reason;  // the end of the error line, after "FOLDER: "
};
Diagnosis DiagnoseFolder(int32_t makeRefStatus, bool isDirectory, int32_t openStatus);

// What the platform layer says of a folder whose listing came back with
// "OK" false although the folder opens: an iteration as the class's fill
// makes gave `handedOut` entries and ended with `fillEnd`; one that asked
// for names alone found `names` and ended with `namesEnd`.
struct Shortfall {
  int64_t handedOut = 0;
  int32_t fillEnd = 0;
  int64_t names = 0;
  int32_t namesEnd = 0;
};
// The end of the one error line of such a listing ("3 entries could not be
// read: permission denied"), given the entries listed.
std::string ShortfallText(const Shortfall& s, int64_t listed);

}  // namespace filelist

#endif  // FILELIST_TOOL_ERRORS_H
