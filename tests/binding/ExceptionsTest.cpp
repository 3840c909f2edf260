// Exceptions raised through real method calls: messages, ErrorNumber, encoding, fallback, missing entry points.
#include <climits>
#include <string>

#include "FileWriter.h"
#include "PluginTest.h"

namespace {

using namespace test_helpers;

class ExceptionsTest : public PluginTest {
 protected:
  // The Message property of a raised exception, read back from the object.
  Value MessageOf(const host::RaisedException& e) {
    host::CallResult read = h().getProperty(e.object, "Message");
    EXPECT_TRUE(read.ok()) << read.error;
    return read.value;
  }
  // "Constructor(nil)" called on a list the test holds, so the list's own
  // fate does not depend on the exception.
  host::CallResult ConstructWithNil(const Value& list) {
    return h().call(list, "Constructor", {Value()});
  }
  // A list of n files.
  Value ListOfFiles(int n, const std::string& sub) {
    std::string folder = makeFolder(dir_ / sub);
    for (int i = 0; i < n; ++i) writeFile(folder + "/f" + std::to_string(i));
    return ListOf(folder);
  }
};

struct RangeCase {
  const char* label;
  int files;
  int32_t index;
  const char* message;
};
const RangeCase kRanges[] = {
    {"past the end", 5, 7,
     "Parameter index to method Constructor is too big. Range is 0 to 4, but value is 7."},
    {"at Count", 5, 5,
     "Parameter index to method Constructor is too big. Range is 0 to 4, but value is 5."},
    {"negative", 5, -1,
     "Parameter index to method Constructor is too small. Range is 0 to 4, but value is -1."},
    {"empty list", 0, 0,
     "Parameter index to method Constructor is too big. Range is 0 to -1, but value is 0."},
    {"smallest integer", 1, INT32_MIN,
     "Parameter index to method Constructor is too small. Range is 0 to 0, but value is "
     "-2147483648."},
    {"largest integer", 1, INT32_MAX,
     "Parameter index to method Constructor is too big. Range is 0 to 0, but value is "
     "2147483647."},
};

TEST_F(ExceptionsTest, AnIndexOutsideTheOtherListRaisesTheWordedRangeError) {
  Load();
  int n = 0;
  for (const RangeCase& c : kRanges) {
    SCOPED_TRACE(c.label);
    Value other = ListOfFiles(c.files, "d" + std::to_string(n++));
    ASSERT_EQ(Count(other), c.files);
    host::CallResult made = h().newObject("FileListKWT", {other, Value::integer(c.index)});
    ASSERT_TRUE(made.exception.has_value()) << made.error;
    EXPECT_EQ(made.exception->className, "OutOfBoundsException");
    EXPECT_EQ(made.exception->message, c.message);
    EXPECT_FALSE(made.exception->messageNil);
    EXPECT_EQ(made.exception->errorNumber, 0);
    Value message = MessageOf(*made.exception);
    EXPECT_EQ(message.bytes(), c.message);
    EXPECT_EQ(message.encoding(), 1536u);
  }
  EXPECT_EQ(h().liveHandles(host::HandleKind::String), 0);
}

TEST_F(ExceptionsTest, ANilFolderRaisesNilObjectException) {
  Load();
  Value list = NewList({});
  host::CallResult made = ConstructWithNil(list);
  ASSERT_TRUE(made.exception.has_value()) << made.error;
  EXPECT_EQ(made.exception->className, "NilObjectException");
  EXPECT_EQ(made.exception->message, "folderitem is nil");
  EXPECT_EQ(made.exception->errorNumber, 0);
  EXPECT_EQ(MessageOf(*made.exception).encoding(), 1536u);
  EXPECT_EQ(Count(list), 0);
  EXPECT_FALSE(OK(list));
  EXPECT_EQ(FolderPath(list), "nil");
  // Only the exception itself is still alive, held by the result.
  EXPECT_EQ(h().liveHandles(host::HandleKind::String), 1);
  EXPECT_EQ(h().referenceCount(made.exception->object.handle()), 1);
}

TEST_F(ExceptionsTest, AClassTheHostCannotMakeBecomesRuntimeException) {
  Load();
  Value list = NewList({});
  h().setUninstantiable("NilObjectException");
  {
    host::CallResult made = ConstructWithNil(list);
    ASSERT_TRUE(made.exception.has_value()) << made.error;
    EXPECT_EQ(made.exception->className, "RuntimeException");
    EXPECT_EQ(made.exception->message, "folderitem is nil");
    EXPECT_EQ(made.exception->errorNumber, 0);
    EXPECT_EQ(MessageOf(*made.exception).encoding(), 1536u);
  }
  // Neither class can be made: nothing is raised, nothing is left behind.
  h().setUninstantiable("RuntimeException");
  {
    host::CallResult made = ConstructWithNil(list);
    EXPECT_FALSE(made.exception.has_value());
    EXPECT_EQ(made.error, "");
    EXPECT_EQ(h().callCount("RuntimeRaiseException"), 1);
    EXPECT_EQ(h().liveHandles(host::HandleKind::String), 0);
    EXPECT_EQ(LiveObjects(), 1);  // the list
  }
}

// Each entry point the routines use, missing from the start. What the
// exception then looks like from script code, if one is raised at all.
struct MissingCase {
  const char* entryPoint;
  bool raised;
  bool messageSet;       // Message carries the text
  bool encodingTagged;   // and it is tagged 1536
};
const MissingCase kMissing[] = {
    {"REALBuildString", true, false, false},
    {"REALSetStringEncoding", true, true, false},
    {"PluginNewInstance", false, false, false},
    {"REALSetPropValueString", true, false, false},
    {"REALSetPropValueInt", true, true, true},
    {"RuntimeRaiseException", false, false, false},
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.entryPoint; }

class MissingEntryPointTest : public ExceptionsTest,
                              public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntryPointTest, TheRoutineSkipsThatOneOperation) {
  const MissingCase& c = GetParam();
  host::Options options;
  options.missing.insert(c.entryPoint);
  Load(options);
  Value list = NewList({});
  {
    host::CallResult made = ConstructWithNil(list);
    EXPECT_EQ(made.error, "");
    ASSERT_EQ(made.exception.has_value(), c.raised);
    if (c.raised) {
      EXPECT_EQ(made.exception->className, "NilObjectException");
      EXPECT_EQ(made.exception->errorNumber, 0);
      EXPECT_EQ(made.exception->messageNil, !c.messageSet);
      if (c.messageSet) {
        Value message = MessageOf(*made.exception);
        EXPECT_EQ(message.bytes(), "folderitem is nil");
        EXPECT_EQ(message.encoding(), c.encodingTagged ? 1536u : host::kEncodingNone);
      }
    }
    // The list is the only object left: an exception object made but not
    // raised was dropped.
    EXPECT_EQ(LiveObjects(), c.raised ? 2 : 1);
    EXPECT_EQ(h().liveHandles(host::HandleKind::String), c.raised && c.messageSet ? 1 : 0);
  }
  // Still missing, so asked for again at the next use.
  const int lookups = h().lookupCount(c.entryPoint);
  { host::CallResult again = ConstructWithNil(list); }
  EXPECT_EQ(h().lookupCount(c.entryPoint), lookups + 1);
}

INSTANTIATE_TEST_SUITE_P(EachEntryPoint, MissingEntryPointTest, ::testing::ValuesIn(kMissing),
                         [](const auto& info) { return std::string(info.param.entryPoint); });

TEST_F(ExceptionsTest, AnEntryPointThatAppearsLaterIsUsedFromThen) {
  Load();
  Value list = NewList({});
  h().setMissing("REALBuildString", true);
  {
    host::CallResult made = ConstructWithNil(list);
    ASSERT_TRUE(made.exception.has_value());
    EXPECT_TRUE(made.exception->messageNil);
  }
  h().setMissing("REALBuildString", false);
  {
    host::CallResult made = ConstructWithNil(list);
    ASSERT_TRUE(made.exception.has_value());
    EXPECT_EQ(made.exception->message, "folderitem is nil");
  }
}

TEST_F(ExceptionsTest, EveryReferenceIsDroppedOnceInOrder) {
  Load();
  Value list = NewList({});
  h().clearTrace();
  { host::CallResult made = ConstructWithNil(list); }
  // The message string is built before the object and both are released
  // only after the hand-over.
  std::vector<std::string> order;
  for (const host::EntryCall& call : h().trace()) {
    if (call.name == "REALBuildString" || call.name == "REALSetStringEncoding" ||
        call.name == "PluginNewInstance" || call.name == "REALSetPropValueString" ||
        call.name == "REALSetPropValueInt" || call.name == "RuntimeRaiseException" ||
        call.name == "REALUnlockObject" || call.name == "REALUnlockString") {
      order.push_back(call.name);
    }
  }
  const std::vector<std::string> expected = {
      "REALBuildString",       "REALSetStringEncoding", "PluginNewInstance",
      "REALSetPropValueString", "REALSetPropValueInt",  "RuntimeRaiseException",
      "REALUnlockObject",      "REALUnlockString"};
  EXPECT_EQ(order, expected);
}

}  // namespace
