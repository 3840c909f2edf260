#include "TableWriting.h"

#include <algorithm>
#include <deque>
#include <future>
#include <new>
#include <system_error>
#include <thread>

namespace filelist {

namespace {

// Rows asked of memory ahead of their writing: their offsets and widths
// twice this far ahead, their cells this far.
constexpr size_t kAhead = 8;
// Tables of fewer rows are written on this thread alone.
constexpr size_t kThreadedRows = 8192;
// Rows in one run made on a thread.
constexpr size_t kRunRows = 2048;
// Runs made at once at most, besides the one being written.
constexpr size_t kRunsAhead = 4;

}  // namespace

void appendRows(const Table& table, const std::vector<uint32_t>& order, size_t from, size_t to,
                std::string* text) {
  const size_t end = order.size();
  for (size_t r = from; r < to; ++r) {
    if (r + 2 * kAhead < end) table.prefetch(order[r + 2 * kAhead], 0);
    if (r + kAhead < end) table.prefetch(order[r + kAhead], 1);
    table.appendRow(order[r], text);
  }
}

namespace {

bool writeAll(const Table& table, const std::vector<uint32_t>& order, LineWriter* out) {
  const size_t rows = order.size();
  // The processors are asked only for a large table: the C library reads
  // a file for them at each call.
  const size_t threads =
      rows < kThreadedRows ? 1 : std::min<size_t>(kRunsAhead, std::thread::hardware_concurrency());
  if (threads < 2) {
    for (size_t r = 0; r < rows; ++r) {
      appendRows(table, order, r, r + 1, out->buffer());
      out->commit();
      if (out->failed()) return false;
    }
    return true;
  }
  const size_t runs = (rows + kRunRows - 1) / kRunRows;
  auto make = [&table, &order, rows](size_t run) {
    std::string text;
    size_t from = run * kRunRows;
    appendRows(table, order, from, std::min(rows, from + kRunRows), &text);
    return text;
  };
  // Runs in the order they are written; a run that gets no thread is made
  // when it is written.
  std::deque<std::future<std::string>> ahead;
  size_t next = 0;
  auto start = [&] {
    size_t run = next++;
    try {
      ahead.push_back(std::async(std::launch::async, make, run));
    } catch (const std::system_error&) {
      ahead.push_back(std::async(std::launch::deferred, make, run));
    }
  };
  while (next < runs && ahead.size() < threads) start();
  while (!ahead.empty()) {
    std::string text = ahead.front().get();
    ahead.pop_front();
    if (next < runs) start();
    out->buffer()->append(text);
    out->commit();
    // The runs still being made are waited for as they are dropped.
    if (out->failed()) return false;
  }
  return true;
}

}  // namespace

Status writeRows(const Table& table, const std::vector<uint32_t>& order, LineWriter* out) {
  try {
    return writeAll(table, order, out) ? Status() : outputFailure(*out);
  } catch (const std::bad_alloc&) {
    // Here, or on a thread that made a run of rows.
    return Status::outOfMemory();
  }
}

}  // namespace filelist
