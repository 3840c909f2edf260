// The simulated host with the plugin bundle loaded, for the programs that
// list through the plugin: tracing off, the bundle itself (no private copy).
#ifndef BENCH_BENCHHOST_H
#define BENCH_BENCHHOST_H

#include <host/Host.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bench {

// A host that loaded bundle and has the class FileListKWT; null, with the
// reason on standard error, otherwise.
std::unique_ptr<host::Host> loadPlugin(const std::string& bundle);

// Takes "--NAME=VALUE" out of argv (so that the benchmark library does not
// see it); its value, or fallback when absent.
std::string takeOption(int* argc, char** argv, const std::string& name, const std::string& fallback);

// One of the class's indexed answers, and whether it is the (index, UTC)
// overload of a date, asked in local time.
struct Answer {
  const char* name;
  bool dateObject;
};

// What a script's listing loop asks of every entry: Name,
// ModificationDate (seconds) and Item (a FolderItem, made and dropped).
extern const Answer kScriptLoopAnswers[3];
// Every one of the class's 30 indexed answers (the five Date overloads in
// local time), as `filelist --json` asks them.
extern const Answer kEveryAnswer[30];

// Asks each of answers of every one of the first count entries of list
// through the host's method calls, each bound once as compiled script code
// would call it: bound holds the bindings, made at the first call and
// valid for every list of the class after it. false, with the reason in
// *why, when a binding or an answer fails.
bool askEveryEntry(host::Host& h, const host::Value& list, int64_t count, std::span<const Answer> answers,
                   std::vector<host::BoundMethod>& bound, std::string* why);

// The environment variable through which the platform layer is told how
// many prefetch threads to use ("0": none, the calling thread only).
inline constexpr const char* kPrefetchVariable = "PLATFORM_PREFETCH_THREADS";

}  // namespace bench

#endif  // BENCH_BENCHHOST_H
