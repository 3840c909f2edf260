// FileListKWT's five entry dates, as seconds since 1904 and as Date objects in UTC and local time, for times set here.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Environment.h"
#include "FileWriter.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

// The environment's TZ, restored when the test ends.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedTZ() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> saved_;
};

class DatesTest : public PluginTest {
 protected:
  void SetUp() override { Load(); }

  // A file whose modification time is the instant, and its index in a list
  // of the test folder made afterwards.
  void AddFile(const std::string& name, timespec modification, timespec access = {0, 0}) {
    setTimes(writeFile(dir_ / name), access, modification);
    // The file system must keep what was set, else the case means nothing.
    SKIP_IF_MISSING(timeNotKept(dir_ / name, modification));
  }

  // The Date object of an entry's modification date, which must be one.
  Fields ModificationFields(const Value& list, int32_t index, bool utc) {
    Value date = Answer(list, "ModificationDate", index, utc);
    EXPECT_EQ(date.className(), "Date");
    return date.isNil() ? Fields{} : FieldsOf(date);
  }
};

// Instants with their UTC breakdown, taken from the calendar.
struct InstantCase {
  const char* label;
  timespec when;
  double seconds1904;
  Fields utc;
};
const InstantCase kInstants[] = {
    {"1904 plus 1/65536 s", {-2082844800, 15259}, 0.0, {1904, 1, 1, 0, 0, 0}},
    {"when epoch", {0, 0}, 2082844800.0, {1970, 1, 1, 0, 0, 0}},
    {"2^31 s", {64638848, 0}, 2147483648.0, {1972, 1, 19, 3, 14, 8}},
    {"end of 1999, before 2001", {946684799, 750000000}, 3029529599.0, {1999, 12, 31, 23, 59, 59}},
    {"leap day", {951868799, 0}, 3034713599.0, {2000, 2, 29, 23, 59, 59}},
    {"half a second", {1623752430, 500000000}, 3706597230.0, {2021, 6, 15, 10, 20, 30}},
    {"just before the next second", {1623752459, 999999999}, 3706597259.0,
     {2021, 6, 15, 10, 20, 59}},
    {"2^32 s", {2212122496, 0}, 4294967296.0, {2040, 2, 6, 6, 28, 16}},
};

TEST_F(DatesTest, SecondsAndUtcDateObjects) {
  for (size_t i = 0; i < std::size(kInstants); ++i) {
    AddFile("f" + std::to_string(i), kInstants[i].when, {1000000000, 0});
    if (IsSkipped() || HasFatalFailure()) return;
  }
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  for (size_t i = 0; i < std::size(kInstants); ++i) {
    const InstantCase& c = kInstants[i];
    SCOPED_TRACE(c.label);
    const int32_t index = indexes["f" + std::to_string(i)];
    EXPECT_EQ(Answer(list, "ModificationDate", index).asDouble(), c.seconds1904);
    EXPECT_EQ(Answer(list, "LastAccessDate", index).asDouble(), 1000000000.0 + 2082844800.0);
    Value date = Answer(list, "ModificationDate", index, true);
    ASSERT_EQ(date.className(), "Date");
    EXPECT_EQ(FieldsOf(date), c.utc);
    CallResult offset = h().getProperty(date, "GMTOffset");
    ASSERT_TRUE(offset.ok()) << offset.error;
    EXPECT_EQ(offset.value.asDouble(), 0.0);
  }
}

// The dates the test did not set come from the file's own statx; a backup
// date is never kept on Linux, so it is the zero date.
TEST_F(DatesTest, CreationAttributeAndBackupDatesMatchStatx) {
  writeFile(dir_ / "f");
  struct statx sx = {};
  ASSERT_EQ(statx(AT_FDCWD, (dir_ / "f").c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_BTIME | STATX_CTIME, &sx),
            0);
  Value list = ListOf(dir_.path());
  ASSERT_EQ(Count(list), 1);
  EXPECT_EQ(Answer(list, "AttributeModificationDate", 0).asDouble(),
            static_cast<double>(sx.stx_ctime.tv_sec + kUnixEpoch1904));
  EXPECT_EQ(Answer(list, "BackupDate", 0).asDouble(), 0.0);
  EXPECT_TRUE(Answer(list, "BackupDate", 0, true).isNil());
  EXPECT_TRUE(Answer(list, "BackupDate", 0, false).isNil());
  if ((sx.stx_mask & STATX_BTIME) == 0) {
    EXPECT_EQ(Answer(list, "CreationDate", 0).asDouble(), 0.0);
    EXPECT_TRUE(Answer(list, "CreationDate", 0, true).isNil());
  } else {
    EXPECT_EQ(Answer(list, "CreationDate", 0).asDouble(),
              static_cast<double>(sx.stx_btime.tv_sec + kUnixEpoch1904));
    EXPECT_EQ(Answer(list, "CreationDate", 0, true).className(), "Date");
  }
}

// A time before 1904 is no date: 0.0 and nil, and nothing raised.
TEST_F(DatesTest, ZeroDate) {
  AddFile("old", {-2082844800 - 86400, 0});
  if (IsSkipped() || HasFatalFailure()) return;
  Value list = ListOf(dir_.path());
  EXPECT_EQ(Answer(list, "ModificationDate", 0).asDouble(), 0.0);
  EXPECT_TRUE(Answer(list, "ModificationDate", 0, true).isNil());
  EXPECT_TRUE(Answer(list, "ModificationDate", 0, false).isNil());
  EXPECT_EQ(h().liveHandles(host::HandleKind::Object), 1);  // the list alone
}

// Local time under a TZ the test sets: a fixed offset, and both sides of
// each daylight-saving change of a zone with the rule.
struct LocalCase {
  const char* zone;
  time_t when;
  Fields local;
};
const LocalCase kLocal[] = {
    {"<+0530>-5:30", 1615705199, {2021, 3, 14, 12, 29, 59}},
    {"<+0530>-5:30", 1636264800, {2021, 11, 7, 11, 30, 0}},
    {"America/New_York", 1615705199, {2021, 3, 14, 1, 59, 59}},  // last second of EST
    {"America/New_York", 1615705200, {2021, 3, 14, 3, 0, 0}},    // first of EDT
    {"America/New_York", 1636264799, {2021, 11, 7, 1, 59, 59}},  // last second of EDT
    {"America/New_York", 1636264800, {2021, 11, 7, 1, 0, 0}},    // first of EST again
    {"EST5EDT,M3.2.0,M11.1.0", 1615705199, {2021, 3, 14, 1, 59, 59}},
    {"EST5EDT,M3.2.0,M11.1.0", 1615705200, {2021, 3, 14, 3, 0, 0}},
    {"UTC0", 1615705200, {2021, 3, 14, 7, 0, 0}},
};

TEST_F(DatesTest, LocalTimeFollowsTheSystemZone) {
  std::map<time_t, std::string> names;
  for (const LocalCase& c : kLocal) {
    if (names.count(c.when) != 0) continue;
    names[c.when] = "t" + std::to_string(c.when);
    AddFile(names[c.when], {c.when, 250000000});
    if (IsSkipped() || HasFatalFailure()) return;
  }
  Value list = ListOf(dir_.path());
  std::map<std::string, int32_t> indexes = IndexByName(list);
  for (const LocalCase& c : kLocal) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.when));
    if (std::string(c.zone).find('/') != std::string::npos && !missingZone(c.zone).empty()) {
      continue;  // no zone database entry on this machine
    }
    ScopedTZ tz(c.zone);
    EXPECT_EQ(ModificationFields(list, indexes[names[c.when]], false), c.local);
  }
}

// The properties of a Date object are set in one order; GMTOffset only in
// UTC mode, first.
TEST_F(DatesTest, PropertyOrder) {
  AddFile("f", {1623752430, 0});
  if (IsSkipped() || HasFatalFailure()) return;
  Value list = ListOf(dir_.path());
  for (bool utc : {true, false}) {
    SCOPED_TRACE(utc ? "UTC" : "local");
    h().clearTrace();
    Value date = Answer(list, "ModificationDate", 0, utc);
    ASSERT_FALSE(date.isNil());
    std::vector<std::string> settings;
    for (const host::EntryCall& call : h().trace()) {
      if (call.name.starts_with("REALSetPropValue") && call.args.size() >= 2) {
        settings.push_back(call.name.substr(16) + " " + call.args[1]);
      }
    }
    std::vector<std::string> expected;
    if (utc) expected.push_back("Double \"GMTOffset\"");
    for (const char* name : {"Year", "Month", "Day", "Hour", "Minute", "Second"}) {
      expected.push_back(std::string("Int \"") + name + "\"");
    }
    EXPECT_EQ(settings, expected);
  }
}

// Each missing host service skips its step: no Date object means nil, a
// missing setter leaves that property as the host made it.
TEST_F(DatesTest, MissingServices) {
  AddFile("f", {1623752430, 0});
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* label;
    const char* missing;       // entry point, or null
    bool uninstantiableDate;
    bool expectObject;
  };
  const Case cases[] = {
      {"no PluginNewInstance", "PluginNewInstance", false, false},
      {"no Date class", nullptr, true, false},
      {"no REALSetPropValueDouble", "REALSetPropValueDouble", false, true},
      {"no REALSetPropValueInt", "REALSetPropValueInt", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host::Options options;
    if (c.missing != nullptr) options.missing = {c.missing};
    host::Host h(options);
    std::string error;
    ASSERT_TRUE(h.load(pluginBundle(), &error)) << error;
    if (c.uninstantiableDate) h.setUninstantiable("Date");
    {
      CallResult list = h.newObject("FileListKWT", {h.makeFolderItem(dir_.path())});
      ASSERT_TRUE(list.ok()) << list.error;
      for (bool utc : {true, false}) {
        CallResult date =
            h.call(list.value, "ModificationDate", {Value::integer(0), Value::boolean(utc)});
        EXPECT_TRUE(date.ok()) << date.error;
        EXPECT_EQ(!date.value.isNil(), c.expectObject);
        if (!c.expectObject || c.missing == std::string("REALSetPropValueInt")) continue;
        // The integer fields are still set without the double setter.
        EXPECT_EQ(h.getProperty(date.value, "Year").value.asInteger(), 2021);
        EXPECT_EQ(h.getProperty(date.value, "Second").value.asInteger(), 30);
      }
    }
    EXPECT_EQ(h.liveHandles(), 0);
    EXPECT_TRUE(h.faults().empty()) << h.faults().front();
  }
}

}  // namespace
