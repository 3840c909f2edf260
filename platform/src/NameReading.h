// Reading the names of one folder for an iteration: every getdents64
// record but "." and "..", each name interned in the NameTable, and the
// sidecar marks. Which "._NAME" entries are sidecars (not entries) and which
// entries have one follows from the names and from the first bytes of each
// "._NAME" beside a NAME (markSidecars), so the marks are made once every
// name is read; a count may hand out the entries before the first "._" name
// meanwhile (FolderNameReader::settled).
//
// A folder that needs more than two reads of records has the rest read on a
// second thread, a few buffers ahead, while the calling thread parses and
// interns those read before: a large folder's reading then costs little
// more than its getdents64 calls, and a count's calls for the entries
// parsed go on while the next buffers are read. readEachName reads a
// folder's names in one pass without either, for the watched folder's
// sidecar set.
#pragma once

#include "ExportedApi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// One record of getdents64, as the kernel writes it.
struct DirentRecord {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

enum FolderEntryFlags : uint8_t {
  kSidecar = 1,     // "._NAME" beside NAME, an AppleDouble file: not an entry
  kHasSidecar = 2,  // the folder holds this NAME's sidecar "._NAME"
};

// One name read, for the life of an iteration.
struct FolderEntry {
  uint32_t nameOffset;  // into the names, zero-terminated there
  uint16_t nameLength;
  uint8_t type;         // d_type
  uint8_t flags;        // FolderEntryFlags
  uint32_t index;       // NameTable
  uint64_t ino;         // d_ino
};

// Every name of a folder, in the order read.
struct FolderNamesRead {
  std::vector<char> names;
  std::vector<FolderEntry> entries;
  const char* nameOf(const FolderEntry& e) const { return names.data() + e.nameOffset; }
};

class ReadAhead;

// Reads the names of the folder open as fd, whose table index is folder,
// into out (empty before), one buffer of records at a time. Only the calling
// thread touches out; the read-ahead thread, once started, fills buffers of
// its own and is stopped and joined by finish or the destructor.
class FolderNameReader {
 public:
  FolderNameReader(int fd, uint32_t folder, FolderNamesRead& out);
  ~FolderNameReader();
  FolderNameReader(const FolderNameReader&) = delete;
  FolderNameReader& operator=(const FolderNameReader&) = delete;

  // Parses the next buffer of records into out. False when none is left:
  // the end or an error was read, or memory ran out (finish tells which).
  bool readMore();

  // How many of out's first entries, of buffers parsed whole, no name read
  // later can change as a count sees them: those before the first "._"
  // name (a sidecar if its owner comes later) and before the first without
  // a d_type (a count stats it, on workers sized by every entry).
  size_t settled() const { return firstHeld_ < parsed_ ? firstHeld_ : parsed_; }

  // Reads the names left and marks the sidecars. noErr when every name was
  // read. An error in mid-folder keeps the names read before it and returns
  // its status. Memory running out keeps only entries whose names were
  // interned and, when a sidecar mark may be missing, only the first
  // handedOut of them (those the caller has handed out already: none for a
  // caller that waited for every name), and returns memFullErr.
  OSErr finish(size_t handedOut);

 private:
  const int fd_;
  const uint32_t folder_;
  const int64_t lookedAt_;  // NameTable::lookClock() before the first read
  FolderNamesRead& out_;
  std::unique_ptr<ReadAhead> reads_;  // made at the first read, dropped at the last
  size_t parsed_ = 0;                 // the entries of the buffers parsed whole
  size_t firstHeld_ = SIZE_MAX;       // the first entry that only every name settles
  bool sawSidecarName_ = false;
  bool ended_ = false;                // no read is left to parse
  bool outOfMemory_ = false;
  OSErr status_ = noErr;              // of the read that ended them: noErr at the end
};

// Marks, among every name of the folder open as fd, the sidecars and the
// entries that have one (SidecarNames.h for the names, SidecarChecks.h for
// the contents, on several threads where there are many), dropping any
// marks made before, as on names kept since (a file's contents may change
// while its folder does not). A "._NAME" that cannot be told either way (out of descriptors, an
// I/O error) is taken for a sidecar, whose read for its file's metadata
// then reports the failure. Throws bad_alloc.
void markSidecars(int fd, FolderNamesRead& read);

// Passes every name of the folder open as fd but "." and ".." to onName, in
// the order read, one 64 KiB buffer of records at a time on the calling
// thread; nothing is interned. 0 when every name was read, else the errno
// of the read that failed, after the names read before it. Throws
// bad_alloc, and what onName throws.
int readEachName(int fd, const std::function<void(std::string_view)>& onName);
// As readEachName, with each name's d_ino, until onEntry returns false.
int readEachEntry(int fd, const std::function<bool(std::string_view, uint64_t)>& onEntry);
// The same, with each name's whole record (its d_ino and d_type).
int readEachRecord(int fd, const std::function<void(const DirentRecord&)>& onRecord);

}  // namespace platform
