#include "NameReading.h"

#include "Catalog.h"
#include "MacMetadata.h"
#include "NameTable.h"
#include "Sys.h"

#include <algorithm>
#include <cerrno>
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

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Appends the entries of one buffer of records and interns their names;
// throws bad_alloc.
void parseBuffer(uint32_t folder, const char* buffer, long n, FolderNamesRead& out,
                 bool& sawSidecarName) {
  size_t first = out.entries.size();
  for (long pos = 0; pos < n;) {
    auto* d = reinterpret_cast<const linux_dirent64*>(buffer + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (name[0] == '.' && name[1] == '_') sawSidecarName = true;
    size_t length = std::strlen(name);
    FolderEntry e{};
    e.nameOffset = uint32_t(out.names.size());
    e.nameLength = uint16_t(length);
    e.type = d->d_type;
    e.ino = d->d_ino;
    out.names.insert(out.names.end(), name, name + length + 1);
    out.entries.push_back(e);
  }
  size_t count = out.entries.size() - first;
  std::vector<uint32_t> offsets(count), indices(count);
  std::vector<uint16_t> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    offsets[i] = out.entries[first + i].nameOffset;
    lengths[i] = out.entries[first + i].nameLength;
  }
  NameTable::instance().internBatch(folder, out.names.data(), offsets.data(), lengths.data(),
                                    count, indices.data());
  for (size_t i = 0; i < count; ++i) out.entries[first + i].index = indices[i];
}

// Marks the sidecars and the entries that have one. Only the "._" names go
// into a set; each name of the folder is then looked up in it once.
void findSidecars(FolderNamesRead& read) {
  FolderNames sidecarNames, owners;
  for (const FolderEntry& e : read.entries) {
    std::string_view name(read.nameOf(e), e.nameLength);
    if (name.starts_with("._")) sidecarNames.add(name);
  }
  for (FolderEntry& e : read.entries) {
    std::string_view name(read.nameOf(e), e.nameLength);
    if (sidecarNames.hasSidecar(name)) {
      e.flags |= kHasSidecar;
      owners.add(name);
    }
  }
  for (FolderEntry& e : read.entries) {
    std::string_view name(read.nameOf(e), e.nameLength);
    if (name.starts_with("._") && owners.contains(name.substr(2))) e.flags |= kSidecar;
  }
}

// Buffers of records parsed in the order read: the first on the calling
// thread, and from the second on by a thread of their own while the caller
// reads the next. Only the parsing side touches `out` until finish().
class Parser {
 public:
  Parser(uint32_t folder, FolderNamesRead& out) : folder_(folder), out_(out) {}
  ~Parser() { finish(); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The buffer for the next read; null once a parse ran out of memory.
  // Throws bad_alloc.
  char* buffer() {
    std::unique_lock lock(mutex_);
    parsedOne_.wait(lock, [&] { return read_ - parsed_ < kBuffers || failed_; });
    if (failed_) return nullptr;
    std::unique_ptr<char[]>& b = buffers_[read_ % kBuffers];
    if (!b) b.reset(new char[kBufferSize]);
    return b.get();
  }

  // The buffer from buffer() holds n bytes of records. Throws bad_alloc
  // when it is parsed here.
  void submit(long n) {
    if (!thread_.joinable() && read_ > 0 && !noThread_) {
      try {
        thread_ = std::thread(&Parser::run, this);
      } catch (const std::system_error&) {
        noThread_ = true;
      }
    }
    if (!thread_.joinable()) {
      parse(read_ % kBuffers, n);
      ++read_;
      ++parsed_;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      sizes_[read_ % kBuffers] = n;
      ++read_;
    }
    readOne_.notify_one();
  }

  // Waits until every buffer submitted is parsed or a parse failed; true
  // when all were parsed.
  bool finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      readOne_.notify_one();
      thread_.join();
    }
    return !failed_;
  }

  // After finish: the entries of the buffers parsed completely.
  size_t parsedEntries() const { return parsedEntries_; }
  bool sawSidecarName() const { return sawSidecarName_; }

 private:
  void parse(size_t slot, long n) {
    parseBuffer(folder_, buffers_[slot].get(), n, out_, sawSidecarName_);
    parsedEntries_ = out_.entries.size();
  }

  void run() {
    for (;;) {
      size_t k;
      {
        std::unique_lock lock(mutex_);
        readOne_.wait(lock, [&] { return parsed_ < read_ || ended_; });
        if (parsed_ == read_) return;
        k = parsed_;
      }
      bool ok = true;
      try {
        parse(k % kBuffers, sizes_[k % kBuffers]);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      {
        std::lock_guard lock(mutex_);
        if (ok) ++parsed_;
        failed_ = !ok;
      }
      parsedOne_.notify_one();
      if (!ok) return;
    }
  }

  const uint32_t folder_;
  FolderNamesRead& out_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  long sizes_[kBuffers] = {};
  std::thread thread_;
  bool noThread_ = false;
  std::mutex mutex_;
  std::condition_variable readOne_;    // the parsing thread: a buffer was read, or the end
  std::condition_variable parsedOne_;  // the caller: a buffer is free again
  size_t read_ = 0;                    // buffers submitted (under mutex_ with a thread)
  size_t parsed_ = 0;                  // buffers parsed (likewise)
  bool ended_ = false;
  bool failed_ = false;
  size_t parsedEntries_ = 0;
  bool sawSidecarName_ = false;
};

}  // namespace

OSErr readFolderNames(int fd, uint32_t folder, FolderNamesRead& out) {
  OSErr status = noErr;
  Parser parser(folder, out);
  bool outOfMemory = false;
  try {
    for (;;) {
      char* buffer = parser.buffer();
      if (buffer == nullptr) break;  // a parse ran out of memory
      long n = sys::getdents64(fd, buffer, kBufferSize);
      if (n <= 0) {
        if (n < 0) status = statusFromErrno(errno);
        break;
      }
      parser.submit(n);
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  outOfMemory = !parser.finish() || outOfMemory;
  if (!outOfMemory && parser.sawSidecarName()) {
    try {
      findSidecars(out);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  }
  if (!outOfMemory) return status;
  // Entries without their table index are never handed out; without the
  // sidecar marks none is.
  out.entries.resize(std::min(out.entries.size(), parser.parsedEntries()));
  if (std::any_of(out.entries.begin(), out.entries.end(), [&](const FolderEntry& e) {
        return e.nameLength >= 2 && out.nameOf(e)[0] == '.' && out.nameOf(e)[1] == '_';
      }))
    out.entries.clear();
  return memFullErr;
}

}  // namespace platform
