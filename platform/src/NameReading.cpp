// A folder's names: getdents64 with a read-ahead thread, interning, and the
// sidecar marks, a buffer at a time.
#include "NameReading.h"

#include "NameTable.h"
#include "SidecarChecks.h"
#include "SidecarNames.h"
#include "Status.h"
#include "SystemCallTable.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr size_t kBufferSize = 32 * 1024;
constexpr size_t kBuffers = 4;  // read ahead of the parsing thread
constexpr size_t kOnePassBufferSize = 64 * 1024;  // readEachName's

// Calls onRecord with each record of the n bytes of records in buffer but
// "." and "..".
template <typename OnRecord>
void forEachRecord(const char* buffer, long n, OnRecord&& onRecord) {
  for (long pos = 0; pos < n;) {
    auto* d = reinterpret_cast<const DirentRecord*>(buffer + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    onRecord(*d);
  }
}

// Appends the entries of one buffer of records and interns their names;
// *firstHeld becomes the first entry appended that only every name settles
// (a "._" name, or no d_type) when it was none (SIZE_MAX). Throws bad_alloc.
void parseBuffer(uint32_t folder, int64_t lookedAt, const char* buffer, long n,
                 FolderNamesRead& out, bool& sawSidecarName, size_t& firstHeld) {
  size_t first = out.entries.size();
  forEachRecord(buffer, n, [&](const DirentRecord& d) {
    const char* name = d.d_name;
    size_t length = std::strlen(name);
    const bool sidecarName = SidecarNames::hasSidecarForm({name, length});
    if (sidecarName) sawSidecarName = true;
    if ((sidecarName || d.d_type == DT_UNKNOWN) && firstHeld == SIZE_MAX) firstHeld = out.entries.size();
    FolderEntry e{};
    e.nameOffset = uint32_t(out.names.size());
    e.nameLength = uint16_t(length);
    e.type = d.d_type;
    e.ino = d.d_ino;
    out.names.insert(out.names.end(), name, name + length + 1);
    out.entries.push_back(e);
  });
  size_t count = out.entries.size() - first;
  std::vector<uint32_t> offsets(count), indices(count);
  std::vector<uint16_t> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    offsets[i] = out.entries[first + i].nameOffset;
    lengths[i] = out.entries[first + i].nameLength;
  }
  NameTable::instance().internBatch(folder, out.names.data(), offsets.data(), lengths.data(),
                                    count, indices.data(), lookedAt);
  for (size_t i = 0; i < count; ++i) out.entries[first + i].index = indices[i];
}

}  // namespace

void markSidecars(int fd, FolderNamesRead& read) {
  // The "._" names go into one set; the names with one of them beside are
  // the owners, so that only a "._NAME" beside NAME has its first bytes
  // read; those that are sidecars go into a third set, which each owner is
  // then looked up in once.
  SidecarNames sidecarNames, owners, sidecars;
  std::vector<uint32_t> sidecarForms;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    FolderEntry& e = read.entries[i];
    e.flags &= uint8_t(~(kSidecar | kHasSidecar));
    std::string_view name(read.nameOf(e), e.nameLength);
    if (!SidecarNames::hasSidecarForm(name)) continue;
    sidecarNames.add(name);
    sidecarForms.push_back(uint32_t(i));
  }
  if (sidecarNames.size() == 0) return;
  std::vector<uint32_t> ownerEntries;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const FolderEntry& e = read.entries[i];
    std::string_view name(read.nameOf(e), e.nameLength);
    if (!sidecarNames.hasSidecar(name)) continue;
    owners.add(name);
    ownerEntries.push_back(uint32_t(i));
  }
  std::vector<uint32_t> candidates;
  for (uint32_t i : sidecarForms) {
    const FolderEntry& e = read.entries[i];
    if (owners.isSidecar({read.nameOf(e), e.nameLength})) candidates.push_back(i);
  }
  // One that could not be read is taken for a sidecar: its file's read of
  // it then meets the failure and reports it where metadata is asked.
  const std::vector<uint8_t> folded = checkSidecarCandidates(fd, read, candidates);
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (!folded[k]) continue;
    FolderEntry& e = read.entries[candidates[k]];
    e.flags |= kSidecar;
    sidecars.add({read.nameOf(e), e.nameLength});
  }
  if (sidecars.size() == 0) return;
  for (uint32_t i : ownerEntries) {
    FolderEntry& e = read.entries[i];
    if (sidecars.hasSidecar({read.nameOf(e), e.nameLength})) e.flags |= kHasSidecar;
  }
}

// Reads of the folder's records in order: the first two on the calling
// thread, and from the third on by a thread of its own, a few buffers ahead
// of the caller, who parses each. The thread only reads into buffers made
// here, so that every allocation of the names stays on the caller.
class ReadAhead {
 public:
  // The two buffers of the calling thread's reads; the others are made
  // when the thread starts.
  explicit ReadAhead(int fd) : fd_(fd) {
    for (size_t i = 0; i < 2; ++i) buffers_[i].reset(new char[kBufferSize]);
  }
  ~ReadAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    releasedOne_.notify_one();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next read: the bytes of records in *buffer, valid until the next
  // call; 0 at the end, -1 with the errno in *error. Throws bad_alloc.
  long next(const char** buffer, int* error) {
    size_t i = wanted_++;
    size_t slot = i % kBuffers;
    *buffer = buffers_[slot].get();
    if (!thread_.joinable()) {
      read(slot);
      if (sizes_[slot] > 0 && i == 1) start(i + 1);
    } else {
      {
        std::unique_lock lock(mutex_);
        released_ = i;  // the buffers of the reads before this one are free
        releasedOne_.notify_one();
        readOne_.wait(lock, [&] { return read_ > i; });
      }
    }
    *error = errors_[slot];
    return sizes_[slot];
  }

 private:
  void read(size_t slot) {
    sizes_[slot] = sys::getdents64(fd_, buffers_[slot].get(), kBufferSize);
    errors_[slot] = sizes_[slot] < 0 ? errno : 0;
  }

  void start(size_t first) {
    for (auto& b : buffers_)
      if (!b) b.reset(new char[kBufferSize]);
    read_ = first;
    released_ = first - 1;
    try {
      thread_ = std::thread(&ReadAhead::run, this);
    } catch (const std::system_error&) {
      // The caller reads on alone.
    }
  }

  void run() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        releasedOne_.wait(lock, [&] { return stop_ || read_ < released_ + kBuffers; });
        if (stop_) return;
        i = read_;
      }
      read(i % kBuffers);
      bool last = sizes_[i % kBuffers] <= 0;
      {
        std::lock_guard lock(mutex_);
        ++read_;
      }
      readOne_.notify_one();
      if (last) return;
    }
  }

  const int fd_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  long sizes_[kBuffers] = {};
  int errors_[kBuffers] = {};
  size_t wanted_ = 0;  // the caller's reads so far
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable readOne_;      // the caller: a read is done
  std::condition_variable releasedOne_;  // the thread: a buffer is free, or stop
  size_t read_ = 0;      // with the thread: reads done (under mutex_)
  size_t released_ = 0;  // with the thread: reads below this one are parsed
  bool stop_ = false;
};

FolderNameReader::FolderNameReader(int fd, uint32_t folder, FolderNamesRead& out)
    : fd_(fd), folder_(folder), lookedAt_(NameTable::lookClock()), out_(out) {}

FolderNameReader::~FolderNameReader() = default;

bool FolderNameReader::readMore() {
  if (ended_) return false;
  try {
    if (!reads_) reads_ = std::make_unique<ReadAhead>(fd_);
    const char* buffer = nullptr;
    int error = 0;
    long n = reads_->next(&buffer, &error);
    if (n <= 0) {
      if (n < 0) status_ = statusFromErrno(error);
      ended_ = true;
      reads_.reset();
      return false;
    }
    parseBuffer(folder_, lookedAt_, buffer, n, out_, sawSidecarName_, firstHeld_);
    parsed_ = out_.entries.size();
    return true;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
    ended_ = true;
    reads_.reset();
    return false;
  }
}

OSErr FolderNameReader::finish(size_t handedOut) {
  while (readMore()) {
  }
  if (!outOfMemory_) {
    try {
      if (sawSidecarName_) markSidecars(fd_, out_);
      return status_;
    } catch (const std::bad_alloc&) {
    }
  }
  // Entries without their table index are never handed out; without the
  // sidecar marks, none that is not handed out yet is.
  out_.entries.resize(std::min(out_.entries.size(), parsed_));
  if (std::any_of(out_.entries.begin(), out_.entries.end(), [&](const FolderEntry& e) {
        return SidecarNames::hasSidecarForm({out_.nameOf(e), e.nameLength});
      }))
    out_.entries.resize(std::min(out_.entries.size(), handedOut));
  return memFullErr;
}

int readEachName(int fd, const std::function<void(std::string_view)>& onName) {
  return readEachRecord(fd, [&](const DirentRecord& d) { onName(d.d_name); });
}

int readEachRecord(int fd, const std::function<void(const DirentRecord&)>& onRecord) {
  std::vector<char> buffer(kOnePassBufferSize);
  for (long n; (n = sys::getdents64(fd, buffer.data(), buffer.size())) != 0;) {
    if (n < 0) return errno;
    forEachRecord(buffer.data(), n, onRecord);
  }
  return 0;
}

int readEachEntry(int fd, const std::function<bool(std::string_view, uint64_t)>& onEntry) {
  std::vector<char> buffer(kOnePassBufferSize);
  bool more = true;
  for (long n; more && (n = sys::getdents64(fd, buffer.data(), buffer.size())) != 0;) {
    if (n < 0) return errno;
    forEachRecord(buffer.data(), n, [&](const DirentRecord& d) {
      if (more) more = onEntry(d.d_name, d.d_ino);
    });
  }
  return 0;
}

}  // namespace platform
