// Nothing here fails or stops a call: the instrument is plain state that
// the host's parts read before they act and write when they report, and a
// fault is recorded, never raised.
//
// The host as a test instrument: the failures a test injects (entry points
// the resolver does not know, memory blocks that cannot be made, classes
// that cannot be instantiated), the faults the plugin commits, and the
// record of entry-point calls (counts, lookups, hooks, trace). Every host
// has one; the host's parts ask it before they act and report to it, and
// the Host methods that tests call (in Instrument.cpp) set and read it.
#ifndef HOST_TESTING_INSTRUMENT_H
#define HOST_TESTING_INSTRUMENT_H

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <host/Host.h>

#include "EntryPointList.h"

namespace host {

// The hooks of one entry point, run in the order added.
struct HookSet {
  std::vector<Hook> before, after;
};

struct Instrument {
  explicit Instrument(const Options& options)
      : missing(options.missing), tracing(options.trace), strict(options.strict) {}

  // Injected failures, read when the host acts.
  std::set<std::string> missing;          // entry points the resolver answers null for, exact case
  std::set<int32_t> failingBlockSizes;    // memory blocks of these sizes cannot be made
  std::set<std::string> uninstantiable;   // classes that cannot be made, lower-case
  // Whether className (any case) was made uninstantiable.
  bool cannotInstantiate(std::string_view className) const;

  // Misuse by the plugin, in the order seen; fault() only appends.
  std::vector<std::string> faults;
  void fault(std::string text) { faults.push_back(std::move(text)); }

  // Entry-point calls, by the entry point's number (EntryPointList.h).
  std::array<int, kEntryPointCount> callCounts{};
  std::map<std::string, int> lookups;  // every resolver lookup by name, missing and unknown ones too
  std::set<std::string> unknown;       // names looked up that are no entry point
  std::map<std::string, HookSet, std::less<>> hooks;  // by entry-point name, exact case
  bool tracing;
  bool strict;  // an unknown name looked up is a fault
  std::vector<EntryCall> trace;  // calls and unknown lookups, appended while tracing
};

}  // namespace host

#endif  // HOST_TESTING_INSTRUMENT_H
