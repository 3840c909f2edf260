// dlopen-based bundle loading.
#include "Loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace host::loader {

namespace {

// Together with the process id it gives each copy its own name, even for copies of the same
// bundle.
std::atomic<unsigned> gCopyCounter{0};

// A copy of path in its own folder (so that $ORIGIN still finds the
// bundle's neighbours); empty when it cannot be made.
std::string makeCopy(const std::string& path) {
  // For "plugins/a.so" the first copy in process 70 is "plugins/.hostcopy-70-0-a.so"; a path
  // without a slash uses ".".
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string copy = dir + "/.hostcopy-" + std::to_string(getpid()) + "-" + std::to_string(gCopyCounter++) +
                     "-" + base;
  std::ifstream in(path, std::ios::binary);
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  if (!in || !out) return {};
  out << in.rdbuf();
  out.close();
  // Checked after close, which writes out what is still buffered; a copy cut short by a full disk
  // is removed here.
  if (!out) {
    unlink(copy.c_str());
    return {};
  }
  return copy;
}

// What to do about a bundle of the other width, from dlopen's reason.
std::string widthHint(const char* why) {
  if (why == nullptr || std::strstr(why, "wrong ELF class") == nullptr) return {};
  return sizeof(void*) == 8 ? " (a 32-bit bundle: load it with an i386 build of the host, e.g. --preset m32)"
                            : " (a 64-bit bundle: load it with an x86-64 build of the host)";
}

}  // namespace

void* openBundle(const std::string& path, bool privateCopy, std::string* copyPath, std::string* error) {
  copyPath->clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot open bundle " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot open bundle " + path + ": not a regular file";
    return nullptr;
  }
  std::string copy = privateCopy ? makeCopy(path) : std::string();
  // dlopen searches the run path and the loader's folders for a name
  // without a slash; a bundle so named is the file in the working folder.
  const std::string target = !copy.empty() ? copy : path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* why = handle == nullptr ? dlerror() : nullptr;
  if (handle == nullptr) {
    if (!copy.empty()) unlink(copy.c_str());
    *error = "cannot open bundle " + path + ": " + (why != nullptr ? why : "unknown error") + widthHint(why);
    return nullptr;
  }
  *copyPath = copy;
  return handle;
}

void* findSymbol(void* bundle, const char* name, std::string* error) {
  // Clears any older error, so that the message read below belongs to this lookup.
  dlerror();
  void* sym = dlsym(bundle, name);
  if (sym == nullptr) {
    const char* why = dlerror();
    *error = std::string("bundle has no ") + name + (why != nullptr ? std::string(": ") + why : "");
  }
  return sym;
}

void closeBundle(void* bundle) {
  if (bundle != nullptr) dlclose(bundle);
}

}  // namespace host::loader
