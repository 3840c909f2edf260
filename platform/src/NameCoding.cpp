// File names into HFSUniStr255 and Str63.
#include "NameCoding.h"

#include "ShortNames.h"

#include <support/Utf8.h>

#include <cstring>

namespace platform {

bool makeUniName(std::string_view name, HFSUniStr255* out) {
  out->length = UInt16(support::bytesToUtf16(name, out->unicode, 255, support::InvalidBytes::kEscape));
  // A byte gives at most one unit, so only a longer name can fail to fit.
  return name.size() <= 255 ||
         support::bytesToUtf16(name, support::InvalidBytes::kEscape).size() == out->length;
}

void makeStr63Name(std::string_view name, Str63 out) {
  size_t n = name.size() < 63 ? name.size() : 63;
  // Never cut a UTF-8 sequence in two.
  if (n < name.size())
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, name.data(), n);
  std::memset(out + 1 + n, 0, 63 - n);
}

bool handOutUniName(int folderFd, std::string_view name, uint32_t nodeId, HFSUniStr255* out) {
  if (fitsIn(name, NameRoom::kUniStr255)) return makeUniName(name, out);
  makeUniName(nameToHandOut(folderFd, name, nodeId, NameRoom::kUniStr255), out);
  return false;
}

void handOutStr63Name(int folderFd, std::string_view name, uint32_t nodeId, Str63 out) {
  makeStr63Name(fitsIn(name, NameRoom::kStr63) ? std::string(name)
                                              : nameToHandOut(folderFd, name, nodeId, NameRoom::kStr63),
               out);
}

}  // namespace platform
