// The host driving the probe plugin: every parameter and result type, overloads, properties, exceptions, both layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <host/Host.h>

namespace {

using host::Value;
using Type = host::Value::Type;

// What a call should give back.
struct Expect {
  // A default Expect asks for a nil result: expectValue then checks the type and nothing else.
  Type type = Type::Nil;
  int32_t i = 0;
  bool b = false;
  double d = 0;
  std::string text;  // string bytes, folder item path or block contents
  // An index of 0 or more overrides the type and the other fields, because expectValue returns
  // after the handle comparison. The default -1 selects the comparison by type and value.
  int sameAs = -1;   // the result is the handle passed as this argument
};
// The builders I, B, D and M set the type and the one field that expectValue reads for it.
Expect I(int32_t v) { Expect e; e.type = Type::Integer; e.i = v; return e; }
Expect B(bool v) { Expect e; e.type = Type::Boolean; e.b = v; return e; }
Expect D(double v) { Expect e; e.type = Type::Double; e.d = v; return e; }
Expect M(std::string v) { Expect e; e.type = Type::MemoryBlock; e.text = std::move(v); return e; }
// The type stays Nil here, which does no harm since expectValue takes the sameAs branch before it
// looks at the type.
Expect Same(int arg) { Expect e; e.sameAs = arg; return e; }
Expect Nil() { return Expect{}; }

// A failed ASSERT in here returns from this helper only, so the calling test goes on to its next
// check.
void expectValue(const Value& got, const Expect& want, const std::vector<Value>& args) {
  if (want.sameAs >= 0) {
    // The result must be the very handle that went in, not an equal copy. A nil argument has no
    // such case in the table; it is expected as Nil().
    EXPECT_EQ(got.type(), args[want.sameAs].type());
    EXPECT_EQ(got.handle(), args[want.sameAs].handle());
    return;
  }
  // The type has to match before the switch, since each case reads got through the accessor for
  // want.type.
  ASSERT_EQ(got.type(), want.type) << got.describe();
  switch (want.type) {
    case Type::Integer: EXPECT_EQ(got.asInteger(), want.i); break;
    case Type::Boolean: EXPECT_EQ(got.asBoolean(), want.b); break;
    // This comparison tolerates a few units in the last place but never matches NaN, so a NaN
    // result could not be expected through D().
    case Type::Double: EXPECT_DOUBLE_EQ(got.asDouble(), want.d); break;
    case Type::String:
    case Type::MemoryBlock: EXPECT_EQ(got.bytes(), want.text); break;
    case Type::FolderItem: EXPECT_EQ(got.path(), want.text); break;
    default: break;
  }
}

// "{N}" in a received text stands for argument N's handle as %p prints it.
std::string expand(const std::string& pattern, const std::vector<Value>& args) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only a one-digit index is recognised, and the bound on i + 2 keeps a brace near the end of
    // the text from reading past it. The digit must name an existing argument: in "mix 5 1 0.25
    // {3} -2" it is the fourth one, the string.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      char buf[32];
      // The probe prints its handles with %p as well, so both texts agree however the platform's C
      // library writes a pointer or a null.
      std::snprintf(buf, sizeof buf, "%p", args[static_cast<size_t>(pattern[i + 1] - '0')].handle());
      out += buf;
      // Together with the loop's own increment this steps over all three characters of "{N}".
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The test parameter is the version the host reports, so each test runs once per version in the
// list at the end of the file. Each run gets its own host and its own Probe object, and leaves the
// leak and fault checks to TearDown.
class ProbeTest : public ::testing::TestWithParam<double> {
 protected:
  // A fatal failure in here makes the framework skip the test body, but TearDown still runs.
  void SetUp() override {
    host::Options options;
    options.version = GetParam();
    host_ = std::make_unique<host::Host>(options);
    std::string error;
    ASSERT_TRUE(host_->load(PROBE_BUNDLE, &error)) << error;
    // The probe registers one bad declaration on purpose.
    ASSERT_EQ(host_->faults().size(), 1u);
    EXPECT_NE(host_->faults()[0].find("Broken(x as ) as integer"), std::string::npos) << host_->faults()[0];
    // With the expected fault gone, whatever TearDown finds in the list was caused by the test
    // itself.
    host_->clearFaults();
    host::CallResult made = host_->newObject("Probe");
    ASSERT_TRUE(made.ok()) << made.error;
    // The object is made without arguments, so Constructor0 of the probe has run and IntProp
    // starts at -1.
    probe_ = made.value;
  }

  void TearDown() override {
    // The fixture's own reference has to go before the handles are counted. Dropping it also runs
    // the probe's destructor, which releases what the object's properties still hold. Locals of
    // the test body are gone by now.
    probe_ = Value();
    if (host_ == nullptr) return;
    EXPECT_EQ(host_->liveHandles(), 0) << "a reference was not dropped";
    // A test that provokes faults sets expectFaults_ and checks them itself; in the others a
    // single fault is a failure.
    if (!expectFaults_) {
      for (const std::string& f : host_->faults()) ADD_FAILURE() << "fault: " << f;
    }
  }

  // The limit is the one REALPluginMain uses. A comparison with NaN is false, so a host reporting
  // NaN counts as older.
  bool newLayout() const { return GetParam() >= 2012.0; }

  // The probe's Received method records nothing itself, so reading the text leaves it in place and
  // it can be read again. The text is shared by all Probe objects: it is the last one recorded by
  // any of them.
  std::string received() {
    host::CallResult r = host_->call(probe_, "Received");
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value.bytes();
  }

  // The counter is a global of the plugin that nothing in it resets, so tests compare it with a
  // value read earlier instead of expecting an absolute number.
  int32_t destroyed() { return host_->call(probe_, "Destroyed").value.asInteger(); }

  // Members are destroyed in reverse order, so standing before probe_ makes the host outlive the
  // value that refers to it.
  std::unique_ptr<host::Host> host_;
  Value probe_;
  bool expectFaults_ = false;
};

TEST_P(ProbeTest, RegistersInTheLayoutItsHostVersionAsks) {
  const host::ClassInfo* cls = host_->registeredClass("Probe");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->layoutVersion, newLayout() ? 10 : 9);
  EXPECT_EQ(host_->announcedRevision(), newLayout() ? 10 : 9);
  EXPECT_EQ(cls->name, "Probe");
  EXPECT_GT(cls->dataSize, 0);
  EXPECT_TRUE(cls->hasDestructor);
  EXPECT_FALSE(cls->hasConstructor);
  EXPECT_EQ(cls->flags, 4);
  // The offset lies past a header of the host's own and is in the record.
  EXPECT_GE(cls->instanceOffset, 16);
  EXPECT_EQ(static_cast<const REALclassDefinition*>(cls->record)->forSystemUse, cls->instanceOffset);
  ASSERT_EQ(cls->properties.size(), 10u);
  EXPECT_EQ(cls->properties[0].name, "IntProp");
  EXPECT_EQ(cls->properties[0].type, "Integer");
  EXPECT_TRUE(cls->properties[0].directAccess);
  EXPECT_EQ(cls->properties[4].type, "Folderitem");
  EXPECT_FALSE(cls->properties[9].directAccess);
  EXPECT_EQ(cls->properties[9].param, 3);
  ASSERT_EQ(cls->methods.size(), 27u);
  EXPECT_EQ(cls->methods[0].declaration, "TakeInteger(value as integer) as integer");
  EXPECT_EQ(cls->methods[0].flags, 4);
  EXPECT_TRUE(cls->methods[0].parseError.empty());
  EXPECT_NE(cls->methods[26].parseError.find("column"), std::string::npos);
  // Events, constants and shared methods are read for describing the class.
  EXPECT_EQ(cls->events, std::vector<std::string>{"Changed(value as integer)"});
  ASSERT_EQ(cls->constants.size(), 2u);
  EXPECT_EQ(cls->constants[1].name, "kName");
  EXPECT_EQ(cls->constants[1].type, "String");
  EXPECT_EQ(cls->constants[1].definition, "\"probe\"");
  ASSERT_EQ(cls->sharedMethods.size(), 1u);
  EXPECT_EQ(cls->sharedMethods[0].declaration, "Twice(v as integer) as integer");
  EXPECT_TRUE(cls->sharedMethods[0].parseError.empty());
}

struct CallCase {
  const char* label;
  const char* method;
  // A function instead of ready values, because strings, blocks and objects must be made by the
  // host of the running test, and the table is built before any host exists.
  std::function<std::vector<Value>(host::Host&)> args;
  Expect result;
  // The text the probe should have recorded, still with its "{N}" marks; expand fills them in once
  // the arguments exist.
  const char* received;
};

// NaN compares unequal to itself, so a test that stores it has to check the result with
// std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// TakeInteger adds one, so 2147483646 is the largest argument whose result still fits: it gives
// 2147483647. TakeDouble and Halve divide by two, so 3 widened to a double gives 1.5 and -7 gives
// -3.5. TakeMemoryBlock reverses four bytes, so "ABCD" is recorded as 41424344 and comes back as
// "DCBA".
const CallCase kCalls[] = {
    {"integer", "TakeInteger", [](host::Host&) { return std::vector<Value>{Value::integer(41)}; }, I(42), "integer 41"},
    {"negative integer", "TakeInteger", [](host::Host&) { return std::vector<Value>{Value::integer(-7)}; }, I(-6),
     "integer -7"},
    {"largest integer", "TakeInteger", [](host::Host&) { return std::vector<Value>{Value::integer(2147483646)}; },
     I(2147483647), "integer 2147483646"},
    {"true", "TakeBoolean", [](host::Host&) { return std::vector<Value>{Value::boolean(true)}; }, B(false),
     "boolean 1"},
    {"false", "TakeBoolean", [](host::Host&) { return std::vector<Value>{Value::boolean(false)}; }, B(true),
     "boolean 0"},
    {"double", "TakeDouble", [](host::Host&) { return std::vector<Value>{Value::real(3.5)}; }, D(1.75), "double 3.5"},
    // One Integer parameter, as the indexed accessors take, with each kind of result.
    {"integer to double", "Halve", [](host::Host&) { return std::vector<Value>{Value::integer(-7)}; }, D(-3.5),
     "halve -7"},
    {"integer, no result", "Note", [](host::Host&) { return std::vector<Value>{Value::integer(2147483647)}; }, Nil(),
     "note 2147483647"},
    {"integer widened to double", "TakeDouble", [](host::Host&) { return std::vector<Value>{Value::integer(3)}; },
     D(1.5), "double 3"},
    {"string", "TakeString", [](host::Host& h) { return std::vector<Value>{h.makeString("h\xC3\xA9llo")}; },
     Same(0), "string {0}"},
    {"nil string", "TakeString", [](host::Host&) { return std::vector<Value>{Value()}; }, Nil(), "string {0}"},
    {"folder item", "TakeFolderItem", [](host::Host& h) { return std::vector<Value>{h.makeFolderItem("/tmp/x")}; },
     Same(0), "folderitem {0}"},
    {"memory block", "TakeMemoryBlock", [](host::Host& h) { return std::vector<Value>{h.makeMemoryBlock("ABCD")}; },
     M("DCBA"), "memoryblock {0} 41424344"},
    {"object", "TakeObject", [](host::Host& h) { return std::vector<Value>{h.newObject("Probe").value}; }, Same(0),
     "Probe {0}"},
    {"Date", "TakeDate", [](host::Host& h) { return std::vector<Value>{h.newObject("Date").value}; }, Same(0),
     "Date {0}"},
    {"five mixed", "Mix",
     [](host::Host& h) {
       // Mix adds its numbers, 5 + 0.25 - 2 = 3.25. The boolean and the string do not enter the
       // sum, so only the recorded text shows that they arrived in their places.
       return std::vector<Value>{Value::integer(5), Value::boolean(true), Value::real(0.25), h.makeString("s"),
                                 Value::integer(-2)};
     },
     D(3.25), "mix 5 1 0.25 {3} -2"},
    {"no parameters, no result", "Nothing", [](host::Host&) { return std::vector<Value>{}; }, Nil(), "nothing"},
    {"method name in other case", "takeinteger", [](host::Host&) { return std::vector<Value>{Value::integer(0)}; },
     I(1), "integer 0"},
};

TEST_P(ProbeTest, PassesEveryTypeAndGetsEveryResult) {
  for (const CallCase& c : kCalls) {
    SCOPED_TRACE(c.label);
    // The arguments stay alive until the end of the pass, so their handles are still valid when
    // the result and the expanded text are compared with them.
    std::vector<Value> args = c.args(*host_);
    host::CallResult r = host_->call(probe_, c.method, args);
    ASSERT_TRUE(r.ok()) << r.error;
    expectValue(r.value, c.result, args);
    // The text has to be read before the next case runs, since that call overwrites it.
    EXPECT_EQ(received(), expand(c.received, args));
  }
}

TEST_P(ProbeTest, ChoosesTheOverloadByArgumentTypes) {
  // Pick returns the name of the overload that ran and records nothing, so the result alone shows
  // the choice. An integer would also be accepted where a double is declared, as TakeDouble shows,
  // so the first row requires the exact match to win over widening.
  struct { const char* label; std::function<std::vector<Value>()> args; const char* chosen; } cases[] = {
      {"integer", [] { return std::vector<Value>{Value::integer(1)}; }, "integer"},
      {"double", [] { return std::vector<Value>{Value::real(1.5)}; }, "double"},
      {"string", [&] { return std::vector<Value>{host_->makeString("x")}; }, "string"},
      {"nil goes to the only handle overload", [] { return std::vector<Value>{Value()}; }, "string"},
      {"two integers", [] { return std::vector<Value>{Value::integer(1), Value::integer(2)}; }, "two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host::CallResult r = host_->call(probe_, "Pick", c.args());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.bytes(), c.chosen);
  }
}

TEST_P(ProbeTest, BoundMethodsRunTheOverloadTheyWereBoundFor) {
  std::string error;
  // The arguments given here only settle which overload is meant, by their types. The value 0 is
  // not kept: the calls below pass 0, 10 and 20. The name is matched without regard to case, as in
  // a call by name.
  host::BoundMethod take = host_->bind(probe_, "takeinteger", {Value::integer(0)}, &error);
  ASSERT_TRUE(take.valid()) << error;
  for (int32_t i = 0; i < 3; ++i) {
    // The argument is handed over as a pointer and a count, so it needs a variable that lives
    // through the call.
    Value arg = Value::integer(i * 10);
    host::CallResult r = host_->call(take, probe_, {&arg, 1});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.asInteger(), i * 10 + 1);
    // The last pass records "integer 20", the text that the misuse cases further down expect to
    // find unchanged.
    EXPECT_EQ(received(), "integer " + std::to_string(i * 10));
  }
  // Binding picks among the overloads as a call by name does: an integer goes to the integer
  // overload rather than the double one, and nil to the string one.
  struct { std::vector<Value> args; const char* chosen; } picks[] = {
      {{Value::integer(1)}, "integer"}, {{Value::real(1)}, "double"}, {{Value()}, "string"}};
  for (const auto& c : picks) {
    SCOPED_TRACE(c.chosen);
    host::BoundMethod pick = host_->bind(probe_, "Pick", c.args, &error);
    ASSERT_TRUE(pick.valid()) << error;
    // The Pick overloads do not record, so the text left by the loop above survives these calls.
    EXPECT_EQ(host_->call(pick, probe_, c.args).value.bytes(), c.chosen);
  }

  // Binding fails where the call by name would, with its reason.
  struct { const char* method; std::vector<Value> args; const char* error; } unbindable[] = {
      {"NoSuch", {}, "has no method \"NoSuch\""},
      {"Pick", {Value::boolean(true)}, "no overload of Probe.Pick takes (boolean)"},
  };
  for (const auto& c : unbindable) {
    SCOPED_TRACE(c.method);
    // The string is used for all the binds, so it is emptied to keep an earlier message from
    // satisfying the search below.
    error.clear();
    EXPECT_FALSE(host_->bind(probe_, c.method, c.args, &error).valid());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  // Arguments of other types than it was bound with, an object of another
  // class, or no binding at all are errors, and the plugin is not called.
  Value date = host_->newObject("Date").value;
  Value text = host_->makeString("7");
  host::BoundMethod unbound;
  // The rows hold copies of probe_ and the other values, each with its own reference. They go when
  // the test body returns, before TearDown counts live handles.
  struct { const char* label; const host::BoundMethod* method; Value object; std::vector<Value> args;
           const char* error; } misuse[] = {
      {"a double where bound for an integer", &take, probe_, {Value::real(1)}, "bound for other arguments"},
      {"a string where bound for an integer", &take, probe_, {text}, "bound for other arguments"},
      {"too many arguments", &take, probe_, {Value::integer(1), Value::integer(2)}, "bound for other arguments"},
      {"an object of another class", &take, date, {Value::integer(1)}, "bound for class Probe, not Date"},
      {"a nil object", &take, Value(), {Value::integer(1)}, "nil"},
      {"never bound", &unbound, probe_, {Value::integer(1)}, "not bound on this host"},
  };
  for (const auto& c : misuse) {
    SCOPED_TRACE(c.label);
    host::CallResult r = host_->call(*c.method, c.object, c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    // A call that reached TakeInteger would have replaced this text, even if the host had reported
    // an error afterwards.
    EXPECT_EQ(received(), "integer 20") << "the plugin was not called";
  }
}

TEST_P(ProbeTest, BadCallsAreClearErrors) {
  // Where one method takes that number of arguments, the message names the argument and both
  // types. With a wrong count, or several candidates such as the three one-argument forms of Pick,
  // it says that no overload fits.
  struct { const char* label; const char* method; std::function<std::vector<Value>()> args; const char* error; } cases[] = {
      {"no such method", "NoSuch", [] { return std::vector<Value>{}; }, "has no method \"NoSuch\""},
      {"a declaration that did not parse", "Broken", [] { return std::vector<Value>{Value::integer(1)}; },
       "has no method \"Broken\""},
      {"wrong argument type", "TakeInteger", [&] { return std::vector<Value>{host_->makeString("7")}; },
       "argument 1 (value) must be integer, not string"},
      {"wrong object class", "TakeObject", [&] { return std::vector<Value>{host_->newObject("Date").value}; },
       "argument 1 (other) must be Probe, not Date"},
      {"too few arguments", "TakeInteger", [] { return std::vector<Value>{}; }, "no overload of Probe.TakeInteger"},
      {"no overload for the types", "Pick", [] { return std::vector<Value>{Value::boolean(true)}; },
       "no overload of Probe.Pick takes (boolean)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host::CallResult r = host_->call(probe_, c.method, c.args());
    EXPECT_FALSE(r.ok());
    // These errors come from the host before any plugin code could raise, so they must not appear
    // as exceptions.
    EXPECT_FALSE(r.exception.has_value());
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  // TakeInteger without arguments would be an error as well, so these two lines require the
  // message to speak of the target instead.
  EXPECT_NE(host_->call(Value::integer(3), "TakeInteger", {}).error.find("not an object"), std::string::npos);
  EXPECT_NE(host_->call(Value(), "TakeInteger", {}).error.find("nil"), std::string::npos);
}

// A freed object, and the values of another host, are refused by name and
// bound alike, and the plugin is not called.
TEST_P(ProbeTest, FreedObjectsAndOtherHostsValuesAreRefused) {
  std::string error;
  host::BoundMethod takeInteger = host_->bind(probe_, "TakeInteger", {Value::integer(1)}, &error);
  ASSERT_TRUE(takeInteger.valid()) << error;
  host::BoundMethod takeString = host_->bind(probe_, "TakeString", {host_->makeString("s")}, &error);
  ASSERT_TRUE(takeString.valid()) << error;
  const std::vector<Value> one = {Value::integer(1)};

  {
    // A second value on the same reference: dropping it frees the object
    // the first still holds.
    Value freed = host_->newObject("Probe").value;
    ASSERT_TRUE(host_->call(probe_, "TakeInteger", {Value::integer(5)}).ok());
    host_->adopt(freed.handle());
    for (host::CallResult r : {host_->call(freed, "TakeInteger", one), host_->call(takeInteger, freed, one)}) {
      EXPECT_NE(r.error.find("the object belongs to no live host of this one"), std::string::npos) << r.error;
    }
    freed = Value();
    ASSERT_EQ(host_->faults().size(), 1u);
    EXPECT_NE(host_->faults()[0].find("was already freed"), std::string::npos) << host_->faults()[0];
    host_->clearFaults();
  }
  EXPECT_EQ(received(), "integer 5") << "the plugin was not called";

  {
    host::Host other;  // current while it lives: nothing here may reach the plugin
    Value otherDate = other.newObject("Date").value;
    Value otherText = other.makeString("7");
    const std::vector<Value> text = {otherText};
    struct {
      const char* label;
      host::CallResult result;
      const char* error;
    } refused[] = {
        {"an object of another host by name", host_->call(otherDate, "TakeInteger", one),
         "the object belongs to no live host of this one"},
        {"an object of another host, bound", host_->call(takeInteger, otherDate, one),
         "the object belongs to no live host of this one"},
        {"an argument of another host by name", host_->call(probe_, "TakeString", text),
         "Probe.TakeString: argument 1 belongs to another host"},
        {"an argument of another host, bound", host_->call(takeString, probe_, text),
         "\"TakeString(value as string) as String\" was bound for other arguments than (string)"},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.label);
      EXPECT_FALSE(c.result.ok());
      EXPECT_NE(c.result.error.find(c.error), std::string::npos) << c.result.error;
    }
    EXPECT_TRUE(other.faults().empty());
  }
  EXPECT_EQ(received(), "integer 5") << "the plugin was not called";
}

TEST_P(ProbeTest, DirectPropertiesKeepEveryType) {
  Value item = host_->makeFolderItem("/tmp/item");
  Value str = host_->makeString("text");
  Value other = host_->newObject("Probe").value;
  Value date = host_->newObject("Date").value;
  // The rows share one object and run in order. IntProp is written before BoolProp so that the
  // check after the loop can tell whether the write of the boolean spilled over, and the last row
  // replaces a string with nil.
  struct { const char* name; Value value; } cases[] = {
      {"IntProp", Value::integer(-123456)}, {"BoolProp", Value::boolean(true)}, {"DoubleProp", Value::real(kNaN)},
      {"DoubleProp", Value::real(-0.5)},    {"StringProp", str},                {"ItemProp", item},
      {"ObjProp", other},                   {"DateProp", date},                 {"StringProp", Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value.describe());
    host::CallResult set = host_->setProperty(probe_, c.name, c.value);
    ASSERT_TRUE(set.ok()) << set.error;
    host::CallResult got = host_->getProperty(probe_, c.name);
    ASSERT_TRUE(got.ok()) << got.error;
    // A string property set to nil must read back as nil, not as an empty string.
    ASSERT_EQ(got.value.type(), c.value.type());
    switch (c.value.type()) {
      case Type::Integer: EXPECT_EQ(got.value.asInteger(), c.value.asInteger()); break;
      case Type::Boolean: EXPECT_EQ(got.value.asBoolean(), c.value.asBoolean()); break;
      case Type::Double:
        // NaN fails every equality check, so it is tested by kind; other doubles must come back
        // exactly equal.
        if (std::isnan(c.value.asDouble())) {
          EXPECT_TRUE(std::isnan(got.value.asDouble()));
        } else {
          EXPECT_EQ(got.value.asDouble(), c.value.asDouble());
        }
        break;
      // Strings, items and objects must come back as the same handle, not as a copy. For nil both
      // handles are the same empty one.
      default: EXPECT_EQ(got.value.handle(), c.value.handle()); break;
    }
  }
  // The boolean is one byte: the integer before it is untouched.
  EXPECT_EQ(host_->getProperty(probe_, "IntProp").value.asInteger(), -123456);
}

TEST_P(ProbeTest, ObjectAssignmentLocksTheNewAndUnlocksTheOld) {
  Value a = host_->makeFolderItem("/a");
  Value b = host_->makeFolderItem("/b");
  ASSERT_TRUE(host_->setProperty(probe_, "ItemProp", a).ok());
  // One reference belongs to the local value and one to the property.
  EXPECT_EQ(host_->referenceCount(a.handle()), 2);
  // Assigning the item the property already holds has to come out even: one lock and one unlock
  // leave the count at 2.
  ASSERT_TRUE(host_->setProperty(probe_, "ItemProp", a).ok());
  EXPECT_EQ(host_->referenceCount(a.handle()), 2);
  ASSERT_TRUE(host_->setProperty(probe_, "ItemProp", b).ok());
  // Only the local value refers to the first item now; the property's reference has moved to the
  // second.
  EXPECT_EQ(host_->referenceCount(a.handle()), 1);
  EXPECT_EQ(host_->referenceCount(b.handle()), 2);
  // Assigning nil releases the old item and has nothing to lock.
  ASSERT_TRUE(host_->setProperty(probe_, "ItemProp", Value()).ok());
  EXPECT_EQ(host_->referenceCount(b.handle()), 1);
  // The destructor drops what the object still holds.
  ASSERT_TRUE(host_->setProperty(probe_, "ItemProp", b).ok());
  // The counter can only be read through a Probe object, so it is read before probe_ is emptied,
  // and a new object is made further down to read it again.
  int before = destroyed();
  probe_ = Value();
  EXPECT_EQ(host_->referenceCount(b.handle()), 1);
  probe_ = host_->newObject("Probe").value;
  EXPECT_EQ(destroyed(), before + 1);
}

TEST_P(ProbeTest, BadPropertyAccessIsAClearError) {
  struct { const char* name; bool write; const char* error; } cases[] = {
      {"BadProp", false, "property \"BadProp\" of class Probe has unknown type \"Widget\""},
      {"BadProp", true, "property \"BadProp\" of class Probe has unknown type \"Widget\""},
      {"OutsideProp", false, "lies outside the instance data"},
      {"OutsideProp", true, "lies outside the instance data"},
      {"NoSuch", false, "class Probe has no property \"NoSuch\""},
      {"IntProp", true, "property \"IntProp\" of class Probe is integer; cannot assign string"},
  };
  Value str = host_->makeString("x");
  // Each access must fail with its own message, for reads and writes alike where the property
  // itself is at fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.write ? " write" : " read"));
    // The name is compared as a std::string, by its characters and not by its address. IntProp
    // gets a string to provoke the type error; OutsideProp gets an integer, its declared type, so
    // that only its offset can be at fault.
    host::CallResult r = c.write ? host_->setProperty(probe_, c.name, c.name == std::string("IntProp") ? str : Value::integer(1))
                                 : host_->getProperty(probe_, c.name);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST_P(ProbeTest, AccessorPropertiesCallThePlugin) {
  // The property is written and read under names of different case, and both must reach the
  // accessors of the entry declared as "Computed".
  ASSERT_TRUE(host_->setProperty(probe_, "computed", Value::integer(5)).ok());
  host::CallResult r = host_->getProperty(probe_, "Computed");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value.asInteger(), 53);  // 5 * 10 + the parameter 3
}

TEST_P(ProbeTest, ConstructorsRunByArguments) {
  // Constructor0 stores -1, so this shows that it ran in SetUp and that the data is not merely
  // zeroed.
  EXPECT_EQ(host_->getProperty(probe_, "IntProp").value.asInteger(), -1);
  host::CallResult made = host_->newObject("Probe", {Value::integer(12)});
  ASSERT_TRUE(made.ok()) << made.error;
  // The recorded text is global to the plugin, so probe_ can report what the constructor of
  // another object received.
  EXPECT_EQ(received(), "constructor 12");
  EXPECT_EQ(host_->getProperty(made.value, "IntProp").value.asInteger(), 12);
  // The method name in the message is Constructor, since constructor arguments are checked against
  // the declared overloads like those of other methods.
  host::CallResult bad = host_->newObject("Probe", {Value::boolean(true)});
  EXPECT_NE(bad.error.find("Probe.Constructor: argument 1 (value) must be integer, not boolean"), std::string::npos)
      << bad.error;
  // This changes the host for the rest of the test, so it has to follow the lines that still
  // create Probe objects.
  host_->setUninstantiable("Probe");
  EXPECT_NE(host_->newObject("Probe").error.find("cannot be instantiated"), std::string::npos);
  EXPECT_NE(host_->newObject("NoSuchClass").error.find("no class"), std::string::npos);
}

TEST_P(ProbeTest, DestructorRunsWhenTheLastReferenceGoes) {
  int before = destroyed();
  {
    Value obj = host_->newObject("Probe").value;
    // Copying a value takes another reference to the same object instead of copying the object.
    Value copy = obj;
    EXPECT_EQ(host_->referenceCount(obj.handle()), 2);
    // The copy still refers to the object, so the counter may not move until the block ends and
    // the copy goes too.
    obj = Value();
    EXPECT_EQ(destroyed(), before);
  }
  EXPECT_EQ(destroyed(), before + 1);
}

TEST_P(ProbeTest, RaisedExceptionsReplaceTheResult) {
  // The kind is an index into the probe's class list and also goes into the error number, giving
  // 40, 41 and 42. For kind 2 the probe gets no instance of the class it asks for and raises a
  // RuntimeException instead.
  struct { const char* label; int kind; const char* cls; bool messageNil; } cases[] = {
      {"named class", 0, "OutOfBoundsException", false},
      {"nil message", 1, "NilObjectException", true},
      {"class the host lacks", 2, "RuntimeException", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host::CallResult r = host_->call(probe_, "Raise", {Value::integer(c.kind)});
    EXPECT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.exception.has_value());
    // Raise returns 99 after raising; the host has to discard that number.
    EXPECT_TRUE(r.value.isNil());
    EXPECT_EQ(r.exception->className, c.cls);
    // A nil message and an empty one both read as "", so a separate flag tells them apart.
    EXPECT_EQ(r.exception->messageNil, c.messageNil);
    EXPECT_EQ(r.exception->message, c.messageNil ? "" : "probe says no");
    EXPECT_EQ(r.exception->errorNumber, 40 + c.kind);
    // The number is read once more from the exception object, which must still be alive although
    // the probe has released its own reference.
    EXPECT_EQ(host_->getProperty(r.exception->object, "ErrorNumber").value.asInteger(), 40 + c.kind);
  }
  // Kind 0 names a class the host does have, so blocking it sends the probe down the same fallback
  // as a missing class.
  host_->setUninstantiable("OutOfBoundsException");
  host::CallResult r = host_->call(probe_, "Raise", {Value::integer(0)});
  ASSERT_TRUE(r.exception.has_value());
  EXPECT_EQ(r.exception->className, "RuntimeException");
  // A handle the method returned along with an exception is dropped.
  host::CallResult s = host_->call(probe_, "RaiseWithString");
  ASSERT_TRUE(s.exception.has_value());
  // The string handle itself must be released as well; TearDown would count it as live otherwise.
  EXPECT_TRUE(s.value.isNil());
  // The next call starts without a pending exception.
  EXPECT_TRUE(host_->call(probe_, "Nothing").ok());
}

// A call with one integer argument and a call of any other shape check a
// returned string alike.
TEST_P(ProbeTest, AStringResultTheHostNeverMadeIsAFaultNotACrash) {
  expectFaults_ = true;
  for (Value arg : {Value::integer(1), Value::real(1.5)}) {
    SCOPED_TRACE(arg.type() == Value::Type::Integer ? "integer argument" : "double argument");
    host_->clearFaults();
    host::CallResult r = host_->call(probe_, "Forged", {arg});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("\"Forged(v as "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("returned an invalid handle"), std::string::npos) << r.error;
    ASSERT_EQ(host_->faults().size(), 1u);
    EXPECT_NE(host_->faults()[0].find("unknown handle"), std::string::npos) << host_->faults()[0];
  }
  EXPECT_EQ(host_->liveHandles(host::HandleKind::String), 0);
}

TEST_P(ProbeTest, UnlockingAFreedHandleIsAFaultNotACrash) {
  // Set before the call, so that TearDown accepts the faults even if an assertion below ends the
  // test early.
  expectFaults_ = true;
  // The call's arguments hold the only reference.
  std::vector<Value> args;
  // The item goes straight into the list without a local variable, which would hold a second
  // reference and keep the probe's second unlock from hitting a freed handle.
  args.push_back(host_->makeFolderItem("/tmp/once"));
  host::CallResult r = host_->call(probe_, "Overrelease", args);
  // The fault is noted in the host's list and does not turn the call into a failed one.
  EXPECT_TRUE(r.ok()) << r.error;
  ASSERT_FALSE(host_->faults().empty());
  EXPECT_NE(host_->faults()[0].find("REALUnlockObject"), std::string::npos) << host_->faults()[0];
  EXPECT_NE(host_->faults()[0].find("already freed"), std::string::npos) << host_->faults()[0];
  // The item is already gone although args still holds a value for it, because the probe's first
  // unlock dropped the only reference.
  EXPECT_EQ(host_->liveHandles(host::HandleKind::FolderItem), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, ProbeTest,
                         ::testing::Values(2019.0, 2011.5, std::numeric_limits<double>::quiet_NaN()),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, so the number itself cannot be used. NaN is tested first: it
                           // fails the comparison with 2012 and would otherwise become a second
                           // "older".
                           return std::isnan(info.param) ? std::string("NaN_older")
                                  : info.param >= 2012.0 ? std::string("newer")
                                                         : std::string("older");
                         });

}  // namespace
