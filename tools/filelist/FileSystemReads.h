// What filelist reads of the file system itself rather than through the
// class (the README names these): the folder a command-line operand leads
// to, symbolic links' targets, whether a date the class gives as "no date"
// is in fact before 1904, why a folder failed with an input/output error,
// and the lstat that --json gives beside the class's answers.
#ifndef FILELIST_TOOL_FILE_SYSTEM_READS_H
#define FILELIST_TOOL_FILE_SYSTEM_READS_H

#include <string>

#include "Errors.h"
#include "Report.h"

struct statx;

namespace filelist {

// The folder an operand names, links followed as ls follows them
// (/proc/self and /dev/fd included), into *path: an absolute path without
// links. A failure's message is the end of its line, after "OPERAND: ".
Status locateFolder(const std::string& operand, std::string* path);

// The errno of the program's own open of the folder at path, 0 when it
// opens: the reason behind an ioErr of the platform layer.
int folderOpenErrno(const std::string& path);

// An open folder, for reading what the class does not answer about its
// entries. A folder that cannot be opened reads nothing.
class FolderReader {
 public:
  explicit FolderReader(const std::string& path);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The target of the symbolic link named name; "?" when it cannot be read.
  std::string linkTarget(const std::string& name) const;

  // The program's own lstat of the entry for --json: e's mode, owner and
  // group (with their names), and a symbolic link's target; hasLstat false
  // when the stat failed. From the listing's thread only.
  void readLstat(const std::string& name, EntryAnswers* e) const;

  // Sets e->before1904 for each date of wanted (Answer bits) that the class
  // gave as no date but that the file system holds, before 1904.
  void markEarlyDates(const std::string& name, uint32_t wanted, EntryAnswers* e) const;

  // markEarlyDates in its parts, for a caller that makes the stat on
  // another thread: whether the entry needs it, the stat (0, or the
  // errno; safe from several threads at once), and the marks from it
  // (nullptr: the stat failed, and nothing is marked).
  static bool needsStat(uint32_t wanted, const EntryAnswers& e);
  int statEntry(const std::string& name, struct statx* sx) const;
  static void markFrom(const struct statx* sx, uint32_t wanted, EntryAnswers* e);

 private:
  int fd_ = -1;
};

}  // namespace filelist

#endif  // FILELIST_TOOL_FILE_SYSTEM_READS_H
