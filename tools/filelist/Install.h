// Where the program finds the plugin bundle: beside itself in the build
// tree, or where the install puts it relative to the program.
#ifndef FILELIST_TOOL_INSTALL_H
#define FILELIST_TOOL_INSTALL_H

#include <string>

namespace filelist {

// FileListKWT.so beside the running program if it is there, else at the
// installed place relative to the program (FILELIST_BUNDLE_FROM_BIN, set
// by the build from the install folders).
std::string installedBundle();

}  // namespace filelist

#endif  // FILELIST_TOOL_INSTALL_H
