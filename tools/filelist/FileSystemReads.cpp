#include "FileSystemReads.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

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

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) return path;
    cwd.resize(cwd.size() * 2);
  }
  std::string base = cwd.data();
  if (path == ".") return base;
  return (base == "/" ? "" : base) + "/" + path;
}

// The name of a user or group ID (kLookUp is getpwuid_r or getgrgid_r),
// asked once per ID: a folder's entries share a few owners.
template <typename Entry, auto kLookUp, auto kName>
const Text& idName(uint32_t id, std::map<uint32_t, Text>* known) {
  auto [at, added] = known->try_emplace(id);
  if (!added) return at->second;
  std::vector<char> buf(1024);
  Entry entry;
  Entry* found = nullptr;
  int err;
  while ((err = kLookUp(id, &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 4);
  }
  if (err == 0 && found != nullptr) at->second = Text{false, found->*kName};
  return at->second;
}

}  // namespace

Status locateFolder(const std::string& operand, std::string* path) {
  std::string absolute = absolutePath(operand);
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
  if (::stat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return {kExitNotAFolder, "not a folder"};
  }
  *path = std::move(resolved);
  return Status();
}

int folderOpenErrno(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

FolderReader::FolderReader(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

FolderReader::~FolderReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderReader::linkTarget(const std::string& name) const {
  if (fd_ < 0) return "?";
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(fd_, name.c_str(), buf.data(), buf.size());
    if (n < 0) return "?";
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), size_t(n));
    if (buf.size() > PATH_MAX * 4) return "?";
    buf.resize(buf.size() * 4);
  }
}

void FolderReader::readLstat(const std::string& name, EntryAnswers* e) const {
  static std::map<uint32_t, Text> users, groups;
  struct statx sx;
  e->hasLstat = statEntry(name, &sx) == 0;
  e->hasLinkTarget = e->hasLstat && S_ISLNK(sx.stx_mode);
  e->linkTarget = e->hasLinkTarget ? linkTarget(name) : std::string();
  if (!e->hasLstat) return;
  e->mode = sx.stx_mode;
  e->uid = sx.stx_uid;
  e->gid = sx.stx_gid;
  e->owner = idName<struct passwd, ::getpwuid_r, &passwd::pw_name>(sx.stx_uid, &users);
  e->group = idName<struct group, ::getgrgid_r, &group::gr_name>(sx.stx_gid, &groups);
}

void FolderReader::markEarlyDates(const std::string& name, uint32_t wanted,
                                  EntryAnswers* e) const {
  struct statx sx;
  bool stated = needsStat(wanted, *e) && statEntry(name, &sx) == 0;
  markFrom(stated ? &sx : nullptr, wanted, e);
}

bool FolderReader::needsStat(uint32_t wanted, const EntryAnswers& e) {
  for (int k = 0; k < kDateKinds; ++k) {
    if (unanswered(DateKind(k), wanted, e)) return true;
  }
  return false;
}

int FolderReader::statEntry(const std::string& name, struct statx* sx) const {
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
    e->before1904[k] = t != nullptr && t->tv_sec < kUnix1904;
  }
}

}  // namespace filelist
