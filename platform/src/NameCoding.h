// File names (bytes, normally UTF-8) as the catalog hands them out: UTF-16
// in an HFSUniStr255, invalid bytes kept as the lone surrogates of
// support/Utf8.h so that the name converts back to the same bytes, and the
// bytes themselves in an FSSpec's Str63. A name too long for either goes
// out as its short form (ShortNames.h).
#pragma once

#include "ExportedApi.h"

#include <cstdint>
#include <string_view>

namespace platform {

// name bytes -> HFSUniStr255: at most 255 units, a character that does not
// fit whole left out with everything after it. False when part of the name
// was left out (a name of more than 255 bytes, which FUSE allows).
bool makeUniName(std::string_view name, HFSUniStr255* out);
// name bytes -> Str63: at most 63 bytes, never a UTF-8 sequence cut in two;
// the rest of the 63 zeroed.
void makeStr63Name(std::string_view name, Str63 out);

// The name of the object whose ID is nodeId, in the folder open as
// folderFd, as the catalog hands it out: whole where it fits, else its short
// form that no entry of the folder holds as its real name (folderFd -1, for
// a volume root, which is found by its volume: unchecked). handOutUniName
// is false for a short form; no nodeId (0) gives an empty one.
bool handOutUniName(int folderFd, std::string_view name, uint32_t nodeId, HFSUniStr255* out);
void handOutStr63Name(int folderFd, std::string_view name, uint32_t nodeId, Str63 out);

}  // namespace platform
