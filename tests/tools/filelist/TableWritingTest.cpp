// A table written whole in an order of its rows: every row once, in that
// order, on this thread or in runs made on others; a failed write ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "Format.h"
#include "Output.h"
#include "TableWriting.h"
#include "TempFolder.h"

namespace filelist {
namespace {

// Rows whose cells differ in width, so that every row's padding depends on
// the widest of the whole table.
Table NumberedTable(size_t rows) {
  Table table({Table::Align::Left, Table::Align::Right, Table::Align::Left});
  for (size_t r = 0; r < rows; ++r) {
    table.addRow({"row" + std::string(r % 5, '-'), std::to_string(r * 7919 % 100003),
                  "name " + std::to_string(r)});
  }
  return table;
}

// Every row once, scattered: r * step modulo rows, step prime to rows.
std::vector<uint32_t> Scattered(size_t rows) {
  std::vector<uint32_t> order(rows);
  size_t step = 7;
  while (rows > 1 && std::gcd(step, rows) != 1) ++step;
  for (size_t r = 0; r < rows; ++r) order[r] = uint32_t(r * step % rows);
  return order;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TableWriting, EveryRowOnceInTheOrderGiven) {
  struct Case {
    const char* label;
    size_t rows;
  };
  const Case kCases[] = {
      {"no rows", 0},
      {"one row", 1},
      {"the longest table written on one thread", 8191},
      {"the shortest written in runs", 8192},
      {"runs and a partial last one", 2048 * 7 + 5},
  };
  test_helpers::TempFolder dir;
  for (const Case& c : kCases) {
    Table table = NumberedTable(c.rows);
    std::vector<uint32_t> order = Scattered(c.rows);
    std::string expected;
    for (uint32_t row : order) table.appendRow(row, &expected);

    std::string path = dir.path() + "/out";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    LineWriter out(fd, 1 << 12);
    EXPECT_TRUE(writeRows(table, order, &out).ok()) << c.label;
    EXPECT_TRUE(out.flush()) << c.label;
    ::close(fd);
    std::string written = ReadFile(path);
    EXPECT_EQ(written.size(), expected.size()) << c.label;
    EXPECT_TRUE(written == expected) << c.label;
  }
}

TEST(TableWriting, AFailedWriteEndsIt) {
  for (size_t rows : {size_t(1000), size_t(40000)}) {
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full on this machine";
    Table table = NumberedTable(rows);
    LineWriter out(fd, 1 << 12);
    EXPECT_EQ(writeRows(table, Scattered(rows), &out).code(), kExitOutput) << rows << " rows";
    EXPECT_EQ(out.error(), ENOSPC) << rows << " rows";
    ::close(fd);
  }
}

}  // namespace
}  // namespace filelist
