// Entries formatted on the pipeline's thread (on the caller when they never fill a batch): all, in order, as one by one; a formatter's failure ends it.
#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>
#include <thread>

#include "FormatPipeline.h"
#include "Report.h"

namespace filelist {
namespace {

// Entries that differ in every column, with names of varied widths and
// dates over several days.
EntryAnswers Entry(int32_t k) {
  EntryAnswers e;
  e.index = k;
  // Zero to twelve x's vary the width, and k at the end keeps names distinct: 14 gives
  // "entry-x14". A swapped or lost entry therefore shows in the output.
  e.name = Text{false, "entry-" + std::string(size_t(k % 13), 'x') + std::to_string(k)};
  e.displayName = e.name;
  e.visible = k % 5 != 0;
  e.directory = k % 7 == 0;
  e.type = k % 3 == 0 ? Text{} : Text{false, "TEXT"};
  e.logicalData = double(k) * 1021;
  e.seconds[kModification] = 3817642683.0 + k;
  e.hasDate[kModification] = k % 11 != 0;
  // Each field stays valid for any k from 0 up: the day stops at 28, which every month has. The
  // day moves on once in 200 entries, while the month changes with each one.
  e.date[kModification] = {2024, 1 + k % 12, 1 + k / 200 % 28, k % 24, k % 60, k % 59};
  e.nodeID = -k;
  e.fsref = Text{false, std::string(80, char(k))};
  return e;
}

std::string Rendered(const Table& table) {
  std::string out;
  for (size_t r = 0; r < table.rows(); ++r) table.appendRow(r, &out);
  return out;
}

ReportStyle LongStyle() {
  ReportStyle style;
  style.longFormat = true;
  return style;
}

struct OrderCase {
  const char* label;
  int32_t count;
  size_t batchSize, batches;
};
// With batches of 7, 3003 entries fill exactly 429, while 3000 leave 4 over for Finish to hand on.
// One batch of one makes the caller and the formatter take turns over a single buffer.
const OrderCase kOrderCases[] = {
    {"nothing to format", 0, 7, 2},
    {"one entry, handed over by Finish", 1, 7, 2},
    {"full batches only", 3003, 7, 2},
    {"a partial last batch", 3000, 7, 2},
    {"a pool of one batch of one", 3000, 1, 1},
    {"fewer entries than a batch", 3000, 5000, 4},
};

TEST(FormatPipeline, FormatsEveryEntryInOrderOnItsOwnThreadOnceABatchIsFull) {
  std::setlocale(LC_ALL, "C");
  ReportStyle style = LongStyle();
  for (const OrderCase& c : kOrderCases) {
    Table serialTable(tableColumns(style));
    std::string serialJson;
    DateFormatter serialDates;
    for (int32_t k = 0; k < c.count; ++k) {
      serialTable.addRow(tableCells(Entry(k), style, &serialDates));
      appendJson(Entry(k), false, &serialJson);
    }

    Table table(tableColumns(style));
    std::string json;
    std::set<std::thread::id> threads;
    DateFormatter dates;
    {
      FormatPipeline pipeline(
          [&](const EntryAnswers& e) {
            threads.insert(std::this_thread::get_id());
            table.addRow(tableCells(e, style, &dates));
            appendJson(e, false, &json);
            return true;
          },
          c.batchSize, c.batches);
      for (int32_t k = 0; k < c.count; ++k) ASSERT_TRUE(pipeline.add(Entry(k))) << c.label;
      EXPECT_TRUE(pipeline.finish()) << c.label;
    }
    EXPECT_EQ(table.rows(), size_t(c.count)) << c.label;
    EXPECT_EQ(Rendered(table), Rendered(serialTable)) << c.label;
    EXPECT_EQ(json, serialJson) << c.label;
    // Entries that fill a batch are formatted on one thread of the
    // pipeline's; fewer are formatted by finish, on the caller.
    if (size_t(c.count) >= c.batchSize) {
      EXPECT_EQ(threads.size(), 1u) << c.label;
      EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << c.label << ": on the caller";
    } else if (c.count > 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.label;
    } else {
      EXPECT_TRUE(threads.empty()) << c.label;
    }
  }
}

struct StopCase {
  const char* label;
  int32_t failAt;
  size_t batchSize, batches;
};
const int32_t kStopCount = 3000;
const StopCase kStopCases[] = {
    {"the first entry", 0, 7, 2},
    {"mid-way", 1000, 7, 2},
    {"mid-way, the caller waiting for the only batch", 1000, 1, 1},
    {"the last entry, in the batch Finish hands over", kStopCount - 1, 7, 2},
};

// The formatter reports a failure at one entry: nothing after it is
// formatted, the caller is told within the batches in flight, and Finish
// says so, without hanging.
TEST(FormatPipeline, StopsAtTheFormattersFailure) {
  for (const StopCase& c : kStopCases) {
    int32_t formatted = 0;
    int32_t last = -1;
    FormatPipeline pipeline(
        [&](const EntryAnswers& e) {
          ++formatted;
          last = e.index;
          return e.index != c.failAt;
        },
        c.batchSize, c.batches);
    int32_t accepted = 0;
    while (accepted < kStopCount && pipeline.add(Entry(accepted))) ++accepted;
    EXPECT_FALSE(pipeline.finish()) << c.label;
    EXPECT_TRUE(pipeline.stopped()) << c.label;
    EXPECT_EQ(formatted, c.failAt + 1) << c.label;
    EXPECT_EQ(last, c.failAt) << c.label;
    // The batch that failed and the rest of the pool, at most.
    size_t bound = (size_t(c.failAt) / c.batchSize + c.batches) * c.batchSize;
    EXPECT_LE(size_t(accepted), bound) << c.label;
  }
}

}  // namespace
}  // namespace filelist
