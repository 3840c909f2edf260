// The exit statuses of filelist and the words for the File Manager's
// status numbers in its error lines.
#ifndef HOST_CLI_ERRORS_H
#define HOST_CLI_ERRORS_H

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

}  // namespace filelist

#endif  // HOST_CLI_ERRORS_H
