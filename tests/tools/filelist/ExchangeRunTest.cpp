// filelist run as a process while a thread exchanges its folder again and again: each run lists one of the two folders whole or says the folder changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FileWriter.h"
#include "RunProgram.h"
#include "TempFolder.h"

namespace {

constexpr int kRuns = 200;

// "listed" (a, b, c) is exchanged with "swap" (x, y), beside it or in a
// folder elsewhere, while filelist lists "listed", which names a folder
// throughout.
struct SwapCase {
  const char* label;
  const char* swap;
};
const SwapCase kSwaps[] = {
    {"a sibling", "swap"},
    {"a folder elsewhere", "far/away/swap"},
};

TEST(ExchangeRun, AFolderExchangedInALoopIsListedWholeOrSaidToHaveChanged) {
  for (const SwapCase& c : kSwaps) {
    SCOPED_TRACE(c.label);
    test_helpers::TempFolder root;
    const std::string listed = root / "listed";
    const std::string swap = root / c.swap;
    ASSERT_EQ(mkdir((root / "far").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root / "far/away").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(listed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(swap.c_str(), 0700), 0);
    for (const char* n : {"a", "b", "c"}) test_helpers::writeFile(listed + "/" + n);
    for (const char* n : {"x", "y"}) test_helpers::writeFile(swap + "/" + n);
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::thread exchanger([&] {
      while (!stop.load()) {
        if (renameat2(AT_FDCWD, listed.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
          ++exchanges;
        }
      }
    });
    int whole = 0, changed = 0;
    for (int run = 0; run < kRuns; ++run) {
      test_helpers::Invocation inv;
      inv.program = FILELIST_PROGRAM;
      inv.args = {"-1", listed};
      inv.env = {{"LC_ALL", "C"}, {"TZ", "UTC0"}};
      const test_helpers::ProgramRun o = test_helpers::runProgram(inv);
      SCOPED_TRACE("run " + std::to_string(run) + ": status " + std::to_string(o.status) + ": " +
                   o.err);
      if (o.status == 0) {
        EXPECT_TRUE(o.out == "a\nb\nc\n" || o.out == "x\ny\n") << o.out;
        EXPECT_EQ(o.err, "");
        ++whole;
      } else {
        // Said when the class is asked for the folder, or, after the
        // listing of none of it, when the platform is asked why.
        EXPECT_EQ(o.status, 11);
        const std::string line = "filelist: " + listed + ": the folder changed while it was listed";
        EXPECT_TRUE(o.err == line + "\n" || o.err == line + "; 0 entries listed\n") << o.err;
        EXPECT_EQ(o.out, "");
        ++changed;
      }
    }
    stop = true;
    exchanger.join();
    EXPECT_GT(exchanges.load(), kRuns) << "the folder was not exchanged during the runs";
    std::printf("%s: %d runs listed whole, %d said the folder changed, %ld exchanges\n", c.label,
                whole, changed, exchanges.load());
  }
}

}  // namespace
