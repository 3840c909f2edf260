// The short form of a name too long for where it is handed out, as a Mac's
// File Manager gave one: a prefix of the name, '#', the object's node ID in
// uppercase hexadecimal, and the name's extension where it is kept
// ("LongFileNam#1F2E3.txt"). An HFSUniStr255 holds 255 UTF-16 units (a
// byte that is not UTF-8 is one unit, as NameCoding.h writes it), an
// FSSpec's Str63 63 bytes. The form is taken back to its object by the node
// ID among the long names of the folder, so it names the object only while
// the object keeps its ID, in this process (table IDs are per process).
#pragma once

#include "ExportedApi.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class NameRoom { kUniStr255, kStr63 };

// Whether name is handed out whole in that room.
bool fitsIn(std::string_view name, NameRoom room);

// The short form of a name that does not fit: the prefix is the longest run
// of whole characters that leaves room for the rest, less shorterBy more
// characters; the extension (from the last '.', not the first character, up
// to 16 units or bytes with its dot) is kept. Empty when no nodeId (0) or
// no prefix is left to drop.
std::string shortForm(std::string_view name, uint32_t nodeId, NameRoom room, size_t shorterBy);

// The name to hand out for the object named name, of ID nodeId, in the
// folder open as folderFd: the name when it fits; else its first short
// form, by shorter prefixes, that no entry of the folder holds as its real
// name (a real name wins when the form is taken back), unchecked when
// folderFd is -1. Empty when there is none.
std::string nameToHandOut(int folderFd, std::string_view name, uint32_t nodeId, NameRoom room);

// Whether given is a short form, any prefix length, of name, the name of an
// object whose ID is nodeId.
bool isShortFormOf(std::string_view given, std::string_view name, uint32_t nodeId, NameRoom room);

// The FSRef of the object of the folder at table index folder of which
// given is a short form, found by reading the folder's names and stating
// each long one that begins with the form's prefix: its ID now must be the
// form's. fnfErr when no object, or more than one, answers.
OSErr refFromShortForm(uint32_t folder, std::string_view given, NameRoom room, FSRef* ref);

}  // namespace platform
