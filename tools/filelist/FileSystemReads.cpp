/*
 * Resolves folder and entry operands to paths, and reads what the kernel and the user database say
 * about a folder's entries. FolderReader opens the folder once and makes its reads through that
 * descriptor, so they stay with the same folder even if its path comes to name another. If the
 * open failed, fd_ is negative and each read gives its failure answer. markEarlyDates is
 * needsStat, statEntry and markFrom in a row; they are separate so that EarlyDateStats can run the
 * stat on another thread. User and group names are cached for the whole process.
 */
#include "FileSystemReads.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <platform/FolderWalks.h>

namespace filelist {

namespace {

// Seconds from 1970 back to 1904-01-01, the earliest date the class gives.
constexpr int64_t kUnix1904 = -2082844800;

// Whether the date of kind is wanted and the class gave it as no date; the
// backup date is never on disk.
bool unanswered(DateKind kind, uint32_t wanted, const EntryAnswers& e) {
  return (wanted & dateAnswer(kind)) != 0 && kind != kBackup && !e.hasDate[kind] &&
         e.seconds[kind] == 0;
}

// Joins the working directory and path: "docs" in "/home" gives "/home/docs", and in "/" gives
// "/docs" without a doubled slash. "." gives the directory itself.
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    // Only ERANGE is cured by a larger buffer; on another error, or once the buffer has passed 1
    // MiB, the path is returned still relative.
    if (errno != ERANGE || cwd.size() > (1u << 20)) return path;
    cwd.resize(cwd.size() * 2);
  }
  std::string base = cwd.data();
  if (path == ".") return base;
  return (base == "/" ? "" : base) + "/" + path;
}

}  // namespace

Status locateFolder(const std::string& operand, std::string* path) {
  std::string absolute = absolutePath(operand);
  // With a null second argument realpath allocates the result, which is freed once it is copied.
  char* real = ::realpath(absolute.c_str(), nullptr);
  if (real == nullptr) {
    switch (errno) {
      case ENOENT: return {kExitNoSuchFolder, "no such folder"};
      case ELOOP: return {kExitNoSuchFolder, "too many levels of symbolic links"};
      case ENOTDIR: return {kExitNotAFolder, "not a folder"};
      case EACCES: return {kExitUnreadable, "cannot be read: permission denied"};
      case ENAMETOOLONG:
        // Too long for realpath: the class is given the path as it is.
        *path = absolute;
        return Status();
      default: return {kExitUnreadable, "cannot be read: " + errnoText(errno)};
    }
  }
  std::string resolved = real;
  std::free(real);
  struct stat st;
  // Refuses only what is known not to be a folder; a stat that fails here lets the path through.
  if (::stat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return {kExitNotAFolder, "not a folder"};
  }
  *path = std::move(resolved);
  return Status();
}

bool namesAnEntry(const std::string& operand, bool folderItself) {
  struct stat st;
  // lstat lets a dangling symbolic link count as an entry.
  if (::lstat(operand.c_str(), &st) != 0) return false;
  if (folderItself) return true;
  // Without folderItself, a folder or a link to one is not taken as an entry; a failed stat, as
  // for a dangling link, leaves it one.
  return !(::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

Status locateEntry(const std::string& operand, std::string* folder, std::string* name) {
  std::string trimmed = operand;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string base = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // These operands hold no name that a parent's listing would show, so the path is resolved first:
  // "/a/b/.." becomes "/a", which gives name "a" in folder "/".
  if (base == "." || base == ".." || trimmed == "/") {
    std::string real;
    if (Status s = locateFolder(trimmed, &real); !s.ok()) return s;
    if (real == "/") return {kExitUnreadable, "the root folder is in no folder to be listed from"};
    slash = real.rfind('/');
    *name = real.substr(slash + 1);
    *folder = slash == 0 ? "/" : real.substr(0, slash);
    return Status();
  }
  *name = base;
  // Only the part above the name is resolved, so an entry that is a symbolic link stays the link.
  // "b" is looked for in ".", "/b" in "/", and "/a/b" in "/a".
  std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  return locateFolder(above, folder);
}

// Opens the folder only to learn the errno; 0 means that it opened.
int folderOpenErrno(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

FolderReader::FolderReader(const std::string& path, bool inWalk)
    : fd_(inWalk ? PlatformWalkOpenFolder(path.c_str())
                 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

FolderReader::~FolderReader() {
  // The descriptor belongs to this object, whichever way it was opened.
  if (fd_ >= 0) ::close(fd_);
}

// Asks the descriptor, not the path, so the pair describes the folder that was opened. Comparing
// it with what the path names later shows whether the folder was exchanged.
bool FolderReader::identity(uint64_t* device, uint64_t* inode) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

std::string FolderReader::linkTarget(const std::string& name) const {
  if (fd_ < 0) return "?";
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(fd_, name.c_str(), buf.data(), buf.size());
    if (n < 0) return "?";
    // readlinkat cuts a long target without saying so, so a completely filled buffer may hold only
    // part of it. Only a shorter result is accepted; otherwise the buffer grows from 256 to 1024
    // and so on.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), size_t(n));
    if (buf.size() > PATH_MAX * 4) return "?";
    buf.resize(buf.size() * 4);
  }
}

void FolderReader::readStat(const std::string& name, EntryAnswers* e) const {
  struct stat st;
  // On failure only hasStat is set, so the other fields of e must not be read then.
  e->hasStat = fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!e->hasStat) return;
  e->mode = st.st_mode;
  e->links = uint64_t(st.st_nlink);
  e->uid = st.st_uid;
  e->gid = st.st_gid;
  e->targetMode = 0;
  // st is overwritten here, which is why the link's own fields are copied first. targetMode stays
  // 0 for a dangling link or an entry that is no link.
  if (S_ISLNK(st.st_mode) && ::fstatat(fd_, name.c_str(), &st, 0) == 0) e->targetMode = st.st_mode;
}

bool FolderReader::readTypes() const {
  if (typesRead_) return !types_.empty();
  // Set before the attempt, so a failure is remembered too: later calls find types_ empty and
  // answer false without reading again.
  typesRead_ = true;
  // Local file systems, whose listings type each entry as its inode says.
  struct statfs fs;
  if (fd_ < 0 || ::fstatfs(fd_, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      break;
    default: return false;
  }
  std::vector<char> buffer(32768);
  try {
    for (;;) {
      // This moves the descriptor's offset to the folder's end. The other reads here go by name or
      // by fstat and do not depend on it.
      const ssize_t n = ::getdents64(fd_, buffer.data(), buffer.size());
      if (n < 0) {
        types_.clear();
        return false;
      }
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
        // Records vary in length, so the next one is found by this one's d_reclen.
        at += d->d_reclen;
        types_.emplace(d->d_name, d->d_type);
      }
    }
  } catch (const std::bad_alloc&) {
    types_.clear();  // each entry stat'ed instead
  }
  return !types_.empty();
}

void FolderReader::readKind(const std::string& name, size_t entries, EntryAnswers* e) const {
  if (entries >= kKindsFromNames && readTypes()) {
    auto at = types_.find(name);
    // A name missing from the map, such as one created since, or one without a known type falls
    // through to readStat.
    if (at != types_.end() && at->second != DT_UNKNOWN) {
      e->hasStat = true;
      // Only the file type bits are set, DT_DIR giving 0040000. Permissions, links, owner and
      // targetMode are not filled on this path.
      e->mode = DTTOIF(at->second);
      return;
    }
  }
  readStat(name, e);
}

// 0 also stands for a failed stat, a backup date and a creation time the file system does not
// give.
int64_t FolderReader::nanoseconds(const std::string& name, DateKind kind) const {
  struct statx sx;
  if (kind == kBackup || statEntry(name, &sx) != 0) return 0;
  switch (kind) {
    case kCreation: return (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_nsec : 0;
    case kModification: return sx.stx_mtime.tv_nsec;
    case kLastAccess: return sx.stx_atime.tv_nsec;
    case kAttributeModification: return sx.stx_ctime.tv_nsec;
    default: return 0;
  }
}

void FolderReader::readStatAndTarget(const std::string& name, EntryAnswers* e) const {
  readStat(name, e);
  e->hasLinkTarget = e->hasStat && S_ISLNK(e->mode);
  // Assigned in either case, so an e used again does not keep an earlier entry's target.
  e->linkTarget = e->hasLinkTarget ? linkTarget(name) : std::string();
}

void FolderReader::markEarlyDates(const std::string& name, uint32_t wanted,
                                  EntryAnswers* e) const {
  struct statx sx;
  bool stated = needsStat(wanted, *e) && statEntry(name, &sx) == 0;
  markFrom(stated ? &sx : nullptr, wanted, e);
}

// Spares the stat for an entry whose wanted dates were all answered.
bool FolderReader::needsStat(uint32_t wanted, const EntryAnswers& e) {
  for (int k = 0; k < kDateKinds; ++k) {
    if (unanswered(DateKind(k), wanted, e)) return true;
  }
  return false;
}

int FolderReader::statEntry(const std::string& name, struct statx* sx) const {
  // Failures come back as the result, not through errno, so a worker can hand them to another
  // thread.
  if (fd_ < 0) return EBADF;
  // What the kernel holds from the listing's own stat: a network or FUSE
  // file system is not asked again for each entry, and the mark describes
  // the same reading as the class's answer.
  if (::statx(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_BASIC_STATS | STATX_BTIME, sx) != 0) {
    return errno;
  }
  return 0;
}

void FolderReader::markFrom(const struct statx* sx, uint32_t wanted, EntryAnswers* e) {
  // Marks are cleared even when sx is null, so a failed or needless stat leaves none from before.
  e->before1904 = {};
  if (sx == nullptr) return;
  for (int k = 0; k < kDateKinds; ++k) {
    DateKind kind = DateKind(k);
    if (!unanswered(kind, wanted, *e)) continue;
    const struct statx_timestamp* t = nullptr;
    switch (kind) {
      case kCreation: t = (sx->stx_mask & STATX_BTIME) != 0 ? &sx->stx_btime : nullptr; break;
      case kModification: t = &sx->stx_mtime; break;
      case kLastAccess: t = &sx->stx_atime; break;
      case kAttributeModification: t = &sx->stx_ctime; break;
      default: break;
    }
    // The comparison is strict: -2082844800, the first second of 1904, is not marked, and
    // -2082844801 is. A missing creation time is never marked.
    e->before1904[k] = t != nullptr && t->tv_sec < kUnix1904;
  }
}

// Looked up once per ID, for every thread: a folder's entries share a few
// owners. The names are kept for the run (no thread-local room: its
// destructor cannot be registered when memory runs out), and a name's
// place stays valid while the map grows.
const std::string* userOrGroupNameOrNull(bool group, uint32_t id) {
  static std::mutex lock;
  static std::unordered_map<uint64_t, std::optional<std::string>> names;
  std::lock_guard<std::mutex> held(lock);
  // Bit 32 tells groups from users, so user 1000 (key 1000) and group 1000 (key 4294968296) do not
  // share a place.
  auto [it, added] = names.try_emplace(uint64_t(group) << 32 | id);
  if (added) {
    std::vector<char> buf(1024);
    for (;;) {
      int err = 0;
      const char* found = nullptr;
      if (group) {
        struct group g, *result = nullptr;
        err = ::getgrgid_r(id, &g, buf.data(), buf.size(), &result);
        if (err == 0 && result != nullptr) found = g.gr_name;
      } else {
        struct passwd p, *result = nullptr;
        err = ::getpwuid_r(id, &p, buf.data(), buf.size(), &result);
        if (err == 0 && result != nullptr) found = p.pw_name;
      }
      // The buffer grows fourfold from 1024 bytes up to 1 MiB; an ID that still does not fit is
      // treated as having no name.
      if (err == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 4);
        continue;
      }
      // Copied now because found points into buf. Without a name the empty optional stays in the
      // map, so that ID is not looked up again.
      if (found != nullptr) it->second = found;
      break;
    }
  }
  return it->second ? &*it->second : nullptr;
}

// The results are dropped: the calls are made for the places they fill in the map, which later
// lookups of these two IDs use.
void prepareUserAndGroupNames() {
  userOrGroupNameOrNull(false, uint32_t(::getuid()));
  userOrGroupNameOrNull(true, uint32_t(::getgid()));
}

std::string userOrGroupName(bool group, uint32_t id) {
  const std::string* name = userOrGroupNameOrNull(group, id);
  // An ID without a name is shown as its number, 1234 as "1234".
  return name != nullptr ? *name : std::to_string(id);
}

}  // namespace filelist
