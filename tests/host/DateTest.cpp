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

// The six integer fields of a Date.
struct Fields {
  int32_t year, month, day, hour, minute, second;
};

void setFields(host::Host& h, const Value& d, const Fields& f) {
  const struct { const char* name; int32_t v; } named[] = {{"Year", f.year}, {"Month", f.month},   {"Day", f.day},
                                                           {"Hour", f.hour}, {"Minute", f.minute}, {"Second", f.second}};
  for (const auto& n : named) ASSERT_TRUE(h.setProperty(d, n.name, Value::integer(n.v)).ok()) << n.name;
}

void expectFields(host::Host& h, const Value& d, const Fields& f) {
  EXPECT_EQ(intProp(h, d, "Year"), f.year);
  EXPECT_EQ(intProp(h, d, "Month"), f.month);
  EXPECT_EQ(intProp(h, d, "Day"), f.day);
  EXPECT_EQ(intProp(h, d, "Hour"), f.hour);
  EXPECT_EQ(intProp(h, d, "Minute"), f.minute);
  EXPECT_EQ(intProp(h, d, "Second"), f.second);
}

struct TotalCase {
  Fields fields;
  double total;  // seconds since 1904-01-01 00:00:00 of those fields
};

// Totals from known instants: the 2001 reference date lies 3061152000 s
// after 1904; 2^32 s after 1904 is 2040-02-06 06:28:16.
const TotalCase kTotals[] = {
    {{1904, 1, 1, 0, 0, 0}, 0.0},
    {{1904, 1, 1, 0, 0, 1}, 1.0},
    {{1903, 12, 31, 23, 59, 59}, -1.0},
    {{1904, 3, 1, 0, 0, 0}, 60.0 * 86400},  // 1904 is a leap year
    {{2001, 1, 1, 0, 0, 0}, 3061152000.0},
    {{2040, 2, 6, 6, 28, 16}, 4294967296.0},
    {{1970, 1, 1, 0, 0, 0}, 2082844800.0},
};

TEST(Date, TotalSecondsDerivesFromTheFields) {
  host::Host h;
  for (const TotalCase& c : kTotals) {
    SCOPED_TRACE(c.total);
    Value d = h.newObject("Date").value;
    setFields(h, d, c.fields);
    EXPECT_EQ(h.getProperty(d, "TotalSeconds").value.asDouble(), c.total);

    Value e = h.newObject("Date").value;
    ASSERT_TRUE(h.setProperty(e, "TotalSeconds", Value::real(c.total)).ok());
    expectFields(h, e, c.fields);
  }
  EXPECT_EQ(h.liveHandles(), 0);
}

// Fields out of their ranges carry into the next larger field: any month
// number into the year, days and hours into the months and days. Totals
// from Python's datetime, counting from 1904-01-01.
struct CarryCase {
  const char* label;
  Fields fields;
  double total;
};
const CarryCase kCarries[] = {
    {"month 13 is January of the next year", {2000, 13, 1, 0, 0, 0}, 3061152000.0},      // 2001-01-01
    {"month 0 is December of the year before", {2001, 0, 1, 0, 0, 0}, 3058473600.0},    // 2000-12-01
    {"month -12 is December two years before", {2002, -12, 1, 0, 0, 0}, 3058473600.0},  // 2000-12-01
    {"month 25 is January two years on", {1904, 25, 1, 0, 0, 0}, 63158400.0},           // 1906-01-01
    {"day 0 is the last day of the month before", {2000, 3, 0, 0, 0, 0}, 3034627200.0}, // 2000-02-29
    {"February 29 of a common year is March 1", {2001, 2, 29, 0, 0, 0}, 3066249600.0},  // 2001-03-01
    {"hour 24 is the next day", {1999, 12, 31, 24, 0, 0}, 3029529600.0},                // 2000-01-01
};

TEST(Date, FieldsOutOfRangeCarry) {
  host::Host h;
  for (const CarryCase& c : kCarries) {
    SCOPED_TRACE(c.label);
    Value d = h.newObject("Date").value;
    setFields(h, d, c.fields);
    EXPECT_EQ(h.getProperty(d, "TotalSeconds").value.asDouble(), c.total);
  }
}

// A fractional TotalSeconds counts the whole second at or before it, also
// before 1904. Fields from Python's datetime of the floor of the seconds.
struct FloorCase {
  double total;
  Fields fields;
};
const FloorCase kFloors[] = {
    {-0.5, {1903, 12, 31, 23, 59, 59}},
    {-1e-9, {1903, 12, 31, 23, 59, 59}},
    {-86400.5, {1903, 12, 30, 23, 59, 59}},
    {-31622400.25, {1902, 12, 30, 23, 59, 59}},
    {0.999, {1904, 1, 1, 0, 0, 0}},
};

TEST(Date, FractionalTotalSecondsRoundDown) {
  host::Host h;
  for (const FloorCase& c : kFloors) {
    SCOPED_TRACE(c.total);
    Value d = h.newObject("Date").value;
    ASSERT_TRUE(h.setProperty(d, "TotalSeconds", Value::real(c.total)).ok());
    expectFields(h, d, c.fields);
  }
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
