// The two records of a listing: the instance data of every FileListKWT
// object, and one listed entry.
#ifndef FILELIST_FILELISTRECORDS_H
#define FILELIST_FILELISTRECORDS_H

#include <cstdint>

#include <binding/HostInterface.h>
#include <platform/Files.h>
#include <sdk/REALplugin.h>

// One listed entry: a snapshot of its catalog information, reference and
// name, filled once by the fill pass and never changed after.
struct FileData {
  double physicalDataLength;
  double logicalDataLength;
  double physicalResourceLength;
  double logicalResourceLength;
  uint32_t finderFlags;
  bool visible;
  bool hardLinked;
  bool directory;
  UTCDateTime createDate;
  UTCDateTime contentModDate;
  UTCDateTime accessDate;
  UTCDateTime backupDate;
  UTCDateTime attributeModDate;
  OSType creator;
  OSType type;
  FSRef ref;
  HFSUniStr255 name;
  bool valid;
  uint32_t nodeID;
  uint32_t parentDirID;
};

// The instance data. The host hands it over zero-filled (the empty list) and
// reads and writes Folder, Count and OK itself, at their offsets.
struct FileListData {
  int32_t capacity;
  uint8_t OK;
  int32_t Count;
  FileData** items;
  REALfolderItem Folder;
};

// The instance data of a FileListKWT object.
inline FileListData* ListDataOf(REALobject instance) {
  return static_cast<FileListData*>(InstanceDataOf(instance));
}

// Script code can assign Count, so readers bound themselves by the records
// the list really holds: slots below capacity in the array that are not
// null. The fill pass stores records from slot 0 on without gaps.

// The record at index, or null when the list holds none there.
inline FileData* HeldRecord(const FileListData* list, int32_t index) {
  if (list->items == nullptr || index < 0 || index >= list->Count ||
      index >= list->capacity) {
    return nullptr;
  }
  return list->items[index];
}

// Script code asks about entries in index order, several answers each, and
// a long list's records lie far apart in memory: an answer about index asks
// the memory for the record a few places on, the fields before its name
// and after it, so that they are in the cache when that entry is asked.
// Always inlined: GCC counts a function that only prefetches as one without
// effects, and drops the calls to it.
constexpr int32_t kRecordsAhead = 16;
[[gnu::always_inline]] inline void PrefetchRecordAhead(const FileListData* list, int32_t index) {
  // Count is the script's to set, to any value: compared in 64 bits.
  const int64_t place = int64_t(index) + kRecordsAhead;
  if (list->items == nullptr || index < 0 || place >= list->Count || place >= list->capacity) {
    return;
  }
  const FileData* ahead = list->items[place];
  if (ahead == nullptr) return;
  const char* bytes = reinterpret_cast<const char*>(ahead);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + 64);
  __builtin_prefetch(&ahead->name);
  __builtin_prefetch(&ahead->valid);
  __builtin_prefetch(&ahead->parentDirID);
}

// How many records from slot 0 on the list holds, at most Count.
inline int32_t HeldRecordCount(const FileListData* list) {
  if (list->items == nullptr) return 0;
  int32_t limit = list->Count < list->capacity ? list->Count : list->capacity;
  int32_t n = 0;
  while (n < limit && list->items[n] != nullptr) ++n;
  return n;
}

#if defined(__i386__)
static_assert(sizeof(FileListData) == 20, "the host's layout of the instance data");
#endif

#endif  // FILELIST_FILELISTRECORDS_H
