/*
 * Turns the words of a command line into an Options value, or into a Status that says why they
 * were refused. getopt_long splits the words, and each option it returns goes through take, which
 * fills the Options and remembers how the user spelled the options that may clash. Decisions that
 * depend on several options wait until the last word is read: the conflicts between kinds of
 * output, and the sort key, which may depend on a date given later. getopt works through global
 * variables, so two parses must not run at the same time.
 */
#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <support/Utf8.h>

namespace filelist {

namespace {

// Values of the long options that have no short form.
enum : int {
  // These start above the range of a byte, so none can equal a short option's letter or the codes
  // 1, ':' and '?' that getopt also returns to take.
  kOptBytes = 256, kOptJson, kOptEntry, kOptPlugin, kOptHostVersion, kOptTime, kOptTimeStyle,
  kOptColor, kOptStats, kOptHelp, kOptVersion, kOptUtc, kOptGroupDirectoriesFirst,
};

// The leading '-' makes getopt return a word that is no option in its place, as code 1, instead of
// moving such words to the end; parse relies on that to index words_ by optind. The ':' after it
// makes a missing value come back as ':' rather than '?'. A ':' behind a letter, as in "s:", means
// that the option takes a value.
const char kShortOptions[] = "-:aAlrucdhRtSUs:o:1Fi";

// A long option with a short twin carries the twin's letter, so one case in take serves both. The
// last row, with the null name, ends the table for getopt and for the loop in longOptionError.
const struct option kLongOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"long", no_argument, nullptr, 'l'},
    {"reverse", no_argument, nullptr, 'r'},
    {"almost-all", no_argument, nullptr, 'a'},  // as -a: "--al" stays --all
    {"utc", no_argument, nullptr, kOptUtc},
    {"directory", no_argument, nullptr, 'd'},
    {"classify", no_argument, nullptr, 'F'},
    {"inode", no_argument, nullptr, 'i'},
    {"group-directories-first", no_argument, nullptr, kOptGroupDirectoriesFirst},
    {"human-readable", no_argument, nullptr, 'h'},
    {"recursive", no_argument, nullptr, 'R'},
    {"sort", required_argument, nullptr, 's'},
    {"columns", required_argument, nullptr, 'o'},
    {"bytes", no_argument, nullptr, kOptBytes},
    {"json", no_argument, nullptr, kOptJson},
    {"entry", required_argument, nullptr, kOptEntry},
    {"plugin", required_argument, nullptr, kOptPlugin},
    {"host-version", required_argument, nullptr, kOptHostVersion},
    {"time", required_argument, nullptr, kOptTime},
    {"time-style", required_argument, nullptr, kOptTimeStyle},
    {"color", optional_argument, nullptr, kOptColor},
    {"stats", no_argument, nullptr, kOptStats},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

struct DateName {
  const char* name;
  DateKind kind;
};
// --time and --sort share these words, so a row added here is accepted by both. The word lists in
// their two error messages are written by hand, and sortOfDate needs a case for a new kind.
const DateName kDateNames[] = {
    {"created", kCreation}, {"modified", kModification}, {"accessed", kLastAccess},
    {"backup", kBackup},    {"attribute", kAttributeModification},
};

// Matches the whole word in this exact case, so "mod" is refused, and leaves *kind untouched when
// nothing matches.
bool parseDateName(const std::string& text, DateKind* kind) {
  for (const DateName& d : kDateNames) {
    if (text == d.name) {
      *kind = d.kind;
      return true;
    }
  }
  return false;
}

SortKey sortOfDate(DateKind kind) {
  switch (kind) {
    case kCreation: return SortKey::kCreated;
    case kModification: return SortKey::kModified;
    case kLastAccess: return SortKey::kAccessed;
    case kBackup: return SortKey::kBackup;
    case kAttributeModification: return SortKey::kAttribute;
    case kDateKinds: break;
  }
  // Reached for kDateKinds, which is the number of kinds and not a date.
  return SortKey::kModified;
}

// An order as given: a key, or "the --time date" (-t, --sort=time).
struct Order {
  // When true, parse ignores key and sorts by the date in options_.time.
  bool byTime = false;
  SortKey key = SortKey::kName;
  // Compares both fields: -t and --sort=time are the same order, but -t and --sort=modified
  // differ, since a later -u changes what the first one means.
  bool operator==(const Order&) const = default;
};

// "time" leaves the date open until the parse ends, while a date's own name fixes it: with -u,
// "time" sorts by access and "modified" still by modification.
bool parseOrder(const std::string& text, Order* order) {
  struct Named {
    const char* name;
    SortKey key;
  };
  static const Named kKeys[] = {{"name", SortKey::kName}, {"none", SortKey::kNone},
                                {"size", SortKey::kSize}};
  if (text == "time") {
    *order = {true, SortKey::kModified};
    return true;
  }
  for (const Named& n : kKeys) {
    if (text == n.name) {
      *order = {false, n.key};
      return true;
    }
  }
  DateKind kind;
  if (!parseDateName(text, &kind)) return false;
  *order = {false, sortOfDate(kind)};
  return true;
}

// An option's word as the user typed it, up to any "=value".
std::string optionAsTyped(const std::string& word) {
  size_t eq = word.find('=');
  // Cuts long options only: "--sort=size" gives "--sort", and a word with a single dash comes back
  // whole.
  return word.rfind("--", 0) == 0 && eq != std::string::npos ? word.substr(0, eq) : word;
}

// Why getopt refused the long option word: unknown or ambiguous.
std::string longOptionError(const std::string& word) {
  // The word must begin with "--", which refused has checked before it calls this.
  std::string name = optionAsTyped(word).substr(2);
  std::string matches;
  int count = 0;
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    // Compares prefixes, as getopt does for abbreviations: "--co" finds columns and color, and the
    // message lists "--columns, --color".
    if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
      matches += std::string(count++ > 0 ? ", --" : "--") + o->name;
    }
  }
  if (count > 1) return "option '" + displayText(optionAsTyped(word), true) + "' is ambiguous (" + matches + ")";
  return "unknown option '" + displayText(optionAsTyped(word), true) + "'";
}

// The short option at byte pos of word, as typed: a whole UTF-8 character.
std::string shortOptionError(const std::string& word, size_t pos) {
  char32_t cp;
  // A length of 0, for bytes that do not decode, counts as one byte below, so the message still
  // shows what was typed.
  size_t n = pos < word.size() ? support::decodeUtf8(word, pos, &cp) : 0;
  std::string typed = word.substr(pos, n == 0 ? 1 : n);
  // The option is the whole word, as in "-z", so there is no bundle to name. For "-laz", pos is 3
  // and the message says 'z' in '-laz'.
  if (pos == 1 && 1 + typed.size() == word.size()) {
    return "unknown option '" + displayText(word, true) + "'";
  }
  return "unknown option '" + displayText(typed, true) + "' in '" + displayText(word, true) + "'";
}

}  // namespace

bool parseHostVersion(const std::string& text, double* version) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  double value = std::strtod(begin, &end);
  // The number must reach the end of the text, so "2013x" is refused, and so is "1e999", which
  // overflows. *version keeps its value in both cases.
  if (end != begin + text.size() || errno == ERANGE) return false;
  *version = value;
  return true;
}

namespace {

Status badOption(std::string message) { return {kExitBadOption, std::move(message)}; }

// One parse of a command line by getopt_long, in its steps: each option
// word taken into the options, the folders after the options, the
// conflicts between the options given.
class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& args, Options* options);
  Status parse();

 private:
  // The option c, spelled as typed, with its value.
  Status take(int c, const std::string& spelled, const std::string& value, bool isLong);
  Status takeSize(bool bytes, const std::string& spelled);
  Status takeOrder(int c, const std::string& spelled, const std::string& value, bool isLong);
  Status takeColour(const std::string& spelled, const std::string& value);
  // A word getopt refused: an option without its value (':'), or '?'.
  Status refused(int c) const;
  Status takeFolder(const std::string& word);
  Status refuseConflicts() const;
  // The option shapes a table: the first one given is named in conflicts.
  void shapesTable(const std::string& spelled) {
    if (tableOnly_.empty()) tableOnly_ = spelled;
  }

  // Written while the words are read, so it is half filled when a later word is refused;
  // parseOptions therefore hands in a local one.
  Options& options_;
  std::vector<std::string> words_;
  // Points into the strings of words_, which must not be resized or reassigned once the
  // constructor has filled this.
  std::vector<char*> argv_;
  std::vector<std::string> folders_;
  // The options that shape a table, and the ones that conflict, as spelled.
  std::string tableOnly_, jsonSpelled_, entrySpelled_, recursiveSpelled_, orderSpelled_,
      directorySpelled_;
  std::string sizeSpelled_;  // -h or --bytes
  // Means something only once sizeSpelled_ is set; until then neither size option was given.
  bool human_ = false;
  Order order_;
  // order_ starts out as the name order, so this flag is what tells an explicit --sort=name, which
  // conflicts with -S, from the default, which does not.
  bool orderGiven_ = false;
  // Where getopt is in a bundle of short options: it reads the word at
  // optind until the bundle ends, one byte per call.
  int word_ = -1;
  size_t pos_ = 0;
};

CommandLine::CommandLine(const std::vector<std::string>& args, Options* options)
    : options_(*options), words_(args) {
  // getopt skips the first word as the program's name, so an empty list still needs one.
  if (words_.empty()) words_.push_back("filelist");
  for (std::string& w : words_) argv_.push_back(w.data());
  argv_.push_back(nullptr);
}

Status CommandLine::parse() {
  const int argc = static_cast<int>(words_.size());
  ::opterr = 0;
  ::optind = 0;  // a full restart of glibc's getopt
  for (;;) {
    // Taken before the call, because getopt moves optind on once it has used up a word. An optind
    // of 0 means that the scan has yet to start, and it starts at word 1. A new word sets pos_
    // back to the byte after its dash.
    int before = ::optind == 0 ? 1 : ::optind;
    if (before != word_) {
      word_ = before;
      pos_ = 1;
    }
    int longIndex = -1;
    int c = ::getopt_long(argc, argv_.data(), kShortOptions, kLongOptions, &longIndex);
    if (c == -1) break;
    // getopt sets longIndex only for a long option, so resetting it to -1 each time tells "--all"
    // from "-a", which both return 'a'.
    bool isLong = longIndex >= 0;
    std::string spelled = isLong ? optionAsTyped(words_[size_t(word_)])
                                 : std::string("-") + static_cast<char>(c);
    std::string value = ::optarg != nullptr ? ::optarg : "";
    // Keeps pos_ on the next unread byte of a bundle: in "-laz" it is 1 for l, 2 for a and 3 when
    // z is refused.
    if (!isLong && c != 1 && c != '?' && c != ':') ++pos_;
    if (Status s = take(c, spelled, value, isLong); !s.ok()) return s;
  }
  // What is left are the words after "--". Earlier folders came through take as code 1, so
  // folders_ keeps the order typed.
  for (int i = ::optind; i < argc; ++i) {
    if (Status s = takeFolder(words_[size_t(i)]); !s.ok()) return s;
  }
  // With no folder given, the default "." of Options stays.
  if (!folders_.empty()) options_.folders = folders_;
  if (Status s = refuseConflicts(); !s.ok()) return s;
  // Done last so that "-t -u" and "-u -t" both sort by the access time.
  options_.sort = order_.byTime ? sortOfDate(options_.time) : order_.key;
  return Status();
}

Status CommandLine::take(int c, const std::string& spelled, const std::string& value,
                         bool isLong) {
  switch (c) {
    case 1: return takeFolder(value);
    case 'a':
    case 'A': options_.all = true; break;
    case 'l':
      options_.longFormat = true;
      shapesTable(spelled);
      break;
    case 'r': options_.reverse = true; break;
    case kOptUtc: options_.utc = true; break;
    // As ls: -u the access time and -c the attribute change (ctime), for
    // the date shown and for -t.
    case 'u': options_.time = kLastAccess; break;
    // -u, -c and --time write the same field, so the last one given wins and they never conflict.
    case 'c': options_.time = kAttributeModification; break;
    case 'd':
      options_.directoryItself = true;
      directorySpelled_ = spelled;
      break;
    case kOptGroupDirectoriesFirst: options_.groupDirectoriesFirst = true; break;
    case '1':
      options_.oneColumn = true;
      shapesTable(spelled);
      break;
    case 'F':
      options_.classify = true;
      shapesTable(spelled);
      break;
    case 'i':
      options_.inodeFirst = true;
      shapesTable(spelled);
      break;
    case 'R':
      options_.recursive = true;
      recursiveSpelled_ = spelled;
      break;
    case 'h':
    case kOptBytes: return takeSize(c == kOptBytes, spelled);
    case 't':
    case 'S':
    case 'U':
    case 's': return takeOrder(c, spelled, value, isLong);
    case 'o':
      if (Status s = parseColumns(value, &options_.columns); !s.ok()) return s;
      shapesTable(spelled);
      break;
    case kOptJson:
      options_.mode = Mode::Json;
      jsonSpelled_ = spelled;
      break;
    case kOptEntry:
      // Catches "--entry="; an option with no value at all came back from getopt as ':'.
      if (value.empty()) return badOption(spelled + " needs a name");
      options_.entryNames.push_back(value);
      entrySpelled_ = spelled;
      break;
    case kOptPlugin:
      if (value.empty()) return badOption(spelled + " needs a path");
      options_.pluginPath = value;
      break;
    case kOptHostVersion:
      if (!parseHostVersion(value, &options_.hostVersion)) {
        return badOption("host version '" + displayText(value, true) + "' is not a number");
      }
      break;
    case kOptTime:
      if (!parseDateName(value, &options_.time)) {
        return badOption("unknown date '" + displayText(value, true) + "' for " + spelled +
                         " (use created, modified, accessed, backup or attribute)");
      }
      break;
    case kOptTimeStyle:
      if (Status s = parseTimeStyle(value, &options_.timeStyle); !s.ok()) return s;
      shapesTable(spelled);
      break;
    case kOptColor: return takeColour(spelled, value);
    case kOptStats: options_.stats = true; break;
    // The parse goes on after --help and --version, so a bad option or a conflict elsewhere on the
    // line is still refused.
    case kOptHelp: options_.help = true; break;
    case kOptVersion: options_.version = true; break;
    default: return refused(c);
  }
  return Status();
}

Status CommandLine::takeSize(bool bytes, const std::string& spelled) {
  // human_ == bytes means that the other size option came before: after -h, human_ is true, and
  // --bytes passes true. Repeating the same option passes.
  if (!sizeSpelled_.empty() && human_ == bytes) {
    return badOption("options " + sizeSpelled_ + " and " + spelled +
                     " conflict (human sizes or exact bytes)");
  }
  sizeSpelled_ = spelled;
  human_ = !bytes;
  options_.bytes = bytes;
  shapesTable(spelled);
  return Status();
}

Status CommandLine::takeOrder(int c, const std::string& spelled, const std::string& value,
                              bool isLong) {
  Order given;
  if (c == 't') given = {true, SortKey::kModified};
  if (c == 'S') given = {false, SortKey::kSize};
  if (c == 'U') given = {false, SortKey::kNone};
  if (c == 's' && !parseOrder(value, &given)) {
    return badOption("unknown sort key '" + displayText(value, true) + "' for " + spelled +
                     " (use name, size, modified, created, accessed, backup, attribute, "
                     "time or none)");
  }
  std::string givenSpelled = c == 's' ? spelled + (isLong ? "=" : " ") + value : spelled;
  // The same order given twice, such as -S with --sort=size, is accepted; only a different one
  // conflicts.
  if (orderGiven_ && !(given == order_)) {
    return badOption("options " + orderSpelled_ + " and " + givenSpelled +
                     " conflict (one sort order at a time)");
  }
  order_ = given;
  orderGiven_ = true;
  orderSpelled_ = givenSpelled;
  if (!isLong && c == 's') pos_ = std::string::npos;
  return Status();
}

Status CommandLine::takeColour(const std::string& spelled, const std::string& value) {
  // The value is optional and counts only when attached with "=". In "--color never" the value is
  // empty, which means always, and "never" becomes a folder.
  if (value.empty() || value == "always") {
    options_.color = ColorWhen::kAlways;
  } else if (value == "never") {
    options_.color = ColorWhen::kNever;
  } else if (value == "auto") {
    options_.color = ColorWhen::kAuto;
  } else {
    return badOption("unknown colour choice '" + displayText(value, true) + "' for " + spelled +
                     " (use auto, always or never)");
  }
  return Status();
}

Status CommandLine::refused(int c) const {
  const std::string& w = words_[size_t(word_)];
  bool isLong = w.rfind("--", 0) == 0;
  if (c == ':') {
    if (isLong) return badOption("option '" + optionAsTyped(w) + "' needs a value");
    return badOption(std::string("option -") + static_cast<char>(::optopt) + " needs a value");
  }
  // An unknown or ambiguous long option, a long option given a value it
  // does not take, or an unknown byte of a bundle of short options.
  if (!isLong) return badOption(shortOptionError(w, pos_));
  // glibc sets optopt to 0 for a long option that is unknown or ambiguous, and to the option's own
  // value when it was given an argument it does not take.
  if (::optopt == 0) return badOption(longOptionError(w));
  return badOption("option " + displayText(optionAsTyped(w), true) + " takes no value");
}

Status CommandLine::takeFolder(const std::string& word) {
  if (word.empty()) return badOption("the folder name is empty");
  folders_.push_back(word);
  return Status();
}

Status CommandLine::refuseConflicts() const {
  // Needs the whole line read, since the two options may come in either order. The sort, date and
  // hidden-file options do not shape a table and go with --json.
  if (!jsonSpelled_.empty() && !tableOnly_.empty()) {
    return badOption("options " + jsonSpelled_ + " and " + tableOnly_ +
                     " conflict (--json gives every answer, not a table)");
  }
  if (!entrySpelled_.empty() && !recursiveSpelled_.empty()) {
    return badOption("options " + entrySpelled_ + " and " + recursiveSpelled_ +
                     " conflict (--entry looks in the folders given)");
  }
  if (!entrySpelled_.empty() && !directorySpelled_.empty()) {
    return badOption("options " + entrySpelled_ + " and " + directorySpelled_ +
                     " conflict (--entry looks in the folders given)");
  }
  // Long format or chosen columns clash with --entry. Other options that shape a table, such as -1
  // or --time-style, are let through.
  if (!entrySpelled_.empty() && !tableOnly_.empty() && jsonSpelled_.empty() &&
      (options_.longFormat || !options_.columns.empty())) {
    return badOption("options " + entrySpelled_ + " and " + tableOnly_ +
                     " conflict (--entry gives every answer, one a line)");
  }
  return Status();
}

}  // namespace

Status parseOptions(const std::vector<std::string>& args, Options* options) {
  Options parsed;
  // Parsed into a local value, so a refused command line leaves the caller's options as they were.
  if (Status s = CommandLine(args, &parsed).parse(); !s.ok()) return s;
  *options = std::move(parsed);
  return Status();
}

}  // namespace filelist
