/*
 * Makes the folders that the benchmarks list, and holds the loops that list them with raw system
 * calls. Folder making stops at the first failure with a message. The realistic kind draws its
 * choices from one seeded generator, so the order of the draws is part of the result: one draw
 * more or fewer changes what follows it. The loops share one getdents64 reader, and those that
 * call statx share one mask, so their times differ by the work done for each entry.
 */
#include "FolderWork.h"

#include "FileWriter.h"
#include "MacMetadataFixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>

#if !defined(SYS_getxattrat) && defined(__x86_64__)
// Serves headers that lack the number; a kernel that lacks the call answers ENOSYS, which
// readAttribute handles.
#define SYS_getxattrat 464  // Linux 6.13
#endif

namespace bench {

namespace {

// Keeps the compiler from dropping what the loop reads, as a benchmark's
// DoNotOptimize does.
template <typename T>
void keep(const T& value) {
  // The empty assembly claims to read value and touch memory, so the compiler must really produce
  // the value and cannot drop the work behind it.
  asm volatile("" : : "r,m"(value) : "memory");
}

constexpr size_t kBufferSize = 32 * 1024;  // as the platform's iterator reads
// The fields that the platform layer asks statx for.
constexpr unsigned kPlatformStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

// The kernel's record layout. Records vary in length: d_name is null-terminated and may be padded,
// so only d_reclen leads to the next one.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Writes the high byte first whatever the machine's own order, as AppleDouble requires. out must
// already reach past at + 1.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v >> 8);
  out[at + 1] = uint8_t(v);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x00051607 is written as 00 05 16 07.
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Makes path (mode 0755; an existing folder will do) and opens it: its
// descriptor, or -1 with a message on standard error.
int openNewFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) std::fprintf(stderr, "open %s: %s\n", path.c_str(), std::strerror(errno));
  return dir;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls fn with each name of the open folder other than "." and "..", read
// with getdents64 into buffer.
template <typename Fn>
void forEachName(int fd, std::vector<char>& buffer, Fn fn) {
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    // Zero is the end of the folder and a negative result an error; both end the pass, after fn
    // has seen the names read so far.
    if (n <= 0) return;
    for (long pos = 0; pos < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      // The name points into buffer, which the next getdents64 overwrites, so fn must copy a name
      // it wants to keep.
      if (!isDotOrDotDot(d->d_name)) fn(d->d_name);
    }
  }
}

// One read of the metadata attribute; the path form once the kernel has
// said it lacks getxattrat (and always where its number is unknown).
#ifdef SYS_getxattrat
bool gNoGetxattrat = false;
#endif

ssize_t readAttribute(int dirFd, const std::string& folder, const char* name, char* value,
                      size_t size) {
#ifdef SYS_getxattrat
  if (!gNoGetxattrat) {
    // The argument block that getxattrat takes: the buffer's address as a 64-bit number, its size,
    // and flags. Its own size is passed along with it.
    struct {
      uint64_t value;
      uint32_t size;
      uint32_t flags;
    } args{reinterpret_cast<uintptr_t>(value), uint32_t(size), 0};
    long r = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kNetatalkMetadata, &args,
                     sizeof args);
    // Only ENOSYS, the call itself missing, leads to the path form. A file without the attribute
    // also gives -1, but that is an ordinary answer and is returned. The flag then spares later
    // entries the failed call.
    if (r >= 0 || errno != ENOSYS) return r;
    gNoGetxattrat = true;
  }
#else
  (void)dirFd;
#endif
  // lgetxattr matches AT_SYMLINK_NOFOLLOW above: for a link, both ask about the link itself and
  // not its target.
  std::string path = folder + "/" + name;
  return lgetxattr(path.c_str(), kNetatalkMetadata, value, size);
}

}  // namespace

// The text goes into folder and benchmark names, and RatioReporter sorts by it, so changing a word
// can change the order of the table.
const char* contentsName(Contents contents) {
  switch (contents) {
    case Contents::kPlain:
      return "plain";
    case Contents::kMetadata:
      return "metadata";
    case Contents::kRealistic:
      return "realistic";
  }
  return "?";
}

std::vector<uint8_t> appleDoubleMetadata() {
  // Header (26 bytes), two descriptors (12 each), dates (16), Finder info (32).
  constexpr size_t kHeader = 26, kDescriptor = 12, kDates = 16, kFinderInfo = 32;
  // Offsets count from the start of the block: the dates at 26 + 2 * 12 = 50, the Finder info at
  // 50 + 16 = 66, and 66 + 32 = 98 bytes in all.
  constexpr size_t kDatesAt = kHeader + 2 * kDescriptor;
  constexpr size_t kFinderAt = kDatesAt + kDates;
  std::vector<uint8_t> out(kFinderAt + kFinderInfo, 0);
  put32(out, 0, 0x00051607);  // magic
  put32(out, 4, 0x00020000);  // version; 16 filler bytes stay zero
  put16(out, 24, 2);          // entry count
  put32(out, 26, 8);          // file dates
  put32(out, 30, kDatesAt);
  put32(out, 34, kDates);
  put32(out, 38, 9);  // Finder information
  put32(out, 42, kFinderAt);
  put32(out, 46, kFinderInfo);
  // Seconds since 2000-01-01 UTC: create, modify, backup, access.
  put32(out, kDatesAt + 0, 700000000);
  put32(out, kDatesAt + 4, 0x80000000u);
  put32(out, kDatesAt + 8, 710000000);
  put32(out, kDatesAt + 12, 0x80000000u);
  const char* type = "TEXT";
  const char* creator = "ttxt";
  // Type and creator fill the first eight bytes of the Finder info; the other 24 stay zero.
  std::memcpy(&out[kFinderAt], type, 4);
  std::memcpy(&out[kFinderAt + 4], creator, 4);
  return out;
}

bool makeFolder(const std::string& path, int64_t entries, Contents contents) {
  // Handed over before anything is opened, because makeRealisticFolder opens the folder itself.
  if (contents == Contents::kRealistic) return makeRealisticFolder(path, entries, kRealisticSeed, nullptr);
  int dir = openNewFolder(path);
  if (dir < 0) return false;
  std::vector<test_helpers::Attribute> attributes;
  if (contents == Contents::kMetadata) {
    const std::vector<uint8_t> metadata = appleDoubleMetadata();
    attributes.push_back({kNetatalkMetadata, std::string(metadata.begin(), metadata.end())});
  }
  char name[32];
  bool ok = true;
  try {
    for (int64_t i = 0; i < entries; ++i) {
      // Entry 42 becomes "file-0000042". The first 10,000,000 names are all 12 bytes long, and 32
      // bytes hold even the largest int64_t.
      std::snprintf(name, sizeof name, "file-%07lld", static_cast<long long>(i));
      test_helpers::writeFileAt(dir, name, {}, 0644, attributes);
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "in %s: %s\n", path.c_str(), e.what());
    // Files made before the failure stay on disk; the false result is what tells the caller that
    // the folder is incomplete.
    ok = false;
  }
  close(dir);
  return ok;
}

namespace {

// splitmix64: the same numbers from the same seed with every standard
// library, which <random>'s distributions do not promise.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The state only steps by an odd constant and the mixing below works on a copy, so any seed
    // will do, zero included.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Below n, with a bias too small to matter for these n.
  uint64_t below(uint64_t n) { return next() % n; }
  // below(100) gives 0 to 99, so chance(5) holds for 0 to 4. It uses up one draw whatever the
  // answer.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, size_t N>
  const T& pick(const T (&list)[N]) {
    return list[below(N)];
  }

 private:
  uint64_t state_;
};

const char* const kWords[] = {
    "report", "draft", "final", "invoice", "photo", "IMG", "scan", "notes", "budget", "meeting",
    "backup", "project", "summary", "letter", "thesis", "chapter", "data", "export", "copy", "old",
    "new", "client", "Smith", "archive", "holiday", "Screenshot", "minutes", "contract", "plan",
    "slides", "review", "build", "test", "results", "figure", "table", "README", "config", "March",
    "October", "Quarterly", "Sales", "Team", "Family", "receipt", "tax", "form", "scan0001",
};
// Words with UTF-8 beyond ASCII: accents, other scripts, an emoji.
const char* const kWideWords[] = {
    "caf\xC3\xA9", "\xC3\x9C" "bersicht", "r\xC3\xA9sum\xC3\xA9", "na\xC3\xAFve",
    "\xC3\x85ngstr\xC3\xB6m", "S\xC3\xA3o Paulo", "Z\xC3\xBCrich", "ni\xC3\xB1o",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE5\x86\x99\xE7\x9C\x9F",
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
    "party \xF0\x9F\x8E\x89", "cr\xC3\xA8me br\xC3\xBB" "l\xC3\xA9" "e",
};
// Two of the twenty entries are empty, so about one pick in ten gives no extension.
const char* const kExtensions[] = {
    ".txt", ".pdf", ".jpg", ".JPG", ".png", ".docx", ".xlsx", ".mp3", ".c", ".h", ".py", ".zip",
    ".tar.gz", ".mov", ".html", ".md", ".csv", ".log", "", "",
};
const char* const kSeparators[] = {" ", "_", "-", " - ", "."};

// Five bytes each: four characters and the null that the string literal brings.
struct MacKind {
  char type[5];
  char creator[5];
};
const MacKind kMacKinds[] = {
    {"TEXT", "ttxt"}, {"PDF ", "prvw"}, {"JPEG", "8BIM"}, {"APPL", "????"},
    {"MooV", "TVOD"}, {"XLS8", "XCEL"}, {"W8BN", "MSWD"}, {"rsrc", "RSED"},
};

bool isSeparatorByte(char c) { return c == ' ' || c == '_' || c == '-' || c == '.'; }

// A name of 10 to maxLength bytes (a folder's without an extension), "."
// first when hidden, not yet in taken (and then put there). The words are
// cut at a character's first byte, never inside one.
std::string makeName(Random& r, size_t maxLength, bool hidden, bool folder,
                     std::unordered_set<std::string>& taken) {
  for (int attempt = 0;; ++attempt) {
    // A name taken four times over gets a number, as people add one.
    const bool numbered = attempt >= 4;
    // With maxLength 60, below(51) gives 0 to 50, so the target is 10 to 60 bytes. maxLength must
    // be at least 10, or the subtraction wraps around.
    const size_t target = numbered ? maxLength : 10 + r.below(maxLength - 10 + 1);
    const std::string suffix = numbered ? "-" + std::to_string(taken.size()) : "";
    const std::string ext = folder ? "" : r.pick(kExtensions);
    const bool wide = r.chance(12);
    // Drawn even when wide is false, so it belongs to the sequence of draws for every attempt.
    const uint64_t wideAt = r.below(2);
    std::string stem = hidden ? "." : "";
    // Runs until stem and extension together reach the target, usually overshooting it; the cut
    // below depends on having that much text.
    for (uint64_t w = 0; stem.size() + ext.size() < target; ++w) {
      if (w > 0) stem += r.pick(kSeparators);
      if (wide && w == wideAt) {
        stem += r.pick(kWideWords);
      } else if (r.chance(25)) {
        stem += std::to_string(r.below(r.chance(50) ? 10000 : 100));
      } else {
        stem += r.pick(kWords);
      }
    }
    // The loop above guarantees that cut is at most stem.size(), where stem[cut] reads the
    // terminating null. With target 20 and ".pdf" cut is 16. If a two-byte character fills bytes
    // 15 and 16, byte 16 is a continuation byte (10xxxxxx), so cut drops to 15 and the whole
    // character goes.
    size_t cut = target - ext.size() - suffix.size();
    while (cut > 0 && (uint8_t(stem[cut]) & 0xC0) == 0x80) --cut;
    // After the cut, separators at the end are trimmed so that none stands right before the
    // extension or number. The size test keeps at least one byte, such as the dot of a hidden
    // name.
    stem.resize(cut);
    while (stem.size() > 1 && isSeparatorByte(stem.back())) stem.pop_back();
    // Cutting and trimming can leave the name short, so random digits then fill it up to 10 bytes,
    // ahead of the extension.
    stem += suffix;
    while (stem.size() + ext.size() < 10) stem += char('0' + r.below(10));
    std::string name = stem + ext;
    // insert reports false for a name already taken, which starts another attempt with fresh
    // draws.
    if (taken.insert(name).second) return name;
  }
}

timespec instant(int64_t seconds, int64_t nanoseconds) {
  timespec t;
  t.tv_sec = time_t(seconds);
  t.tv_nsec = long(nanoseconds);
  return t;
}

}  // namespace

bool makeRealisticFolder(const std::string& path, int64_t entries, uint64_t seed,
                         FolderShape* shape) {
  using mac_fixtures::Bytes;
  int dir = openNewFolder(path);
  if (dir < 0) return false;
  constexpr int64_t kEarliest = 1072915200;  // 2004-01-01 UTC
  constexpr int64_t kLatest = 1735689600;    // 2025-01-01 UTC
  constexpr int64_t kYear = 365 * 86400;
  constexpr size_t kMaxName = 60;
  constexpr unsigned kLargestPower = 15;  // sizes below 2^15

  Random r(seed);
  // 2 << 15 is 65,536 random bytes, filled once; each file's data is a slice of them, so no file
  // needs data generated for it.
  std::string bytes(size_t(2) << kLargestPower, '\0');
  for (char& c : bytes) c = char(r.next());
  std::unordered_set<std::string> taken;
  std::vector<std::string> targets;  // files and folders, for the links
  FolderShape made;
  auto isWide = [](const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x80; });
  };
  auto setTimesAt = [&](const std::string& name, int64_t modified) {
    // Access falls up to four years after modification, but no later than kLatest.
    const int64_t accessed = std::min(kLatest, modified + int64_t(r.below(4 * kYear)));
    const timespec times[2] = {instant(accessed, int64_t(r.below(1000000000))),
                               instant(modified, int64_t(r.below(1000000000)))};
    // Sets a link's own times. Following the link would fail for a broken one and change the
    // target's times for a good one.
    if (utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      test_helpers::throwFailed("utimensat", path + "/" + name);
  };
  bool ok = true;
  try {
    while (made.names < entries) {
      const uint64_t kind = r.below(1000);
      // Of 1000 values, 0 to 19 make a folder, 20 to 39 a link and the rest a file: 2, 2 and 96
      // percent.
      const bool folder = kind < 20, link = kind >= 20 && kind < 40;
      const bool hidden = r.chance(5);
      const bool metadata = !link && r.chance(5);
      // A sidecar takes up a second name, so it needs two places left; that makes the loop end at
      // exactly the requested number of names. The && skips later draws once a term is false, so
      // reordering the terms gives a different folder for the same seed.
      const bool sidecar = metadata && !folder && r.chance(50) && made.names + 2 <= entries;
      // Two bytes are held back so that "._" plus the name still fits in kMaxName.
      const std::string name = makeName(r, sidecar ? kMaxName - 2 : kMaxName, hidden, folder, taken);
      const int64_t modified = kEarliest + int64_t(r.below(uint64_t(kLatest - kEarliest)));
      const MacKind& mac = r.pick(kMacKinds);
      const uint16_t flags = r.chance(5) ? mac_fixtures::kIsInvisible : 0;
      const int64_t createdUnix = modified - int64_t(r.below(2 * kYear));
      const Bytes finder = folder ? mac_fixtures::finderInfo(0, 0, flags)
                                  : mac_fixtures::finderInfo(mac_fixtures::fourCC(mac.type),
                                                             mac_fixtures::fourCC(mac.creator), flags);
      std::vector<test_helpers::Attribute> attributes;
      // An entry's metadata goes either into the attribute or into a sidecar, not both.
      if (metadata && !sidecar) {
        attributes.push_back(
            {kNetatalkMetadata,
             mac_fixtures::asString(mac_fixtures::netatalkMetadata(
                 finder, createdUnix, createdUnix + int64_t(r.below(uint64_t(kYear)))))});
      }
      if (folder) {
        const mode_t mode = r.chance(80) ? 0755 : 0700;
        if (mkdirat(dir, name.c_str(), mode) != 0) test_helpers::throwFailed("mkdir", path + "/" + name);
        for (const test_helpers::Attribute& a : attributes)
          test_helpers::setAttribute(path + "/" + name, a.name, a.value);
        ++made.folders;
        targets.push_back(name);
      } else if (link) {
        std::string target;
        // The first link may come before any file or folder exists, and then it can only be a
        // broken one.
        if (targets.empty() || r.chance(25)) {
          target = (r.chance(50) ? "../gone/" : "missing-") + name;
          ++made.brokenLinks;
        } else {
          // A bare name is enough, since a link's relative target is resolved from the folder that
          // holds the link.
          target = targets[r.below(targets.size())];
        }
        if (symlinkat(target.c_str(), dir, name.c_str()) != 0)
          test_helpers::throwFailed("symlink", path + "/" + name);
        ++made.links;
      } else {
        const uint64_t roll = r.below(100);
        // The roll gives 80 percent 0644, 10 percent 0600 and 10 percent 0755.
        const mode_t mode = roll < 80 ? 0644 : roll < 90 ? 0600 : 0755;
        size_t size = 0;
        if (!r.chance(10)) {
          // The power is 1 to 16,384, each equally likely, and below(power) fills the gap to the
          // next: 1,024 gives 1,024 to 2,047 bytes. Small files are therefore common and the
          // largest possible is 32,767 bytes.
          const size_t power = size_t(1) << r.below(kLargestPower);
          size = power + r.below(power);
        }
        // The + 1 admits the last start at which the slice still fits. For size 0 that is the end
        // of bytes, where substr gives an empty string.
        const size_t from = r.below(bytes.size() - size + 1);
        test_helpers::writeFileAt(dir, name, bytes.substr(from, size), mode, attributes);
        ++made.files;
        made.dataBytes += int64_t(size);
        targets.push_back(name);
      }
      // Has to follow the writing of the data, which would otherwise set the modification time to
      // now.
      setTimesAt(name, modified);
      ++made.names;
      ++made.listed;
      if (hidden) ++made.hidden;
      if (isWide(name)) ++made.nonAscii;
      if (metadata && !sidecar) ++made.attributeMetadata;
      if (sidecar) {
        // This name need not go into taken: makeName never puts "_" right after a leading dot, so
        // it cannot produce a name starting with "._".
        const std::string sidecarName = "._" + name;
        const Bytes fork = mac_fixtures::sidecar(finder, size_t(r.below(4097)));
        test_helpers::writeFileAt(dir, sidecarName, mac_fixtures::asString(fork), 0644, {});
        setTimesAt(sidecarName, modified);
        // A file with a sidecar counts twice in names but once in listed.
        ++made.names;
        ++made.sidecars;
      }
    }
    // Writes the new files out now, so that their write-back does not fall into a later
    // measurement.
    if (syncfs(dir) != 0) test_helpers::throwFailed("syncfs", path);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "in %s: %s\n", path.c_str(), e.what());
    ok = false;
  }
  close(dir);
  // The caller's shape is left untouched unless the whole folder was made.
  if (ok && shape != nullptr) *shape = made;
  return ok;
}

int64_t listedEntries(const std::string& folder) {
  std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::unordered_set<std::string> names;
  forEachName(fd, buffer, [&](const char* name) { names.emplace(name); });
  close(fd);
  int64_t listed = 0;
  // Names are judged only once all are read, because a sidecar may come before its file. "._a" is
  // left out when "a" exists; a "._b" without "b" counts as an entry.
  for (const std::string& name : names) {
    const bool sidecar = name.size() > 2 && name.compare(0, 2, "._") == 0 && names.count(name.substr(2)) != 0;
    if (!sidecar) ++listed;
  }
  return listed;
}

int64_t bareLoop(const std::string& folder, Extra extra) {
  // Allocated once per thread, so repeated passes do not pay for it.
  static thread_local std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int64_t total = 0;
  char value[512];
  forEachName(fd, buffer, [&](const char* name) {
    struct statx st;
    // The result is not looked at: an entry that vanished since its name was read still counts in
    // the total.
    statx(fd, name, AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
    keep(st);
    if (extra == Extra::kMetadataAttribute) {
      ssize_t r = readAttribute(fd, folder, name, value, sizeof value);
      keep(r);
      keep(value);
    }
    ++total;
  });
  close(fd);
  return total;
}

int64_t readNames(const std::string& folder) {
  static thread_local std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int64_t total = 0;
  forEachName(fd, buffer, [&](const char* name) {
    // Touches the first byte of each name, so the pass covers reading the folder with no call per
    // entry.
    keep(name[0]);
    ++total;
  });
  close(fd);
  return total;
}

int64_t bareLoopThreaded(const std::string& folder, int threads) {
  std::vector<char> buffer(kBufferSize);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<std::string> names;
  forEachName(fd, buffer, [&](const char* name) { names.emplace_back(name); });
  const size_t count = names.size();
  // Rounds up: 10 names for 4 threads give a share of 3, split 3, 3, 3, 1, while 9 names need only
  // three threads. An empty folder gives share 0, but then the loop below never runs. threads must
  // be at least 1.
  const size_t share = (count + size_t(threads) - 1) / size_t(std::max(threads, 1));
  std::vector<std::thread> workers;
  for (size_t from = 0; from < count; from += share) {
    // from is copied because the loop goes on changing it; the rest is shared by reference and
    // only read.
    workers.emplace_back([&, from] {
      for (size_t i = from; i < std::min(count, from + share); ++i) {
        struct statx st;
        statx(fd, names[i].c_str(), AT_SYMLINK_NOFOLLOW, kPlatformStatxMask, &st);
        keep(st);
      }
    });
  }
  // Workers still use fd and names, so all must be joined before the descriptor is closed and the
  // function returns.
  for (std::thread& w : workers) w.join();
  close(fd);
  return int64_t(count);
}

}  // namespace bench
