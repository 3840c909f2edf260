// Names of classes, methods and properties compare ignoring ASCII case.
#ifndef HOST_NAMES_H
#define HOST_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Hashing and equality that ignore ASCII case, for lookups that make no
// lower-case copy.
struct CaseInsensitiveHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(asciiLower(c))) * 16777619u;
    return h;
  }
};

struct CaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
  }
};

inline bool sameName(std::string_view a, std::string_view b) { return CaseInsensitiveEqual{}(a, b); }

}  // namespace host

#endif  // HOST_NAMES_H
