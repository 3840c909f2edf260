// Where an application on the host finds a bundle that is installed beside
// it: the folder of the running program, as the kernel names it.
#ifndef HOST_BUNDLEPATH_H
#define HOST_BUNDLEPATH_H

#include <string>
#include <string_view>

namespace host {

// fileName in the folder of the running program (/proc/self/exe); fileName
// itself when that folder cannot be read.
std::string besideProgram(std::string_view fileName);

}  // namespace host

#endif  // HOST_BUNDLEPATH_H
