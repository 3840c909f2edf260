// Loading a plugin bundle in three steps: open, find a symbol, close.
// Errors come back through the out-parameter, never as exceptions.
#ifndef HOST_LOADER_H
#define HOST_LOADER_H

#include <string>

namespace host::loader {

// The opened bundle, or null with the reason in *error. With privateCopy the
// bundle is copied beside itself first and the copy removed once open, so
// that it gets globals of its own even when the same file is already loaded.
void* openBundle(const std::string& path, bool privateCopy, std::string* error);
void* findSymbol(void* bundle, const char* name, std::string* error);
void closeBundle(void* bundle);

}  // namespace host::loader

#endif  // HOST_LOADER_H
