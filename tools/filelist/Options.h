// The command line of filelist, parsed into Options without touching the
// file system, the host or the plugin.
#ifndef HOST_CLI_OPTIONS_H
#define HOST_CLI_OPTIONS_H

#include <string>
#include <vector>

namespace filelist {

enum class SortKey { None, Modified, Created };
enum class Mode { Table, Json, Entry };

struct Options {
  bool all = false;
  bool longFormat = false;
  SortKey sort = SortKey::None;
  bool reverse = false;
  bool utc = false;
  bool bytes = false;
  Mode mode = Mode::Table;
  std::string entryName;        // with Mode::Entry
  std::string pluginPath;       // empty: the bundle beside the program
  double hostVersion = 2013.03;
  std::string folder = ".";
  bool help = false;
  bool version = false;
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is good
};

// argv[0] is the program name and is skipped. Short options bundle ("-la"),
// "-s" takes its value attached or as the next word, long options take
// theirs after "=" or as the next word, and "--" ends the options.
ParseResult ParseOptions(const std::vector<std::string>& args);

// The host version accepts any number strtod reads whole, "nan" included.
bool ParseHostVersion(const std::string& text, double* version);

}  // namespace filelist

#endif  // HOST_CLI_OPTIONS_H
