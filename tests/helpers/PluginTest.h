// The fixture of every test that loads the plugin bundle: host, temporary folder, script calls, closing checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <host/Host.h>

#include "PluginBundle.h"
#include "TempFolder.h"

namespace test_helpers {

using host::CallResult;
using host::Value;

// Seconds from 1904-01-01 to 1970-01-01, both UTC.
constexpr int64_t kUnixEpoch1904 = 2082844800;

// The six fields of a host Date object.
struct Fields {
  int32_t year, month, day, hour, minute, second;
  bool operator==(const Fields&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Fields& f);

// TearDown fails a test that leaves a live handle, a host fault or an open
// descriptor behind.
class PluginTest : public ::testing::Test {
 protected:
  // Loads the bundle into a new host; every test (or its fixture's SetUp)
  // calls it before anything else.
  void Load(host::Options options = {});
  // The closing checks; a test may call it to end one host and load another.
  void TearDown() override;

  host::Host& h() { return *host_; }

  // A FileListKWT made by the constructor that matches args; fails the test
  // when the host reports an error or the constructor raises.
  Value NewList(const std::vector<Value>& args = {});
  // A FileListKWT of the folder at path.
  Value ListOf(const std::string& path);

  CallResult Call(const Value& object, const std::string& method, std::vector<Value> args = {}) {
    return host_->call(object, method, args);
  }
  // The answer of an accessor that must not raise, with and without UTC.
  Value Answer(const Value& list, const std::string& method, int32_t index);
  Value Answer(const Value& list, const std::string& method, int32_t index, bool utc);

  int32_t Count(const Value& list);
  bool OK(const Value& list);
  // The path of the list's Folder, or "nil".
  std::string FolderPath(const Value& list);
  // Index of each entry by the bytes of its name.
  std::map<std::string, int32_t> IndexByName(const Value& list);
  Fields FieldsOf(const Value& date);

  // Whether the trace holds a call of that entry point.
  bool Traced(const std::string& entryPoint) const;
  // Object handles alive in the host: lists, exceptions, dates.
  int LiveObjects() { return host_->liveHandles(host::HandleKind::Object); }

  TempFolder dir_;

 private:
  std::unique_ptr<host::Host> host_;
  int descriptors_ = -1;
};

}  // namespace test_helpers
