// Which exit status and words a folder the class could not list gets.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "Errors.h"
#include <platform/MacTypes.h>

namespace filelist {
namespace {

// The first three answers and folderErrno are the inputs, and status and says are what must come
// out of them. A step that failed leaves the later ones at their neutral values: the "missing" row
// has made = fnfErr, so isDirectory is false and opened is noErr.
struct DiagnosisCase {
  const char* label;
  // The status of making the folder's reference. A failure here is worded with FSPathMakeRef, one
  // in opened with FSOpenIterator, so the same permErr gives two different lines.
  int32_t made;
  bool isDirectory;
  int32_t opened;
  ExitStatus status;
  // A part of the message, not all of it, so a row can leave out the status number or the call's
  // name.
  const char* says;
  // Rows that stop before this field get 0, meaning the open met no error. ENOTCONN takes over the
  // wording from ioErr, whether ioErr came from made or from opened, while EIO leaves the File
  // Manager's wording in place.
  int folderErrno = 0;  // the program's own open of the folder
};
// The same status from different steps must lead to the same exit: fnfErr gives kExitNoSuchFolder
// from made and from opened. In "opens now" every step succeeds, and the result is still a
// failure, since the listing itself did not complete.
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
    {"a loop of links", kPOSIXErrorELOOP, false, noErr, kExitNoSuchFolder,
     "too many levels of symbolic links"},
    {"a dead FUSE mount", noErr, true, ioErr, kExitUnreadable,
     "cannot be read: the file system is not connected (a dead FUSE mount?)", ENOTCONN},
    {"a dead FUSE mount, the path", ioErr, false, noErr, kExitUnreadable,
     "cannot be read: the file system is not connected (a dead FUSE mount?)", ENOTCONN},
    {"a disk error the program meets too", noErr, true, ioErr, kExitUnreadable,
     "cannot be read: input/output error (FSOpenIterator -36)", EIO},
};

TEST(Errors, FolderDiagnoses) {
  for (const DiagnosisCase& c : kCases) {
    Status d = diagnoseFolder(c.made, c.isDirectory, c.opened, c.folderErrno);
    EXPECT_EQ(d.code(), c.status) << c.label;
    EXPECT_NE(d.message().find(c.says), std::string::npos) << c.label << ": " << d.message();
  }
}

// The line of a listing that came back with "OK" false, from what the
// platform layer's two iterations found.
TEST(Errors, ShortfallLines) {
  struct Case {
    const char* label;
    Shortfall found;
    // Entries the class listed, which may differ from what the later iterations counted: with 230
    // found and 204 listed, 26 are missing.
    int64_t listed;
    const char* says;
  };
  // The missing count is the second iteration's total less listed: 10 - 7 = 3, or 100 - 60 = 40.
  // It becomes "at least" when that iteration ended in a failure, and never drops below 1, as with
  // 0 found and 20 listed. A changed folder overrides both count and reason: 9 found, 5 listed and
  // afpAccessDenied still give only the change.
  const Case cases[] = {
      {"entries that cannot be examined", {7, afpAccessDenied, 10, errFSNoMoreItems}, 7,
       "3 entries could not be read: permission denied; 7 entries listed"},
      {"one entry", {0, ioErr, 1, errFSNoMoreItems}, 0,
       "1 entry could not be read: input/output error; 0 entries listed"},
      {"the names cannot all be read", {204, ioErr, 204, ioErr}, 204,
       "at least 1 entry could not be read: input/output error; 204 entries listed"},
      {"more names now than listed, then a failure", {230, ioErr, 230, ioErr}, 204,
       "at least 26 entries could not be read: input/output error; 204 entries listed"},
      {"the folder no longer opens", {0, errFSNoMoreItems, 0, fnfErr}, 20,
       "at least 1 entry could not be read: no such file or folder; 20 entries listed"},
      {"a server that died", {0, errFSNoMoreItems, 0, ioErr, ENOTCONN}, 20,
       "at least 1 entry could not be read: the file system is not connected (a dead FUSE "
       "mount?); 20 entries listed"},
      {"a server that died during the fill", {5, ioErr, 9, errFSNoMoreItems, ENOTCONN}, 5,
       "4 entries could not be read: the file system is not connected (a dead FUSE mount?)"},
      {"the class held fewer than the folder gives", {100, errFSNoMoreItems, 100, errFSNoMoreItems},
       60, "40 entries could not be read: no memory for them"},
      {"as many now as listed", {5, errFSNoMoreItems, 5, errFSNoMoreItems}, 5,
       "at least 1 entry could not be read: no memory for them, or a read failure that has "
       "passed; 5 entries listed"},
      {"every entry listed, some names cut", {6, errFSNameTooLong, 6, errFSNoMoreItems}, 6,
       "names longer than 255 characters are shown in a short form (prefix#ID); 6 entries listed"},
      {"another folder read", {3, errFSNoMoreItems, 3, errFSNoMoreItems, 0, true}, 0,
       "the folder changed while it was listed; 0 entries listed"},
      {"another folder read, failing", {2, afpAccessDenied, 9, errFSNoMoreItems, 0, true}, 5,
       "the folder changed while it was listed; 5 entries listed"},
  };
  // Every line but the ones of cut names and of a changed folder says how
  // many entries it means.
  const std::regex counted("^(at least )?[1-9][0-9]* entr(y|ies) could not be read: .*; "
                           "[0-9]+ entr(y|ies) listed$");
  for (const Case& c : cases) {
    const std::string text = shortfallText(c.found, c.listed);
    EXPECT_NE(text.find(c.says), std::string::npos) << c.label << ": " << text;
    // Cut names lose no entry, and counts taken from another folder mean nothing, so neither line
    // carries a missing count.
    if (c.found.fillEnd != errFSNameTooLong && !c.found.folderChanged) {
      // The whole line must match, which also refuses a missing count of 0; the listed count may
      // be 0.
      EXPECT_TRUE(std::regex_match(text, counted)) << c.label << ": " << text;
    }
  }
}

TEST(Errors, ExitStatusesAreDistinct) {
  // A new status is checked only once it is added here.
  const int statuses[] = {kExitListed, kExitClassFailed, kExitBadOption, kExitNoSuchFolder,
                          kExitNotAFolder, kExitUnreadable, kExitBundle, kExitNoSuchEntry,
                          kExitOutput, kExitIncomplete, kExitNoMemory, kExitFolderChanged};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    // Starting at i + 1 compares each pair once and no status with itself.
    for (size_t j = i + 1; j < std::size(statuses); ++j) EXPECT_NE(statuses[i], statuses[j]);
  }
}

}  // namespace
}  // namespace filelist
