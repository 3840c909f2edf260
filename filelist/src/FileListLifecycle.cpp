// The life of a list: the three constructors, the counting and fill passes
// over a folder's catalog, and the destructor that "Close" shares.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <binding/Exceptions.h>
#include <binding/HostInterface.h>
#include <filelist/FileListMethods.h>
#include <filelist/FileListPasses.h>

#include "RecordSupply.h"

namespace {

// The array has room for this many slots beyond the counted entries.
constexpr int64_t kSpareSlots = 10;
constexpr int64_t kLargestAllocation = INT32_MAX;

void UnlockFolderItem(REALfolderItem item) {
  if (REALUnlockObjectFn unlock = gREALUnlockObject.Get()) {
    unlock(reinterpret_cast<REALobject>(item));
  }
}

void DropFolder(FileListData* list) {
  if (list->Folder != nullptr) {
    UnlockFolderItem(list->Folder);
    list->Folder = nullptr;
  }
}

// Frees every record and the array. Every slot below capacity is visited,
// not only those below Count: script code can assign Count, and the records
// held must be freed whatever it says.
void FreeListing(FileListData* list) {
  if (list->items != nullptr) {
    for (int32_t i = 0; i < list->capacity; ++i) std::free(list->items[i]);
    std::free(list->items);
    list->items = nullptr;
  }
  list->Count = 0;
}

// Adds the folder's entries to capacity, one catalog call per entry. The
// status that ends the iteration is not examined: the folder's end and an
// error both end the count. False when the iteration cannot be opened or
// closed cleanly.
bool CountEntries(FileListData* list, const FSRef* folder) {
  FSIterator iterator = nullptr;
  if (FSOpenIterator(folder, kFSIterateFlat, &iterator) != noErr) return false;

  FSCatalogInfo info;
  FSRef ref;
  OSErr status;
  do {
    ItemCount returned = 0;
    status = FSGetCatalogInfoBulk(iterator, 1, &returned, nullptr, kCountBitmap, &info, &ref,
                                  nullptr, nullptr);
    // A count that reached the largest signed 32-bit value already makes an
    // array too large, so it need not grow further.
    if (status == noErr && returned == 1 && list->capacity < INT32_MAX) ++list->capacity;
  } while (status == noErr);

  return FSCloseIterator(iterator) == noErr;
}

// The entry array of capacity + 10 null slots; false when its size would
// exceed the largest signed 32-bit value or memory is short.
bool MakeEntryArray(FileListData* list) {
  const int64_t slots = static_cast<int64_t>(list->capacity) + kSpareSlots;
  if (slots <= 0 || slots > kLargestAllocation / static_cast<int64_t>(sizeof(FileData*))) {
    list->items = nullptr;
    return false;
  }
  list->items = static_cast<FileData**>(std::calloc(static_cast<size_t>(slots), sizeof(FileData*)));
  return list->items != nullptr;
}

// Doubles the array's slots (at least 16), the records kept in their
// slots and the new slots null; capacity stays the slots minus the spare
// ones. False, with the array as it was, when the size would exceed the
// largest signed 32-bit value or memory is short.
bool GrowEntryArray(FileListData* list) {
  const int64_t slots = list->items != nullptr ? int64_t(list->capacity) + kSpareSlots : 0;
  const int64_t largest = kLargestAllocation / static_cast<int64_t>(sizeof(FileData*));
  int64_t grown = slots < 8 ? 16 : slots * 2;
  if (grown > largest) grown = largest;
  if (grown - kSpareSlots <= list->capacity && list->items != nullptr) return false;
  void* moved = std::realloc(list->items, static_cast<size_t>(grown) * sizeof(FileData*));
  if (moved == nullptr) return false;
  auto* items = static_cast<FileData**>(moved);
  for (int64_t i = slots; i < grown; ++i) items[i] = nullptr;
  list->items = items;
  list->capacity = static_cast<int32_t>(grown - kSpareSlots);
  return true;
}

inline uint16_t ReadUInt16(const UInt8* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline uint32_t ReadUInt32(const UInt8* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void FillRecord(FileData* record, const FSCatalogInfo& info, const FSRef& ref,
                const HFSUniStr255& name) {
  const uint32_t finderFlags = ReadUInt16(&info.finderInfo[8]);
  const bool dotName = name.length >= 1 && name.unicode[0] == 0x002E;
  record->finderFlags = finderFlags;
  record->visible = (finderFlags & kIsInvisible) == 0 && !dotName;
  record->hardLinked = (info.nodeFlags & kFSNodeHardLinkMask) != 0;
  record->directory = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
  if (!record->directory) {
    record->physicalDataLength = static_cast<double>(info.dataPhysicalSize);
    record->logicalDataLength = static_cast<double>(info.dataLogicalSize);
    record->physicalResourceLength = static_cast<double>(info.rsrcPhysicalSize);
    record->logicalResourceLength = static_cast<double>(info.rsrcLogicalSize);
  }
  record->createDate = info.createDate;
  record->contentModDate = info.contentModDate;
  record->accessDate = info.accessDate;
  record->backupDate = info.backupDate;
  record->attributeModDate = info.attributeModDate;
  record->creator = ReadUInt32(&info.finderInfo[4]);
  record->type = ReadUInt32(&info.finderInfo[0]);
  record->ref = ref;
  record->name = name;
  record->nodeID = info.nodeID;
  record->parentDirID = info.parentDirID;
  record->valid = true;
}

// Counts, makes the array and fills it; true when all three succeeded.
// folderRef(FSRef*) fills in the folder's FSRef for one pass or answers
// false, which ends the listing there. It is asked once before the count and
// once again before the fill: the folder constructor asks the host each time.
template <typename FolderRef>
bool ListFolder(FileListData* list, FolderRef folderRef) {
  FSRef countRef = {};
  if (!folderRef(&countRef)) return false;
  if (!CountEntries(list, &countRef)) return false;
  if (!MakeEntryArray(list)) return false;
  FSRef fillRef = {};
  if (!folderRef(&fillRef)) return false;
  return CalcFSRefSizeWork(list, &fillRef) == noErr;
}

}  // namespace

OSErr CalcFSRefSizeWork(FileListData* list, const FSRef* folder) {
  FSIterator iterator = nullptr;
  const OSErr opened = FSOpenIterator(folder, kFSIterateFlat, &iterator);
  if (opened != noErr) return opened;

  // Every entry the iteration returns is listed: the array grows when the
  // counted room is full (the folder gained entries). The first failure, of
  // the iteration or of memory, is returned once the iteration has ended;
  // the records filled before and after it stay.
  OSErr failure = noErr;
  FSCatalogInfo info;
  FSRef ref;
  HFSUniStr255 name;
  RecordSupply records(list->Count >= 0 && list->Count < list->capacity
                           ? list->capacity - list->Count
                           : 0);
  for (;;) {
    std::memset(&name, 0, sizeof name);
    std::memset(&info, 0, sizeof info);
    ItemCount returned = 0;
    const OSErr status = FSGetCatalogInfoBulk(iterator, 1, &returned, nullptr, kFillBitmap, &info,
                                              &ref, nullptr, &name);
    if (status != noErr) {
      if (status != errFSNoMoreItems && failure == noErr) failure = status;
      break;
    }
    if (returned != 1) continue;
    if (list->Count < 0) continue;
    if (list->items == nullptr || list->Count >= list->capacity) {
      if (!GrowEntryArray(list)) {
        if (failure == noErr) failure = memFullErr;
        continue;
      }
    }
    // A record that cannot be had leaves its entry out; the slot stays free
    // for the next entry, so the records stay contiguous from slot 0.
    FileData* record = records.Take();
    if (record == nullptr) {
      if (failure == noErr) failure = memFullErr;
      continue;
    }
    list->items[list->Count++] = record;
    FillRecord(record, info, ref, name);
  }
  const OSErr closed = FSCloseIterator(iterator);
  return failure != noErr ? failure : closed;
}

void FileListConstructor1(REALobject instance) { ListDataOf(instance)->OK = false; }

void FileListConstructor2(REALobject instance, REALfolderItem folder) {
  FileListData* list = ListDataOf(instance);
  list->OK = false;
  DropFolder(list);
  // A second constructor call on the same object replaces its listing.
  FreeListing(list);
  list->capacity = 0;

  if (folder == nullptr) {
    RaiseException("NilObjectException", "folderitem is nil");
    return;
  }

  // The list keeps the item only with a reference of its own, so that
  // "Close" never drops one it did not take.
  if (REALLockObjectFn lock = gREALLockObject.Get()) {
    lock(reinterpret_cast<REALobject>(folder));
    list->Folder = folder;
  }

  REALFSRefFromFolderItemFn refFromItem = gREALFSRefFromFolderItem.Get();
  if (refFromItem == nullptr) return;
  const auto askHost = [refFromItem, folder](FSRef* ref) {
    return refFromItem(folder, ref, nullptr) != 0;
  };
  if (ListFolder(list, askHost)) list->OK = true;
}

void FileListConstructor3(REALobject instance, REALobject filelist, int32_t index) {
  FileListData* list = ListDataOf(instance);
  list->OK = false;
  if (filelist == nullptr) return;

  const FileListData* other = ListDataOf(filelist);
  const FileData* entry = HeldRecord(other, index);
  if (entry == nullptr) {
    RaiseOutOfBoundsException(index, 0, other->Count, "index", "Constructor");
    return;
  }

  // The entry is copied before the earlier listing is freed, since the
  // other list may be this one.
  const bool valid = entry->valid;
  const FSRef folder = entry->ref;
  FreeListing(list);
  list->capacity = 0;
  if (!valid) return;

  const auto entryRef = [&folder](FSRef* ref) {
    *ref = folder;
    return true;
  };
  if (ListFolder(list, entryRef)) list->OK = true;
}

void FileListDestructor(REALobject instance) {
  FileListData* list = ListDataOf(instance);
  DropFolder(list);
  FreeListing(list);
}
