// Entries formatted on a thread of their own while the calling thread goes
// on asking the class for the next ones (the host stays on the calling
// thread). The caller adds entries, which are gathered in batches; one
// formatter thread takes the batches in order and formats every entry in
// the order it was added. A fixed pool of batches bounds the memory: when
// all are in flight, add waits for the formatter to hand one back.
#ifndef FILELIST_TOOL_FORMAT_PIPELINE_H
#define FILELIST_TOOL_FORMAT_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Report.h"

namespace filelist {

class FormatPipeline {
 public:
  // Formats one entry, on the formatter thread. False (a write failed)
  // stops the pipeline: no further entry is formatted.
  using Formatter = std::function<bool(const EntryAnswers&)>;

  // Small, since the last batch is formatted only after the last entry is
  // asked: 64 entries are a fraction of a millisecond.
  static constexpr size_t kBatchSize = 64;
  static constexpr size_t kBatches = 4;  // in the pool: filling, queued, formatting

  explicit FormatPipeline(Formatter format, size_t batchSize = kBatchSize,
                          size_t batches = kBatches);
  ~FormatPipeline();  // finish
  FormatPipeline(const FormatPipeline&) = delete;
  FormatPipeline& operator=(const FormatPipeline&) = delete;

  // Copies e in as the next entry; the formatter thread starts with the
  // first full batch (entries that never fill one are formatted by finish,
  // on the caller). False once the pipeline has stopped: e is dropped.
  bool add(const EntryAnswers& e);

  // Hands over the last batch, waits until every entry added is formatted
  // and ends the thread. False when the formatter stopped the pipeline.
  // Nothing may be added after it.
  bool finish();

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  struct Batch {
    std::vector<EntryAnswers> entries;  // kept across uses, strings and all
    size_t size = 0;                    // entries in use
  };

  // Batches in order, with room for the whole pool made up front: the
  // formatter thread must never allocate to hand a batch back, since
  // memory that runs out there would end the process.
  class BatchQueue {
   public:
    explicit BatchQueue(size_t capacity) : slots_(capacity) {}
    bool empty() const { return count_ == 0; }
    Batch* front() const { return slots_[head_]; }
    void push_back(Batch* b) { slots_[(head_ + count_++) % slots_.size()] = b; }
    void pop_front() {
      head_ = (head_ + 1) % slots_.size();
      --count_;
    }

   private:
    std::vector<Batch*> slots_;
    size_t head_ = 0, count_ = 0;
  };

  void queueFilling();
  void formatBatches();  // the formatter thread
  // Formats a batch and gives it back to the pool; false when the
  // formatter stopped the pipeline.
  bool format(Batch* batch);

  Formatter format_;
  size_t batchSize_;
  std::vector<Batch> pool_;
  Batch* filling_ = nullptr;  // the caller's, or none until the next add

  std::mutex mutex_;
  std::condition_variable filled_;   // the formatter: a batch is queued, or finish
  std::condition_variable emptied_;  // the caller: a batch is free, or stopped
  BatchQueue full_;                  // under mutex_, in order
  BatchQueue free_;                  // under mutex_
  bool finishing_ = false;           // under mutex_: no more batches will come
  std::atomic<bool> stopped_{false};  // set under mutex_ by the formatter
  std::thread thread_;
  bool onCaller_ = false;  // the thread could not be started
};

}  // namespace filelist

#endif  // FILELIST_TOOL_FORMAT_PIPELINE_H
