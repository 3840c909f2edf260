// The program's own lstat of every entry of a large listing
// (FolderReader::readStat), made ahead of the listing on a few threads by
// the names of its order, so that a table's formatting takes each one made.
#ifndef FILELIST_TOOL_ENTRY_STATS_AHEAD_H
#define FILELIST_TOOL_ENTRY_STATS_AHEAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileSystemReads.h"
#include "Report.h"

namespace filelist {

class EntryStatsAhead {
 public:
  // The name of the entry at a position of the listing; called from the
  // threads, so it must only read what does not change meanwhile.
  using NameAt = std::function<const std::string&(size_t position)>;

  // The threads for count entries on this machine: none for a small
  // listing, or where the processors are few (the listing's own threads
  // keep them busy).
  static size_t threadsFor(size_t count);

  // Starts threads (threadsFor(count) when 0 is given; none when that is
  // 0) statting count entries of reader's folder named by nameAt. reader and
  // what nameAt reads outlive this object.
  EntryStatsAhead(const FolderReader& reader, NameAt nameAt, size_t count, size_t threads = 0);
  // Stops and joins the threads, whether or not every entry was taken.
  ~EntryStatsAhead();
  EntryStatsAhead(const EntryStatsAhead&) = delete;
  EntryStatsAhead& operator=(const EntryStatsAhead&) = delete;

  // Whether threads are statting ahead; without them take is not to be
  // called.
  bool running() const { return !threads_.empty(); }

  // readStat's fields of e for the entry at position: a thread's stat,
  // awaited while one makes it, or made here (with its neighbours) when
  // none has begun it. Any one thread may take, in any order.
  void take(size_t position, EntryAnswers* e);

 private:
  struct Stat {
    bool hasStat = false;
    uint32_t mode = 0, targetMode = 0, uid = 0, gid = 0;
    uint64_t links = 0;
  };
  enum : uint8_t { kFree, kClaimed, kDone };

  void statChunk(size_t chunk);
  void work();

  const FolderReader& reader_;
  NameAt nameAt_;
  size_t count_;
  std::vector<Stat> stats_;
  std::unique_ptr<std::atomic<uint8_t>[]> chunks_;  // kFree, kClaimed, kDone
  std::atomic<size_t> nextChunk_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace filelist

#endif  // FILELIST_TOOL_ENTRY_STATS_AHEAD_H
