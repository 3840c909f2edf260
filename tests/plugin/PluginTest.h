// Shared fixture of the plugin tests: a host with the bundle loaded, a temporary folder, closing checks.
#ifndef TESTS_PLUGIN_PLUGINTEST_H
#define TESTS_PLUGIN_PLUGINTEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <host/Host.h>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Each returns the new object's path.
  std::string file(const std::string& name, const std::string& content = "") const;
  std::string folder(const std::string& name) const;
  std::string symlink(const std::string& name, const std::string& target) const;

 private:
  std::string path_;
};

// Entries of a folder by the test's own readdir, without "." and "..".
int EntriesOnDisk(const std::string& folder);
// Descriptors this process has open.
int OpenDescriptors();

class PluginTest : public ::testing::Test {
 protected:
  // Loads the bundle into a new host; every test calls it first.
  void Load(host::Options options = {});
  void TearDown() override;

  host::Host& h() { return *host_; }
  // A FileListKWT made by the constructor that matches args; fails the
  // test when the host reports an error.
  host::Value NewList(const std::vector<host::Value>& args);
  host::Value ListOf(const std::string& path);
  int32_t Count(const host::Value& list);
  bool OK(const host::Value& list);
  // The path of the list's Folder, or "nil".
  std::string FolderPath(const host::Value& list);
  // Object handles alive in the host: lists, exceptions, dates.
  int LiveObjects() { return host_->liveHandles(host::HandleKind::Object); }

  TempDir dir_;
  std::unique_ptr<host::Host> host_;

 private:
  int descriptors_ = -1;
};

#endif  // TESTS_PLUGIN_PLUGINTEST_H
