// The three descriptions of the program agree: the options, the column
// names and the exit statuses of `filelist --help`, of the man page and of
// the README, each read from its own text.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

struct Described {
  std::set<std::string> options;  // "-a", "--all"
  std::set<std::string> columns;
  std::set<int> statuses;
};

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every option spelled in text ("-a, --all", "--color[=WHEN]").
void AddOptions(const std::string& text, std::set<std::string>* options) {
  static const std::regex kOption("(^|[ ,])(--?[A-Za-z][A-Za-z0-9-]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
    options->insert((*it)[2]);
  }
}

void AddWords(const std::string& text, const char* separators, std::set<std::string>* words) {
  std::string word;
  for (char c : text + separators[0]) {
    if (std::string(separators).find(c) == std::string::npos) {
      word += c;
    } else if (!word.empty()) {
      words->insert(word);
      word.clear();
    }
  }
}

// --help: option lines start with two to six spaces and a dash, the option
// part ending at the first two spaces; the columns follow "from:" up to the
// next option; the statuses are the lines after "Exit status:".
Described FromHelp(const std::string& help) {
  Described d;
  static const std::regex kOptionLine("^ {2,6}(-[^ ]*(?: -[^ ]*)*?)(  |$).*");
  bool inColumns = false, inStatuses = false;
  for (const std::string& line : Lines(help)) {
    std::smatch m;
    const bool optionLine = std::regex_match(line, m, kOptionLine);
    if (optionLine) {
      AddOptions(m[1], &d.options);
      inColumns = false;
    }
    if (size_t from = line.find("from:"); optionLine && from != std::string::npos) {
      AddWords(line.substr(from + 5), " ", &d.columns);
      inColumns = true;
    } else if (inColumns) {
      AddWords(line, " ", &d.columns);
    }
    if (line == "Exit status:") inStatuses = true;
    if (inStatuses && std::regex_match(line, m, std::regex("^ +([0-9]+) .*"))) {
      d.statuses.insert(std::stoi(m[1]));
    }
  }
  return d;
}

// Roff without its escapes for dashes and fonts.
std::string Unroff(std::string line) {
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  return std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
}

// The man page: the tag line after each .TP of OPTIONS and EXIT STATUS;
// the columns of --columns after "from:" to the full stop.
Described FromManPage(const std::string& page) {
  Described d;
  std::string section, columns;
  bool tag = false, inColumns = false;
  for (const std::string& raw : Lines(page)) {
    const std::string line = Unroff(raw);
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    if (tag && section == "OPTIONS") AddOptions(line.substr(line.find(' ') + 1), &d.options);
    std::smatch m;
    if (tag && section == "EXIT STATUS" && std::regex_match(line, m, std::regex(R"(\.B ([0-9]+))"))) {
      d.statuses.insert(std::stoi(m[1]));
    }
    tag = line == ".TP";
    if (section == "OPTIONS" && line.find("The columns, in order, from:") == 0) inColumns = true;
    if (inColumns) {
      columns += line + " ";
      if (line.find('.') != std::string::npos) inColumns = false;
    }
  }
  columns = columns.substr(columns.find("from:") + 5);
  AddWords(columns.substr(0, columns.find('.')), ", ", &d.columns);
  return d;
}

// The README: the options in the indented block that opens with the
// synopsis, the columns in the indented block after "chooses any columns",
// the statuses in the rows of the table of exit statuses.
Described FromReadme(const std::string& readme) {
  Described d;
  static const std::regex kOptionLine("^ {4,12}(-[^ ]*(?: -[^ ]*)*?)(  |$).*");
  enum { kBefore, kOptions, kColumnsNext, kColumns, kAfter } at = kBefore;
  for (const std::string& line : Lines(readme)) {
    std::smatch m;
    if (at == kBefore && line.find("filelist [options] [") != std::string::npos) {
      at = kOptions;
      continue;
    }
    if (at == kOptions) {
      if (!line.empty() && line[0] != ' ') at = kAfter;
      if (std::regex_match(line, m, kOptionLine)) AddOptions(m[1], &d.options);
    }
    if (line.find("chooses any columns") != std::string::npos) at = kColumnsNext;
    if ((at == kColumnsNext || at == kColumns) && line.rfind("    ", 0) == 0) {
      AddWords(line, " ", &d.columns);
      at = kColumns;
    } else if (at == kColumns) {
      at = kAfter;
    }
    if (std::regex_match(line, m, std::regex(R"(^\| ([0-9]+) \|.*)"))) {
      d.statuses.insert(std::stoi(m[1]));
    }
  }
  return d;
}

TEST(Documentation, HelpManPageAndReadmeAgree) {
  Outcome help = Execute({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const Described fromHelp = FromHelp(help.out);
  const Described fromMan = FromManPage(ReadFile(FILELIST_MAN_PAGE));
  const Described fromReadme = FromReadme(ReadFile(FILELIST_README));
  // The readers found something to compare: the help's own lists.
  for (const char* option : {"-a", "--all", "-t", "--time-style", "--color", "--version"}) {
    EXPECT_EQ(fromHelp.options.count(option), 1u) << option;
  }
  EXPECT_EQ(fromHelp.columns.count("physical-data"), 1u);
  EXPECT_EQ(fromHelp.statuses.count(10), 1u);
  EXPECT_EQ(fromMan.options, fromHelp.options) << "the man page's options";
  EXPECT_EQ(fromReadme.options, fromHelp.options) << "the README's options";
  EXPECT_EQ(fromMan.columns, fromHelp.columns) << "the man page's columns";
  EXPECT_EQ(fromReadme.columns, fromHelp.columns) << "the README's columns";
  EXPECT_EQ(fromMan.statuses, fromHelp.statuses) << "the man page's exit statuses";
  EXPECT_EQ(fromReadme.statuses, fromHelp.statuses) << "the README's exit statuses";
}

}  // namespace
