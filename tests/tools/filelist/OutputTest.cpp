// Standard output in whole lines: a failed write never leaves part of a line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Output.h"
#include "TempFolder.h"

namespace filelist {
namespace {

class LineWriterFile : public ::testing::Test {
 protected:
  test_support::TempFolder dir_;
};

// Lines of one length (49 bytes).
std::string Line(int i) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", i);
  return "line " + std::string(number) + " " + std::string(39, 'x') + "\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(LineWriterFile, WritesEveryLineInOrder) {
  std::string path = dir_ / "out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    LineWriter w(fd, 100);
    for (int i = 0; i < 50; ++i) {
      *w.buffer() += Line(i);
      expected += Line(i);
      w.Commit();
    }
    EXPECT_TRUE(w.Flush());
    EXPECT_FALSE(w.failed());
  }
  ::close(fd);
  EXPECT_EQ(ReadFile(path), expected);
}

// A size limit makes the kernel write part of a buffer and then refuse the
// rest (EFBIG): the file must end at a line end.
TEST_F(LineWriterFile, SizeLimitCutsBackToTheLastWholeLine) {
  std::string path = dir_ / "limited";
  const rlim_t kLimit = 1000;  // not a multiple of the line length
  ASSERT_NE(kLimit % Line(0).size(), 0u);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(91);
    LineWriter w(fd, 1 << 16);
    for (int i = 0; i < 100; ++i) *w.buffer() += Line(i);
    bool flushed = w.Flush();
    ::_exit(flushed ? 92 : (w.error() == EFBIG ? 0 : 93));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "92: no failure seen, 93: another errno";
  std::string got = ReadFile(path);
  size_t whole = kLimit / Line(0).size();
  ASSERT_EQ(got.size(), whole * Line(0).size());
  for (size_t i = 0; i < whole; ++i) EXPECT_EQ(got.substr(i * Line(0).size(), Line(0).size()), Line(i));
}

TEST(LineWriter, FullDeviceFailsOnceAndStaysFailed) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full on this machine";
  LineWriter w(fd, 1 << 16);
  *w.buffer() += "one\n";
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(w.error(), ENOSPC);
  *w.buffer() += "two\n";
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(w.error(), ENOSPC);
  ::close(fd);
}

TEST(LineWriter, ClosedPipeReportsEpipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto old = std::signal(SIGPIPE, SIG_IGN);
  LineWriter w(fds[1], 1 << 16);
  *w.buffer() += "gone\n";
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(w.error(), EPIPE);
  std::signal(SIGPIPE, old);
  ::close(fds[1]);
}

}  // namespace
}  // namespace filelist
