// The set of every handle the host has made, asked on each call whether a
// pointer is one of them: open addressing with linear probing in a table of
// a power-of-two size, erased by shifting back the entries after the gap.
// The handle found or inserted last is answered without probing, since a
// call asks after the same handle several times running.
#ifndef HOST_HANDLESET_H
#define HOST_HANDLESET_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct HandleHeader;

class HandleSet {
 public:
  HandleSet() : slots_(kInitialSlots, nullptr) {}

  // The handle at this address, or null when the host never made it.
  HandleHeader* find(const void* p) const {
    if (p == nullptr) return nullptr;
    if (p == recent_) return recent_;
    for (size_t i = home(p);; i = (i + 1) & mask()) {
      HandleHeader* h = slots_[i];
      if (h == nullptr) return nullptr;
      if (h == p) return recent_ = h;
    }
  }

  void insert(HandleHeader* h) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    place(h);
    recent_ = h;
  }

  // h, which is in the set, is answered next without probing.
  void remember(HandleHeader* h) { recent_ = h; }

  void erase(const HandleHeader* h) {
    if (h == recent_) recent_ = nullptr;
    size_t i = home(h);
    while (slots_[i] != h) {
      if (slots_[i] == nullptr) return;
      i = (i + 1) & mask();
    }
    // Move back each following entry whose home lies at or before the gap.
    for (size_t j = (i + 1) & mask(); slots_[j] != nullptr; j = (j + 1) & mask()) {
      size_t k = home(slots_[j]);
      if (((j - k) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    --size_;
  }

  size_t size() const { return size_; }

  template <typename Fn>
  void forEach(Fn fn) const {
    for (HandleHeader* h : slots_) {
      if (h != nullptr) fn(h);
    }
  }

 private:
  static constexpr size_t kInitialSlots = 1024;
  std::vector<HandleHeader*> slots_;
  size_t size_ = 0;
  mutable HandleHeader* recent_ = nullptr;  // in the set, or null

  size_t mask() const { return slots_.size() - 1; }
  // Fibonacci hashing of the address; handles are 16-byte aligned or more.
  size_t home(const void* p) const {
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(x >> 32) & mask();
  }
  void place(HandleHeader* h) {
    size_t i = home(h);
    while (slots_[i] != nullptr) {
      if (slots_[i] == h) return;
      i = (i + 1) & mask();
    }
    slots_[i] = h;
    ++size_;
  }
  void grow() {
    std::vector<HandleHeader*> old(slots_.size() * 2, nullptr);
    old.swap(slots_);
    size_ = 0;
    for (HandleHeader* h : old) {
      if (h != nullptr) place(h);
    }
  }
};

}  // namespace host

#endif  // HOST_HANDLESET_H
