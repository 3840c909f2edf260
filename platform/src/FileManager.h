// File Manager helpers shared by the single-object calls and the iterator.
#pragma once

#include "Catalog.h"

namespace platform {

uint64_t mountIdOf(const struct ::statx& st);
FSVolumeRefNum volumeOf(const struct ::statx& st);
// Makes a folder findable by (volume, node ID), for FSpMakeFSRef.
void rememberFolder(const Facts& facts, uint32_t index);

OSErr refFromPath(const char* path, bool followLeaf, FSRef* ref, Boolean* isDirectory,
                  uint32_t* indexOut);

}  // namespace platform
