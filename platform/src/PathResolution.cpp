// FSRefs from a path or from a name inside a known folder.
#include "PathResolution.h"

#include "CatalogInfo.h"
#include "FolderMap.h"
#include "NameTable.h"
#include "References.h"
#include "Status.h"
#include "SystemCallTable.h"
#include "WatchedFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr int kMaxLinks = 40;

// Appends the components of path last first, so the caller takes the next one to walk from the
// back. Empty components vanish: "/a//b/" adds "b", then "a".
void splitInto(const std::string& path, std::vector<std::string>& reversed) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) parts.emplace_back(path, pos, end - pos);
    pos = end + 1;
  }
  reversed.insert(reversed.end(), parts.rbegin(), parts.rend());
}

bool currentDirectory(std::string& out) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (sys::getcwd(buffer.data(), buffer.size()) != nullptr) {
      out = buffer.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// The target of the link open as fd (O_PATH), whose stat gave size: read
// into a buffer grown until the target fits, since a link of procfs or
// sysfs gives size 0.
OSErr readLink(int fd, size_t size, std::string& target) {
  constexpr size_t kLargest = size_t(1) << 20;
  std::vector<char> buffer(std::max<size_t>(size + 2, 256));
  for (;;) {
    long n = sys::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return statusFromErrno(errno);
    // readlinkat cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again. From 256 bytes the buffer doubles up to 1 MiB, where a target
    // that still fills it gives ioErr.
    if (size_t(n) < buffer.size()) {
      target.assign(buffer.data(), size_t(n));
      return noErr;
    }
    if (buffer.size() >= kLargest) return ioErr;
    buffer.resize(buffer.size() * 2);
  }
}

// The object at full (absolute) by one openat2 that follows no symbolic
// link: what the walk below reaches when that call succeeds, since every
// folder it passed was a folder and none a link, and ".." goes to the
// same parent both ways. fd receives the object (O_PATH), facts its stat
// and index its table index; false, with nothing open, where the call
// fails or the object is a link to follow: the walk then answers,
// following links and giving each failure's own status.
bool openWhole(const std::string& full, bool followLeaf, int& fd, Facts& facts, uint32_t& index) {
  if (full.size() >= PATH_MAX) return false;
  const int64_t lookedAt = NameTable::lookClock();
  fd = sys::openNoSymlinks(AT_FDCWD, full.c_str(), O_PATH | O_NOFOLLOW);
  if (fd < 0) return false;
  if (statNoFollow(fd, "", AT_EMPTY_PATH, facts.st) != 0 || (followLeaf && S_ISLNK(facts.st.stx_mode))) {
    sys::closeQuietly(fd);
    return false;
  }
  NameTable& table = NameTable::instance();
  index = NameTable::kRoot;
  for (size_t pos = 1; pos < full.size();) {
    size_t end = full.find('/', pos);
    if (end == std::string::npos) end = full.size();
    std::string_view name(full.data() + pos, end - pos);
    if (name == "..") {
      if (index != NameTable::kRoot) index = table.parentOf(index);
    } else if (!name.empty() && name != ".") {
      index = table.intern(index, name, lookedAt);
    }
    pos = end + 1;
  }
  return true;
}

}  // namespace

OSStatus refFromPath(const char* path, bool followLeaf, FSRef* ref, Boolean* isDirectory,
                  uint32_t* indexOut) {
  if (path == nullptr || ref == nullptr) return paramErr;
  if (path[0] == '\0') return fnfErr;
  std::string full;
  if (path[0] != '/') {
    if (!currentDirectory(full)) return statusFromErrno(errno);
    full += '/';
  }
  full += path;

  NameTable& table = NameTable::instance();
  uint32_t index = NameTable::kRoot;
  int fd = -1;
  Facts facts;
  std::vector<std::string> pending;  // components still to walk, last first
  uint32_t keptFolder = NameTable::kNone;
  std::string leaf;
  const int64_t lookedAt = NameTable::lookClock();  // before the walk's looks
  if (statFromKept(full, facts.st, keptFolder, leaf) && !(followLeaf && S_ISLNK(facts.st.stx_mode))) {
    // During a walk, an entry of a folder whose descriptor the watch keeps.
    index = leaf.empty() ? keptFolder : table.intern(keptFolder, leaf, lookedAt);
  } else if (!openWhole(full, followLeaf, fd, facts, index)) {
    splitInto(full, pending);
    fd = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (fd < 0) return statusFromErrno(errno);
    if (statNoFollow(fd, "", AT_EMPTY_PATH, facts.st) != 0) {
      OSErr e = statusFromErrno(errno);
      sys::closeQuietly(fd);
      return e;
    }
  }
  int links = 0;
  OSStatus status = noErr;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (!S_ISDIR(facts.st.stx_mode)) {
      status = fnfErr;
      break;
    }
    bool dotdot = name == "..";
    if (dotdot && index == NameTable::kRoot) continue;
    int next = sys::openat(fd, name.c_str(), dotdot ? (O_PATH | O_DIRECTORY) : (O_PATH | O_NOFOLLOW));
    if (next < 0) {
      status = statusFromErrno(errno);
      break;
    }
    Facts nextFacts;
    if (statNoFollow(next, "", AT_EMPTY_PATH, nextFacts.st) != 0) {
      status = statusFromErrno(errno);
      sys::closeQuietly(next);
      break;
    }
    if (S_ISLNK(nextFacts.st.stx_mode) && (followLeaf || !pending.empty())) {
      if (++links > kMaxLinks) {
        sys::closeQuietly(next);
        status = kPOSIXErrorELOOP;
        break;
      }
      std::string text;
      status = readLink(next, size_t(nextFacts.st.stx_size), text);
      sys::closeQuietly(next);
      if (status != noErr) break;
      if (!text.empty() && text[0] == '/') {
        int root = sys::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        if (root < 0) {
          status = statusFromErrno(errno);
          break;
        }
        sys::close(fd);
        fd = root;
        index = NameTable::kRoot;
        if (statNoFollow(fd, "", AT_EMPTY_PATH, facts.st) != 0) {
          status = statusFromErrno(errno);
          break;
        }
      }
      splitInto(text, pending);
      continue;
    }
    sys::close(fd);
    fd = next;
    facts = nextFacts;
    index = dotdot ? table.parentOf(index) : table.intern(index, name, lookedAt);
  }
  if (status == noErr) {
    facts.volumeRoot = index == NameTable::kRoot || isMountRoot(facts.st, nullptr);
    makeRef(index, facts.st, ref);
    if (isDirectory != nullptr) *isDirectory = S_ISDIR(facts.st.stx_mode);
    if (indexOut != nullptr) *indexOut = index;
    rememberFolder(facts, index);
  }
  sys::closeQuietly(fd);
  return status;
}

OSErr refFromChild(uint32_t folder, const std::string& name, FSRef* ref) {
  if (name.empty()) {
    Resolved r;
    int err = 0;
    r.fd = openIndex(folder, 0, nullptr, err);
    if (r.fd < 0) return statusFromErrno(err);
    if (statNoFollow(r.fd, "", AT_EMPTY_PATH, r.facts.st) != 0) return statusFromErrno(errno);
    makeRef(folder, r.facts.st, ref);
    return noErr;
  }
  if (name == "." || name == ".." || name.find('/') != std::string::npos) return bdNamErr;
  NameTable& table = NameTable::instance();
  // An entry of the watched folder that the table names already: the
  // watch's word, with no walk, and no stat where it vouches for the entry.
  const uint32_t known = table.find(folder, name);
  if (known != NameTable::kNone) {
    WatchedObject w;
    int err = 0;
    uint64_t generation = 0;
    WatchAnswer a = lookUpWatched(known, false, w, &err, &generation);
    if (a == WatchAnswer::kFailed) return statusFromErrno(err);
    if (a == WatchAnswer::kKnown) {
      makeRef(known, w.st, ref);
      return noErr;
    }
  }
  int err = 0;
  int dir = openIndex(folder, O_PATH | O_DIRECTORY | O_NOFOLLOW, nullptr, err);
  if (dir < 0) return statusFromErrno(err);
  struct ::statx st;
  const int64_t lookedAt = NameTable::lookClock();
  int rc = statNoFollow(dir, name.c_str(), 0, st);
  err = errno;
  sys::closeQuietly(dir);
  if (rc != 0) return statusFromErrno(err);
  uint32_t index = known != NameTable::kNone ? known : NameTable::instance().intern(folder, name, lookedAt);
  makeRef(index, st, ref);
  return noErr;
}

}  // namespace platform
