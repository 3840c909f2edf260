// The folder of the running program, for bundles installed beside it.
#include <host/BundlePath.h>

#include <unistd.h>

namespace host {

std::string besideProgram(std::string_view fileName) {
  // A program's path may be as long as the file system allows.
  std::string self(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0) return std::string(fileName);
    if (static_cast<size_t>(n) < self.size()) {
      self.resize(static_cast<size_t>(n));
      break;
    }
    self.resize(self.size() * 2);
  }
  return self.substr(0, self.rfind('/') + 1).append(fileName);
}

}  // namespace host
