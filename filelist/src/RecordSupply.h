// Zero-filled records for the fill pass, made ahead of it by threads of
// their own for a long listing, so that the fresh pages they take are
// touched there and not on the host's thread.
#ifndef FILELIST_RECORDSUPPLY_H
#define FILELIST_RECORDSUPPLY_H

#include <atomic>
#include <cstdint>
#include <thread>

#include <filelist/FileListRecords.h>

class RecordSupply {
 public:
  // From this many expected records on, threads make them ahead.
  static constexpr int32_t kAheadRecords = 4096;

  // Records for about expected entries; no thread for fewer than
  // kAheadRecords, or when no thread or side array can be had.
  explicit RecordSupply(int32_t expected);
  // Stops and joins the threads, and frees the records never taken.
  ~RecordSupply();
  RecordSupply(const RecordSupply&) = delete;
  RecordSupply& operator=(const RecordSupply&) = delete;

  // The next record, zero-filled: the one made ahead for this place when
  // there is one, else one allocated here; null when memory is short.
  FileData* Take();

 private:
  static constexpr int kMakers = 2;

  void MakeAhead(int maker);

  int32_t expected_ = 0;
  FileData** ahead_ = nullptr;  // one slot per expected record
  // The places the host thread has taken; only it writes this, the makers
  // read it to skip past them.
  std::atomic<int32_t> taken_{0};
  std::atomic<bool> stop_{false};
  std::thread makers_[kMakers];
};

#endif  // FILELIST_RECORDSUPPLY_H
