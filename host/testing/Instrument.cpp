// The Host methods of the test instrument: injected failures, hooks, the
// trace, faults and the bookkeeping of handles.
#include "Instrument.h"

#include "HostImpl.h"
#include "Names.h"

namespace host {

// Tests steer and inspect a host through these methods, which set or read its instrument's plain
// state; handle and reference counts come from the handle table instead. Class names are
// lower-cased both when stored and when asked for, while entry-point names are kept exactly as
// given. Nothing here runs a hook. Clearing covers block failures, hooks, trace and faults, but
// not call or lookup counts, so a test should compare those before and after.
bool Instrument::cannotInstantiate(std::string_view className) const {
  return !uninstantiable.empty() && uninstantiable.count(lowerCase(className)) != 0;
}

void Host::setMissing(const std::string& entryPoint, bool missing) {
  if (missing) impl_->instrument.missing.insert(entryPoint);
  else impl_->instrument.missing.erase(entryPoint);
}

// Sizes match exactly: failing 64 leaves 65 alone.
void Host::failMemoryBlocksOfSize(int32_t size) { impl_->instrument.failingBlockSizes.insert(size); }
void Host::clearMemoryBlockFailures() { impl_->instrument.failingBlockSizes.clear(); }

void Host::setUninstantiable(const std::string& className, bool uninstantiable) {
  if (uninstantiable) impl_->instrument.uninstantiable.insert(lowerCase(className));
  else impl_->instrument.uninstantiable.erase(lowerCase(className));
}

void Host::before(const std::string& entryPoint, Hook hook) {
  impl_->instrument.hooks[entryPoint].before.push_back(std::move(hook));
}

void Host::after(const std::string& entryPoint, Hook hook) {
  impl_->instrument.hooks[entryPoint].after.push_back(std::move(hook));
}

void Host::clearHooks() { impl_->instrument.hooks.clear(); }
// Switching tracing off keeps the calls already recorded.
void Host::setTracing(bool on) { impl_->instrument.tracing = on; }
const std::vector<EntryCall>& Host::trace() const { return impl_->instrument.trace; }
void Host::clearTrace() { impl_->instrument.trace.clear(); }

int Host::callCount(const std::string& entryPoint) const {
  const int number = entryPointNumber(entryPoint);
  // A name that is no entry point gives 0, the same as one never called.
  return number < 0 ? 0 : impl_->instrument.callCounts[static_cast<size_t>(number)];
}

int Host::lookupCount(const std::string& name) const {
  // find, unlike operator[], adds no entry for a name merely asked about.
  auto it = impl_->instrument.lookups.find(name);
  return it == impl_->instrument.lookups.end() ? 0 : it->second;
}

std::vector<std::string> Host::unknownEntryPoints() const {
  return {impl_->instrument.unknown.begin(), impl_->instrument.unknown.end()};
}

void Host::setStrict(bool strict) { impl_->instrument.strict = strict; }

int Host::liveHandles(HandleKind kind) const { return impl_->handles.liveCount(kind); }

int Host::liveHandles() const {
  int total = 0;
  // A new handle kind must be added to this list, or the total leaves it out.
  for (HandleKind kind : {HandleKind::Object, HandleKind::String, HandleKind::FolderItem, HandleKind::MemoryBlock}) {
    total += liveHandles(kind);
  }
  return total;
}

int Host::referenceCount(const void* handle) const {
  HandleHeader* h = impl_->handles.live(handle);
  // -1 marks a handle that is not live, distinct from any real count.
  return h == nullptr ? -1 : h->refs;
}

const std::vector<std::string>& Host::faults() const { return impl_->instrument.faults; }
void Host::clearFaults() { impl_->instrument.faults.clear(); }

}  // namespace host
