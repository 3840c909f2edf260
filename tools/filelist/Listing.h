// One run's listings: each folder in the order and the columns asked for,
// with -R the folders below through the class's own constructor, and
// --entry's answers for named entries. The session is open on the folder
// when a listing starts.
#ifndef FILELIST_TOOL_LISTING_H
#define FILELIST_TOOL_LISTING_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "Errors.h"
#include "Options.h"
#include "Output.h"
#include "Report.h"
#include "Session.h"

namespace filelist {

// One whole line on standard error, "filelist: " and text, in one write;
// standard output's lines gathered so far are written first.
void ErrorLine(LineWriter* out, const std::string& text);

// Whether the folder at path opens for an iteration now; *why says, from
// the platform layer, why the class could not list it when it does not.
// A folder that opens but whose listing was not OK is listed in part.
bool FolderOpens(const std::string& path, Diagnosis* why);

class Lister {
 public:
  Lister(Session* session, const Options& options, const ReportStyle& style, LineWriter* out);

  // Lists the folder the session has open, whose path (links resolved) is
  // path and which the user named display; with -R every folder below it
  // too. Returns the exit status: kExitListed, or the status of the first
  // failure (reported already) that let the run go on; *fatal is set when
  // the run must stop (a call failed, output cannot be written).
  int List(const std::string& display, const std::string& path, bool* fatal);

  // --entry: every answer of each named entry of the open folder.
  int Entries(const std::string& display, const std::string& path, bool* fatal);

  int32_t listed() const { return listed_; }
  int32_t hidden() const { return hidden_; }

 private:
  struct Pending {
    std::string display;
    host::Value item;
  };
  // Lists the open folder; appends its subfolders to subs with -R.
  int ListOpen(const std::string& display, const std::string& path,
               std::vector<Pending>* subs, bool* fatal);
  int ClassFailed(const std::string& error, bool* fatal);
  // After the entries of a listing that was not OK: one line with how many
  // entries could not be read and why, and kExitIncomplete.
  int Incomplete(const std::string& display, const std::string& path);
  int OutputFailed(bool* fatal);
  void Heading(const std::string& display);

  Session* session_;
  const Options& o_;
  ReportStyle style_;
  LineWriter* out_;
  bool headings_;
  bool firstSection_ = true;
  int32_t listed_ = 0, hidden_ = 0;
  std::set<std::pair<uint64_t, uint64_t>> seen_;  // -R: folders listed, by device and inode
};

}  // namespace filelist

#endif  // FILELIST_TOOL_LISTING_H
