// The one lookup of the plugin bundle for tests and benchmarks.
#pragma once

#include <host/BundlePath.h>

#include <string>

namespace test_helpers {

// FileListKWT.so: the path the build gives (FILELISTKWT_BUNDLE, defined for
// the targets that link plugin_fixture), else the bundle beside the running
// program, where the build puts both.
inline std::string pluginBundle() {
#ifdef FILELISTKWT_BUNDLE
  return FILELISTKWT_BUNDLE;
#else
  return host::besideProgram("FileListKWT.so");
#endif
}

}  // namespace test_helpers
