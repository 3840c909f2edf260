/*
 * Turns the argument words into Options by running glibc's getopt_long over a private copy of
 * them. The first error ends the parse with a message; to quote the option as typed, the loop
 * tracks which word and byte getopt is reading and keeps the spellings of options that may
 * conflict. Clashes with --json and --entry, and the date that -t stands for, are settled after
 * the last word, so the order of options does not matter to them. getopt keeps its state in
 * globals, so two parses must not run at once.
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
  // These start at 256, above every char value, so that the switch in ParseOptions cannot take one
  // for a short option's letter or for getopt's own 1, ':' and '?'.
  kOptBytes = 256, kOptJson, kOptEntry, kOptPlugin, kOptHostVersion, kOptTime, kOptTimeStyle,
  kOptColor, kOptStats, kOptHelp, kOptVersion,
};

// The leading '-' makes getopt hand over each folder name in place, as code 1, instead of moving
// it to the end, so words and getopt's index stay in step. The ':' after it makes a missing value
// come back as ':' rather than '?'.
const char kShortOptions[] = "-:alruhRtSUs:o:";

const struct option kLongOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"long", no_argument, nullptr, 'l'},
    {"reverse", no_argument, nullptr, 'r'},
    {"utc", no_argument, nullptr, 'u'},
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
const DateName kDateNames[] = {
    {"created", kCreation}, {"modified", kModification}, {"accessed", kLastAccess},
    {"backup", kBackup},    {"attribute", kAttributeModification},
};

bool ParseDateName(const std::string& text, DateKind* kind) {
  for (const DateName& d : kDateNames) {
    if (text == d.name) {
      *kind = d.kind;
      return true;
    }
  }
  return false;
}

SortKey SortOfDate(DateKind kind) {
  switch (kind) {
    case kCreation: return SortKey::kCreated;
    case kModification: return SortKey::kModified;
    case kLastAccess: return SortKey::kAccessed;
    case kBackup: return SortKey::kBackup;
    case kAttributeModification: return SortKey::kAttribute;
    case kDateKinds: break;
  }
  return SortKey::kModified;
}

// An order as given: a key, or "the --time date" (-t, --sort=time).
struct Order {
  bool byTime = false;
  // Equality compares key as well, even where byTime makes it unused, so each order by time must
  // carry the same key, or -t and --sort=time would count as a conflict.
  SortKey key = SortKey::kName;
  bool operator==(const Order&) const = default;
};

// The word time is kept apart from the date names: time gives {true, kModified} and modified gives
// {false, kModified}. So -t with --sort=modified is refused as two orders, even while --time is at
// its default.
bool ParseOrder(const std::string& text, Order* order) {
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
  if (!ParseDateName(text, &kind)) return false;
  *order = {false, SortOfDate(kind)};
  return true;
}

// An option's word as the user typed it, up to any "=value".
std::string Spelled(const std::string& word) {
  size_t eq = word.find('=');
  return word.rfind("--", 0) == 0 && eq != std::string::npos ? word.substr(0, eq) : word;
}

// Why getopt refused the long option word: unknown or ambiguous.
std::string LongOptionError(const std::string& word) {
  std::string name = Spelled(word).substr(2);
  std::string matches;
  int count = 0;
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    // A name counts when the typed word is a prefix of it: "--col" finds --columns and --color and
    // is reported as ambiguous with both.
    if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
      matches += std::string(count++ > 0 ? ", --" : "--") + o->name;
    }
  }
  if (count > 1) return "option '" + DisplayText(Spelled(word), true) + "' is ambiguous (" + matches + ")";
  return "unknown option '" + DisplayText(Spelled(word), true) + "'";
}

// The short option at byte pos of word, as typed: a whole UTF-8 character.
std::string ShortOptionError(const std::string& word, size_t pos) {
  char32_t cp;
  size_t n = pos < word.size() ? support::decodeUtf8(word, pos, &cp) : 0;
  std::string typed = word.substr(pos, n == 0 ? 1 : n);
  // When the character is the whole bundle, as in "-x", the word alone is shown; for "-lx", where
  // pos is 2, the message is: unknown option 'x' in '-lx'.
  if (pos == 1 && 1 + typed.size() == word.size()) {
    return "unknown option '" + DisplayText(word, true) + "'";
  }
  return "unknown option '" + DisplayText(typed, true) + "' in '" + DisplayText(word, true) + "'";
}

}  // namespace

bool ParseHostVersion(const std::string& text, double* version) {
  // strtod converts nothing from an empty text and leaves end at begin, which the length test
  // below would accept.
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod leaves errno alone on success, so an old ERANGE must be cleared first. "1e999" is then
  // refused as out of range, and "2013x" because end stops before the x.
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end != begin + text.size() || errno == ERANGE) return false;
  *version = value;
  return true;
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  std::vector<std::string> words(args);
  if (words.empty()) words.push_back("filelist");
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or be changed from here on.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  std::vector<std::string> folders;
  // The options that shape a table, and the ones that conflict, as spelled.
  std::string tableOnly, jsonSpelled, entrySpelled, recursiveSpelled, orderSpelled;
  std::string sizeSpelled;  // -h or --bytes
  bool human = false;
  Order order;
  bool orderGiven = false;
  auto fail = [&](const std::string& error) {
    r.error = error;
    return r;
  };

  // Where getopt is in a bundle of short options: it reads the word at
  // optind until the bundle ends, one byte per call.
  int word = -1;
  size_t pos = 0;
  ::opterr = 0;
  ::optind = 0;  // a full restart of glibc's getopt
  for (;;) {
    int before = ::optind == 0 ? 1 : ::optind;
    // The same index as last time means that getopt is still inside a bundle, so pos goes on; a
    // new word starts at byte 1, after the '-'.
    if (before != word) {
      word = before;
      pos = 1;
    }
    // getopt_long writes the index only when a long option matched, so it must be -1 again before
    // each call for isLong to hold.
    int longIndex = -1;
    int c = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
    if (c == -1) break;
    bool isLong = longIndex >= 0;
    std::string spelled = isLong ? Spelled(words[size_t(word)])
                                 : std::string("-") + static_cast<char>(c);
    std::string value = ::optarg != nullptr ? ::optarg : "";
    // pos moves past a letter that was accepted but stays on a refused one, which is the byte
    // ShortOptionError shows.
    if (!isLong && c != 1 && c != '?' && c != ':') ++pos;
    switch (c) {
      case 1:
        if (value.empty()) return fail("the folder name is empty");
        folders.push_back(value);
        break;
      case 'a': o.all = true; break;
      case 'l':
        o.longFormat = true;
        if (tableOnly.empty()) tableOnly = spelled;
        break;
      case 'r': o.reverse = true; break;
      case 'u': o.utc = true; break;
      case 'R':
        o.recursive = true;
        recursiveSpelled = spelled;
        break;
      case 'h':
      case kOptBytes: {
        bool bytes = c == kOptBytes;
        // After -h, human is true, so --bytes (bytes true) conflicts while a second -h (bytes
        // false) passes. The test of sizeSpelled covers the first use, when human is not yet a
        // choice.
        if (!sizeSpelled.empty() && human == bytes) {
          return fail("options " + sizeSpelled + " and " + spelled +
                      " conflict (human sizes or exact bytes)");
        }
        sizeSpelled = spelled;
        human = !bytes;
        o.bytes = bytes;
        if (tableOnly.empty()) tableOnly = spelled;
        break;
      }
      case 't':
      case 'S':
      case 'U':
      case 's': {
        Order given;
        if (c == 't') given = {true, SortKey::kModified};
        if (c == 'S') given = {false, SortKey::kSize};
        if (c == 'U') given = {false, SortKey::kNone};
        if (c == 's' && !ParseOrder(value, &given)) {
          return fail("unknown sort key '" + DisplayText(value, true) + "' for " + spelled +
                      " (use name, size, modified, created, accessed, backup, attribute, "
                      "time or none)");
        }
        std::string givenSpelled = c == 's' ? spelled + (isLong ? "=" : " ") + value : spelled;
        if (orderGiven && !(given == order)) {
          return fail("options " + orderSpelled + " and " + givenSpelled +
                      " conflict (one sort order at a time)");
        }
        order = given;
        orderGiven = true;
        orderSpelled = givenSpelled;
        // -s takes the rest of its word, or the next word, as the value, so nothing of this bundle
        // is left to point at.
        if (!isLong && c == 's') pos = std::string::npos;
        break;
      }
      case 'o':
        if (!ParseColumns(value, &o.columns, &r.error)) return r;
        if (tableOnly.empty()) tableOnly = spelled;
        break;
      case kOptJson:
        o.mode = Mode::Json;
        jsonSpelled = spelled;
        break;
      case kOptEntry:
        if (value.empty()) return fail(spelled + " needs a name");
        o.entryNames.push_back(value);
        entrySpelled = spelled;
        break;
      case kOptPlugin:
        if (value.empty()) return fail(spelled + " needs a path");
        o.pluginPath = value;
        break;
      case kOptHostVersion:
        if (!ParseHostVersion(value, &o.hostVersion)) {
          return fail("host version '" + DisplayText(value, true) + "' is not a number");
        }
        break;
      case kOptTime:
        if (!ParseDateName(value, &o.time)) {
          return fail("unknown date '" + DisplayText(value, true) + "' for " + spelled +
                      " (use created, modified, accessed, backup or attribute)");
        }
        break;
      case kOptTimeStyle:
        if (!ParseTimeStyle(value, &o.timeStyle, &r.error)) return r;
        if (tableOnly.empty()) tableOnly = spelled;
        break;
      case kOptColor:
        // The value is optional and must be attached: "--color" alone means always, and in
        // "--color never" the second word is read as a folder.
        if (value.empty() || value == "always") {
          o.color = ColorWhen::kAlways;
        } else if (value == "never") {
          o.color = ColorWhen::kNever;
        } else if (value == "auto") {
          o.color = ColorWhen::kAuto;
        } else {
          return fail("unknown colour choice '" + DisplayText(value, true) + "' for " + spelled +
                      " (use auto, always or never)");
        }
        break;
      case kOptStats: o.stats = true; break;
      case kOptHelp: o.help = true; break;
      case kOptVersion: o.version = true; break;
      case ':': {
        const std::string& w = words[size_t(word)];
        if (w.rfind("--", 0) == 0) return fail("option '" + Spelled(w) + "' needs a value");
        return fail(std::string("option -") + static_cast<char>(::optopt) + " needs a value");
      }
      case '?':
      default: {
        // An unknown or ambiguous long option, a long option given a value
        // it does not take, or an unknown byte of a bundle of short options.
        const std::string& w = words[size_t(word)];
        if (w.rfind("--", 0) == 0) {
          // glibc sets optopt to 0 for an unknown or ambiguous long option, and to the option's
          // own code when it was given a value it does not take, as in "--all=1".
          if (::optopt == 0) return fail(LongOptionError(w));
          return fail("option " + DisplayText(Spelled(w), true) + " takes no value");
        }
        return fail(ShortOptionError(w, pos));
      }
    }
  }
  // Words after "--" are left here by getopt and are folders even when they begin with '-'.
  for (int i = ::optind; i < argc; ++i) {
    if (words[size_t(i)].empty()) return fail("the folder name is empty");
    folders.push_back(words[size_t(i)]);
  }
  if (!folders.empty()) o.folders = folders;

  if (!jsonSpelled.empty() && !tableOnly.empty()) {
    return fail("options " + jsonSpelled + " and " + tableOnly +
                " conflict (--json gives every answer, not a table)");
  }
  if (!entrySpelled.empty() && !recursiveSpelled.empty()) {
    return fail("options " + entrySpelled + " and " + recursiveSpelled +
                " conflict (--entry looks in the folders given)");
  }
  if (!entrySpelled.empty() && !tableOnly.empty() && jsonSpelled.empty() &&
      (o.longFormat || !o.columns.empty())) {
    return fail("options " + entrySpelled + " and " + tableOnly +
                " conflict (--entry gives every answer, one a line)");
  }
  // -t takes its date here, so "-t --time=created" and "--time=created -t" both sort by creation.
  // Without a time order, --time leaves the sort key alone.
  o.sort = order.byTime ? SortOfDate(o.time) : order.key;
  return r;
}

}  // namespace filelist
