// The host's Date class: a new Date is now in local time, its fields stay as set, TotalSeconds counts from 1904.
#include <gtest/gtest.h>

#include <time.h>

#include <host/Host.h>

namespace {

using host::Value;

int32_t intProp(host::Host& h, const Value& d, const char* name) {
  host::CallResult r = h.getProperty(d, name);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.value.asInteger();
}

TEST(Date, NewDateHoldsTheCurrentLocalTimeAndOffset) {
  host::Host h;
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    Value d = h.newObject("Date").value;
    time_t after = time(nullptr);
    if (before != after) continue;  // a second boundary passed: try again
    struct tm tm;
    localtime_r(&before, &tm);
    EXPECT_EQ(intProp(h, d, "Year"), tm.tm_year + 1900);
    EXPECT_EQ(intProp(h, d, "Month"), tm.tm_mon + 1);
    EXPECT_EQ(intProp(h, d, "Day"), tm.tm_mday);
    EXPECT_EQ(intProp(h, d, "Hour"), tm.tm_hour);
    EXPECT_EQ(intProp(h, d, "Minute"), tm.tm_min);
    EXPECT_EQ(intProp(h, d, "Second"), tm.tm_sec);
    EXPECT_EQ(h.getProperty(d, "GMTOffset").value.asDouble(), static_cast<double>(tm.tm_gmtoff) / 3600.0);
    return;
  }
  GTEST_SKIP() << "the clock kept crossing second boundaries";
}

struct TotalCase {
  int32_t year, month, day, hour, minute, second;
  double total;  // seconds since 1904-01-01 00:00:00 of those fields
};

// Totals from known instants: the 2001 reference date lies 3061152000 s
// after 1904; 2^32 s after 1904 is 2040-02-06 06:28:16.
const TotalCase kTotals[] = {
    {1904, 1, 1, 0, 0, 0, 0.0},
    {1904, 1, 1, 0, 0, 1, 1.0},
    {1903, 12, 31, 23, 59, 59, -1.0},
    {1904, 3, 1, 0, 0, 0, 60.0 * 86400},  // 1904 is a leap year
    {2001, 1, 1, 0, 0, 0, 3061152000.0},
    {2040, 2, 6, 6, 28, 16, 4294967296.0},
    {1970, 1, 1, 0, 0, 0, 2082844800.0},
};

TEST(Date, TotalSecondsDerivesFromTheFields) {
  host::Host h;
  for (const TotalCase& c : kTotals) {
    SCOPED_TRACE(c.total);
    Value d = h.newObject("Date").value;
    struct { const char* name; int32_t v; } fields[] = {{"Year", c.year}, {"Month", c.month}, {"Day", c.day},
                                                        {"Hour", c.hour}, {"Minute", c.minute}, {"Second", c.second}};
    for (const auto& f : fields) ASSERT_TRUE(h.setProperty(d, f.name, Value::integer(f.v)).ok());
    EXPECT_EQ(h.getProperty(d, "TotalSeconds").value.asDouble(), c.total);

    Value e = h.newObject("Date").value;
    ASSERT_TRUE(h.setProperty(e, "TotalSeconds", Value::real(c.total)).ok());
    for (const auto& f : fields) EXPECT_EQ(intProp(h, e, f.name), f.v) << f.name;
  }
  EXPECT_EQ(h.liveHandles(), 0);
}

TEST(Date, PropertiesSetByNameAndErrors) {
  host::Host h;
  auto setInt = reinterpret_cast<REALSetPropValueIntFn>(h.resolve("REALSetPropValueInt"));
  auto setDouble = reinterpret_cast<REALSetPropValueDoubleFn>(h.resolve("REALSetPropValueDouble"));
  Value d = h.newObject("Date").value;
  setDouble(d.object(), "GMTOffset", 0.0);
  setInt(d.object(), "Year", 1999);
  EXPECT_EQ(h.getProperty(d, "GMTOffset").value.asDouble(), 0.0);
  EXPECT_EQ(intProp(h, d, "Year"), 1999);
  EXPECT_TRUE(h.faults().empty());
  setDouble(d.object(), "Year", 2.5);
  ASSERT_EQ(h.faults().size(), 1u);
  EXPECT_EQ(intProp(h, d, "Year"), 1999);
  EXPECT_NE(h.getProperty(d, "Weekday").error.find("no property"), std::string::npos);
  EXPECT_NE(h.newObject("Date", {Value::integer(1)}).error.find("no constructor arguments"), std::string::npos);
}

}  // namespace
