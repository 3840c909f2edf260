// The command line of filelist, parsed into Options without touching the
// file system, the host or the plugin.
#ifndef FILELIST_TOOL_OPTIONS_H
#define FILELIST_TOOL_OPTIONS_H

#include <string>
#include <vector>

#include "Columns.h"
#include "Errors.h"
#include "Format.h"
#include "Report.h"

namespace filelist {

// The order of a listing. Dates and sizes come newest and largest first, as
// ls gives them; names in the locale's collation; kNone is the folder's own
// order.
enum class SortKey { kName, kNone, kSize, kModified, kCreated, kAccessed, kBackup, kAttribute };
enum class Mode { Table, Json };
enum class ColorWhen { kAuto, kAlways, kNever };

struct Options {
  bool all = false;
  bool longFormat = false;
  SortKey sort = SortKey::kName;
  bool reverse = false;
  bool utc = false;
  bool bytes = false;
  bool recursive = false;
  bool classify = false;              // -F
  bool oneColumn = false;             // -1
  bool inodeFirst = false;            // -i
  bool directoryItself = false;       // -d: folders as entries, not their contents
  bool groupDirectoriesFirst = false;
  bool stats = false;
  Mode mode = Mode::Table;
  std::vector<std::string> entryNames;  // --entry, in the order given
  std::vector<Column> columns;          // --columns; empty: the default ones
  DateKind time = kModification;        // --time, -u, -c
  TimeStyle timeStyle = defaultTimeStyle();
  ColorWhen color = ColorWhen::kAuto;
  std::string pluginPath;               // empty: the bundle beside the program
  double hostVersion = 2013.03;
  std::vector<std::string> folders = {"."};
  bool help = false;
  bool version = false;
};

// argv[0] is the program name and is skipped. getopt_long's rules: short
// options bundle ("-la"), a value attached or as the next word, long
// options by any unambiguous abbreviation with "=value" or the next word,
// options and folders in any order, "--" ends the options. Options that
// contradict each other are refused: kExitBadOption, with the reason.
Status parseOptions(const std::vector<std::string>& args, Options* options);

// The host version accepts any number strtod reads whole, "nan" included.
bool parseHostVersion(const std::string& text, double* version);

}  // namespace filelist

#endif  // FILELIST_TOOL_OPTIONS_H
