// The hosts alive in this process, by serial number, the newest current.
#include <vector>

#include "HostImpl.h"

namespace host {

namespace {

std::vector<Host::Impl*>& hostStack() {
  static std::vector<Host::Impl*> stack;
  return stack;
}

Host::Impl* gCurrent = nullptr;  // the stack's top, asked by every entry point

}  // namespace

Host::Impl* currentHost() { return gCurrent; }

void pushHost(Host::Impl* h) {
  hostStack().push_back(h);
  gCurrent = h;
}

void popHost(Host::Impl* h) {
  auto& s = hostStack();
  for (auto it = s.begin(); it != s.end(); ++it) {
    if (*it == h) {
      s.erase(it);
      break;
    }
  }
  gCurrent = s.empty() ? nullptr : s.back();
}

Host::Impl* hostBySerial(uint64_t serial) {
  if (gCurrent != nullptr && gCurrent->serial == serial) return gCurrent;
  for (Host::Impl* h : hostStack()) {
    if (h->serial == serial) return h;
  }
  return nullptr;
}

}  // namespace host
