// Loading a plugin bundle in three steps: open, find a symbol, close.
// Errors come back through the out-parameter, never as exceptions.
#ifndef HOST_LOADER_H
#define HOST_LOADER_H

#include <string>

namespace host::loader {

// The opened bundle, or null with the reason in *error. With privateCopy the
// bundle is copied beside itself first (named in *copyPath), so that it gets
// globals of its own even when the same file is already loaded; the caller
// removes the copy when done with it (kept until then so that debuggers and
// sanitizers can still read its symbols).
void* openBundle(const std::string& path, bool privateCopy, std::string* copyPath, std::string* error);
void* findSymbol(void* bundle, const char* name, std::string* error);
void closeBundle(void* bundle);

}  // namespace host::loader

#endif  // HOST_LOADER_H
