// filelist's command line: every option, its spellings, conflicts, and the
// errors, each shown as the user typed it.
#include <gtest/gtest.h>

#include <cmath>

#include "Options.h"

namespace filelist {
namespace {

// A parse's outcome: the options when it succeeds, else its exit status and
// message.
struct Parsed {
  Options options;
  ExitStatus code;
  // Empty when the parse succeeded, which is what the tests assert before they look at options.
  std::string error;
};

// Puts the program's name in front, since parseOptions expects the words as main receives them.
// The words are taken by value, so the case tables stay unchanged, and a new Parsed for each call
// keeps one case's options out of the next.
Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "filelist");
  Parsed p;
  Status s = parseOptions(words, &p.options);
  p.code = s.code();
  p.error = s.message();
  return p;
}

// Joins the words with single spaces to label a failed case. Nothing is quoted, so an empty word
// or one with a space in it is not told apart.
std::string Words(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(Options, DefaultsListTheCurrentFolderInATableByName) {
  Parsed r = Parse({});
  ASSERT_EQ(r.error, "");
  // With no folder given, the parser itself supplies ".", so the list is not empty after a plain
  // parse.
  EXPECT_EQ(r.options.folders, std::vector<std::string>{"."});
  EXPECT_EQ(r.options.mode, Mode::Table);
  EXPECT_FALSE(r.options.all || r.options.longFormat || r.options.reverse ||
               r.options.utc || r.options.bytes || r.options.recursive || r.options.stats);
  EXPECT_EQ(r.options.sort, SortKey::kName);
  EXPECT_EQ(r.options.time, kModification);
  EXPECT_EQ(r.options.timeStyle.kind, TimeStyle::kFormat);
  EXPECT_EQ(r.options.timeStyle.format, "%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(r.options.color, ColorWhen::kAuto);
  EXPECT_TRUE(r.options.entryNames.empty());
  // An empty list stands for no -o at all; the parser does not fill in default columns here.
  EXPECT_TRUE(r.options.columns.empty());
  EXPECT_EQ(r.options.hostVersion, 2013.03);
  EXPECT_EQ(r.options.pluginPath, "");
}

// Each spelling sets what it names: short, long, abbreviated long, bundled.
struct Spelling {
  std::vector<std::string> words;
  // A pointer to member, so one table can name any bool field of Options and the test reads it
  // with .* from the parsed result.
  bool Options::*flag;
};
// "--al" fits both --all and --almost-all and is still accepted, as both set the same field;
// compare "--co", which is refused because --columns and --color differ. "-lR" checks that a flag
// is seen at the end of a bundle.
const Spelling kFlags[] = {
    {{"-a"}, &Options::all},           {{"--all"}, &Options::all},
    {{"--al"}, &Options::all},         {{"-l"}, &Options::longFormat},
    {{"--long"}, &Options::longFormat}, {{"--lo"}, &Options::longFormat},
    {{"-r"}, &Options::reverse},       {{"--reverse"}, &Options::reverse},
    {{"--utc"}, &Options::utc},        {{"--ut"}, &Options::utc},
    {{"-A"}, &Options::all},           {{"--almost-all"}, &Options::all},
    {{"-F"}, &Options::classify},      {{"--classify"}, &Options::classify},
    {{"-i"}, &Options::inodeFirst},    {{"--inode"}, &Options::inodeFirst},
    {{"-d"}, &Options::directoryItself}, {{"--directory"}, &Options::directoryItself},
    {{"-1"}, &Options::oneColumn},
    {{"--group-directories-first"}, &Options::groupDirectoriesFirst},
    {{"--gr"}, &Options::groupDirectoriesFirst},
    {{"-R"}, &Options::recursive},     {{"--recursive"}, &Options::recursive},
    {{"--bytes"}, &Options::bytes},    {{"--stats"}, &Options::stats},
    {{"--help"}, &Options::help},      {{"--he"}, &Options::help},
    {{"--version"}, &Options::version}, {{"-lR"}, &Options::recursive},
};

TEST(Options, EachFlagSetsItsField) {
  for (const Spelling& s : kFlags) {
    Parsed r = Parse(s.words);
    ASSERT_EQ(r.error, "") << Words(s.words);
    // Only the named field is checked, so a spelling that also sets some other field would pass
    // here.
    EXPECT_TRUE(r.options.*s.flag) << Words(s.words);
  }
}

TEST(Options, ShortOptionsBundleAndFoldersMayComeAnywhere) {
  // "-larF" is four flags in one word. Folders before, between and after options are collected in
  // the order typed, and -h takes no value, so nothing after it would be swallowed.
  Parsed r = Parse({"/tmp", "-larF", "/usr", "-h"});
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.options.longFormat && r.options.all && r.options.reverse && r.options.classify);
  EXPECT_FALSE(r.options.help) << "-h is human sizes";
  EXPECT_FALSE(r.options.bytes);
  EXPECT_EQ(r.options.folders, (std::vector<std::string>{"/tmp", "/usr"}));
}

struct SortCase {
  std::vector<std::string> words;
  SortKey key;
};
// -t sorts by whichever date --time names, in either order on the line, and by modification
// without one. A value may be attached to its short option, even in a bundle: "-lscreated" is -l
// and then -s with "created". Asking for the same order twice, as in -S with --sort=size, is no
// conflict.
const SortCase kSorts[] = {
    {{}, SortKey::kName},
    {{"-U"}, SortKey::kNone},
    {{"-S"}, SortKey::kSize},
    {{"-t"}, SortKey::kModified},
    {{"-t", "--time=created"}, SortKey::kCreated},
    {{"--time", "accessed", "-t"}, SortKey::kAccessed},
    {{"-t", "--time=attribute"}, SortKey::kAttribute},
    {{"-s", "modified"}, SortKey::kModified},
    {{"-smodified"}, SortKey::kModified},
    {{"-lscreated"}, SortKey::kCreated},
    {{"--sort=created"}, SortKey::kCreated},
    {{"--sort", "accessed"}, SortKey::kAccessed},
    {{"--sort=backup"}, SortKey::kBackup},
    {{"--so=size"}, SortKey::kSize},
    {{"-s", "name"}, SortKey::kName},
    {{"--sort=none"}, SortKey::kNone},
    {{"--sort=time", "--time=created"}, SortKey::kCreated},
    {{"-t", "-t"}, SortKey::kModified},
    {{"-S", "--sort=size"}, SortKey::kSize},
};

TEST(Options, SortKeyInEverySpelling) {
  for (const SortCase& c : kSorts) {
    Parsed r = Parse(c.words);
    ASSERT_EQ(r.error, "") << Words(c.words);
    EXPECT_EQ(r.options.sort, c.key) << Words(c.words);
  }
}

TEST(Options, ValuedLongOptions) {
  // Mixes the two ways to give a value, after "=" or as the next word. "--color" is different: it
  // takes a value only after "=", so on its own it is complete.
  Parsed r = Parse({"--entry=a b", "--plugin", "/x/P.so", "--host-version=2012.5", "--json",
                         "--entry", "sub dir/", "--time=backup", "--color"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.mode, Mode::Json);
  // Each --entry adds a name instead of replacing the last one. The space and the trailing slash
  // are kept as typed.
  EXPECT_EQ(r.options.entryNames, (std::vector<std::string>{"a b", "sub dir/"}));
  EXPECT_EQ(r.options.pluginPath, "/x/P.so");
  // 2012.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(r.options.hostVersion, 2012.5);
  EXPECT_EQ(r.options.time, kBackup);
  EXPECT_EQ(r.options.color, ColorWhen::kAlways) << "--color alone is always";
}

struct ColumnsCase {
  std::vector<std::string> words;
  std::vector<Column> columns;
};
// The columns must come out in the order typed, not in a fixed one. "--colu" is the shortest form
// of --columns that works, since "--col" also begins --color.
const ColumnsCase kColumns[] = {
    {{"-o", "name"}, {Column::kName}},
    {{"--columns=physical-data,kind,name"},
     {Column::kPhysicalData, Column::kKind, Column::kName}},
    {{"-okind,display-name,hard-link,visible,bundle"},
     {Column::kKind, Column::kDisplayName, Column::kHardLink, Column::kVisible, Column::kBundle}},
    {{"--colu", "created,modified,accessed,backup,attribute,node,parent"},
     {Column::kCreated, Column::kModified, Column::kAccessed, Column::kBackup, Column::kAttribute,
      Column::kNode, Column::kParent}},
    {{"-o", "flags,type,creator,data,rsrc,physical-rsrc"},
     {Column::kFlags, Column::kType, Column::kCreator, Column::kData, Column::kRsrc,
      Column::kPhysicalRsrc}},
};

TEST(Options, ColumnListsInOrder) {
  for (const ColumnsCase& c : kColumns) {
    Parsed r = Parse(c.words);
    ASSERT_EQ(r.error, "") << Words(c.words);
    EXPECT_EQ(r.options.columns, c.columns) << Words(c.words);
  }
}

struct StyleCase {
  std::string given;
  TimeStyle::Kind kind;
  std::string format;
};
// The leading "+" marks a custom format and is stripped, so "+" alone is a valid, empty format.
// The named styles also leave the format empty, replacing the default one, so an empty format says
// nothing without the kind.
const StyleCase kStyles[] = {
    {"long-iso", TimeStyle::kLongIso, ""}, {"full-iso", TimeStyle::kFullIso, ""},
    {"iso", TimeStyle::kIso, ""},          {"locale", TimeStyle::kLocale, ""},
    {"+%Y", TimeStyle::kFormat, "%Y"},     {"+", TimeStyle::kFormat, ""},
};

TEST(Options, TimeStyles) {
  for (const StyleCase& c : kStyles) {
    Parsed r = Parse({"--time-style=" + c.given});
    ASSERT_EQ(r.error, "") << c.given;
    EXPECT_EQ(r.options.timeStyle.kind, c.kind) << c.given;
    EXPECT_EQ(r.options.timeStyle.format, c.format) << c.given;
  }
}

TEST(Options, ColourChoices) {
  // Bare --color must give kAlways, not the kAuto that holds when the option is absent.
  const std::pair<const char*, ColorWhen> kWhen[] = {
      {"--color=auto", ColorWhen::kAuto}, {"--color=always", ColorWhen::kAlways},
      {"--color=never", ColorWhen::kNever}, {"--color", ColorWhen::kAlways}};
  for (auto& [word, when] : kWhen) {
    Parsed r = Parse({word});
    ASSERT_EQ(r.error, "") << word;
    EXPECT_EQ(r.options.color, when) << word;
  }
}

TEST(Options, HostVersionTakesAnyNumberNaNIncluded) {
  Parsed r = Parse({"--host-version=nan"});
  ASSERT_EQ(r.error, "");
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(r.options.hostVersion));
  // The minus sign follows the "=", so it belongs to the value and is not read as an option; -3e2
  // is -300.
  r = Parse({"--host-version=-3e2"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.hostVersion, -300.0);
}

TEST(Options, DoubleDashEndsOptions) {
  Parsed r = Parse({"--", "-a", "--json"});
  ASSERT_EQ(r.error, "");
  // After "--" even words that look like options are folders, and the "--" itself is not kept as
  // one.
  EXPECT_EQ(r.options.folders, (std::vector<std::string>{"-a", "--json"}));
  EXPECT_FALSE(r.options.all);
  EXPECT_EQ(r.options.mode, Mode::Table);
  // A lone dash is an ordinary folder name, not an option without a letter.
  EXPECT_EQ(Parse({"-"}).options.folders, std::vector<std::string>{"-"});
}

// Bad command lines, each with its error as the user reads it.
struct BadCase {
  std::vector<std::string> words;
  // A piece of the message, not all of it; the rest may change without breaking the case.
  const char* says;
};
// Errors quote what was typed, cut to the part at fault: "--frob=1" is reported without its value,
// and "-lz" names z first and then the bundle. A valid two-byte character is shown whole, while
// the lone byte FF is not UTF-8 and becomes "?". Numbers must use up the whole value, so "2013x"
// fails like "abc". One good folder does not excuse an empty one beside it.
const BadCase kBad[] = {
    {{"-x"}, "unknown option '-x'"},
    {{"-lz"}, "unknown option 'z' in '-lz'"},
    {{"-\xC3\xA9"}, "unknown option '-\xC3\xA9'"},
    {{"-a\xC3\xA9l"}, "unknown option '\xC3\xA9' in '-a\xC3\xA9l'"},
    {{"-u-"}, "unknown option '-' in '-u-'"},
    {{"-\xFF"}, "unknown option '-?'"},
    {{"--frobnicate"}, "unknown option '--frobnicate'"},
    {{"--frob=1"}, "unknown option '--frob'"},
    {{"--co=x"}, "option '--co' is ambiguous (--columns, --color)"},
    {{"--all=yes"}, "option --all takes no value"},
    {{"--json=1"}, "option --json takes no value"},
    {{"-s"}, "option -s needs a value"},
    {{"--sort"}, "option '--sort' needs a value"},
    {{"-o"}, "option -o needs a value"},
    {{"--sort=big"}, "unknown sort key 'big' for --sort"},
    {{"-s", "nam"}, "unknown sort key 'nam' for -s"},
    {{"--time=mtime"}, "unknown date 'mtime' for --time"},
    {{"--time-style=short"}, "unknown time style 'short'"},
    {{"--color=sometimes"}, "unknown colour choice 'sometimes'"},
    {{"-o", "name,size"}, "unknown column 'size'"},
    {{"-o", "name,,kind"}, "empty column name"},
    {{"-o", "name,kind,name"}, "column 'name' given twice"},
    {{"--host-version=abc"}, "not a number"},
    {{"--host-version=2013x"}, "not a number"},
    {{"--host-version="}, "not a number"},
    {{"--entry="}, "--entry needs a name"},
    {{"--plugin="}, "--plugin needs a path"},
    {{""}, "the folder name is empty"},
    {{"/tmp", ""}, "the folder name is empty"},
};

TEST(Options, BadCommandLinesSayWhatIsWrong) {
  for (const BadCase& c : kBad) {
    Parsed r = Parse(c.words);
    // Every kind of mistake shares this one code, so the message alone tells them apart.
    EXPECT_EQ(r.code, kExitBadOption) << Words(c.words);
    EXPECT_NE(r.error.find(c.says), std::string::npos) << Words(c.words) << " gave: " << r.error;
  }
}

// Options that cannot both hold are refused, naming both as spelled.
const BadCase kConflicts[] = {
    {{"-t", "-S"}, "options -t and -S conflict"},
    {{"-U", "--sort=name"}, "options -U and --sort=name conflict"},
    {{"--sort", "size", "-s", "modified"}, "options --sort=size and -s modified conflict"},
    {{"-h", "--bytes"}, "options -h and --bytes conflict"},
    {{"--bytes", "--human-readable"}, "options --bytes and --human-readable conflict"},
    {{"--json", "-l"}, "options --json and -l conflict"},
    {{"-o", "name", "--json"}, "options --json and -o conflict"},
    {{"--json", "--time-style=iso"}, "options --json and --time-style conflict"},
    {{"--entry=x", "-R"}, "options --entry and -R conflict"},
    {{"--entry=x", "-l"}, "options --entry and -l conflict"},
};

// A clash of sort orders is reported in the order typed, with the values included, and "--sort
// size" is shown as --sort=size. Clashes with --json name --json first even when it came last, as
// in "-o name --json". --sort=name clashes with -U although name is the default, because it was
// asked for outright.
TEST(Options, ConflictingOptionsAreRefused) {
  for (const BadCase& c : kConflicts) {
    Parsed r = Parse(c.words);
    EXPECT_EQ(r.code, kExitBadOption) << Words(c.words);
    EXPECT_NE(r.error.find(c.says), std::string::npos) << Words(c.words) << " gave: " << r.error;
  }
}

}  // namespace
}  // namespace filelist
