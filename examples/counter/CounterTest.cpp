// The Counter example driven through the host: registration in both layouts, constructors, overloads, the exception, the string property, missing entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <host/Host.h>

namespace {

using host::CallResult;
using host::Value;

// A host with the bundle loaded; TearDown fails a test that leaves a live
// handle, a fault or a name the host does not have behind.
class CounterTest : public ::testing::Test {
 protected:
  // Replaces the fixture's host with a new one that has the Counter bundle loaded. The options
  // come by value, so strict is on for every host here whatever the caller passed, and the
  // caller's own copy keeps its setting.
  void Load(host::Options options = {}) {
    options.strict = true;
    host_ = std::make_unique<host::Host>(std::move(options));
    std::string error;
    ASSERT_TRUE(host_->load(COUNTER_BUNDLE, &error)) << error;
  }

  void SetUp() override { Load(); }

  // Runs after each test, and also by hand inside tests that need a host with other options: they
  // call TearDown and then Load, so the outgoing host is checked too. The handle count must be
  // read before the reset, and any Value a test holds has to be gone by then, which is why the
  // loops declare theirs inside the body.
  void TearDown() override {
    if (host_ == nullptr) return;
    EXPECT_EQ(host_->liveHandles(), 0);
    for (const std::string& fault : host_->faults()) ADD_FAILURE() << "host fault: " << fault;
    host_.reset();
  }

  host::Host& h() { return *host_; }

  // With no arguments no Counter constructor takes part, and the count is the 0 of zeroed instance
  // data. A failed creation is recorded without ending the test.
  Value NewCounter(std::vector<Value> args = {}) {
    CallResult made = host_->newObject("Counter", args);
    EXPECT_TRUE(made.ok()) << made.error;
    return made.value;
  }

  // Reads the count through the property, which goes straight to the instance data, so it checks
  // what was stored separately from what Add or Take returned.
  int32_t CountOf(const Value& counter) {
    CallResult read = host_->getProperty(counter, "Count");
    EXPECT_TRUE(read.ok()) << read.error;
    return read.value.asInteger();
  }

 private:
  std::unique_ptr<host::Host> host_;
};

// The host version decides the record's layout; the class reads the same.
TEST_F(CounterTest, RegistersInTheLayoutTheVersionAsks) {
  // NaN >= 2012.0 is false, so the plugin falls to layout 9, as it does for 2011.04.
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct { const char* label; double version; int layout; } cases[] = {
      {"current host", 2019.0, 10}, {"2012", 2012.0, 10}, {"2011", 2011.04, 9}, {"not a number", kNaN, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    host::Options options;
    options.version = c.version;
    Load(options);
    const host::ClassInfo* cls = h().registeredClass("Counter");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->layoutVersion, c.layout);
    EXPECT_EQ(h().announcedRevision(), c.layout);
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(cls->properties.size(), 2u);
    EXPECT_EQ(cls->properties[1].name, "Name");
    EXPECT_TRUE(cls->properties[1].directAccess);
    ASSERT_EQ(cls->methods.size(), 5u);
    for (const host::MethodInfo& m : cls->methods) EXPECT_EQ(m.parseError, "") << m.declaration;
    ASSERT_EQ(cls->constants.size(), 1u);
    EXPECT_EQ(cls->constants[0].definition, "2147483647");
    Value counter = NewCounter({Value::integer(4)});
    // 4 + 3 * 2 = 10. A right sum also shows that the plugin finds its instance data through the
    // record registered in this layout.
    EXPECT_EQ(h().call(counter, "Add", {Value::integer(3), Value::integer(2)}).value.asInteger(), 10);
  }
}

// Each line: constructor arguments, then one call, its result and the count after.
TEST_F(CounterTest, ConstructorsAndOverloads) {
  // An empty start means no constructor call. The two-argument Add adds the product: 1 + 3 * 4 =
  // 13. The lower-case "take" shows that method names match without regard to case.
  struct { const char* label; std::vector<int32_t> start; const char* method; std::vector<int32_t> args;
           int32_t result; int32_t count; } cases[] = {
      {"no constructor", {}, "Add", {3}, 3, 3},
      {"start given", {40}, "Add", {2}, 42, 42},
      {"two-argument Add", {1}, "Add", {3, 4}, 13, 13},
      {"Add of a negative", {10}, "Add", {-4}, 6, 6},
      {"Take", {10}, "take", {10}, 0, 0},
      {"Add times 0", {5}, "Add", {7, 0}, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Value> start, args;
    for (int32_t v : c.start) start.push_back(Value::integer(v));
    for (int32_t v : c.args) args.push_back(Value::integer(v));
    Value counter = NewCounter(start);
    CallResult r = h().call(counter, c.method, args);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.asInteger(), c.result);
    EXPECT_EQ(CountOf(counter), c.count);
  }
}

// The arguments choose the overload; none that fits is the host's error.
TEST_F(CounterTest, ArgumentsThatFitNoOverloadAreErrors) {
  Value counter = NewCounter();
  struct { const char* label; std::vector<Value> args; const char* error; } cases[] = {
      {"a double", {Value::real(1.5)}, "must be integer, not double"},
      {"three arguments", {Value::integer(1), Value::integer(1), Value::integer(1)}, "no overload"},
      {"a string", {h().makeString("1")}, "must be integer, not string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CallResult r = h().call(counter, "Add", c.args);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    // The refusal is an error of the call and not an exception, and the count checked after the
    // loop is still 0.
    EXPECT_FALSE(r.exception.has_value());
  }
  EXPECT_EQ(CountOf(counter), 0);
}

// Leaving 0..2147483647 raises OutOfBoundsException and keeps the count.
TEST_F(CounterTest, OutOfRangeRaises) {
  // The sums are made in 64 bits, so none of these wraps into range: 65536 * 32768 is 2147483648,
  // one past the largest before the 2 is added, and taking -2147483647 from 1 gives 2147483648.
  struct { const char* label; int32_t start; const char* method; std::vector<int32_t> args; int32_t number; } cases[] = {
      {"take too many", 3, "Take", {5}, 1},
      {"add past the largest", 2147483647, "Add", {1}, 1},
      {"product past the largest", 2, "Add", {65536, 32768}, 1},
      {"take a negative past the largest", 1, "Take", {-2147483647}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Value counter = NewCounter({Value::integer(c.start)});
    std::vector<Value> args;
    for (int32_t v : c.args) args.push_back(Value::integer(v));
    CallResult r = h().call(counter, c.method, args);
    ASSERT_TRUE(r.exception.has_value()) << r.error;
    EXPECT_EQ(r.exception->className, "OutOfBoundsException");
    EXPECT_NE(r.exception->message.find("leaves 0 to 2147483647"), std::string::npos) << r.exception->message;
    EXPECT_EQ(r.exception->errorNumber, c.number);
    // The plugin's function still returns the unchanged count after raising, but the caller gets
    // nil in its place.
    EXPECT_TRUE(r.value.isNil());
    EXPECT_EQ(CountOf(counter), c.start);
  }
  // The constructor has its own error number, 2, which tells a bad start from a sum out of range,
  // 1.
  CallResult made = h().newObject("Counter", {Value::integer(-1)});
  ASSERT_TRUE(made.exception.has_value());
  EXPECT_EQ(made.exception->errorNumber, 2);
  EXPECT_TRUE(made.value.isNil());
}

TEST_F(CounterTest, TextIsTheCountInUtf8) {
  Value counter = NewCounter({Value::integer(1234)});
  CallResult r = h().call(counter, "Text");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value.type(), Value::Type::String);
  EXPECT_EQ(r.value.bytes(), "1234");
  // The plugin sets the encoding in a separate call after building the string, so right bytes
  // alone would not prove it.
  EXPECT_EQ(r.value.encoding(), static_cast<uint32_t>(kREALTextEncodingUTF8));
}

// The Name property holds one reference to its string, dropped when it is
// replaced and when the Counter ends.
TEST_F(CounterTest, NameHoldsOneReference) {
  Value first = h().makeString("first");
  Value second = h().makeString("second");
  {
    Value counter = NewCounter();
    ASSERT_TRUE(h().setProperty(counter, "Name", first).ok());
    // One reference is the test's own Value, the other the property's.
    EXPECT_EQ(h().referenceCount(first.handle()), 2);
    ASSERT_TRUE(h().setProperty(counter, "name", second).ok());
    EXPECT_EQ(h().referenceCount(first.handle()), 1);
    EXPECT_EQ(h().referenceCount(second.handle()), 2);
    EXPECT_EQ(h().getProperty(counter, "Name").value.bytes(), "second");
    // A value of the wrong type is refused with an error.
    EXPECT_NE(h().setProperty(counter, "Name", Value::integer(1)).error, "");
  }
  // The block's end destroyed the Counter, and its destructor gave back the property's reference,
  // leaving only the test's.
  EXPECT_EQ(h().referenceCount(second.handle()), 1);
}

// Without any one entry point the class registers or not, and never
// faults or leaks; without the exception's entry points Take only refuses.
TEST_F(CounterTest, EachEntryPointMissingInTurn) {
  for (const std::string& missing : host::Host::entryPointNames()) {
    SCOPED_TRACE(missing);
    TearDown();
    host::Options options;
    options.missing = {missing};
    Load(options);
    // Without this entry point the plugin returns from its main function before registering, so
    // there is no class to try further.
    if (missing == "PluginRegisterClass") {
      EXPECT_EQ(h().registeredClass("Counter"), nullptr);
      continue;
    }
    Value counter = NewCounter({Value::integer(2)});
    // The test's own Value for the string ends with this statement, leaving the property's
    // reference to the destructor. When REALUnlockString is the missing one, the destructor drops
    // it through REALUnlockObject; a leak would show in the next TearDown.
    EXPECT_TRUE(h().setProperty(counter, "Name", h().makeString("kept")).ok());
    CallResult r = h().call(counter, "Take", {Value::integer(3)});
    EXPECT_EQ(r.error, "");
    // These three are what raising cannot do without. Lacking another, such as the one that sets
    // the message, the exception still arrives with less in it.
    EXPECT_EQ(r.exception.has_value(), missing != "PluginNewInstance" && missing != "RuntimeRaiseException" &&
                                           missing != "REALUnlockObject");
    // 2 - 3 is below 0, so the count stays at 2 whether or not the exception could be raised.
    EXPECT_EQ(CountOf(counter), 2);
    // Without REALBuildString the plugin returns a null string, which reads as no bytes.
    EXPECT_EQ(h().call(counter, "Text").value.bytes(), missing == "REALBuildString" ? "" : "2");
  }
}

}  // namespace
