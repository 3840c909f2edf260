// list_memory: the peak memory of one whole listing through the plugin,
// above the process's baseline, per entry and against sizeof(FileData).
//
//   list_memory FOLDER            lists FOLDER
//   list_memory --entries=N       makes a folder of N empty files under
//                                 $TMPDIR (or /tmp), lists it, removes it
//   [--plugin=PATH]               the bundle (default: beside the program)
//
// The baseline is the resident size after the host, the plugin and a first
// small listing are in place; the peak is VmHWM after the listing, with the
// high-water mark reset to the baseline first (/proc/self/clear_refs).
#include "BenchHost.h"
#include "BenchSupport.h"
#include "PluginBundle.h"
#include <filelist/FileListRecords.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 if absent.
long long statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
  }
  return -1;
}

bool resetHighWaterMark() {
  int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok;
}

// Lists folder once; the entry count, or -1 with the reason printed.
long long listOnce(host::Host& h, const std::string& folder, long long* rssHolding) {
  host::Value item = h.makeFolderItem(folder);
  host::CallResult made = h.newObject("FileListKWT", {item});
  if (!made.ok()) {
    std::fprintf(stderr, "the constructor failed on %s\n", folder.c_str());
    return -1;
  }
  host::CallResult count = h.getProperty(made.value, "Count");
  if (rssHolding != nullptr) *rssHolding = statusBytes("VmRSS");
  return count.ok() ? count.value.asInteger() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundle = bench::takeOption(&argc, argv, "plugin", test_helpers::pluginBundle());
  std::string entries = bench::takeOption(&argc, argv, "entries", "");
  if ((entries.empty() && argc != 2) || (!entries.empty() && argc != 1)) {
    std::fprintf(stderr, "usage: list_memory FOLDER | --entries=N  [--plugin=PATH]\n");
    return 2;
  }
  std::unique_ptr<host::Host> h = bench::loadPlugin(bundle);
  if (!h) return 1;

  bench::Folders folders;
  if (!folders.ok()) return 1;
  std::string folder = entries.empty() ? std::string(argv[1]) : folders.root() / "folder";
  if (!entries.empty() && !bench::makeFolder(folder, std::atoll(entries.c_str()), bench::Contents::kPlain))
    return 1;
  // Everything a first listing sets up once belongs to the baseline.
  std::string small = folders.root() / "small";
  bench::makeFolder(small, 10, bench::Contents::kPlain);
  listOnce(*h, small, nullptr);

  bool reset = resetHighWaterMark();
  long long baseline = statusBytes("VmRSS");
  long long hwmBefore = statusBytes("VmHWM");
  long long holding = 0;
  long long n = listOnce(*h, folder, &holding);
  long long peak = statusBytes("VmHWM");
  long long after = statusBytes("VmRSS");
  if (n <= 0) return 1;

  long long above = peak - (reset ? baseline : hwmBefore);
  double perEntry = double(above) / double(n);
  std::printf("entries                      %lld\n", n);
  std::printf("sizeof(FileData)             %zu bytes\n", sizeof(FileData));
  std::printf("baseline RSS                 %.1f MiB%s\n", baseline / 1048576.0,
              reset ? "" : " (VmHWM could not be reset; peak measured above the earlier VmHWM)");
  std::printf("RSS holding the list         %.1f MiB\n", holding / 1048576.0);
  std::printf("peak (VmHWM)                 %.1f MiB\n", peak / 1048576.0);
  std::printf("RSS after the list is freed  %.1f MiB\n", after / 1048576.0);
  std::printf("peak above baseline          %.1f MiB, %.1f bytes per entry\n", above / 1048576.0, perEntry);
  std::printf("ratio to n x sizeof(FileData) %.3f (target at most 1.15)\n", perEntry / double(sizeof(FileData)));
  return 0;
}
