// Support for the plugin tests: temporary folders, descriptor counts, the fixture's closing checks.
#include "PluginTest.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// A nonzero result stops nftw, so the first entry that can't be removed ends the walk and the rest
// stays on disk. remove() takes both files and empty folders.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

// On failure path_ stays empty, which the destructor takes to mean there is nothing to delete.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/plugin-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer ending in a null byte.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder's content before the folder, which is therefore empty when its turn
  // comes. FTW_PHYS doesn't follow links, so a link goes but its target stays.
  if (!path_.empty()) nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
  const std::string path = *this / name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // EXPECT, since ASSERT can't be used in a function that returns a value; the path is returned
  // even when the open fails.
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  return path;
}

std::string TempDir::folder(const std::string& name) const {
  const std::string path = *this / name;
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << std::strerror(errno);
  return path;
}

std::string TempDir::symlink(const std::string& name, const std::string& target) const {
  const std::string path = *this / name;
  // Without the leading :: the name would resolve to this member function. The target isn't
  // checked, so a dangling link can be made.
  EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
  return path;
}

// Returns -1 for a folder that can't be opened, distinct from 0 for an empty one.
int EntriesOnDisk(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  }
  closedir(d);
  return n;
}

int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  // With 0, 1 and 2 open, opendir adds a fourth entry, so n is 4 and the result 3.
  return n - 1;  // the descriptor of this very listing
}

void PluginTest::Load(host::Options options) {
  host_ = std::make_unique<host::Host>(std::move(options));
  std::string error;
  ASSERT_TRUE(host_->load(FILELISTKWT_BUNDLE, &error)) << error;
  // The baseline is taken after loading, so descriptors opened by the load itself don't count as
  // leaks in TearDown.
  descriptors_ = OpenDescriptors();
}

void PluginTest::TearDown() {
  if (host_ == nullptr) return;
  // The test body's locals are already destroyed here, so handles they held have been released.
  EXPECT_EQ(host_->liveHandles(), 0) << "objects " << host_->liveHandles(host::HandleKind::Object)
                                     << ", strings " << host_->liveHandles(host::HandleKind::String)
                                     << ", folder items "
                                     << host_->liveHandles(host::HandleKind::FolderItem)
                                     << ", memory blocks "
                                     << host_->liveHandles(host::HandleKind::MemoryBlock);
  for (const std::string& fault : host_->faults()) ADD_FAILURE() << "host fault: " << fault;
  EXPECT_EQ(OpenDescriptors(), descriptors_) << "descriptors left open";
  host_.reset();
}

host::Value PluginTest::NewList(const std::vector<host::Value>& args) {
  host::CallResult made = host_->newObject("FileListKWT", args);
  EXPECT_EQ(made.error, "");
  // The streamed part is evaluated only when the check fails, that is, when an exception exists to
  // dereference.
  EXPECT_FALSE(made.exception.has_value()) << made.exception->className << ": "
                                           << made.exception->message;
  return made.value;
}

host::Value PluginTest::ListOf(const std::string& path) {
  return NewList({host_->makeFolderItem(path)});
}

int32_t PluginTest::Count(const host::Value& list) {
  host::CallResult read = host_->getProperty(list, "Count");
  EXPECT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.type(), host::Value::Type::Integer);
  return read.value.asInteger();
}

bool PluginTest::OK(const host::Value& list) {
  host::CallResult read = host_->getProperty(list, "OK");
  EXPECT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.type(), host::Value::Type::Boolean);
  return read.value.asBoolean();
}

std::string PluginTest::FolderPath(const host::Value& list) {
  host::CallResult read = host_->getProperty(list, "Folder");
  EXPECT_TRUE(read.ok()) << read.error;
  // A nil folder becomes the text "nil", so path() is called only on a real folder item.
  return read.value.isNil() ? "nil" : read.value.path();
}
