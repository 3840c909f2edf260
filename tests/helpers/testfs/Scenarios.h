// What each scenario of the hostile test file system serves: the root folder's entries, their attributes and the faults, as plain data.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Pure data, shared by the server (testfs) and the tests that check what
// the plugin makes of it; only the C and C++ libraries.
namespace testfs {

// An extended attribute of a node. A read answers `error` when it is set;
// otherwise the value, and a size query answers `reportedSize` when it is
// larger than the value (a value too large to read: any read gets ERANGE).
struct Attribute {
  std::string name;
  std::string value;
  int error = 0;
  uint64_t reportedSize = 0;
};

// One record of a folder's read; `node` indexes Scenario::nodes.
struct DirEntry {
  std::string name;
  uint64_t inode = 0;
  unsigned char type = 0;  // DT_*
  size_t node = 0;
};

struct Node {
  std::string name;
  mode_t mode = S_IFREG | 0644;
  uint64_t inode = 0;
  timespec atime{1700000000, 0}, mtime{1700000000, 0}, ctime{1700000000, 0};
  std::string contents;  // a file's bytes, a link's target
  uint64_t size = 0;     // st_size when larger than the contents
  int lookupError = 0;   // lookup and getattr of the node answer this
  int readError = 0;     // a read of its contents answers this
  // The attribute listing: `listError` when set; `rawList` as it is when
  // set (malformed); otherwise the attributes' names, NUL-ended, and a size
  // query answers `listReportedSize` when larger.
  int listError = 0;
  std::optional<std::string> rawList;
  uint64_t listReportedSize = 0;
  std::vector<Attribute> attributes;
  // A folder's records, in order after "." and ".." (the root's are
  // Scenario::entries).
  std::vector<DirEntry> entries;
};

struct Scenario {
  std::string name;
  std::vector<Node> nodes;
  std::vector<DirEntry> entries;  // in order, after "." and ".."
  // At most this many records per read of the folder (0: as many as fit).
  size_t entriesPerRead = 0;
  // A read of the folder that starts at or after entry `readErrorAt`
  // answers readError ("." and ".." come first and are not counted).
  int readError = 0;
  size_t readErrorAt = 0;
  // A pause before each lookup, getattr, readdir and attribute answer.
  unsigned delayMicroseconds = 0;
  // The server exits, answering nothing more, at the lookup, getattr or
  // readdir call that would be number dieAtCall (0: never).
  uint64_t dieAtCall = 0;
  bool multiThreaded = false;
};

// The settings a scenario takes from the command line.
struct Settings {
  size_t entries = 10000;           // delay, dies
  unsigned delayMicroseconds = 200;  // delay
  uint64_t dieAtCall = 50;           // dies
};

// The scenario of that name, or nullopt.
std::optional<Scenario> makeScenario(const std::string& name, const Settings& settings);
// Every name makeScenario knows.
std::vector<std::string> scenarioNames();

// The inode number of the root folder.
inline constexpr uint64_t kRootInode = 1;

}  // namespace testfs
