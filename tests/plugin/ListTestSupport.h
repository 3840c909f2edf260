// Shared fixture of the accessor, date and sort suites: a fresh host with the
// bundle loaded, a fresh temporary folder, and helpers that call FileListKWT
// as script code does.
#ifndef TESTS_PLUGIN_LISTTESTSUPPORT_H
#define TESTS_PLUGIN_LISTTESTSUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <host/BundlePath.h>
#include <host/Host.h>

namespace listtest {

using host::CallResult;
using host::Value;

// The plugin bundle: the path the build gives, else beside this program.
inline std::string BundlePath() {
#ifdef FILELIST_BUNDLE
  return FILELIST_BUNDLE;
#else
  return host::besideProgram("FileListKWT.so");
#endif
}

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/filelist-accessors-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a regular file of that many bytes; false on any error.
inline bool WriteFile(const std::string& path, size_t size = 0) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string bytes(size, 'x');
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// Sets a path's access and modification times, without following a link.
inline bool SetTimes(const std::string& path, timespec access, timespec modification) {
  const timespec times[2] = {access, modification};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Seconds from 1904-01-01 to 1970-01-01, both UTC.
constexpr int64_t kUnixEpoch1904 = 2082844800;

// The six fields of a host Date object.
struct Fields {
  int32_t year, month, day, hour, minute, second;
  bool operator==(const Fields&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute
             << ":" << f.second;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "mkdtemp: " << std::strerror(errno);
    host_ = std::make_unique<host::Host>(HostOptions());
    std::string error;
    ASSERT_TRUE(host_->load(BundlePath(), &error)) << error;
  }

  // Every test ends with every reference it took dropped exactly once.
  void TearDown() override {
    if (host_ == nullptr) return;
    lists_.clear();
    EXPECT_EQ(host_->liveHandles(), 0) << "live handles left";
    for (const std::string& fault : host_->faults()) ADD_FAILURE() << "host fault: " << fault;
  }

  virtual host::Options HostOptions() { return {}; }

  host::Host& H() { return *host_; }
  const TempDir& Dir() const { return dir_; }

  // A list of the folder at path, kept until the test ends.
  Value List(const std::string& path) {
    CallResult made = host_->newObject("FileListKWT", {host_->makeFolderItem(path)});
    EXPECT_TRUE(made.ok()) << made.error;
    lists_.push_back(made.value);
    return made.value;
  }

  // A list made by the constructor without arguments.
  Value EmptyList() {
    CallResult made = host_->newObject("FileListKWT");
    EXPECT_TRUE(made.ok()) << made.error;
    lists_.push_back(made.value);
    return made.value;
  }

  CallResult Call(const Value& list, const std::string& method, std::vector<Value> args = {}) {
    return host_->call(list, method, args);
  }

  Fields FieldsOf(const Value& date) {
    auto get = [&](const char* property) {
      CallResult value = host_->getProperty(date, property);
      EXPECT_TRUE(value.ok()) << property << ": " << value.error;
      return value.value.asInteger();
    };
    return {get("Year"), get("Month"), get("Day"), get("Hour"), get("Minute"), get("Second")};
  }

  // The answer of an accessor that must not raise.
  Value Answer(const Value& list, const std::string& method, int32_t index) {
    CallResult result = Call(list, method, {Value::integer(index)});
    EXPECT_TRUE(result.ok()) << method << "(" << index << "): " << result.error
                             << (result.exception ? result.exception->message : "");
    return result.value;
  }
  Value Answer(const Value& list, const std::string& method, int32_t index, bool utc) {
    CallResult result = Call(list, method, {Value::integer(index), Value::boolean(utc)});
    EXPECT_TRUE(result.ok()) << method << "(" << index << ", " << utc << "): " << result.error
                             << (result.exception ? result.exception->message : "");
    return result.value;
  }

  int32_t Count(const Value& list) {
    CallResult count = host_->getProperty(list, "Count");
    EXPECT_TRUE(count.ok()) << count.error;
    return count.value.asInteger();
  }

  // Index of each entry by the bytes of its name.
  std::map<std::string, int32_t> IndexByName(const Value& list) {
    std::map<std::string, int32_t> indexes;
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) indexes[Answer(list, "Name", i).bytes()] = i;
    return indexes;
  }

  // Whether the trace holds a call of that entry point.
  bool Traced(const std::string& entryPoint) const {
    for (const host::EntryCall& call : host_->trace()) {
      if (call.name == entryPoint) return true;
    }
    return false;
  }

 private:
  TempDir dir_;
  std::unique_ptr<host::Host> host_;
  std::vector<Value> lists_;
};

}  // namespace listtest

#endif  // TESTS_PLUGIN_LISTTESTSUPPORT_H
