// What the class's two passes ask of each entry. The program and the tests
// replay the passes with the same bitmaps, so they are defined here once.
#ifndef FILELIST_FILELISTPASSES_H
#define FILELIST_FILELISTPASSES_H

#include <platform/Files.h>

// The counting pass needs only to see an entry.
constexpr FSCatalogInfoBitmap kCountBitmap = kFSCatInfoNodeFlags;

// The fill pass takes every field that a record keeps.
constexpr FSCatalogInfoBitmap kFillBitmap =
    kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID | kFSCatInfoCreateDate |
    kFSCatInfoContentMod | kFSCatInfoAttrMod | kFSCatInfoAccessDate | kFSCatInfoBackupDate |
    kFSCatInfoFinderInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes;
static_assert(kFillBitmap == 0xCBFA);

#endif  // FILELIST_FILELISTPASSES_H
