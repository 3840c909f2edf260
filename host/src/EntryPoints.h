// The resolver that a plugin gets, and the entry points it hands out.
#ifndef HOST_ENTRYPOINTS_H
#define HOST_ENTRYPOINTS_H

#include <host/Host.h>

namespace host {

// The address of the entry point of that name, or null when the host has
// none of that name or the instrument marks it missing; counted as a lookup.
void* resolveEntryPoint(Host::Impl* h, const char* name);
// The resolver handed to REALPluginMain: resolveEntryPoint on the current host.
extern "C" void* hostResolver(const char* name);

}  // namespace host

#endif  // HOST_ENTRYPOINTS_H
