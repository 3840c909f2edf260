// The per-entry accessors of FileListKWT: one field of one record, turned
// into a host value.
#include <cstdlib>
#include <cstring>

#include <binding/Exceptions.h>
#include <binding/HostInterface.h>
#include <binding/ValueBuilders.h>
#include <filelist/FileListMethods.h>
#include <platform/CoreFoundation.h>
#include <platform/LaunchServices.h>

namespace {

// The record at index, or null after raising the range error that names the
// method. An index below Count whose slot holds no record (Count assigned by
// script code) is refused the same way, with Count as the limit.
FileData* RecordAt(REALobject instance, int32_t index, const char* method) {
  // The bounds are HeldRecord's: Count and capacity both limit the index, and an empty slot counts
  // as no record. With Count set to 500 on a list of capacity 40, index 300 is refused before the
  // array is read.
  const FileListData* list = ListDataOf(instance);
  FileData* record = HeldRecord(list, index);
  if (record == nullptr) {
    // Control goes on after the raise and null is returned, so a caller that reads the record must
    // test it first and answer zero or nil.
    RaiseOutOfBoundsException(index, 0, list->Count, "index", method);
  } else {
    // Asked only for an index that holds a record. Index 5 asks for slot 21, and nothing is
    // fetched near the end of the list.
    PrefetchRecordAhead(list, index);
  }
  return record;
}

// The catalog name as a UTF-8 host string, or nil.
REALstring NameOf(const FileData* record) {
  if (!record->valid || record->name.length == 0) return nullptr;
  REALBuildStringFn build = gREALBuildString.Get();
  if (build == nullptr) return nullptr;
  // The length is passed in bytes, two for each UTF-16 unit: a name of 3 units is passed as 6
  // bytes.
  REALstring utf16 = build(reinterpret_cast<const char*>(record->name.unicode),
                           static_cast<int32_t>(record->name.length) * 2);
  if (utf16 == nullptr) return nullptr;
  if (REALSetStringEncodingFn setEncoding = gREALSetStringEncoding.Get()) {
    // The builder was given plain bytes, so the string must be marked as UTF-16 before the
    // converter reads it.
    setEncoding(utf16, kREALTextEncodingUTF16);
  }
  // Stays nil when the host has no converter; the UTF-16 string is not returned in its place.
  REALstring utf8 = nullptr;
  if (REALConvertStringFn convert = gREALConvertString.Get()) {
    utf8 = convert(utf16, kREALTextEncodingUTF8);
  }
  // The intermediate string is given up whether or not the conversion gave a result; only the
  // UTF-8 string reaches the caller.
  if (REALUnlockStringFn unlock = gREALUnlockString.Get()) unlock(utf16);
  return utf8;
}

// A display name converts into a fixed buffer below this many UTF-16 units,
// and into a heap buffer of six bytes per unit from it on.
constexpr CFIndex kFixedDisplayNameUnits = 100;
// At most 99 units come here, 594 bytes at six per unit, which leaves room for the terminating
// zero in the 600 bytes offered.
constexpr size_t kFixedDisplayNameBytes = 601;

// The display name converted to a UTF-8 host string, or nil.
REALstring DisplayNameOf(CFStringRef displayName) {
  const CFIndex units = CFStringGetLength(displayName);
  if (units <= 0) return nullptr;

  char fixed[kFixedDisplayNameBytes] = {};
  char* heap = nullptr;
  char* buffer = fixed;
  // The last byte of the fixed buffer is never offered, so it keeps the zero it was initialised
  // with.
  CFIndex offered = static_cast<CFIndex>(kFixedDisplayNameBytes - 1);
  if (units >= kFixedDisplayNameUnits) {
    const int64_t bytes = static_cast<int64_t>(units) * 6;
    // The host string's length is an int32_t, so a name above 357,913,941 units is refused, before
    // anything is allocated that would need freeing.
    if (bytes > INT32_MAX) return nullptr;
    heap = static_cast<char*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (heap == nullptr) return nullptr;
    buffer = heap;
    offered = static_cast<CFIndex>(bytes);
  }

  REALstring answer = nullptr;
  // A failed conversion does not return early: it leaves the answer nil and still reaches the free
  // below.
  if (CFStringGetCString(displayName, buffer, offered, kCFStringEncodingUTF8)) {
    // A successful conversion is zero-terminated within the bytes offered.
    const void* end = std::memchr(buffer, 0, static_cast<size_t>(offered));
    // Counted in UTF-8 bytes, not units: a lone U+00E9 is 1 unit but gives length 2.
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - buffer)
                                         : static_cast<size_t>(offered);
    // An empty result skips the builder and gives nil, as an empty catalog name does in NameOf.
    REALBuildStringFn build = length > 0 ? gREALBuildString.Get() : nullptr;
    if (build != nullptr) {
      answer = build(buffer, static_cast<int32_t>(length));
      if (answer != nullptr) {
        if (REALSetStringEncodingFn setEncoding = gREALSetStringEncoding.Get()) {
          setEncoding(answer, kREALTextEncodingUTF8);
        }
      }
    }
  }
  // When the fixed buffer served, heap is null and free does nothing.
  std::free(heap);
  return answer;
}

}  // namespace

RBBoolean IsHardLinked(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "IsHardLinked");
  // The && binds tighter than the ?:, so a null record answers 0 without being read.
  return record != nullptr && record->hardLinked ? 1 : 0;
}

// Unlike the flags kept in the record, this answer is asked of Launch Services at each call,
// through the stored FSRef. An error there answers 0 and raises nothing.
RBBoolean IsBundle(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "IsBundle");
  if (record == nullptr) return 0;
  // Zeroed so that the extension can be tested after the call even though it was not requested.
  LSItemInfoRecord info = {};
  if (LSCopyItemInfoForRef(&record->ref, kLSRequestAppTypeFlags, &info) != noErr) return 0;
  // Not requested, but a string handed to us is ours to release.
  if (info.extension != nullptr) CFRelease(info.extension);
  return (info.flags & kLSItemInfoIsPackage) != 0 ? 1 : 0;
}

int32_t GetFinderFlags(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "FinderFlags");
  // The fill pass reads these flags from 16 bits, so the signed result is never negative.
  return record != nullptr ? static_cast<int32_t>(record->finderFlags) : 0;
}

REALmemoryBlock GetFSRef(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "FSRef");
  if (record == nullptr || !record->valid) return nullptr;
  return REALBuildMemoryblock(&record->ref, static_cast<int32_t>(sizeof record->ref));
}

REALmemoryBlock GetHFSUniStr255(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "HFSUniStr255");
  if (record == nullptr || !record->valid) return nullptr;
  // The whole structure is handed over, length field included, so the block has the same size
  // however short the name is.
  return REALBuildMemoryblock(&record->name, static_cast<int32_t>(sizeof record->name));
}

REALstring GetCreator(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "Creator");
  // A zero code means that no creator is set and gives nil, not a string of four zero bytes.
  if (record == nullptr || record->creator == 0) return nullptr;
  return REALBuildOSTypeString(record->creator);
}

REALstring GetType(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "Type");
  if (record == nullptr || record->type == 0) return nullptr;
  return REALBuildOSTypeString(record->type);
}

REALstring GetName(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "Name");
  return record != nullptr ? NameOf(record) : nullptr;
}

REALstring GetDisplayName(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "DisplayName");
  if (record == nullptr) return nullptr;
  // For an invalid record Launch Services is not asked, as the reference was never filled in;
  // NameOf tests valid again and gives nil.
  if (!record->valid) return NameOf(record);
  CFStringRef displayName = nullptr;
  if (LSCopyDisplayNameForRef(&record->ref, &displayName) != noErr) return NameOf(record);
  if (displayName == nullptr) return nullptr;
  // Only a Launch Services error falls back to the catalog name; a display
  // name that does not convert gives nil.
  REALstring answer = DisplayNameOf(displayName);
  // The Copy call made this string ours, and it is released only after DisplayNameOf has read it.
  CFRelease(displayName);
  return answer;
}

RBBoolean GetVisible(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "Visible");
  // Settled in the fill pass: an entry is hidden by its Finder flag or by a leading dot, so
  // ".profile" answers 0.
  return record != nullptr && record->visible ? 1 : 0;
}

RBBoolean GetDirectory(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "Directory");
  return record != nullptr && record->directory ? 1 : 0;
}

REALfolderItem GetItem(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "Item");
  if (record == nullptr || !record->valid) return nullptr;
  return REALFolderItemFromFSRef(&record->ref);
}

// Makes the same host call as GetItem; the two differ only in the method name that a range error
// carries.
REALfolderItem GetTrueItem(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "TrueItem");
  if (record == nullptr || !record->valid) return nullptr;
  return REALFolderItemFromFSRef(&record->ref);
}

// The four length accessors return doubles, which count whole bytes exactly up to 2^53, far beyond
// an int32_t. The fill pass sets these fields only for entries that are not directories.
double GetPD(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "PhysicalDataLength");
  return record != nullptr ? record->physicalDataLength : 0.0;
}

double GetLD(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "LogicalDataLength");
  return record != nullptr ? record->logicalDataLength : 0.0;
}

double GetPR(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "PhysicalResourceLength");
  return record != nullptr ? record->physicalResourceLength : 0.0;
}

double GetLR(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "LogicalResourceLength");
  return record != nullptr ? record->logicalResourceLength : 0.0;
}

int32_t GetWinFileAttributes(REALobject instance, int32_t index) {
  // Called only for its range error: an index that holds a record answers 0 as well, but raises
  // nothing.
  RecordAt(instance, index, "WinFileAttributes");
  return 0;
}

int32_t GetNodeID(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "NodeID");
  // The unsigned ID keeps its bits in the signed result, so an ID of 2^31 or more reads as
  // negative.
  return record != nullptr ? static_cast<int32_t>(record->nodeID) : 0;
}

int32_t GetParentDirectoryID(REALobject instance, int32_t index) {
  const FileData* record = RecordAt(instance, index, "ParentDirectoryID");
  return record != nullptr ? static_cast<int32_t>(record->parentDirID) : 0;
}
