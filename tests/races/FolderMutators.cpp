// The folder's mutator threads: their changes and what they record of them.
#include "FolderMutators.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace races {

MutationCounts& MutationCounts::operator+=(const MutationCounts& o) {
  filesMade += o.filesMade;
  foldersMade += o.foldersMade;
  removed += o.removed;
  moved += o.moved;
  overwritten += o.overwritten;
  exchanged += o.exchanged;
  replacedByType += o.replacedByType;
  return *this;
}

FolderMutators::FolderMutators(std::string folder, int threads, int slotsPerThread, bool typed,
                               uint64_t seed)
    : folder_(std::move(folder)), typed_(typed), workers_(static_cast<size_t>(threads)) {
  std::mt19937_64 random(seed);
  for (size_t t = 0; t < workers_.size(); ++t) {
    Worker& w = workers_[t];
    w.id = static_cast<int>(t);
    w.slots.resize(static_cast<size_t>(slotsPerThread));
    for (size_t s = 0; s < w.slots.size(); s += 2) {
      if (random() % 4 == 0)
        makeFolder(w, s);
      else
        makeFile(w, s, static_cast<off_t>(random() % 3000));
    }
  }
}

FolderMutators::~FolderMutators() { stop(); }

void FolderMutators::start(uint64_t seed) {
  if (running_) return;
  stopping_.store(false);
  running_ = true;
  for (Worker& w : workers_) {
    const uint64_t own = seed ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(w.id + 1));
    w.thread = std::thread([this, &w, own] { run(w, own); });
  }
}

void FolderMutators::stop() {
  if (!running_) return;
  stopping_.store(true);
  for (Worker& w : workers_) w.thread.join();
  running_ = false;
}

const std::vector<Node>* FolderMutators::nodesAt(const std::string& name) const {
  for (const Worker& w : workers_) {
    auto found = w.history.find(name);
    if (found != w.history.end()) return &found->second;
  }
  return nullptr;
}

MutationCounts FolderMutators::counts() const {
  MutationCounts all;
  for (const Worker& w : workers_) all += w.counts;
  return all;
}

std::vector<std::string> FolderMutators::errors() const {
  std::vector<std::string> all;
  for (const Worker& w : workers_) all.insert(all.end(), w.errors.begin(), w.errors.end());
  return all;
}

std::string FolderMutators::nameOf(const Worker& w, size_t slot) const {
  return "m" + std::to_string(w.id) + "_" + std::to_string(slot);
}

std::string FolderMutators::pathOf(const Worker& w, size_t slot) const {
  return folder_ + "/" + nameOf(w, slot);
}

void FolderMutators::note(Worker& w, size_t slot, const Node& node) {
  Slot& s = w.slots[slot];
  s.present = true;
  s.node = node;
  w.history[nameOf(w, slot)].push_back(node);
}

namespace {

// The Finder type of the worker's nth file: a letter for the worker and
// three characters of the count, so that no two files of a run share one
// until the count wraps at 238,328.
std::string finderTypeOf(int worker, uint32_t n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string type(1, char('a' + worker));
  for (int i = 0; i < 3; ++i, n /= 62) type += kDigits[n % 62];
  return type;
}

}  // namespace

bool FolderMutators::makeFile(Worker& w, size_t slot, off_t size) {
  const std::string path = pathOf(w, slot);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    w.errors.push_back("open " + path + ": " + std::strerror(errno));
    return false;
  }
  // The size and the type are the file's marks: a record of this name with
  // others was made from another object. The file is seen empty and
  // untyped, then empty and typed, then at its size: the type comes first,
  // so that a stat before a change and a read of the type after it still
  // make a state the file was in.
  struct stat st;
  bool made = fstat(fd, &st) == 0;
  Node node{st.st_ino, false, 0, {}, (uint64_t(w.id) << 48) | ++w.objectsMade};
  if (made) w.history[nameOf(w, slot)].push_back(node);
  if (made && typed_) {
    node.type = finderTypeOf(w.id, w.filesTyped++);
    char finderInfo[32] = {};
    std::memcpy(finderInfo, node.type.data(), 4);
    made = fsetxattr(fd, "user.com.apple.FinderInfo", finderInfo, sizeof finderInfo, 0) == 0;
    if (made) w.history[nameOf(w, slot)].push_back(node);
  }
  made = made && ftruncate(fd, size) == 0;
  node.size = size;
  if (!made) w.errors.push_back("making " + path + ": " + std::strerror(errno));
  close(fd);
  if (made) note(w, slot, node);
  return made;
}

bool FolderMutators::makeFolder(Worker& w, size_t slot) {
  const std::string path = pathOf(w, slot);
  struct stat st;
  if (mkdir(path.c_str(), 0755) != 0 || lstat(path.c_str(), &st) != 0) {
    w.errors.push_back("mkdir " + path + ": " + std::strerror(errno));
    return false;
  }
  note(w, slot, {st.st_ino, true, 0, {}, (uint64_t(w.id) << 48) | ++w.objectsMade});
  return true;
}

bool FolderMutators::remove(Worker& w, size_t slot) {
  const std::string path = pathOf(w, slot);
  Slot& s = w.slots[slot];
  if ((s.node.directory ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
    w.errors.push_back("remove " + path + ": " + std::strerror(errno));
    return false;
  }
  s.present = false;
  return true;
}

void FolderMutators::mutateOnce(Worker& w, uint64_t random) {
  const size_t a = random % w.slots.size();
  const size_t b = (random >> 20) % w.slots.size();
  const unsigned choice = static_cast<unsigned>((random >> 40) % 8);
  Slot& sa = w.slots[a];
  Slot& sb = w.slots[b];
  if (!sa.present) {
    if (choice < 5) {
      if (makeFile(w, a, static_cast<off_t>((random >> 44) % 3000))) ++w.counts.filesMade;
    } else {
      if (makeFolder(w, a)) ++w.counts.foldersMade;
    }
    return;
  }
  if (choice < 2 || a == b) {
    if (remove(w, a)) ++w.counts.removed;
    return;
  }
  if (choice < 4) {
    // The same name holds an object of the other kind from now on.
    const bool wasFolder = sa.node.directory;
    if (!remove(w, a)) return;
    if (wasFolder ? makeFile(w, a, static_cast<off_t>((random >> 44) % 3000)) : makeFolder(w, a))
      ++w.counts.replacedByType;
    return;
  }
  const std::string from = pathOf(w, a);
  const std::string to = pathOf(w, b);
  if (!sb.present) {
    if (rename(from.c_str(), to.c_str()) != 0) {
      w.errors.push_back("rename " + from + ": " + std::strerror(errno));
      return;
    }
    sa.present = false;
    note(w, b, sa.node);
    ++w.counts.moved;
    return;
  }
  if (choice < 6 && !sa.node.directory && !sb.node.directory) {
    if (rename(from.c_str(), to.c_str()) != 0) {
      w.errors.push_back("rename over " + to + ": " + std::strerror(errno));
      return;
    }
    sa.present = false;
    note(w, b, sa.node);
    ++w.counts.overwritten;
    return;
  }
  // Both names stay, each now naming the other's object: a file becomes a
  // folder at one name in one step when their kinds differ.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL) w.errors.push_back("exchange " + from + ": " + std::strerror(errno));
    return;  // EINVAL: the file system cannot exchange; the others go on
  }
  const Node first = sa.node;
  note(w, a, sb.node);
  note(w, b, first);
  ++w.counts.exchanged;
}

void FolderMutators::run(Worker& w, uint64_t seed) {
  std::mt19937_64 random(seed);
  while (!stopping_.load(std::memory_order_relaxed)) mutateOnce(w, random());
}

}  // namespace races
