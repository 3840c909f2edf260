// Records made ahead of the fill pass.
#include "RecordSupply.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace {

// The makers take turns by runs of this many places.
constexpr int32_t kRun = 256;

FileData* NewRecord() { return static_cast<FileData*>(std::calloc(1, sizeof(FileData))); }

// A slot of the side array, which a maker fills and the host thread empties.
std::atomic_ref<FileData*> Slot(FileData** ahead, int32_t place) {
  return std::atomic_ref<FileData*>(ahead[place]);
}

}  // namespace

RecordSupply::RecordSupply(int32_t expected) {
  // The side array is held to the plugin's largest allocation too.
  if (expected < kAheadRecords || expected > INT32_MAX / int32_t(sizeof(FileData*))) return;
  ahead_ = static_cast<FileData**>(std::calloc(static_cast<size_t>(expected), sizeof(FileData*)));
  if (ahead_ == nullptr) return;
  expected_ = expected;
  for (int maker = 0; maker < kMakers; ++maker) {
    try {
      makers_[maker] = std::thread(&RecordSupply::MakeAhead, this, maker);
    } catch (const std::system_error&) {
      break;  // the host thread allocates the places no maker has
    }
  }
}

RecordSupply::~RecordSupply() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& maker : makers_) {
    if (maker.joinable()) maker.join();
  }
  for (int32_t i = 0; i < expected_; ++i) std::free(ahead_[i]);
  std::free(ahead_);
}

// Maker k fills the runs k, k + kMakers, ... A record is stored into its
// slot with release and taken out with acquire, so it changes hands whole;
// one stored after the host thread passed its place stays in the slot and
// is freed with the supply. A maker skips the places the host thread has
// reached.
void RecordSupply::MakeAhead(int maker) {
  for (int32_t run = maker * kRun; run < expected_; run += kMakers * kRun) {
    const int32_t end = run + kRun < expected_ ? run + kRun : expected_;
    for (int32_t place = run; place < end; ++place) {
      if (stop_.load(std::memory_order_relaxed)) return;
      const int32_t taken = taken_.load(std::memory_order_relaxed);
      if (place < taken) {
        if (taken >= end) break;
        place = taken;
      }
      FileData* record = NewRecord();
      if (record == nullptr) return;
      Slot(ahead_, place).store(record, std::memory_order_release);
    }
  }
}

FileData* RecordSupply::Take() {
  const int32_t place = taken_.load(std::memory_order_relaxed);
  if (place < expected_) {
    taken_.store(place + 1, std::memory_order_relaxed);
    if (FileData* record = Slot(ahead_, place).exchange(nullptr, std::memory_order_acquire)) {
      return record;
    }
  }
  return NewRecord();
}
