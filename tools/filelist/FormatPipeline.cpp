/*
 * Moves entries from the calling thread to a formatter through a fixed set of reused batches. add
 * fills a batch taken from free_, queueFilling puts it on full_, and format returns it to free_
 * when done. mutex_ guards the queues but not the entries, since a batch belongs to one thread at
 * a time.
 */
#include "FormatPipeline.h"

#include <system_error>
#include <utility>

namespace filelist {

FormatPipeline::FormatPipeline(Formatter format, size_t batchSize, size_t batches)
    : format_(std::move(format)),
      batchSize_(batchSize > 0 ? batchSize : 1),
      pool_(batches > 0 ? batches : 1),
      full_(pool_.size()),
      free_(pool_.size()) {
  for (Batch& b : pool_) free_.push_back(&b);
}

FormatPipeline::~FormatPipeline() { finish(); }

bool FormatPipeline::add(const EntryAnswers& e) {
  if (stopped()) return false;
  if (filling_ == nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    emptied_.wait(lock, [this] { return !free_.empty() || stopped(); });
    if (stopped()) return false;
    filling_ = free_.front();
    free_.pop_front();
  }
  Batch& b = *filling_;
  // Assigning over an entry left from an earlier round lets its strings reuse their memory.
  if (b.size < b.entries.size()) {
    b.entries[b.size] = e;
  } else {
    b.entries.push_back(e);
  }
  if (++b.size == batchSize_) queueFilling();
  return true;
}

void FormatPipeline::queueFilling() {
  if (!onCaller_ && !thread_.joinable()) {
    try {
      thread_ = std::thread(&FormatPipeline::formatBatches, this);
    } catch (const std::system_error&) {
      onCaller_ = true;  // no thread to be had: the caller formats
    }
  }
  // Once set, onCaller_ stays set, so later batches are formatted here too and order is kept.
  if (onCaller_) {
    Batch* batch = filling_;
    filling_ = nullptr;
    format(batch);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(filling_);
  }
  filling_ = nullptr;
  filled_.notify_one();
}

bool FormatPipeline::finish() {
  // A listing that never filled a batch is formatted here: a thread made
  // for its few entries would cost more than it saves (a recursive listing
  // of small folders made one per folder).
  if (!thread_.joinable()) onCaller_ = true;
  if (filling_ != nullptr && filling_->size > 0 && !stopped()) queueFilling();
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so the formatter cannot miss it between testing its condition and
      // going to sleep.
      finishing_ = true;
    }
    filled_.notify_one();
    thread_.join();
  }
  return !stopped();
}

void FormatPipeline::formatBatches() {
  for (;;) {
    Batch* batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      filled_.wait(lock, [this] { return !full_.empty() || finishing_; });
      // Reached empty only when finishing, so batches still queued are formatted first.
      if (full_.empty()) return;
      batch = full_.front();
      full_.pop_front();
    }
    if (!format(batch)) return;
  }
}

bool FormatPipeline::format(Batch* batch) {
  bool ok = true;
  for (size_t i = 0; ok && i < batch->size; ++i) ok = format_(batch->entries[i]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The batch goes back even after a failure, its remaining entries dropped.
    batch->size = 0;
    free_.push_back(batch);
    if (!ok) stopped_.store(true, std::memory_order_release);
  }
  emptied_.notify_one();
  return ok;
}

}  // namespace filelist
