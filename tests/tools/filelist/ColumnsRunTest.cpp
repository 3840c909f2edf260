// The columns of the table through the built program: each answer of the
// class as a column of its own, checked against the test's own lstat, the
// default and -l sets, --time, links' targets and widths in display cells.
#include <sys/stat.h>

#include <map>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Columns : public Scratch {};

// Splits a table into cells by the heading's column starts.
std::map<std::string, std::map<std::string, std::string>> ByNameAndColumn(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  std::map<std::string, std::map<std::string, std::string>> table;
  if (lines.empty()) return table;
  std::vector<std::string> heading;
  // Heading and rows are split at white space and matched by order, so a cell must not be empty or
  // hold a space. A link shown as "a -> b" makes three words, and its row is left out.
  std::stringstream h(lines[0]);
  for (std::string w; h >> w;) heading.push_back(w);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::vector<std::string> cells;
    for (std::string w; row >> w;) cells.push_back(w);
    if (cells.size() != heading.size()) continue;  // checked by the caller's count
    std::map<std::string, std::string> byColumn;
    for (size_t c = 0; c < heading.size(); ++c) byColumn[heading[c]] = cells[c];
    // Keyed by the NAME cell as printed, so the heading must include NAME; of two rows with the
    // same name the later one remains.
    table[byColumn["NAME"]] = byColumn;
  }
  return table;
}

TEST_F(Columns, EveryColumnAgreesWithLstat) {
  test_helpers::writeFile(folder_ / "data.bin", std::string(5000, 'z'));
  test_helpers::makeFolder(folder_ / "Tool.app");
  test_helpers::writeFile(folder_ / "twice", std::string(3, 'z'));
  // Gives one inode two names, so both entries must report a hard link, whichever was made first.
  ASSERT_EQ(link((folder_ / "twice").c_str(), (folder_ / "again").c_str()), 0);
  test_helpers::writeFile(folder_ / ".dot", std::string(1, 'z'));
  struct stat data, parent;
  ASSERT_EQ(lstat((folder_ / "data.bin").c_str(), &data), 0);
  ASSERT_EQ(lstat(root_.c_str(), &parent), 0);
  Outcome o = Execute({"-a", "--bytes", "-o",
                       "name,kind,data,physical-data,rsrc,physical-rsrc,node,parent,type,creator,"
                       "flags,bundle,hard-link,visible,display-name",
                       root_});
  ASSERT_EQ(o.status, 0) << o.err;
  auto table = ByNameAndColumn(o.out);
  ASSERT_EQ(table.size(), 5u) << o.out;
  struct Cell {
    const char* name;
    const char* column;
    std::string value;
  };
  // st_blocks counts units of 512 bytes whatever the file system's block size: 16 of them are 8192
  // bytes. Node numbers are compared by their low 32 bits, so an inode of 4294967301 is expected
  // as 5. Folders are looked up with the trailing slash of their NAME cell, while DISPLAY-NAME has
  // neither the slash nor .app.
  const Cell kCells[] = {
      {"data.bin", "KIND", "-"},
      {"data.bin", "DATA", std::to_string(data.st_size)},
      {"data.bin", "PHYSICAL-DATA", std::to_string(int64_t(data.st_blocks) * 512)},
      {"data.bin", "RSRC", "0"},
      {"data.bin", "PHYSICAL-RSRC", "0"},
      {"data.bin", "NODE", std::to_string(uint32_t(data.st_ino))},
      {"data.bin", "PARENT", std::to_string(uint32_t(parent.st_ino))},
      {"data.bin", "TYPE", "----"},
      {"data.bin", "CREATOR", "----"},
      {"data.bin", "FLAGS", "0000"},
      {"data.bin", "BUNDLE", "no"},
      {"data.bin", "HARD-LINK", "no"},
      {"data.bin", "VISIBLE", "yes"},
      {"data.bin", "DISPLAY-NAME", "data.bin"},
      {"Tool.app/", "KIND", "dP"},
      {"Tool.app/", "DATA", "-"},
      {"Tool.app/", "BUNDLE", "yes"},
      {"Tool.app/", "DISPLAY-NAME", "Tool"},
      {"twice", "KIND", "-+"},
      {"twice", "HARD-LINK", "yes"},
      {"again", "HARD-LINK", "yes"},
      {".dot", "KIND", "-h"},
      {".dot", "VISIBLE", "no"},
  };
  for (const Cell& c : kCells) {
    // operator[] makes an empty string for a missing row or column. No expected value is empty, so
    // an absent cell fails the comparison.
    EXPECT_EQ(table[c.name][c.column], c.value) << c.name << " " << c.column << "\n" << o.out;
  }
  // The maps do not keep the column order, so it is read from the raw heading. With position 0,
  // rfind matches at the very start or not at all.
  EXPECT_EQ(Lines(o.out)[0].rfind("NAME ", 0), 0u) << "the columns in the order given";
}

// Which columns each form shows, by its heading (none without -l).
TEST_F(Columns, DefaultAndLongSetsFollowTime) {
  test_helpers::writeFile(folder_ / "f");
  struct Case {
    std::vector<std::string> args;
    std::string heading;  // first line, spaces squeezed; "" for no heading
  };
  // The chosen date takes the place of MODIFIED, and choosing created adds no second CREATED. With
  // -i, NODE moves to the front and is not shown twice, even where --columns names it after name.
  const Case kCases[] = {
      {{}, ""},
      {{"-l"}, "MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED MODIFIED NODE "
               "PARENT NAME"},
      {{"-l", "--time=accessed"},
       "MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED ACCESSED NODE PARENT NAME"},
      {{"-lu"},
       "MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED ACCESSED NODE PARENT NAME"},
      {{"-lc"},
       "MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED ATTRIBUTE NODE PARENT "
       "NAME"},
      {{"-l", "--time=created"},
       "MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED NODE PARENT NAME"},
      {{"-li"},
       "NODE MODE LINKS OWNER GROUP KIND FLAGS TYPE CREATOR DATA RSRC CREATED MODIFIED PARENT "
       "NAME"},
      {{"-i", "--columns=name,node"}, "NODE NAME"},
      {{"--columns=attribute,backup,name"}, "ATTRIBUTE BACKUP NAME"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back(root_);
    Outcome o = Execute(args);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    std::string first;
    // at() throws when there is no output, so the test fails instead of reading outside the
    // vector.
    std::stringstream s(lines.at(0));
    for (std::string w; s >> w;) first += (first.empty() ? "" : " ") + w;
    if (c.heading.empty()) {
      EXPECT_EQ(lines.size(), 1u) << o.out;
      EXPECT_EQ(NameOf(lines[0]), "f");
    } else {
      EXPECT_EQ(first, c.heading);
      EXPECT_EQ(lines.size(), 2u) << o.out;
    }
  }
}

// --time picks the date of the default columns: each date as set on disk.
TEST_F(Columns, TimeShowsTheChosenDate) {
  test_helpers::writeFile(folder_ / "f");
  // 2001-09-09 01:46:40, 2023-11-14 22:13:20 UTC
  test_helpers::setTimes(folder_ / "f", At(1000000000), At(1700000000));
  // The two dates set above differ, so a mix-up of access and modification time cannot pass.
  const std::pair<const char*, const char*> kDates[] = {
      {"--time=modified", "2023-11-14 22:13:20"},
      {"--time=accessed", "2001-09-09 01:46:40"},
      {"-u", "2001-09-09 01:46:40"},  // as ls -u
      {"--time=backup", "-"},
  };
  for (auto& [option, shown] : kDates) {
    Outcome o = Execute({option, root_});
    ASSERT_EQ(o.status, 0) << o.err;
    // The two blanks on either side tie the match to a whole cell right before the name. Without
    // them the "-" expected for backup could match any dash in the output.
    EXPECT_NE(o.out.find("  " + std::string(shown) + "  f"), std::string::npos) << option << "\n"
                                                                                 << o.out;
  }
}

TEST_F(Columns, LinksShowTheirTargets) {
  test_helpers::writeFile(folder_ / "target");
  test_helpers::makeSymlink(folder_ / "to-file", "target");
  test_helpers::makeSymlink(folder_ / "dangling", "no/such/place");
  // The target is 250 + 4 = 254 bytes long and must come out whole.
  test_helpers::makeSymlink(folder_ / "long", std::string(300, 'x').substr(0, 250) + "/end");
  Outcome o = Execute({"-o", "kind,name", root_});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  std::map<std::string, std::string> kindOf;
  // KIND is the first column, so the first character of a row is its type. ByNameAndColumn does
  // not suit these rows, as the arrow and target add words and it would drop them.
  for (size_t i = 1; i < lines.size(); ++i) kindOf[NameOf(lines[i])] = lines[i].substr(0, 1);
  EXPECT_EQ(kindOf["to-file -> target"], "l") << o.out;
  EXPECT_EQ(kindOf["dangling -> no/such/place"], "l") << o.out;
  EXPECT_EQ(kindOf["long -> " + std::string(250, 'x') + "/end"], "l") << o.out;
  EXPECT_EQ(kindOf["target"], "-") << o.out;
}

// Wide characters take two cells: the column after a CJK name lines up
// with the one after an ASCII name of the same width.
TEST_F(Columns, WidthsInDisplayCells) {
  // 日本: four cells
  test_helpers::writeFile(folder_ / "\xE6\x97\xA5\xE6\x9C\xAC", std::string(1, 'z'));
  // Four cells in four bytes, against four cells in six bytes for the other name: padding by bytes
  // would set the next columns two cells apart.
  test_helpers::writeFile(folder_ / "abcd", std::string(1, 'z'));
  Invocation run = Filelist();
  run.args = {"-o", "name,data,kind", root_};
  run.env = {{"LC_ALL", "C.UTF-8"}};
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  // An ASSERT, because the lines below are reached by index.
  ASSERT_EQ(lines.size(), 3u) << o.out;
  // NAME, abcd, 日本: each name padded to four cells, DATA right-aligned.
  EXPECT_EQ(lines[1], "abcd     1  -");
  // The five blanks are the gap of two between columns and the three that right-align 1 under
  // DATA.
  EXPECT_EQ(lines[2], "\xE6\x97\xA5\xE6\x9C\xAC     1  -");
}

}  // namespace
