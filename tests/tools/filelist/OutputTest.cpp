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
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Output.h"
#include "TempFolder.h"

namespace filelist {
namespace {

class LineWriterFile : public ::testing::Test {
 protected:
  test_helpers::TempFolder dir_;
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
      w.commit();
    }
    EXPECT_TRUE(w.flush());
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
    bool flushed = w.flush();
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

// Output onto a file that already holds bytes ("1<>", ">>"): a write cut
// short by the size limit is taken back only as far as the bytes this
// writer added beyond the file's old end.
TEST_F(LineWriterFile, CuttingBackNeverRemovesBytesItDidNotWrite) {
  const size_t kLimit = 1000;
  const size_t kLine = Line(0).size();
  struct Case {
    const char* label;
    size_t existing;  // bytes of 'E' in the file before
    bool append;
    size_t expectedSize;
  };
  const Case cases[] = {
      // Written over from 0; the file goes on beyond where the write stopped.
      {"over a longer file", 2000, false, 2000},
      // Written over from 0 and beyond its old end: the part line is all new.
      {"over a shorter file", 500, false, kLimit / kLine * kLine},
      // The part line would reach into the old bytes: nothing is cut.
      {"over a file ending in the last line", 990, false, kLimit},
      {"appended", 300, true, 300 + (kLimit - 300) / kLine * kLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir_ / "existing";
    const std::string before(c.existing, 'E');
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << before;
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {kLimit, kLimit};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
      int fd = ::open(path.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
      if (fd < 0) ::_exit(91);
      LineWriter w(fd, 1 << 16);
      for (int i = 0; i < 100; ++i) *w.buffer() += Line(i);
      ::_exit(w.flush() ? 92 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string got = ReadFile(path);
    ASSERT_EQ(got.size(), c.expectedSize);
    const size_t start = c.append ? c.existing : 0;
    EXPECT_EQ(got.substr(0, start), before.substr(0, start));
    // What follows the written lines is the file's own bytes.
    const size_t written = std::min(got.size(), size_t(kLimit)) - start;
    for (size_t i = 0; i < written / kLine; ++i) {
      EXPECT_EQ(got.substr(start + i * kLine, kLine), Line(int(i)));
    }
    if (got.size() > kLimit) {
      EXPECT_EQ(got.substr(kLimit), before.substr(kLimit));
    }
  }
}

// A non-blocking pipe that fills is waited on, not given up.
TEST(LineWriter, NonBlockingOutputIsWaitedOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += Line(i % 1000);  // far beyond a pipe's buffer
  std::string got;
  std::thread reader([&] {
    ::usleep(50000);  // the writer finds the pipe full first
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
  });
  LineWriter w(fds[1], 1 << 16);
  *w.buffer() += expected;
  EXPECT_TRUE(w.flush()) << std::strerror(w.error());
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(LineWriter, FullDeviceFailsOnceAndStaysFailed) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full on this machine";
  LineWriter w(fd, 1 << 16);
  *w.buffer() += "one\n";
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(w.error(), ENOSPC);
  *w.buffer() += "two\n";
  EXPECT_FALSE(w.flush());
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
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(w.error(), EPIPE);
  std::signal(SIGPIPE, old);
  ::close(fds[1]);
}

}  // namespace
}  // namespace filelist
