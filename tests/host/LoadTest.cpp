// Loading bundles: clear errors for bad bundles, and the version and missing entry points a plugin sees as it loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include <host/Host.h>

#include "FileWriter.h"
#include "TempFolder.h"

namespace {

TEST(Load, BadBundlesAreClearErrors) {
  struct { const char* label; std::string path; const char* error; } cases[] = {
      {"no such file", "/nonexistent/NoSuch.so", "No such file"},
      {"a folder", "/tmp", "not a regular file"},
      {"no REALPluginMain", NOENTRY_BUNDLE, "REALPluginMain"},
      {"not a shared object", "/etc/hostname", "cannot open bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host::Host h;
    std::string error;
    EXPECT_FALSE(h.load(c.path, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_TRUE(h.registeredClassNames().empty());
  }
}

// The working folder of the test process for one scope.
class InFolder {
 public:
  explicit InFolder(const std::string& path) {
    if (getcwd(previous_, sizeof previous_) == nullptr || chdir(path.c_str()) != 0) {
      test_helpers::throwFailed("chdir", path);
    }
  }
  ~InFolder() { EXPECT_EQ(chdir(previous_), 0); }

 private:
  char previous_[4096];
};

// A bundle named without a slash is the file in the working folder, not one
// the loader finds on the program's run path: here the probe's bundle under
// the name of the host's other test bundle, which lies on the run path
// beside this program and registers nothing.
TEST(Load, ANameWithoutASlashIsInTheWorkingFolder) {
  test_helpers::TempFolder dir;
  const std::string probe = test_helpers::readFile(PROBE_BUNDLE);
  const std::string onRunPath = std::string(NOENTRY_BUNDLE).substr(std::string(NOENTRY_BUNDLE).rfind('/') + 1);
  test_helpers::writeFile(dir.path() + "/" + onRunPath, probe);
  test_helpers::writeFile(dir.path() + "/Greeter.so", probe);
  InFolder in(dir.path());
  struct { const char* label; std::string name; } cases[] = {
      {"a name also on the run path", onRunPath},
      {"a name only here", "Greeter.so"},
      {"./name", "./Greeter.so"},
      {"an absolute path", dir.path() + "/Greeter.so"},
  };
  for (const auto& c : cases) {
    for (bool privateCopy : {false, true}) {
      SCOPED_TRACE(c.label + std::string(privateCopy ? ", private copy" : ", as it is"));
      host::Options options;
      options.privateCopy = privateCopy;
      host::Host h(options);
      std::string error;
      ASSERT_TRUE(h.load(c.name, &error)) << error;
      EXPECT_EQ(h.registeredClassNames(), std::vector<std::string>{"Probe"});
    }
  }
  host::Host h;
  std::string error;
  EXPECT_FALSE(h.load("Missing.so", &error));
  EXPECT_NE(error.find("cannot open bundle Missing.so: No such file"), std::string::npos) << error;
}

TEST(Load, OneBundlePerHost) {
  host::Host h;
  std::string error;
  ASSERT_TRUE(h.load(PROBE_BUNDLE, &error)) << error;
  EXPECT_FALSE(h.load(PROBE_BUNDLE, &error));
  EXPECT_NE(error.find("already"), std::string::npos);
}

TEST(Load, PluginSeesTheControls) {
  struct { const char* label; double version; std::set<std::string> missing; int layout; bool registered; } cases[] = {
      {"newer host", 2013.03, {}, 10, true},
      {"older host", 2011.0, {}, 9, true},
      {"NaN version", std::numeric_limits<double>::quiet_NaN(), {}, 9, true},
      {"no version entry point", 2019.0, {"REALGetRBVersion"}, 9, true},
      {"no announcement", 2019.0, {"RegisterPluginVersion"}, 10, true},
      {"no registration", 2019.0, {"PluginRegisterClass"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host::Options options;
    options.version = c.version;
    options.missing = c.missing;
    host::Host h(options);
    std::string error;
    ASSERT_TRUE(h.load(PROBE_BUNDLE, &error)) << error;
    const host::ClassInfo* cls = h.registeredClass("Probe");
    ASSERT_EQ(cls != nullptr, c.registered);
    if (cls != nullptr) {
      EXPECT_EQ(cls->layoutVersion, c.layout);
    }
    EXPECT_EQ(h.announcedRevision(), c.missing.count("RegisterPluginVersion") ? 0 : (c.layout ? c.layout : 10));
  }
}

// A name the plugin asks for that the host lacks is null to the plugin, a
// line of unknownEntryPoints() and of the trace, and with strict a fault;
// entry points the host has, or has marked missing, are none of these.
TEST(Load, UnknownEntryPointsAreListed) {
  struct { const char* label; bool strict; } cases[] = {{"lenient", false}, {"strict", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host::Options options;
    options.strict = c.strict;
    options.missing = {"REALConvertString"};
    host::Host h(options);
    std::string error;
    ASSERT_TRUE(h.load(PROBE_BUNDLE, &error)) << error;
    EXPECT_TRUE(h.unknownEntryPoints().empty());
    // The probe's "Broken" declaration is a fault of its own.
    const size_t faultsAtLoad = h.faults().size();
    EXPECT_EQ(h.resolve("REALConvertString"), nullptr);
    host::Value probe = h.newObject("Probe").value;
    EXPECT_TRUE(h.call(probe, "LookUp", {host::Value::integer(0)}).value.asBoolean());
    EXPECT_FALSE(h.call(probe, "LookUp", {host::Value::integer(1)}).value.asBoolean());
    EXPECT_FALSE(h.call(probe, "LookUp", {host::Value::integer(2)}).value.asBoolean());
    EXPECT_FALSE(h.call(probe, "LookUp", {host::Value::integer(1)}).value.asBoolean());
    EXPECT_EQ(h.unknownEntryPoints(), (std::vector<std::string>{"REALBuildStrnig", "REALGetStringContents"}));

    std::vector<std::string> traced;
    for (const host::EntryCall& call : h.trace()) {
      if (call.unknown) traced.push_back(call.name + "#" + std::to_string(call.count) + "=" + call.result);
    }
    EXPECT_EQ(traced, (std::vector<std::string>{"REALBuildStrnig#1=nil", "REALGetStringContents#1=nil",
                                                "REALBuildStrnig#2=nil"}));
    const std::vector<std::string> faults(h.faults().begin() + static_cast<long>(faultsAtLoad), h.faults().end());
    if (c.strict) {
      ASSERT_EQ(faults.size(), 3u);
      EXPECT_NE(faults[0].find("\"REALBuildStrnig\""), std::string::npos) << faults[0];
      EXPECT_NE(faults[1].find("\"REALGetStringContents\""), std::string::npos) << faults[1];
    } else {
      EXPECT_TRUE(faults.empty());
    }
  }
}

// The table of entry points, as authors and the checking command see it.
TEST(Load, EntryPointNamesAreTheResolversOwn) {
  host::Host h;
  const std::vector<std::string> names = host::Host::entryPointNames();
  EXPECT_EQ(names.size(), 19u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(h.resolve(name.c_str()), nullptr);
  }
  EXPECT_TRUE(h.unknownEntryPoints().empty());
}

}  // namespace

namespace {

// The probe's count of destroyed objects after one object of a new host was
// destroyed; the object that asks is destroyed afterwards.
int32_t destroyedAfterOne(bool privateCopy) {
  host::Options options;
  options.privateCopy = privateCopy;
  host::Host h(options);
  std::string error;
  EXPECT_TRUE(h.load(PROBE_BUNDLE, &error)) << error;
  h.newObject("Probe");
  host::Value probe = h.newObject("Probe").value;
  return h.call(probe, "Destroyed").value.asInteger();
}

TEST(Load, PrivateCopiesHaveGlobalsOfTheirOwn) {
  EXPECT_EQ(destroyedAfterOne(true), 1);
  EXPECT_EQ(destroyedAfterOne(true), 1);
  int32_t shared = destroyedAfterOne(false);
  // The same globals: the earlier host's two objects are in the count.
  EXPECT_EQ(destroyedAfterOne(false), shared + 2);
}

}  // namespace
