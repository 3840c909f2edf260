// testfs: a FUSE server (libfuse3, low-level API) that serves one scenario of Scenarios.h at a mount point, until it is unmounted.
//
//   testfs [--entries=N] [--delay-us=D] [--die-at=K] [--serial] [--counts=FILE] SCENARIO MOUNTPOINT
//
// Prints "mounted" on standard output once the mount is made (requests wait
// in the kernel until the loop reads them), and exits with status 0 when
// the file system is unmounted; a scenario that dies exits with status 3.
// Attribute and entry timeouts are 0, so that the kernel asks again at
// every call. Node IDs given to the kernel are the scenario's node indexes
// plus 2 (1 is the root); the inode numbers it reports are the scenario's.
// --serial answers on one thread a scenario that would use several;
// --counts=FILE writes the requests answered, by kind, to FILE at each
// SIGUSR1 (RequestCounts.h).
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "RequestCounts.h"
#include "Scenarios.h"

namespace {

using testfs::Node;
using testfs::Request;
using testfs::Scenario;

Scenario gScenario;
std::unordered_map<std::string, size_t> gByName;  // the first node of each name in the root
std::atomic<uint64_t> gCalls{0};

constexpr int kDiedStatus = 3;

// A lookup, getattr or readdir call: the pause, and the end of a scenario
// that dies.
void counted(Request kind) {
  testfs::countRequest(kind, gScenario.delayMicroseconds != 0);
  if (gScenario.delayMicroseconds != 0) usleep(gScenario.delayMicroseconds);
  if (gScenario.dieAtCall != 0 && gCalls.fetch_add(1) + 1 >= gScenario.dieAtCall) _exit(kDiedStatus);
}

void paused(Request kind) {
  testfs::countRequest(kind, gScenario.delayMicroseconds != 0);
  if (gScenario.delayMicroseconds != 0) usleep(gScenario.delayMicroseconds);
}

fuse_ino_t kernelId(size_t node) { return fuse_ino_t(node + 2); }

// The node of a kernel ID; null for the root or an ID never given.
const Node* nodeOf(fuse_ino_t id) {
  if (id < 2 || id - 2 >= gScenario.nodes.size()) return nullptr;
  return &gScenario.nodes[id - 2];
}

void rootStat(struct stat* st) {
  *st = {};
  st->st_ino = testfs::kRootInode;
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  st->st_atim = st->st_mtim = st->st_ctim = {1700000000, 0};
}

void nodeStat(const Node& n, struct stat* st) {
  *st = {};
  st->st_ino = n.inode;
  st->st_mode = n.mode;
  st->st_nlink = S_ISDIR(n.mode) ? 2 : 1;
  st->st_size = off_t(std::max<uint64_t>(n.contents.size(), n.size));
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_atim = n.atime;
  st->st_mtim = n.mtime;
  st->st_ctim = n.ctime;
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  counted(Request::kLookup);
  std::optional<size_t> node;
  if (parent == FUSE_ROOT_ID) {
    if (auto found = gByName.find(name); found != gByName.end()) node = found->second;
  } else if (const Node* folder = nodeOf(parent)) {
    for (const testfs::DirEntry& e : folder->entries) {
      if (e.name == name) {
        node = e.node;
        break;
      }
    }
  }
  if (!node) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const Node& n = gScenario.nodes[*node];
  if (n.lookupError != 0) {
    fuse_reply_err(req, n.lookupError);
    return;
  }
  fuse_entry_param e = {};
  e.ino = kernelId(*node);
  e.attr_timeout = 0;
  e.entry_timeout = 0;
  nodeStat(n, &e.attr);
  fuse_reply_entry(req, &e);
}

void opGetattr(fuse_req_t req, fuse_ino_t id, fuse_file_info*) {
  counted(Request::kGetattr);
  struct stat st;
  if (id == FUSE_ROOT_ID) {
    rootStat(&st);
  } else if (const Node* n = nodeOf(id)) {
    if (n->lookupError != 0) {
      fuse_reply_err(req, n->lookupError);
      return;
    }
    nodeStat(*n, &st);
  } else {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

void opReadlink(fuse_req_t req, fuse_ino_t id) {
  testfs::countRequest(Request::kReadlink, false);
  const Node* n = nodeOf(id);
  if (n == nullptr || !S_ISLNK(n->mode)) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  fuse_reply_readlink(req, n->contents.c_str());
}

void opOpendir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
  testfs::countRequest(Request::kOpendir, false);
  const Node* n = nodeOf(id);
  if (id != FUSE_ROOT_ID && (n == nullptr || !S_ISDIR(n->mode))) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  fuse_reply_open(req, fi);
}

// Records by index: 0 ".", 1 "..", then the folder's entries (the
// scenario's for the root). A record's offset is its index plus 1.
void opReaddir(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info*) {
  counted(Request::kReaddir);
  const bool root = id == FUSE_ROOT_ID;
  static const std::vector<testfs::DirEntry> kNone;
  const Node* folder = root ? nullptr : nodeOf(id);
  const std::vector<testfs::DirEntry>& entries =
      root ? gScenario.entries : folder != nullptr ? folder->entries : kNone;
  const size_t records = 2 + entries.size();
  size_t first = size_t(offset);
  if (root && gScenario.readError != 0 &&
      (first < 2 ? 0 : first - 2) >= gScenario.readErrorAt) {
    fuse_reply_err(req, gScenario.readError);
    return;
  }
  std::vector<char> buf(size);
  size_t used = 0, served = 0;
  for (size_t r = first; r < records; ++r) {
    if (r >= 2 && gScenario.entriesPerRead != 0 && served == gScenario.entriesPerRead) break;
    struct stat st = {};
    const char* name;
    if (r < 2) {
      name = r == 0 ? "." : "..";
      st.st_ino = testfs::kRootInode;
      st.st_mode = S_IFDIR;
    } else {
      const testfs::DirEntry& e = entries[r - 2];
      name = e.name.c_str();
      st.st_ino = e.inode;
      st.st_mode = mode_t(e.type) << 12;  // the d_type libfuse takes from st_mode
      ++served;
    }
    const size_t need = fuse_add_direntry(req, buf.data() + used, size - used, name, &st, off_t(r + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

// A value of total bytes: its size when asked for none, ERANGE when the
// buffer is smaller, else the bytes.
void replyValue(fuse_req_t req, const std::string& value, uint64_t reported, size_t size) {
  const uint64_t total = std::max<uint64_t>(value.size(), reported);
  if (size == 0) {
    fuse_reply_xattr(req, size_t(total));
  } else if (size < total) {
    fuse_reply_err(req, ERANGE);
  } else {
    fuse_reply_buf(req, value.data(), value.size());
  }
}

void opGetxattr(fuse_req_t req, fuse_ino_t id, const char* name, size_t size) {
  paused(Request::kGetxattr);
  const Node* n = nodeOf(id);
  if (n != nullptr) {
    for (const testfs::Attribute& a : n->attributes) {
      if (a.name != name) continue;
      if (a.error != 0) {
        fuse_reply_err(req, a.error);
      } else {
        replyValue(req, a.value, a.reportedSize, size);
      }
      return;
    }
  }
  fuse_reply_err(req, ENODATA);
}

void opListxattr(fuse_req_t req, fuse_ino_t id, size_t size) {
  paused(Request::kListxattr);
  const Node* n = nodeOf(id);
  if (n == nullptr) {
    replyValue(req, {}, 0, size);
    return;
  }
  if (n->listError != 0) {
    fuse_reply_err(req, n->listError);
    return;
  }
  std::string list;
  if (n->rawList) {
    list = *n->rawList;
  } else {
    for (const testfs::Attribute& a : n->attributes) list.append(a.name.c_str(), a.name.size() + 1);
  }
  replyValue(req, list, n->listReportedSize, size);
}

void opOpen(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
  testfs::countRequest(Request::kOpen, false);
  const Node* n = nodeOf(id);
  if (n == nullptr || !S_ISREG(n->mode)) {
    fuse_reply_err(req, n == nullptr ? EISDIR : EINVAL);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  fi->direct_io = 1;  // every read reaches the server
  fuse_reply_open(req, fi);
}

void opRead(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info*) {
  testfs::countRequest(Request::kRead, false);
  const Node* n = nodeOf(id);
  if (n == nullptr) {
    fuse_reply_err(req, EBADF);
    return;
  }
  if (n->readError != 0) {
    fuse_reply_err(req, n->readError);
    return;
  }
  const size_t at = std::min(size_t(offset), n->contents.size());
  fuse_reply_buf(req, n->contents.data() + at, std::min(size, n->contents.size() - at));
}

// The requests libfuse would answer by itself, answered as it would, so
// that they are counted too.
void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  testfs::countRequest(Request::kReleasedir, false);
  fuse_reply_err(req, 0);
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  testfs::countRequest(Request::kRelease, false);
  fuse_reply_err(req, 0);
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
  testfs::countRequest(Request::kStatfs, false);
  struct statvfs st = {};
  st.f_namemax = 255;
  st.f_bsize = 512;
  fuse_reply_statfs(req, &st);
}

void opForget(fuse_req_t req, fuse_ino_t, uint64_t) {
  testfs::countRequest(Request::kForget, false);
  fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data*) {
  for (size_t i = 0; i < count; ++i) testfs::countRequest(Request::kForget, false);
  fuse_reply_none(req);
}

int usage() {
  std::string names;
  for (const std::string& n : testfs::scenarioNames()) names += " " + n;
  fprintf(stderr,
          "usage: testfs [--entries=N] [--delay-us=D] [--die-at=K] [--serial] [--counts=FILE] SCENARIO MOUNTPOINT\n"
          "scenarios:%s\n",
          names.c_str());
  return 2;
}

bool numberAfter(const char* arg, const char* prefix, uint64_t* out) {
  const size_t n = strlen(prefix);
  if (strncmp(arg, prefix, n) != 0) return false;
  char* end = nullptr;
  errno = 0;
  *out = strtoull(arg + n, &end, 10);
  return errno == 0 && end != arg + n && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  testfs::Settings settings;
  std::vector<const char*> words;
  bool serial = false;
  const char* counts = nullptr;
  for (int i = 1; i < argc; ++i) {
    uint64_t v = 0;
    if (numberAfter(argv[i], "--entries=", &v)) {
      settings.entries = size_t(v);
    } else if (numberAfter(argv[i], "--delay-us=", &v)) {
      settings.delayMicroseconds = unsigned(v);
    } else if (numberAfter(argv[i], "--die-at=", &v)) {
      settings.dieAtCall = v;
    } else if (strcmp(argv[i], "--serial") == 0) {
      serial = true;
    } else if (strncmp(argv[i], "--counts=", 9) == 0 && argv[i][9] != '\0') {
      counts = argv[i] + 9;
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      words.push_back(argv[i]);
    }
  }
  if (words.size() != 2) return usage();
  std::optional<Scenario> scenario = testfs::makeScenario(words[0], settings);
  if (!scenario) return usage();
  gScenario = std::move(*scenario);
  if (serial) gScenario.multiThreaded = false;
  if (counts != nullptr && !testfs::reportCountsOnSignal(counts)) {
    fprintf(stderr, "testfs: cannot report counts to %s: %s\n", counts, strerror(errno));
    return 1;
  }
  for (const testfs::DirEntry& e : gScenario.entries) gByName.emplace(e.name, e.node);

  fuse_lowlevel_ops ops = {};
  ops.lookup = opLookup;
  ops.getattr = opGetattr;
  ops.readlink = opReadlink;
  ops.opendir = opOpendir;
  ops.readdir = opReaddir;
  ops.getxattr = opGetxattr;
  ops.listxattr = opListxattr;
  ops.open = opOpen;
  ops.read = opRead;
  ops.releasedir = opReleasedir;
  ops.release = opRelease;
  ops.statfs = opStatfs;
  ops.forget = opForget;
  ops.forget_multi = opForgetMulti;

  char arg0[] = "testfs";
  char optionFlag[] = "-o";
  char options[] = "fsname=testfs,subtype=testfs,ro";
  char* fuseArgv[] = {arg0, optionFlag, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  // The session copies what it keeps of the arguments; those libfuse
  // added to them are freed at every end.
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) {
    fuse_opt_free_args(&args);
    return 1;
  }
  if (fuse_set_signal_handlers(se) != 0) {
    fuse_session_destroy(se);
    fuse_opt_free_args(&args);
    return 1;
  }
  if (fuse_session_mount(se, words[1]) != 0) {
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    fuse_opt_free_args(&args);
    return 1;
  }
  printf("mounted\n");
  fflush(stdout);

  int status;
  if (gScenario.multiThreaded) {
    // As many requests in flight as a network share's server takes (the
    // library's default is 10), so that a client's parallel calls are not
    // queued here.
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, 0);
    fuse_loop_cfg_set_max_threads(config, 128);
    status = fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
  } else {
    status = fuse_session_loop(se);
  }
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);
  fuse_opt_free_args(&args);
  return status == 0 ? 0 : 1;
}
