// One run's listings: each operand's folder, made by the class's
// constructor, in the order and the columns asked for; with -R the folders
// below through the constructor too, from their entries' items; and
// --entry's answers for named entries.
#ifndef FILELIST_TOOL_LISTING_H
#define FILELIST_TOOL_LISTING_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "FileSystemReads.h"
#include "Format.h"
#include "Options.h"
#include "Output.h"
#include "Report.h"
#include "Session.h"
#include "Sorting.h"

namespace filelist {

// Whether the folder at path opens for an iteration now: OK when it does,
// else why the class could not list it, from the platform layer (the
// message after "FOLDER: "), or folderChanged() when the path named
// another folder by the open than by its reference. A folder that opens
// but whose listing was not OK is listed in part.
Status folderOpens(const std::string& path);

// An object's device and inode number.
using FolderIdentity = std::pair<uint64_t, uint64_t>;
inline constexpr FolderIdentity kNoIdentity = {UINT64_MAX, UINT64_MAX};

// Each listing's failures that let the run go on (a folder that cannot be
// read, a listing in part, an entry not found) go to the run's Failures as
// they happen; a Status that is not OK is one that stops the run (a call
// failed, output cannot be written, memory ran out) and is not yet
// reported.
class Lister {
 public:
  Lister(Session* session, const Options& options, const ReportStyle& style, LineWriter* out,
         Failures* failures);

  // Lists the command-line operands as ls does: the ones that are not
  // folders (with -d all of them) first, as the entries of one table, each
  // found in its folder's listing by the class; then each folder's.
  Status listOperands(const std::vector<std::string>& operands);
  // Lists the folder a command-line operand names, or with --entry its
  // named entries.
  Status listOperand(const std::string& operand);

  int32_t listed() const { return listed_; }
  int32_t hidden() const { return hidden_; }

 private:
  // A folder below, to be listed with -R.
  struct Pending {
    std::string display;
    host::Value item;
    size_t depth = 0;  // folders above it, up to the operand's
  };
  class FolderListing;
  // An operand listed as an entry: the folder holding it (links resolved)
  // and its name there.
  struct EntryOperand {
    std::string operand, folder, name;
  };

  // The answers for each operand, and the keys of its order.
  Status findEntries(const std::vector<EntryOperand>& operands, std::vector<EntryAnswers>* found,
                     std::vector<SortItem>* items);
  Status listEntries(const std::vector<EntryOperand>& operands);

  // Opens the folder at path, through item when given; a failure of the
  // folder's own when the class could not list it and it does not open now.
  // A folder the class could list none of, which opens now or whose path
  // came to name another folder, is asked for again, up to 4 times in all;
  // then folderChanged() if the path was seen to change. known: the
  // folder's identity, when the caller has just stat'ed the path.
  Status open(const std::string& path, const host::Value* item,
              const FolderIdentity* known = nullptr);
  // Lists the folder the session has open, whose path (links resolved) is
  // path and which the user named display; with -R every folder below it
  // too, depth first in the listing's order, as ls -R.
  Status list(const std::string& display, const std::string& path);
  // Lists the open folder, depth folders below the operand's; appends its
  // subfolders to subs with -R. reader: the folder open for the program's
  // own reads, or null.
  Status listOpen(const std::string& display, const std::string& path, size_t depth,
                  std::vector<Pending>* subs, std::unique_ptr<FolderReader> reader = nullptr);
  // --entry: every answer of each named entry of the open folder.
  Status entries(const std::string& display, const std::string& path);
  // Whether entry i, named name, is the one the user gave as given.
  Status entryMatches(int32_t i, const std::string& name, const std::string& given,
                      const FolderReader& reader, bool* matches);
  // Every answer of entry i, one JSON line or one "Method  value" line each.
  Status showEntry(int32_t i, const FolderReader& reader, DateFormatter* dates, bool first);
  // After the entries of a listing that was not OK: how many entries could
  // not be read and why.
  Status incomplete(const std::string& display, const std::string& path);
  void heading(const std::string& display);

  Session* session_;
  const Options& options_;
  ReportStyle style_;
  LineWriter* out_;
  Failures* failures_;
  bool headings_;
  bool firstSection_ = true;
  int32_t listed_ = 0, hidden_ = 0;
  // The open folder's identity, from the program's stat just before the
  // class was made for it.
  FolderIdentity opened_ = kNoIdentity;
};

}  // namespace filelist

#endif  // FILELIST_TOOL_LISTING_H
