// What filelist reads of the file system itself rather than through the
// class (the README names these): the folder a command-line operand leads
// to, symbolic links' targets, each entry's lstat (ls's kinds, mode,
// links, owner, group), whether a date the class gives as "no date" is in
// fact before 1904, and why a folder failed with an input/output error.
#ifndef FILELIST_TOOL_FILE_SYSTEM_READS_H
#define FILELIST_TOOL_FILE_SYSTEM_READS_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Errors.h"
#include "Report.h"

struct statx;

namespace filelist {

// The folder an operand names, links followed as ls follows them
// (/proc/self and /dev/fd included), into *path: an absolute path without
// links. A failure's message is the end of its line, after "OPERAND: ".
Status locateFolder(const std::string& operand, std::string* path);

// Whether an operand is listed as an entry of its folder, as ls lists it:
// anything that exists and is not a folder (a link to one is followed),
// and with folderItself (-d) folders too.
bool namesAnEntry(const std::string& operand, bool folderItself);

// The folder that holds the entry an operand names, as locateFolder finds
// it, and the entry's name there; "." and ".." are the folders they lead
// to. A failure's message is the end of its line, after "OPERAND: ".
Status locateEntry(const std::string& operand, std::string* folder, std::string* name);

// The errno of the program's own open of the folder at path, 0 when it
// opens: the reason behind an ioErr of the platform layer.
int folderOpenErrno(const std::string& path);

// An open folder, for reading what the class does not answer about its
// entries. A folder that cannot be opened reads nothing.
class FolderReader {
 public:
  // inWalk: opened through the platform layer's walk (FolderWalks.h),
  // which answers as open does, from a descriptor it keeps where it can.
  explicit FolderReader(const std::string& path, bool inWalk = false);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The device and inode number of the folder open; false when it did not
  // open or cannot be stat'ed.
  bool identity(uint64_t* device, uint64_t* inode) const;

  // The target of the symbolic link named name; "?" when it cannot be read.
  std::string linkTarget(const std::string& name) const;

  // The entry's lstat into e (hasStat false when it fails), and for a
  // symbolic link the mode of what it leads to (0 for a broken link).
  void readStat(const std::string& name, EntryAnswers* e) const;

  // The entry's kind alone into e (the type bits of mode; hasStat false
  // when it is not known), as readStat gives it: for a folder of at least
  // kKindsFromNames entries on a file system whose listings give each
  // entry's type as its stat does, from one reading of the folder's names;
  // otherwise, or for a name that reading did not type, by readStat.
  static constexpr size_t kKindsFromNames = 4;
  void readKind(const std::string& name, size_t entries, EntryAnswers* e) const;

  // The nanoseconds within its second of the entry's date of kind, for
  // ordering entries that share a second; 0 when the file system has none.
  int64_t nanoseconds(const std::string& name, DateKind kind) const;

  // readStat, and a symbolic link's target: what --json gives beside the
  // class's answers.
  void readStatAndTarget(const std::string& name, EntryAnswers* e) const;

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
  // Reads the folder's names with their types, once; false when they
  // cannot be had or are not to be trusted.
  bool readTypes() const;

  int fd_ = -1;
  mutable bool typesRead_ = false;
  mutable std::unordered_map<std::string, unsigned char> types_;  // by name, the d_type
};

// The name of a user (group false) or group ID, null when it has none;
// safe from any thread.
const std::string* userOrGroupNameOrNull(bool group, uint32_t id);
// The name, or the ID's number when it has none, as ls shows it.
std::string userOrGroupName(bool group, uint32_t id);
// Looks up this process's own user and group, so that the C library reads
// its name-service configuration while memory is there: its first lookup
// does that, and one made first when memory is short can crash inside it.
void prepareUserAndGroupNames();

}  // namespace filelist

#endif  // FILELIST_TOOL_FILE_SYSTEM_READS_H
