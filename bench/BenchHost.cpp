/*
 * Brings up the simulated host that a program lists through, and takes the program's own options
 * out of argv before the rest is parsed.
 */
#include "BenchHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bench {

std::unique_ptr<host::Host> loadPlugin(const std::string& bundle) {
  auto h = std::make_unique<host::Host>(host::Options::application());
  std::string error;
  if (!h->load(bundle, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
    return nullptr;
  }
  if (h->registeredClass("FileListKWT") == nullptr) {
    std::fprintf(stderr, "%s registers no class FileListKWT\n", bundle.c_str());
    return nullptr;
  }
  h->setTracing(false);
  return h;
}

std::string takeOption(int* argc, char** argv, const std::string& name, const std::string& fallback) {
  std::string prefix = "--" + name + "=";
  std::string value = fallback;
  // Slot 0 keeps the program's name. Arguments that are kept slide down over those taken, so a
  // repeated option disappears each time and its last value wins.
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      value = argv[i] + prefix.size();
    else
      argv[out++] = argv[i];
  }
  *argc = out;
  argv[out] = nullptr;
  return value;
}

}  // namespace bench
