// list_folder [--plugin=PATH] FOLDER: the class's constructor alone as a
// whole process, New FileListKWT(folder) through the simulated host, for
// bench/latency.sh. Prints Count and OK; status 1 when the constructor
// raises or OK is false.
#include "BenchHost.h"
#include "PluginBundle.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::string bundle = bench::takeOption(&argc, argv, "plugin", test_helpers::pluginBundle());
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_folder [--plugin=PATH] FOLDER\n");
    return 2;
  }
  std::unique_ptr<host::Host> h = bench::loadPlugin(bundle);
  if (!h) return 1;
  host::CallResult made = h->newObject("FileListKWT", {h->makeFolderItem(argv[1])});
  if (!made.ok()) {
    std::fprintf(stderr, "%s: the constructor failed: %s\n", argv[1],
                 made.exception ? made.exception->className.c_str() : made.error.c_str());
    return 1;
  }
  host::CallResult count = h->getProperty(made.value, "Count");
  host::CallResult ok = h->getProperty(made.value, "OK");
  std::printf("%d %s\n", count.ok() ? count.value.asInteger() : -1,
              ok.ok() && ok.value.asBoolean() ? "OK" : "not OK");
  return ok.ok() && ok.value.asBoolean() ? 0 : 1;
}
