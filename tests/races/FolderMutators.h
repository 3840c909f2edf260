// Threads that change one folder while it is listed, and the record of every name and object they ever made in it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace races {

// One object the mutators put at a name, as it was at one moment: a file
// of that size and Finder type (four characters in its FinderInfo
// attribute, empty before it has one) or an empty folder.
struct Node {
  ino_t inode = 0;
  bool directory = false;
  off_t size = 0;
  std::string type;
  uint64_t made = 0;  // which object: one number per object made, kept across renames
};

// What the mutators did, by kind.
struct MutationCounts {
  uint64_t filesMade = 0;
  uint64_t foldersMade = 0;
  uint64_t removed = 0;       // unlinks and rmdirs
  uint64_t moved = 0;         // renames to a free name
  uint64_t overwritten = 0;   // a file renamed over another file
  uint64_t exchanged = 0;     // RENAME_EXCHANGE of two entries, a file and a folder among them
  uint64_t replacedByType = 0;  // a file removed and a folder made at its name, or the reverse
  uint64_t total() const {
    return filesMade + foldersMade + removed + moved + overwritten + exchanged + replacedByType;
  }
  MutationCounts& operator+=(const MutationCounts& o);
};

// Each thread owns its own names, "m<thread>_<slot>", so that it knows what
// is at each of them at every moment; the folder's other entries are never
// touched. Between start() and stop() the threads change their names as fast
// as they can: make files and folders, remove them, rename them to free
// names, over files and in exchange with other entries, and replace a file
// by a folder (and the reverse) at one name. Half of the slots are filled
// when the mutators are made. With typed, each file they make gets a Finder
// type of its own. Everything they record is read only after stop().
class FolderMutators {
 public:
  FolderMutators(std::string folder, int threads, int slotsPerThread, bool typed, uint64_t seed);
  ~FolderMutators();
  FolderMutators(const FolderMutators&) = delete;
  FolderMutators& operator=(const FolderMutators&) = delete;

  // Starts the threads, their random choices seeded from seed; stop() joins
  // them. A pair may be repeated.
  void start(uint64_t seed);
  void stop();

  // Every object ever put at name, oldest first; null for a name the
  // mutators never used.
  const std::vector<Node>* nodesAt(const std::string& name) const;
  // Mutations since the mutators were made.
  MutationCounts counts() const;
  // The system calls that failed when they should not have; empty when none.
  std::vector<std::string> errors() const;

 private:
  struct Slot {
    bool present = false;
    Node node{};
  };
  struct Worker {
    int id = 0;
    std::vector<Slot> slots;
    std::map<std::string, std::vector<Node>> history;
    MutationCounts counts;
    std::vector<std::string> errors;
    uint32_t filesTyped = 0;
    uint64_t objectsMade = 0;
    std::thread thread;
  };

  std::string nameOf(const Worker& w, size_t slot) const;
  std::string pathOf(const Worker& w, size_t slot) const;
  // Records that node is at slot from now on.
  void note(Worker& w, size_t slot, const Node& node);
  bool makeFile(Worker& w, size_t slot, off_t size);
  bool makeFolder(Worker& w, size_t slot);
  bool remove(Worker& w, size_t slot);
  void mutateOnce(Worker& w, uint64_t random);
  void run(Worker& w, uint64_t seed);

  std::string folder_;
  bool typed_;
  std::vector<Worker> workers_;
  std::atomic<bool> stopping_{false};
  bool running_ = false;
};

}  // namespace races
