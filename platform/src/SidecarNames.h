// The sidecar rule, by name: "._NAME" beside "NAME" in one folder may be
// NAME's Mac metadata (an AppleDouble sidecar), and is when it is a regular
// file that begins with an AppleDouble header (checkSidecarFile,
// MacMetadataReader.h); any other "._NAME", and "._NAME" without NAME, is an
// ordinary entry. "._", "._." and "._.." are never sidecars.
//
// Whether "._NAME" is a sidecar depends on names anywhere in the folder, so
// FolderNameReader (NameReading.h) reads every name before it marks any:
// markSidecars puts the folder's "._" names in one SidecarNames, asks
// hasSidecar of every name to find the owners, puts those in a second set,
// asks isSidecar of every "._" name to find the files whose first bytes it
// reads, and puts the sidecars found in a third.
//
// SidecarNames is an open-addressing set of name bytes kept in one arena,
// with those two questions, and a filter of 2^16 bits by each name's length
// and two of its bytes that answers most names of a folder, which no "._"
// name matches, without hashing them. It is built on one thread; once built, its
// const members may be called from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

class SidecarNames {
 public:
  // Whether name begins with "._": a name that only every name of its
  // folder can tell a sidecar or an entry.
  static bool hasSidecarForm(std::string_view name) { return name.starts_with("._"); }
  // NAME, for a name "._NAME" that is NAME's sidecar wherever NAME is
  // beside it; empty for any other name (never ".", ".." or empty).
  static std::string_view ownerOf(std::string_view name);

  void reserve(size_t names, size_t nameBytes);
  // Adds a name (duplicates and the empty name are ignored).
  void add(std::string_view name);
  bool contains(std::string_view name) const;
  // Whether name is "._NAME" with NAME in the set: with the set of a
  // folder's names, whether name is left out of the listing.
  bool isSidecar(std::string_view name) const;
  // Whether "._" + name is in the set (never for "." or ".."): with the set
  // of a folder's names, whether name has a sidecar, what readMacMetadata's
  // hasSidecar wants. Allocates nothing.
  bool hasSidecar(std::string_view name) const;
  size_t size() const { return count_; }

 private:
  struct Entry {
    size_t offset;
    uint32_t length;
    uint32_t hash;
  };
  bool find(uint32_t hash, std::string_view prefix,
            std::string_view name) const;
  void grow();
  // A bit of the filter for the name prefix + name, from its length and
  // two of its bytes: a name whose bit is clear is not in the set, so that
  // most names of a folder are looked up without hashing them whole.
  static uint32_t filterBit(std::string_view prefix, std::string_view name);
  bool mayHold(std::string_view prefix, std::string_view name) const;

  std::vector<char> bytes_;
  std::vector<uint64_t> filter_;  // kFilterBits, made at the first add
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 is empty
  size_t count_ = 0;
};

}  // namespace platform
