// Which exit status and words a folder the class could not list gets.
#include <gtest/gtest.h>

#include "Errors.h"
#include <platform/MacTypes.h>

namespace filelist {
namespace {

struct DiagnosisCase {
  const char* label;
  int32_t made;
  bool isDirectory;
  int32_t opened;
  ExitStatus status;
  const char* says;
};
const DiagnosisCase kCases[] = {
    {"missing", fnfErr, false, noErr, kExitNoSuchFolder, "no such folder"},
    {"missing parent", dirNFErr, false, noErr, kExitNoSuchFolder, "no such folder"},
    {"a file", noErr, false, noErr, kExitNotAFolder, "not a folder"},
    {"file inside the path", errFSNotAFolder, false, noErr, kExitNotAFolder, "not a folder"},
    {"iterator says file", noErr, true, errFSNotAFolder, kExitNotAFolder, "not a folder"},
    {"no permission", noErr, true, permErr, kExitUnreadable, "permission denied (FSOpenIterator -54)"},
    {"access denied", noErr, true, afpAccessDenied, kExitUnreadable, "permission denied"},
    {"path refused", permErr, false, noErr, kExitUnreadable, "permission denied (FSPathMakeRef -54)"},
    {"disk error", noErr, true, ioErr, kExitUnreadable, "input/output error"},
    {"unknown status", noErr, true, -12345, kExitUnreadable, "File Manager status -12345"},
    {"gone between", noErr, true, fnfErr, kExitNoSuchFolder, "no such folder"},
    {"opens now", noErr, true, noErr, kExitUnreadable, "did not complete"},
};

TEST(Errors, FolderDiagnoses) {
  for (const DiagnosisCase& c : kCases) {
    Diagnosis d = DiagnoseFolder(c.made, c.isDirectory, c.opened);
    EXPECT_EQ(d.status, c.status) << c.label;
    EXPECT_NE(d.reason.find(c.says), std::string::npos) << c.label << ": " << d.reason;
  }
}

TEST(Errors, ExitStatusesAreDistinct) {
  const int statuses[] = {kExitListed, kExitClassFailed, kExitBadOption, kExitNoSuchFolder,
                          kExitNotAFolder, kExitUnreadable, kExitBundle, kExitNoSuchEntry,
                          kExitOutput};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    for (size_t j = i + 1; j < std::size(statuses); ++j) EXPECT_NE(statuses[i], statuses[j]);
  }
}

}  // namespace
}  // namespace filelist
