// Nothing here fails: each call answers a path, which may name no file.
//
// Where an application on the host finds a bundle that is installed beside
// it: the folder of the running program, as the kernel names it.
#ifndef HOST_BUNDLEPATH_H
#define HOST_BUNDLEPATH_H

#include <string>
#include <string_view>

namespace host {

// fileName in the folder of the running program (/proc/self/exe, links
// resolved by the kernel); fileName itself when that link cannot be read.
// Whether the file exists is the caller's to find out (Host::load says).
std::string besideProgram(std::string_view fileName);

}  // namespace host

#endif  // HOST_BUNDLEPATH_H
