// What the filelist end-to-end tests share: the program as they run it, a folder per test, table readers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FileWriter.h"
#include "RunProgram.h"
#include "TempFolder.h"

namespace filelist_run {

using Outcome = test_helpers::ProgramRun;
using test_helpers::Invocation;

// The built program in the C locale and UTC, NO_COLOR unset, so that a
// listing reads the same on every machine.
inline Invocation Filelist(std::vector<std::string> args = {}) {
  Invocation run;
  run.program = FILELIST_PROGRAM;
  run.args = std::move(args);
  run.env = {{"LC_ALL", "C"}, {"TZ", "UTC0"}};
  run.unset = {"NO_COLOR"};
  return run;
}

inline Outcome Execute(const Invocation& run) { return test_helpers::runProgram(run); }

inline Outcome Execute(std::vector<std::string> args) { return Execute(Filelist(std::move(args))); }

// Why a run of the program under strace tells nothing here, or "" when it
// does: LeakSanitizer does not run under strace, and some machines forbid
// ptrace.
inline std::string UntraceableReason(const Outcome& o) {
  if (o.status == 0) return "";
  if (o.err.find("LeakSanitizer") != std::string::npos) return "LeakSanitizer does not run under strace";
  if (o.err.find("ptrace") != std::string::npos)
    return "strace cannot trace here: " + o.err.substr(0, o.err.find('\n'));
  return "";
}

// A time of test_helpers::setTimes, in whole seconds since 1970.
inline timespec At(int64_t seconds) { return {time_t(seconds), 0}; }

// A fresh temporary folder for each test, known by its real path.
class Scratch : public ::testing::Test {
 protected:
  test_helpers::TempFolder folder_;
  const std::string root_ = folder_.path();
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The last column of a table line: the name.
inline std::string NameOf(const std::string& line) {
  size_t gap = line.rfind("  ");
  return gap == std::string::npos ? line : line.substr(gap + 2);
}

inline std::vector<std::string> Names(const std::string& out) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(out)) names.push_back(NameOf(line));
  return names;
}

// Lowercase hex of bytes, as the JSON's bytes fields give them.
inline std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// One error line on standard error, "filelist: " first.
inline void ExpectOneErrorLine(const Outcome& o, const std::string& says) {
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.rfind("filelist: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(says), std::string::npos) << "wanted: " << says << "\ngot: " << o.err;
}

}  // namespace filelist_run
