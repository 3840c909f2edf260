/*
 * Looks for the plugin bundle beside the program, then at the installed place; if neither exists,
 * the path beside the program is returned all the same.
 */
#include "Install.h"

#include <unistd.h>

#include <host/BundlePath.h>

#ifndef FILELIST_BUNDLE_FROM_BIN
#define FILELIST_BUNDLE_FROM_BIN "../lib/filelistkwt/FileListKWT.so"
#endif

namespace filelist {

std::string installedBundle() {
  std::string beside = host::besideProgram("FileListKWT.so");
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  std::string installed = host::besideProgram(FILELIST_BUNDLE_FROM_BIN);
  return ::access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

}  // namespace filelist
