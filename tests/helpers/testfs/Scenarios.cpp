// The scenarios of the hostile test file system, each built as data.
#include "Scenarios.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>

#include "MacMetadataFixtures.h"

namespace testfs {

namespace {

using mac_fixtures::Bytes;

// Adds a node and its one record in the folder's read.
size_t add(Scenario& s, Node node, unsigned char type = DT_REG) {
  if (node.inode == 0) node.inode = 1000 + s.nodes.size();
  s.nodes.push_back(std::move(node));
  const Node& n = s.nodes.back();
  s.entries.push_back({n.name, n.inode, type, s.nodes.size() - 1});
  return s.nodes.size() - 1;
}

// Adds a node and its one record in the read of the folder node `folder`.
size_t addIn(Scenario& s, size_t folder, Node node) {
  if (node.inode == 0) node.inode = 1000 + s.nodes.size();
  s.nodes.push_back(std::move(node));
  const Node& n = s.nodes.back();
  s.nodes[folder].entries.push_back({n.name, n.inode, DT_REG, s.nodes.size() - 1});
  return s.nodes.size() - 1;
}

Node file(std::string name) {
  Node n;
  n.name = std::move(name);
  return n;
}

// "f0000000", "f0000001", ...: names of one length, in order.
void plainFiles(Scenario& s, size_t count) {
  s.nodes.reserve(s.nodes.size() + count);
  s.entries.reserve(s.entries.size() + count);
  char name[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%07zu", i);
    add(s, file(name));
  }
}

std::string text(const Bytes& b) { return mac_fixtures::asString(b); }

// The same name twice with the same inode, and twice with two inodes (the
// lookup finds the first).
void duplicates(Scenario& s) {
  add(s, file("same"));
  s.entries.push_back(s.entries.back());
  add(s, file("twin"));
  Node other = file("twin");
  other.inode = 5000;
  s.nodes.push_back(other);
  s.entries.push_back({"twin", other.inode, DT_REG, s.nodes.size() - 1});
  add(s, file("last"));
}

// A file, a folder and a link, none typed in the read.
void unknownTypes(Scenario& s) {
  Node f = file("file");
  f.contents = "12345";
  add(s, f, DT_UNKNOWN);
  Node d = file("folder");
  d.mode = S_IFDIR | 0755;
  add(s, d, DT_UNKNOWN);
  Node l = file("link");
  l.mode = S_IFLNK | 0777;
  l.contents = "file";
  add(s, l, DT_UNKNOWN);
}

// Inode numbers that cannot be node IDs as they are, and their neighbours.
void inodes(Scenario& s) {
  const uint64_t numbers[] = {1,           2,           3,           0x7FFFFFFFu, 0x80000000u,
                              1ull << 32,  (1ull << 32) + 3, 1ull << 63, ~0ull};
  for (uint64_t ino : numbers) {
    Node n = file("ino-" + std::to_string(ino));
    n.inode = ino;
    add(s, n);
  }
}

// Times at the ends of what a 64-bit time holds, and nanoseconds at theirs.
void times(Scenario& s) {
  struct Time {
    const char* name;
    timespec at;
  };
  const Time kTimes[] = {
      {"min", {INT64_MIN, 0}},
      {"before-1904", {-2082844801, 999999999}},
      {"two-to-33", {int64_t(1) << 33, 999999999}},
      {"max", {INT64_MAX, 999999999}},
      {"ns-zero", {1000000000, 0}},
      {"ns-max", {1000000000, 999999999}},
  };
  for (const Time& t : kTimes) {
    Node n = file(t.name);
    n.atime = n.mtime = n.ctime = t.at;
    add(s, n);
  }
}

// Plain files, delayed as `delay`, each of whose times is ordinary, before
// 1904 (mtime, atime or ctime alone, or all three at the earliest), or
// mtime past what the class holds, scattered by the file's index so that no
// window of a prefetch lines up with the pattern.
void earlyDates(Scenario& s, const Settings& settings) {
  plainFiles(s, settings.entries);
  const timespec kEarly{-2082844801, 0}, kEarliest{INT64_MIN, 0}, kLatest{INT64_MAX, 0};
  for (size_t i = 0; i < s.nodes.size(); ++i) {
    Node& n = s.nodes[i];
    switch ((uint64_t(i) * 2654435761u >> 8) % 6) {
      case 1: n.mtime = kEarly; break;
      case 2: n.atime = kEarly; break;
      case 3: n.ctime = kEarly; break;
      case 4: n.atime = n.mtime = n.ctime = kEarliest; break;
      case 5: n.mtime = kLatest; break;
      default: break;
    }
  }
  s.delayMicroseconds = settings.delayMicroseconds;
  s.multiThreaded = true;
}

void getattrFails(Scenario& s) {
  add(s, file("a"));
  Node bad = file("bad");
  bad.lookupError = EIO;
  add(s, bad);
  add(s, file("c"));
}

void longNames(Scenario& s) {
  add(s, file(std::string(255, '\xFF')));
  std::string surrogates;
  while (surrogates.size() < 255) surrogates += "\xED\xA0\x80";  // U+D800 as UTF-8: invalid
  add(s, file(surrogates));
  add(s, file(std::string(256, 'a')));
  add(s, file(std::string(300, '\xFE')));
  add(s, file(std::string(1024, 'b')));  // the longest name FUSE carries
  add(s, file("plain"));
}

// Names longer than an HFSUniStr255 holds beside their own 255-unit
// prefixes, names of exactly 255 and 256 units, and two folders so named,
// each holding one file; every file's size is its own.
void longNameTwins(Scenario& s) {
  auto sized = [&](std::string name, uint64_t size) {
    Node n = file(std::move(name));
    n.size = size;
    add(s, n);
  };
  const std::string longFile = std::string(296, 'n') + ".txt";
  sized(longFile, 3000);
  sized(longFile.substr(0, 255), 2550);
  sized(std::string(255, 'u'), 2551);
  sized(std::string(256, 'u'), 2560);
  std::string cjk;
  for (int i = 0; i < 256; ++i) cjk += "\xE4\xB8\xAD";  // U+4E2D: one unit, three bytes
  sized(cjk, 7680);
  sized(cjk.substr(0, 3 * 255), 7650);
  auto folder = [&](std::string name, std::string inside, uint64_t size) {
    Node d = file(std::move(name));
    d.mode = S_IFDIR | 0755;
    const size_t at = add(s, d, DT_DIR);
    Node f = file(std::move(inside));
    f.size = size;
    addIn(s, at, f);
  };
  folder(std::string(300, 'd'), "in-long", 30);
  folder(std::string(255, 'd'), "in-short", 25);
}

// Each Mac metadata source failing, too large or malformed, beside one
// good entry of each kind.
void attributes(Scenario& s) {
  using namespace mac_fixtures;
  const char* kFinder = "user.com.apple.FinderInfo";
  const char* kFork = "user.com.apple.ResourceFork";
  const char* kMeta = "user.org.netatalk.Metadata";
  const char* kAfp = "user.DosStream.AFP_AfpInfo:$DATA";
  const Bytes finder = finderInfo(fourCC("TEXT"), fourCC("ttxt"), 0);
  const std::string good = text(finder);
  auto with = [&](const char* name, std::vector<Attribute> attrs) {
    Node n = file(name);
    n.attributes = std::move(attrs);
    add(s, n);
    return &s.nodes.back();
  };
  with("finder-ok", {{kFinder, good}});
  with("list-eio", {{kFinder, good}})->listError = EIO;
  with("list-enotsup", {{kFinder, good}})->listError = ENOTSUP;
  with("list-huge", {{kFinder, good}})->listReportedSize = 100000;
  with("list-unended", {{kFinder, good}})->rawList = std::string(kFinder);
  with("finder-eio", {{kFinder, "", EIO}});
  with("finder-enotsup", {{kFinder, "", ENOTSUP}});
  with("finder-short", {{kFinder, good.substr(0, 31)}});
  with("finder-long", {{kFinder, good + "x"}});
  with("finder-huge", {{kFinder, good, 0, 100000}});
  with("fork-huge", {{kFork, "rsrc", 0, 5000000}});
  with("fork-eio", {{kFork, "", EIO}});
  with("netatalk-ok", {{kMeta, text(netatalkMetadata(finder, kCreateUnix, kBackupUnix))}});
  with("netatalk-bad-magic",
       {{kMeta, text(withBadMagic(netatalkMetadata(finder, kCreateUnix, kBackupUnix)))}});
  with("netatalk-huge",
       {{kMeta, text(netatalkMetadata(finder, kCreateUnix, kBackupUnix)), 0, 200000}});
  with("netatalk-eio", {{kMeta, "", EIO}});
  with("afpinfo-truncated", {{kAfp, text(truncatedTo(afpInfo(finder, kBackupUnix), 20))}});

  // Sidecars, each after its file.
  auto sidecar = [&](const char* name, const Bytes& contents, int readError = 0) {
    add(s, file(name));
    Node side = file(std::string("._") + name);
    side.contents = text(contents);
    side.readError = readError;
    add(s, side);
  };
  sidecar("side-ok", mac_fixtures::sidecar(finder, 1000));
  sidecar("side-large", mac_fixtures::sidecar(finder, 200000));
  sidecar("side-bad-magic", withBadMagic(mac_fixtures::sidecar(finder, 1000)));
  sidecar("side-past-end", withDescriptorPastEnd(mac_fixtures::sidecar(finder, 1000)));
  sidecar("side-count", withCount65535(mac_fixtures::sidecar(finder, 1000)));
  sidecar("side-eio", mac_fixtures::sidecar(finder, 1000), EIO);
}

struct Maker {
  const char* name;
  std::function<void(Scenario&, const Settings&)> make;
};

const std::vector<Maker>& makers() {
  static const std::vector<Maker> kMakers = {
      {"duplicates", [](Scenario& s, const Settings&) { duplicates(s); }},
      {"unknown-types", [](Scenario& s, const Settings&) { unknownTypes(s); }},
      {"inodes", [](Scenario& s, const Settings&) { inodes(s); }},
      {"times", [](Scenario& s, const Settings&) { times(s); }},
      {"getattr-fails", [](Scenario& s, const Settings&) { getattrFails(s); }},
      {"read-fails-at-start",
       [](Scenario& s, const Settings&) {
         plainFiles(s, 5);
         s.readError = EIO;
         s.readErrorAt = 0;
       }},
      {"read-fails-part-way",
       [](Scenario& s, const Settings&) {
         plainFiles(s, 50);
         s.entriesPerRead = 10;
         s.readError = EIO;
         s.readErrorAt = 20;
       }},
      {"long-names", [](Scenario& s, const Settings&) { longNames(s); }},
      {"long-name-twins", [](Scenario& s, const Settings&) { longNameTwins(s); }},
      {"attributes", [](Scenario& s, const Settings&) { attributes(s); }},
      {"delay",
       [](Scenario& s, const Settings& settings) {
         plainFiles(s, settings.entries);
         s.delayMicroseconds = settings.delayMicroseconds;
         s.multiThreaded = true;
       }},
      {"early-dates", earlyDates},
      {"dies",
       [](Scenario& s, const Settings& settings) {
         plainFiles(s, settings.entries);
         s.entriesPerRead = 20;
         s.dieAtCall = settings.dieAtCall;
       }},
  };
  return kMakers;
}

}  // namespace

std::optional<Scenario> makeScenario(const std::string& name, const Settings& settings) {
  for (const Maker& m : makers()) {
    if (name == m.name) {
      Scenario s;
      s.name = name;
      m.make(s, settings);
      return s;
    }
  }
  return std::nullopt;
}

std::vector<std::string> scenarioNames() {
  std::vector<std::string> names;
  for (const Maker& m : makers()) names.push_back(m.name);
  return names;
}

}  // namespace testfs
