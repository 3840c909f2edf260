// The plugin tests' fixture: loading, the script-level calls, the closing checks.
#include "PluginTest.h"

#include "OpenDescriptors.h"

namespace test_helpers {

// Gives plugin tests one host per test, script-level calls that report their own failures, and
// leak checks at the end. Load creates the host and must run first, since the other helpers
// dereference it. List builders and readers go through that host and use non-fatal expectations,
// so a failed call marks the test and still returns a value. TearDown compares the host's state
// with what Load recorded, then drops the host.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  // Numbers are not zero-padded: {2024, 3, 5, 7, 8, 9} prints as 2024-3-5 7:8:9.
  return out << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute
             << ":" << f.second;
}

void PluginTest::Load(host::Options options) {
  host_ = std::make_unique<host::Host>(std::move(options));
  std::string error;
  ASSERT_TRUE(host_->load(pluginBundle(), &error)) << error;
  // Counted after loading, so descriptors that loading itself opened belong to the baseline and
  // are not reported as leaks.
  descriptors_ = openDescriptors();
}

void PluginTest::TearDown() {
  // Covers a test that never loaded a host, and the framework's own call after a test has already
  // called TearDown itself.
  if (host_ == nullptr) return;
  EXPECT_EQ(host_->liveHandles(), 0) << "objects " << host_->liveHandles(host::HandleKind::Object)
                                     << ", strings " << host_->liveHandles(host::HandleKind::String)
                                     << ", folder items "
                                     << host_->liveHandles(host::HandleKind::FolderItem)
                                     << ", memory blocks "
                                     << host_->liveHandles(host::HandleKind::MemoryBlock);
  for (const std::string& fault : host_->faults()) ADD_FAILURE() << "host fault: " << fault;
  // Compared while the host still exists, the same condition under which Load took its count.
  EXPECT_EQ(openDescriptors(), descriptors_) << "descriptors left open";
  host_.reset();
}

Value PluginTest::NewList(const std::vector<Value>& args) {
  CallResult made = host_->newObject("FileListKWT", args);
  EXPECT_EQ(made.error, "");
  // The streamed message is evaluated only when the expectation fails, so the exception is
  // dereferenced only when there is one.
  EXPECT_FALSE(made.exception.has_value()) << made.exception->className << ": "
                                           << made.exception->message;
  return made.value;
}

Value PluginTest::ListOf(const std::string& path) {
  return NewList({host_->makeFolderItem(path)});
}

Value PluginTest::Answer(const Value& list, const std::string& method, int32_t index) {
  CallResult result = Call(list, method, {Value::integer(index)});
  // A host error and a raised exception are separate outcomes, so the message carries whichever is
  // present.
  EXPECT_TRUE(result.ok()) << method << "(" << index << "): " << result.error
                           << (result.exception ? result.exception->message : "");
  return result.value;
}

Value PluginTest::Answer(const Value& list, const std::string& method, int32_t index, bool utc) {
  CallResult result = Call(list, method, {Value::integer(index), Value::boolean(utc)});
  EXPECT_TRUE(result.ok()) << method << "(" << index << ", " << utc << "): " << result.error
                           << (result.exception ? result.exception->message : "");
  return result.value;
}

int32_t PluginTest::Count(const Value& list) {
  CallResult read = host_->getProperty(list, "Count");
  EXPECT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.type(), Value::Type::Integer);
  return read.value.asInteger();
}

bool PluginTest::OK(const Value& list) {
  CallResult read = host_->getProperty(list, "OK");
  EXPECT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.type(), Value::Type::Boolean);
  return read.value.asBoolean();
}

std::string PluginTest::FolderPath(const Value& list) {
  CallResult read = host_->getProperty(list, "Folder");
  EXPECT_TRUE(read.ok()) << read.error;
  // A real folder path is absolute here only if the host gives it so; the word nil marks a list
  // without a folder.
  return read.value.isNil() ? "nil" : read.value.path();
}

std::map<std::string, int32_t> PluginTest::IndexByName(const Value& list) {
  std::map<std::string, int32_t> indexes;
  const int32_t count = Count(list);
  // If two entries had the same name, the higher index would replace the lower one, leaving the
  // map smaller than Count.
  for (int32_t i = 0; i < count; ++i) indexes[Answer(list, "Name", i).bytes()] = i;
  return indexes;
}

Fields PluginTest::FieldsOf(const Value& date) {
  auto get = [&](const char* property) {
    CallResult value = host_->getProperty(date, property);
    EXPECT_TRUE(value.ok()) << property << ": " << value.error;
    return value.value.asInteger();
  };
  // Braced initialisation follows the declaration order of Fields, so the properties must stay in
  // this order.
  return {get("Year"), get("Month"), get("Day"), get("Hour"), get("Minute"), get("Second")};
}

bool PluginTest::Traced(const std::string& entryPoint) const {
  for (const host::EntryCall& call : host_->trace()) {
    if (call.name == entryPoint) return true;
  }
  return false;
}

}  // namespace test_helpers
