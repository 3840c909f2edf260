// filelist's command line: every option, its spellings, and the errors.
#include <gtest/gtest.h>

#include <cmath>

#include "Options.h"

namespace filelist {
namespace {

ParseResult Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "filelist");
  return ParseOptions(words);
}

TEST(Options, DefaultsListTheCurrentFolderInATable) {
  ParseResult r = Parse({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.folder, ".");
  EXPECT_EQ(r.options.mode, Mode::Table);
  EXPECT_FALSE(r.options.all || r.options.longFormat || r.options.reverse ||
               r.options.utc || r.options.bytes);
  EXPECT_EQ(r.options.sort, SortKey::None);
  EXPECT_EQ(r.options.hostVersion, 2013.03);
  EXPECT_EQ(r.options.pluginPath, "");
}

// Each spelling sets what it names.
struct Spelling {
  std::vector<std::string> words;
  bool Options::*flag;
};
const Spelling kFlags[] = {
    {{"-a"}, &Options::all},         {{"--all"}, &Options::all},
    {{"-l"}, &Options::longFormat},  {{"--long"}, &Options::longFormat},
    {{"-r"}, &Options::reverse},     {{"--reverse"}, &Options::reverse},
    {{"-u"}, &Options::utc},         {{"--utc"}, &Options::utc},
    {{"--bytes"}, &Options::bytes},  {{"-h"}, &Options::help},
    {{"--help"}, &Options::help},    {{"--version"}, &Options::version},
};

TEST(Options, EachFlagSetsItsField) {
  for (const Spelling& s : kFlags) {
    ParseResult r = Parse(s.words);
    ASSERT_EQ(r.error, "") << s.words[0];
    EXPECT_TRUE(r.options.*s.flag) << s.words[0];
  }
}

TEST(Options, ShortOptionsBundle) {
  ParseResult r = Parse({"-laru", "/tmp"});
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.options.longFormat && r.options.all && r.options.reverse && r.options.utc);
  EXPECT_EQ(r.options.folder, "/tmp");
}

struct SortCase {
  std::vector<std::string> words;
  SortKey key;
};
const SortCase kSorts[] = {
    {{"-s", "modified"}, SortKey::Modified},  {{"-smodified"}, SortKey::Modified},
    {{"-lscreated"}, SortKey::Created},       {{"--sort=created"}, SortKey::Created},
    {{"--sort", "modified"}, SortKey::Modified},
};

TEST(Options, SortKeyInEverySpelling) {
  for (const SortCase& c : kSorts) {
    ParseResult r = Parse(c.words);
    ASSERT_EQ(r.error, "") << c.words[0];
    EXPECT_EQ(r.options.sort, c.key) << c.words[0];
  }
}

TEST(Options, ValuedLongOptions) {
  ParseResult r = Parse({"--entry=a b", "--plugin", "/x/P.so", "--host-version=2012.5", "--json"});
  ASSERT_EQ(r.error, "");
  // The later --json wins over --entry: one mode at a time, the last given.
  EXPECT_EQ(r.options.mode, Mode::Json);
  EXPECT_EQ(r.options.entryName, "a b");
  EXPECT_EQ(r.options.pluginPath, "/x/P.so");
  EXPECT_EQ(r.options.hostVersion, 2012.5);

  r = Parse({"--json", "--entry", "x"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.mode, Mode::Entry);
  EXPECT_EQ(r.options.entryName, "x");
}

TEST(Options, HostVersionTakesAnyNumberNaNIncluded) {
  ParseResult r = Parse({"--host-version=nan"});
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(std::isnan(r.options.hostVersion));
  r = Parse({"--host-version=-3e2"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.hostVersion, -300.0);
}

TEST(Options, DoubleDashEndsOptions) {
  ParseResult r = Parse({"--", "-a"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.folder, "-a");
  EXPECT_FALSE(r.options.all);
  EXPECT_EQ(Parse({"-"}).options.folder, "-");
}

// Bad command lines, each with a word of its error.
struct BadCase {
  std::vector<std::string> words;
  const char* says;
};
const BadCase kBad[] = {
    {{"-x"}, "unknown option '-x'"},
    {{"-lz"}, "unknown option '-z'"},
    {{"--frobnicate"}, "unknown option '--frobnicate'"},
    {{"--all=yes"}, "takes no value"},
    {{"-s"}, "needs a value"},
    {{"--sort"}, "needs a value"},
    {{"--sort=size"}, "unknown sort key 'size'"},
    {{"-s", "name"}, "unknown sort key 'name'"},
    {{"--host-version=abc"}, "not a number"},
    {{"--host-version=2013x"}, "not a number"},
    {{"--host-version="}, "not a number"},
    {{"--entry="}, "needs a name"},
    {{"--plugin="}, "needs a path"},
    {{"a", "b"}, "one folder at most"},
    {{""}, "empty"},
};

TEST(Options, BadCommandLinesSayWhatIsWrong) {
  for (const BadCase& c : kBad) {
    ParseResult r = Parse(c.words);
    EXPECT_NE(r.error.find(c.says), std::string::npos)
        << (c.words.empty() ? "" : c.words[0]) << " gave: " << r.error;
  }
}

}  // namespace
}  // namespace filelist
