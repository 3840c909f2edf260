// The simulated host with the plugin bundle loaded, for the programs that
// list through the plugin: tracing off, the bundle itself (no private copy).
#ifndef BENCH_BENCHHOST_H
#define BENCH_BENCHHOST_H

#include <host/Host.h>

#include <memory>
#include <string>

namespace bench {

// A host that loaded bundle and has the class FileListKWT; null, with the
// reason on standard error, otherwise.
std::unique_ptr<host::Host> loadPlugin(const std::string& bundle);

// Takes "--NAME=VALUE" out of argv (so that the benchmark library does not
// see it); its value, or fallback when absent.
std::string takeOption(int* argc, char** argv, const std::string& name, const std::string& fallback);

// The environment variable through which the platform layer is told how
// many prefetch threads to use ("0": none, the calling thread only).
inline constexpr const char* kPrefetchVariable = "PLATFORM_PREFETCH_THREADS";

}  // namespace bench

#endif  // BENCH_BENCHHOST_H
