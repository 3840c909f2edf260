// The registered class definition, and how a method finds its instance's
// data at the offset the host wrote into it.
#ifndef PLUGIN_FILELISTCLASS_H
#define PLUGIN_FILELISTCLASS_H

#include <cstdint>

#include "filelist/FileListRecords.h"
#include "sdk/REALplugin.h"

extern REALclassDefinition FileListClass;
extern int32_t CurrentREALControlVersion;

inline FileListData* ListDataOf(REALobject instance) {
  return reinterpret_cast<FileListData*>(reinterpret_cast<char*>(instance) +
                                         FileListClass.forSystemUse);
}

#endif  // PLUGIN_FILELISTCLASS_H
