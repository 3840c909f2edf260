// The folder map: the NameTable index of each folder the layer has met, by
// (mount ID, node ID), so that FSpMakeFSRef can find the folder that an
// FSSpec's parID names. Process-wide; a folder met again (or another folder
// now holding its node ID) overwrites its row, and one met at the path of an
// earlier folder takes that folder's row: at most one row per index.
#pragma once

#include "CatalogInfo.h"

#include <cstdint>

namespace platform {

// Makes the object findable by its volume and node ID when it is a folder;
// index is its NameTable index.
void rememberFolder(const Facts& facts, uint32_t index);
// NameTable::kNone when no folder with that node ID was met on that mount.
uint32_t findFolder(uint64_t mountId, uint32_t nodeId);
// The device and inode numbers of the folder last met at index; false when
// none has a row there.
bool folderIdentityOf(uint32_t index, uint64_t& dev, uint64_t& ino);

}  // namespace platform
