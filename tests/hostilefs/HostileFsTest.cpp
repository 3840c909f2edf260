// Folders of the hostile test file system (testfs) listed through the plugin and by the filelist program: every answer of every entry, against what the server served.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EntryAnswers.h"
#include "Environment.h"
#include "MacMetadataFixtures.h"
#include "PluginTest.h"
#include "RunProgram.h"
#include "Scenarios.h"
#include "TestFsMount.h"

namespace {

using namespace test_helpers;

constexpr int kLimitSeconds = 30;  // per listing; the watchdog then kills the server

// A date as the class gives it: seconds since 1904 (0 for no date) and the
// UTC Date object's fields (none for no date).
struct Date {
  double seconds = 0;
  std::optional<Fields> utc;
};

// What the class answered for one entry.
struct Entry {
  std::string name;
  uint32_t nodeId = 0, parentId = 0;
  bool directory = false;
  std::string type, creator;
  double dataLength = 0, resourceLength = 0;
  Date modified, accessed, attributeModified;
};

struct Listing {
  bool ok = false;
  std::vector<Entry> entries;
  const Entry* find(const std::string& name) const {
    for (const Entry& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
};

using Check = void (*)(const Listing&);

// One scenario: what the class and the program must make of it.
struct Case {
  const char* label;
  const char* scenario;
  std::vector<std::string> options;
  std::set<std::string> leftOut;  // names served but not listed
  bool ok;                        // the class's OK
  int status;                     // filelist's exit status, -l and --json
  const char* errorLine;          // part of its one error line (status not 0)
  Check check;                    // what the case checks beside the names
  // Parts of the --json line of a name: {name, part}.
  std::vector<std::pair<std::string, std::string>> json = {};
};

// The name the class keeps of a name made of one-byte units: a longer one
// as its short form, as many of its first bytes as leave room for '#' and
// its node ID (its inode number, served below 2^31) in hexadecimal.
std::string Kept(const testfs::DirEntry& e) {
  if (e.name.size() <= 255) return e.name;
  char id[24];
  std::snprintf(id, sizeof id, "#%llX", static_cast<unsigned long long>(e.inode));
  return e.name.substr(0, 255 - std::strlen(id)) + id;
}

void TypesFromTheStat(const Listing& l) {
  const Entry* file = l.find("file");
  const Entry* folder = l.find("folder");
  const Entry* link = l.find("link");
  ASSERT_TRUE(file && folder && link);
  EXPECT_FALSE(file->directory);
  EXPECT_EQ(file->dataLength, 5.0);
  EXPECT_TRUE(folder->directory);
  EXPECT_FALSE(link->directory);
  EXPECT_EQ(link->type, "slnk");
}

// Inode numbers 3 to 2^31 - 1 are their own node IDs; every other one gets
// its own ID from 2^31 up; none is 1 or 2, the root's and its parent's.
void NodeIdsFromInodes(const Listing& l) {
  std::set<uint32_t> seen;
  for (const Entry& e : l.entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.parentId, 2u);
    EXPECT_TRUE(seen.insert(e.nodeId).second) << "node ID " << e.nodeId << " given twice";
    const uint64_t ino = std::stoull(e.name.substr(4));
    if (ino >= 3 && ino < (1ull << 31)) {
      EXPECT_EQ(e.nodeId, ino);
    } else {
      EXPECT_GE(e.nodeId, 1u << 31);
    }
  }
}

// Each served time as the class gives it (atime, mtime and ctime alike).
struct TimeCase {
  const char* name;
  Date expected;
};
const TimeCase kTimes[] = {
    {"min", {}},
    {"before-1904", {}},
    {"two-to-33", {8589934592.0 + kUnixEpoch1904, Fields{2242, 3, 16, 12, 56, 32}}},
    {"max", {}},
    {"ns-zero", {1000000000.0 + kUnixEpoch1904, Fields{2001, 9, 9, 1, 46, 40}}},
    {"ns-max", {1000000000.0 + kUnixEpoch1904, Fields{2001, 9, 9, 1, 46, 40}}},
};

void DatesOrNoDate(const Listing& l) {
  for (const TimeCase& t : kTimes) {
    SCOPED_TRACE(t.name);
    const Entry* e = l.find(t.name);
    ASSERT_NE(e, nullptr);
    for (const Date* d : {&e->modified, &e->accessed, &e->attributeModified}) {
      EXPECT_EQ(d->seconds, t.expected.seconds);
      EXPECT_EQ(d->utc, t.expected.utc);
    }
  }
}

// What a Mac client sees of each listed entry of the attribute scenario.
struct MetadataCase {
  const char* name;
  const char* type;  // "" where no metadata gives one
  const char* creator;
  double resourceLength;
};
const MetadataCase kMetadata[] = {
    {"finder-ok", "TEXT", "ttxt", 0},
    {"list-enotsup", "", "", 0},
    {"list-huge", "", "", 0},
    {"finder-enotsup", "", "", 0},
    {"finder-short", "", "", 0},
    {"finder-long", "", "", 0},
    {"finder-huge", "", "", 0},
    // Served as 5,000,000 bytes; the kernel answers a size query of a FUSE
    // attribute with at most XATTR_SIZE_MAX.
    {"fork-huge", "", "", 65536},
    {"netatalk-ok", "TEXT", "ttxt", 0},
    {"netatalk-bad-magic", "", "", 0},
    {"netatalk-huge", "", "", 0},
    {"afpinfo-truncated", "", "", 0},
    {"side-ok", "TEXT", "ttxt", 1000},
    {"side-large", "TEXT", "ttxt", 200000},
    {"side-bad-magic", "", "", 0},
    {"side-past-end", "", "", 0},
    {"side-count", "", "", 0},
};

void MetadataOrNone(const Listing& l) {
  for (const MetadataCase& m : kMetadata) {
    SCOPED_TRACE(m.name);
    const Entry* e = l.find(m.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, m.type);
    EXPECT_EQ(e->creator, m.creator);
    EXPECT_EQ(e->resourceLength, m.resourceLength);
  }
}

std::set<std::string> PlainFiles(size_t from, size_t to) {
  std::set<std::string> names;
  char name[32];
  for (size_t i = from; i < to; ++i) {
    std::snprintf(name, sizeof name, "f%07zu", i);
    names.insert(name);
  }
  return names;
}

const Case kCases[] = {
    {"duplicate names", "duplicates", {}, {}, true, 0, nullptr, nullptr},
    {"no d_type", "unknown-types", {}, {}, true, 0, nullptr, TypesFromTheStat},
    {"inodes 1, 2 and past 2^32", "inodes", {}, {}, true, 0, nullptr, NodeIdsFromInodes},
    {"times at the ends", "times", {}, {}, true, 0, nullptr, DatesOrNoDate,
     {{"min", R"("ModificationDateAsDate":"before 1904")"},
      {"max", R"("ModificationDateAsDate":null)"},
      {"two-to-33", R"("ModificationDateAsDate":"2242-03-16T12:56:32+00:00")"}}},
    {"getattr fails", "getattr-fails", {}, {"bad"}, false, 9,
     "1 entry could not be read: input/output error; 2 entries listed", nullptr},
    {"read fails at the start", "read-fails-at-start", {}, PlainFiles(0, 5), false, 9,
     "at least 1 entry could not be read: input/output error; 0 entries listed", nullptr},
    {"read fails part-way", "read-fails-part-way", {}, PlainFiles(20, 50), false, 9,
     "at least 1 entry could not be read: input/output error; 20 entries listed", nullptr},
    {"long and invalid names", "long-names", {}, {}, false, 9,
     "names longer than 255 characters are shown in a short form (prefix#ID); 6 entries listed", nullptr},
    {"Mac metadata failing, huge or malformed", "attributes", {},
     {"list-eio", "list-unended", "finder-eio", "fork-eio", "netatalk-eio", "side-eio",
      "._side-ok", "._side-large", "._side-past-end", "._side-count", "._side-eio"},
     false, 9, "6 entries could not be read: input/output error; 18 entries listed", MetadataOrNone},
    {"a delay per call", "delay", {"--entries=300", "--delay-us=200"}, {}, true, 0, nullptr, nullptr},
};

// A case prints as its label.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class HostileFsTest : public PluginTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The scenario as the server serves it, with the case's options.
  testfs::Scenario Served() {
    testfs::Settings settings;
    for (const std::string& o : GetParam().options) {
      if (o.starts_with("--entries=")) settings.entries = std::stoul(o.substr(10));
      if (o.starts_with("--delay-us=")) settings.delayMicroseconds = unsigned(std::stoul(o.substr(11)));
      if (o.starts_with("--die-at=")) settings.dieAtCall = std::stoull(o.substr(9));
    }
    return *testfs::makeScenario(GetParam().scenario, settings);
  }

  // The names served less those left out, long ones in short form.
  std::multiset<std::string> ExpectedNames() {
    std::multiset<std::string> names;
    for (const testfs::DirEntry& e : Served().entries) {
      if (GetParam().leftOut.count(e.name) == 0) names.insert(Kept(e));
    }
    return names;
  }

  // Every answer of every entry of the list; a raised exception or a host
  // error fails the test.
  Listing ReadAll(const Value& list) {
    Listing l;
    l.ok = OK(list);
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) {
      Entry e;
      std::map<std::string, Value> plain, utc;
      for (const IndexedMethod& m : kIndexedMethods) {
        std::vector<Value> args = {Value::integer(i)};
        if (m.utcArgument) args.push_back(Value::boolean(true));
        CallResult r = Call(list, m.name, args);
        EXPECT_TRUE(r.ok()) << m.name << "(" << i << "): " << r.error
                            << (r.exception ? r.exception->message : "");
        (m.utcArgument ? utc : plain)[m.name] = r.value;
      }
      e.name = plain["Name"].bytes();
      e.nodeId = uint32_t(plain["NodeID"].asInteger());
      e.parentId = uint32_t(plain["ParentDirectoryID"].asInteger());
      e.directory = plain["Directory"].asBoolean();
      e.type = plain["Type"].bytes();
      e.creator = plain["Creator"].bytes();
      e.dataLength = plain["LogicalDataLength"].asDouble();
      e.resourceLength = plain["LogicalResourceLength"].asDouble();
      auto date = [&](const char* method) {
        Date d;
        d.seconds = plain[method].asDouble();
        if (!utc[method].isNil()) d.utc = FieldsOf(utc[method]);
        return d;
      };
      e.modified = date("ModificationDate");
      e.accessed = date("LastAccessDate");
      e.attributeModified = date("AttributeModificationDate");
      l.entries.push_back(std::move(e));
    }
    return l;
  }
};

// The class's listing: the names served less those left out, each once per
// record served, long ones in short form; OK as the case says; the case's own
// checks; the server still serving until the unmount, exiting cleanly, and
// its mount point gone.
TEST_P(HostileFsTest, ThroughThePlugin) {
  const Case& c = GetParam();
  std::optional<TestFsMount> served;
  TestFsMount& mount = served.emplace(TESTFS_PROGRAM, c.scenario, c.options, kLimitSeconds);
  SKIP_IF_MISSING(mount.missing());
  Load();
  Listing listing;
  {
    Value list = ListOf(mount.path());
    listing = ReadAll(list);
  }
  EXPECT_FALSE(mount.timedOut()) << "the listing waited more than " << kLimitSeconds << " s";
  EXPECT_EQ(listing.ok, c.ok);

  std::multiset<std::string> got;
  for (const Entry& e : listing.entries) got.insert(e.name);
  EXPECT_EQ(got, ExpectedNames());
  if (c.check != nullptr) c.check(listing);

  const std::string at = mount.path();
  EXPECT_EQ(mount.unmount(), 0) << "the server did not exit cleanly on unmount";
  EXPECT_FALSE(mountedAt(at));
  served.reset();
  EXPECT_NE(access(at.c_str(), F_OK), 0) << at << " is left behind";
}

// filelist -l and --json: the documented status, and where it fails one
// line on standard error that names the folder; one JSON line per entry
// listed, holding what the case names.
TEST_P(HostileFsTest, ByTheProgram) {
  const Case& c = GetParam();
  for (const char* format : {"-l", "--json"}) {
    SCOPED_TRACE(format);
    TestFsMount mount(TESTFS_PROGRAM, c.scenario, c.options, kLimitSeconds);
    SKIP_IF_MISSING(mount.missing());
    Invocation run;
    run.program = FILELIST_PROGRAM;
    run.args = {"-a", format, mount.path()};
    run.env = {{"LC_ALL", "C"}, {"TZ", "UTC0"}};
    const ProgramRun result = runProgram(run);
    EXPECT_FALSE(mount.timedOut()) << "filelist waited more than " << kLimitSeconds << " s";
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_NE(result.err.find(mount.path()), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(c.errorLine), std::string::npos) << result.err;
    }
    if (format == std::string("--json")) {
      EXPECT_EQ(size_t(std::count(result.out.begin(), result.out.end(), '\n')),
                ExpectedNames().size());
      for (const auto& [name, part] : c.json) {
        const size_t at = result.out.find("\"Name\":\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t start = result.out.rfind('\n', at) + 1;
        const std::string line = result.out.substr(start, result.out.find('\n', at) - start);
        EXPECT_NE(line.find(part), std::string::npos) << line;
      }
    }
    EXPECT_EQ(mount.unmount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileFsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.scenario;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A server that dies part-way through the fill (each entry costs the server
// about three calls, the count's reads 16): no hang, no crash, the entries
// read before it died, OK false; filelist prints them and ends with one
// line.
class DyingServerTest : public PluginTest {};

TEST_F(DyingServerTest, MidListing) {
  const std::vector<std::string> options = {"--entries=300", "--die-at=150"};
  {
    TestFsMount mount(TESTFS_PROGRAM, "dies", options, kLimitSeconds);
    SKIP_IF_MISSING(mount.missing());
    Load();
    {
      Value list = ListOf(mount.path());
      EXPECT_FALSE(OK(list));
      const int32_t count = Count(list);
      EXPECT_GT(count, 0);
      EXPECT_LT(count, 300);
      const std::set<std::string> served = PlainFiles(0, 300);
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(served.count(Answer(list, "Name", i).bytes()), 1u);
        for (const IndexedMethod& m : kIndexedMethods) {
          std::vector<Value> args = {Value::integer(i)};
          if (m.utcArgument) args.push_back(Value::boolean(true));
          EXPECT_TRUE(Call(list, m.name, args).ok()) << m.name << "(" << i << ")";
        }
      }
    }
    EXPECT_FALSE(mount.timedOut());
    EXPECT_EQ(mount.unmount(), 3) << "the server should have died (status 3)";
  }
  // The entries the class holds are printed (JSON lines, or the table
  // under its heading), then the one line; the folder no longer opens.
  for (const char* format : {"-l", "--json"}) {
    SCOPED_TRACE(format);
    TestFsMount mount(TESTFS_PROGRAM, "dies", options, kLimitSeconds);
    SKIP_IF_MISSING(mount.missing());
    const ProgramRun result = runProgram(FILELIST_PROGRAM, {format, mount.path()});
    EXPECT_FALSE(mount.timedOut());
    EXPECT_EQ(result.status, 9) << result.err;
    const long lines = std::count(result.out.begin(), result.out.end(), '\n');
    const long entries = format == std::string("-l") ? lines - 1 : lines;
    EXPECT_GT(entries, 0);
    EXPECT_LT(entries, 300);
    EXPECT_EQ(result.err, "filelist: " + mount.path() + ": at least 1 entry could not be read: " +
                              "the file system is not connected (a dead FUSE mount?); " +
                              std::to_string(entries) + " entries listed\n");
    // The mount is dead now: the folder itself cannot be read, for that
    // reason, in either form.
    const ProgramRun again = runProgram(FILELIST_PROGRAM, {format, mount.path()});
    EXPECT_EQ(again.status, 5) << again.err;
    EXPECT_EQ(again.err, "filelist: " + mount.path() + ": cannot be read: the file system is " +
                             "not connected (a dead FUSE mount?)\n");
    EXPECT_EQ(mount.unmount(), 3);
  }
}

}  // namespace
