// The stats of FolderReader::markEarlyDates for one listing's entries, in
// the listing's order: made on the calling thread while they are cheap, and
// ahead of it on a few threads once they prove slow (a network or FUSE file
// system answers each one after a round trip).
#ifndef FILELIST_TOOL_EARLY_DATE_STATS_H
#define FILELIST_TOOL_EARLY_DATE_STATS_H

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileSystemReads.h"
#include "Report.h"

namespace filelist {

class EarlyDateStats {
 public:
  // The name of the entry at a position of the listing; called from the
  // workers, so it must only read what does not change meanwhile.
  using NameAt = std::function<const std::string&(size_t position)>;
  // Makes the names that nameAt reads from position from on, when they are
  // not known ahead: called once, on the marking thread, when the stats
  // prove slow, before any worker starts. False: they cannot be had, and
  // every stat is made when its entry is marked.
  using LearnNames = std::function<bool(size_t from)>;

  // count entries of reader's folder, marked in order, named by nameAt
  // (after learnNames, when given). reader and what nameAt reads outlive
  // this object.
  EarlyDateStats(const FolderReader& reader, NameAt nameAt, size_t count,
                 LearnNames learnNames = {});
  // Joins the workers, whether or not every entry was marked.
  ~EarlyDateStats();
  EarlyDateStats(const EarlyDateStats&) = delete;
  EarlyDateStats& operator=(const EarlyDateStats&) = delete;

  // reader.markEarlyDates for the next entry of the listing (the first
  // call is position 0), named name: the same marks, from a stat made
  // ahead when a worker has it (waiting for it if it is under way).
  void mark(const std::string& name, uint32_t wanted, EntryAnswers* e);

  // How many workers stat ahead (0 until the stats prove slow).
  size_t workers() const { return workers_.size(); }

 private:
  // One entry's stat in the window of workers' results.
  struct Slot {
    size_t position = 0;
    const std::string* name = nullptr;  // what was stat'ed, set with done
    bool busy = false;                  // a worker is making it
    bool done = false;
    int error = 0;
    struct statx sx;
  };

  // The stat on this thread; the first few are timed, and slow ones start
  // the workers for the entries after position.
  int statHere(size_t position, const std::string& name, struct statx* sx);
  void startWorkers(size_t from, std::chrono::nanoseconds latency);
  // A worker's result for position, or the stat made here.
  int take(size_t position, const std::string& name, bool needed, struct statx* sx);
  void work();

  const FolderReader& reader_;
  NameAt nameAt_;
  size_t count_;
  LearnNames learnNames_;
  size_t position_ = 0;  // of the next mark
  int timed_ = 0;
  std::chrono::nanoseconds fastest_ = std::chrono::nanoseconds::max();

  std::mutex mutex_;
  std::condition_variable ready_;  // a slot is done
  std::condition_variable room_;   // the window moved, a slot was freed, or stop
  std::vector<Slot> slots_;        // the window: position % size
  size_t next_ = 0;                // the next position a worker takes
  size_t released_ = 0;            // positions before it are marked
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace filelist

#endif  // FILELIST_TOOL_EARLY_DATE_STATS_H
