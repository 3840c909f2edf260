// Loading bundles: clear errors for bad bundles, and the version and missing entry points a plugin sees as it loads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <host/Host.h>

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
