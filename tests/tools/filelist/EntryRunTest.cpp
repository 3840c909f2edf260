// --entry and --json through the built program: names as the table shows
// them, several entries, one object each with --json, the missing ones in
// one error line after the found ones; and names that are not UTF-8 kept
// exactly by jq through their hex bytes.
#include <fstream>
#include <map>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Entry : public Scratch {};

// The "Name" of each JSON line, unescaped far enough for these names.
std::vector<std::string> JsonNames(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(out)) {
    size_t at = line.find("\"Name\":\"");
    names.push_back(at == std::string::npos ? "?" : line.substr(at + 8, line.find('"', at + 8) - at - 8));
  }
  return names;
}

TEST_F(Entry, NamesAsTheTableShowsThem) {
  test_helpers::makeFolder(folder_ / "sub dir");
  test_helpers::writeFile(folder_ / "tab\there");
  test_helpers::writeFile(folder_ / "plain");
  test_helpers::writeFile(folder_ / "bad\xFF");
  test_helpers::makeSymlink(folder_ / "to -> plain", "plain");
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> found;  // JSON names, in order
  };
  const Case kCases[] = {
      {{"plain"}, {"plain"}},
      {{"sub dir/"}, {"sub dir"}},
      {{"sub dir"}, {"sub dir"}},
      {{"tab?here"}, {"tab\\there"}},
      {{"tab\there"}, {"tab\\there"}},
      {{"bad\xFF"}, {"bad\\udcff"}},
      {{"bad?"}, {"bad\\udcff"}},
      {{"plain", "sub dir/", "plain"}, {"plain", "sub dir", "plain"}},
      {{"to -> plain -> plain"}, {"to -> plain"}},  // a link as the table shows it
      {{"to -> plain"}, {"to -> plain"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"--json"};
    std::string label;
    for (const std::string& e : c.entries) {
      args.push_back("--entry=" + e);
      label += e + " ";
    }
    args.push_back(root_);
    Outcome o = Execute(args);
    EXPECT_EQ(o.status, 0) << label << o.err;
    EXPECT_EQ(JsonNames(o.out), c.found) << label << o.out;
  }
  // "plain/" names a folder; plain is a file.
  Outcome o = Execute({"--entry=plain/", root_});
  EXPECT_EQ(o.status, 7);
}

TEST_F(Entry, MissingEntriesAfterTheFoundOnes) {
  test_helpers::writeFile(folder_ / "here", std::string(5, 'z'));
  Outcome o = Execute({"--entry=gone", "--entry=here", "--entry=lost", root_});
  EXPECT_EQ(o.status, 7);
  ExpectOneErrorLine(o, "no entries named 'gone', 'lost'");
  EXPECT_NE(o.out.find("LogicalDataLength"), std::string::npos) << "the found entry is printed";
  EXPECT_NE(o.out.find("here"), std::string::npos) << o.out;

  o = Execute({"--json", "--entry=here", "--entry=here", root_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 2u) << "one object each";

  o = Execute({"--entry=here", "--entry=here", root_});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 1) << "a blank line between the two\n"
                                                           << o.out;
}

// jq replaces a lone surrogate; the name's bytes come back from NameBytes.
TEST_F(Entry, JqKeepsNamesThatAreNotUtf8) {
  if (system("jq --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq is not installed";
  const std::string kNames[] = {"bad\xFF", "\x80lead", "mixed\xC3\xA9\xFE", "fine\xC3\xA9"};
  for (const std::string& n : kNames) test_helpers::writeFile(folder_ / n);
  std::string json = root_ + ".json";  // beside the listed folder, not in it
  Invocation run = Filelist();
  run.args = {"--json", root_};
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  { std::ofstream(json) << o.out; }
  std::string listing = json + ".txt";
  std::string cmd = "jq -r '[.Name, (.NameBytes // \"-\"), (.ItemBytes // \"-\")] | @tsv' '" +
                    json + "' > '" + listing + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream in(listing);
  std::map<std::string, std::string> bytesOf;  // hex -> the item's hex
  size_t seen = 0;
  for (std::string line; std::getline(in, line); ++seen) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 3u) << line;
    if (cells[1] == "-") {
      EXPECT_EQ(cells[0], "fine\xC3\xA9") << "only names that are not UTF-8 carry bytes";
      EXPECT_EQ(cells[2], "-");
      continue;
    }
    bytesOf[cells[1]] = cells[2];
  }
  remove(json.c_str());
  remove(listing.c_str());
  EXPECT_EQ(seen, std::size(kNames));
  for (const std::string& n : kNames) {
    if (n == "fine\xC3\xA9") continue;
    ASSERT_TRUE(bytesOf.count(HexOf(n))) << HexOf(n);
    EXPECT_EQ(bytesOf[HexOf(n)], HexOf(root_ + "/" + n));
  }
}

}  // namespace
