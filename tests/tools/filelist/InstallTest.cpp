// The install: cmake --install into a temporary prefix gives the program,
// the bundle, libplatform, the man page and the shell completions, and the
// installed program runs
// from another working folder with no environment to find them.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "FilelistRun.h"

namespace {

using namespace filelist_run;

class Install : public Scratch {};

TEST_F(Install, InstalledProgramFindsItsBundleAndLibrary) {
  std::string prefix = folder_ / "prefix";
  std::string log = folder_ / "install.log";
  std::string cmd = std::string("'") + CMAKE_COMMAND_PATH + "' --install '" + BUILD_FOLDER +
                    "' --prefix '" + prefix + "' > '" + log + "' 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << "see " << log;
  for (const char* installed : {"bin/filelist", "lib/filelistkwt/FileListKWT.so",
                                "lib/libplatform.so", "share/man/man1/filelist.1",
                                "share/bash-completion/completions/filelist",
                                "share/zsh/site-functions/_filelist"}) {
    struct stat st;
    EXPECT_EQ(stat((prefix + "/" + installed).c_str(), &st), 0) << installed;
  }
  test_helpers::makeFolder(folder_ / "elsewhere");
  test_helpers::makeFolder(folder_ / "listed");
  test_helpers::writeFile(folder_ / "listed/entry", std::string(3, 'z'));
  Invocation run = Filelist();
  run.program = prefix + "/bin/filelist";
  run.cwd = folder_ / "elsewhere";
  run.args = {"--bytes", "../listed"};
  run.unset = {"LD_LIBRARY_PATH", "NO_COLOR"};
  Outcome o = Execute(run);
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 1u) << o.out;
  EXPECT_EQ(NameOf(lines[0]), "entry");
  EXPECT_NE(lines[0].find(" 3  "), std::string::npos) << lines[0];

  // Copied elsewhere with its folders, the install still runs: its run paths
  // are relative to itself.
  std::string moved = folder_ / "moved";
  ASSERT_EQ(rename(prefix.c_str(), moved.c_str()), 0);
  run.program = moved + "/bin/filelist";
  o = Execute(run);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Names(o.out), std::vector<std::string>{"entry"});
}

// A working folder that holds files named as the program's libraries loads
// none of them, built or installed: no run path entry means the working
// folder (a decoy is no ELF file, so loading one would fail the run).
TEST_F(Install, NoLibraryIsLoadedFromTheWorkingFolder) {
  std::string prefix = folder_ / "prefix";
  std::string cmd = std::string("'") + CMAKE_COMMAND_PATH + "' --install '" + BUILD_FOLDER +
                    "' --prefix '" + prefix + "' > /dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string decoys = folder_ / "decoys";
  test_helpers::makeFolder(decoys);
  for (const char* name : {"libplatform.so", "libffi.so.8", "libstdc++.so.6", "libm.so.6",
                           "libgcc_s.so.1", "libc.so.6", "libutil.so.1"}) {
    test_helpers::writeFile(decoys + "/" + name, "not a library\n");
  }
  test_helpers::makeFolder(folder_ / "listed");
  test_helpers::writeFile(folder_ / "listed/entry", "z");
  for (const std::string& program : {Filelist().program, prefix + "/bin/filelist"}) {
    SCOPED_TRACE(program);
    Invocation run = Filelist();
    run.program = program;
    run.cwd = decoys;
    run.args = {"../listed"};
    run.unset = {"LD_LIBRARY_PATH"};
    Outcome o = Execute(run);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Names(o.out), std::vector<std::string>{"entry"});
  }
}

// The completions offer every long option the help lists, and bash's
// completes through the installed file.
TEST_F(Install, CompletionsKnowEveryOption) {
  std::string prefix = folder_ / "prefix";
  std::string cmd = std::string("'") + CMAKE_COMMAND_PATH + "' --install '" + BUILD_FOLDER +
                    "' --prefix '" + prefix + "' > /dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  Outcome help = Execute({"--help"});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> options;
  static const std::regex kLong("--[a-z][a-z-]+");
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), kLong);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  ASSERT_GT(options.size(), 20u) << help.out;
  const std::string bash = prefix + "/share/bash-completion/completions/filelist";
  for (const std::string& file : {bash, prefix + "/share/zsh/site-functions/_filelist"}) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& option : options) {
      // Whole words: "--time" apart from "--time-style".
      std::regex word(option + "([^a-z-]|$)");
      EXPECT_TRUE(std::regex_search(text.str(), word)) << option << " missing from " << file;
    }
  }
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash to complete with";
  struct Case {
    const char* words;  // the line typed, the last word being completed
    const char* offered;
  };
  const Case kCases[] = {
      {"filelist --gr", "--group-directories-first"},
      {"filelist --sort=acc", "accessed"},
      {"filelist --time-style lo", "long-iso locale"},
      {"filelist -o mode,own", "mode,owner"},
  };
  for (const Case& c : kCases) {
    Invocation run = Filelist();
    run.program = "/bin/bash";
    run.args = {"-c", "source '" + bash + "'; COMP_WORDS=(" + c.words +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _filelist; "
                          "echo \"${COMPREPLY[*]}\""};
    Outcome o = Execute(run);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::string(c.offered) + "\n") << c.words << "\n" << o.err;
  }
}

}  // namespace
