// Every handle the host makes (object, string, folder item, memory block):
// its record, its reference count, and its end. A handle whose count drops
// to 0 is freed (an object's destructor runs first) and kept in quarantine,
// so that a late unlock of it is reported as a fault instead of touching
// reused memory. Misuse is reported to the instrument, never fatal.
#ifndef HOST_HANDLES_H
#define HOST_HANDLES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "HandleSet.h"
#include <host/Host.h>

namespace host {

struct ClassRec;
struct Instrument;

// Where an instance's data lies from the start of its object handle; the
// host writes it into the class record's forSystemUse.
constexpr intptr_t kInstanceDataOffset = 48;

constexpr uint32_t kMagicLive = 0x4C495645;   // 'LIVE'
constexpr uint32_t kMagicFreed = 0x44454144;  // 'DEAD'
// Memory of a handle that left the quarantine, kept for a new handle of its
// kind: still in the registry, but no lookup knows it.
constexpr uint32_t kMagicSpare = 0x53504152;  // 'SPAR'

// Common header of every handle. Every handle is in the registry, which is
// consulted before any header is read.
struct HandleHeader {
  uint32_t magic = kMagicLive;
  HandleKind kind;
  int32_t refs = 1;
  uint32_t id = 0;  // per-host serial number, for messages
  explicit HandleHeader(HandleKind k) : kind(k) {}
};

struct StringHandle : HandleHeader {
  StringHandle() : HandleHeader(HandleKind::String) {}
  std::string bytes;
  uint32_t encoding = kEncodingNone;
};

struct FolderItemHandle : HandleHeader {
  FolderItemHandle() : HandleHeader(HandleKind::FolderItem) {}
  std::string path;
};

struct MemoryBlockHandle : HandleHeader {
  MemoryBlockHandle() : HandleHeader(HandleKind::MemoryBlock) {}
  std::unique_ptr<unsigned char[]> data;  // at least one byte, so never null
  int32_t size = 0;
};

// An instance of a plugin or built-in class; its class's instance data
// follows at kInstanceDataOffset.
struct ObjectHandle : HandleHeader {
  ObjectHandle() : HandleHeader(HandleKind::Object) {}
  ClassRec* cls = nullptr;
  bool destroying = false;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + kInstanceDataOffset; }
};
static_assert(sizeof(ObjectHandle) <= kInstanceDataOffset, "object header fits before the instance data");

// Whether a declared type passes a handle, and of which kind (Object for
// class types).
bool holdsHandle(TypeKind kind);
HandleKind handleKindOf(TypeKind kind);

// Makes the values that hold a handle, and reads the host a value is of.
struct HostAccess {
  static Value make(uint64_t hostSerial, HandleHeader* header) {
    static constexpr Value::Type kTypes[] = {Value::Type::Object, Value::Type::String, Value::Type::FolderItem,
                                             Value::Type::MemoryBlock};
    Value v;
    v.type_ = kTypes[static_cast<int>(header->kind)];
    v.handle_ = header;
    v.hostSerial_ = hostSerial;
    return v;
  }
  static uint64_t serialOf(const Value& v) { return v.hostSerial_; }
};

class Handles {
 public:
  Handles(uint64_t hostSerial, Instrument& instrument, size_t quarantine);
  // Handles still alive are the caller's leak: their memory is given back
  // without running plugin code, which may be unloaded next.
  ~Handles();
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  // The handle at this address, live or in quarantine; null when never made
  // here or when it has left the quarantine.
  HandleHeader* find(const void* handle) const {
    HandleHeader* h = set_.find(handle);
    return h != nullptr && h->magic != kMagicSpare ? h : nullptr;
  }
  // The handle at this address if it is live, else null.
  HandleHeader* live(const void* handle) const {
    HandleHeader* h = find(handle);
    return h != nullptr && h->magic == kMagicLive ? h : nullptr;
  }
  // The live handle of this kind (of any kind with anyKind); null for a
  // null handle, and null with a fault of `who` for any other miss.
  HandleHeader* findLive(const void* handle, const char* who, HandleKind kind, bool anyKind) {
    HandleHeader* h = find(handle);
    if (h != nullptr && h->magic == kMagicLive && (anyKind || h->kind == kind)) return h;
    return handle == nullptr ? nullptr : reportMiss(handle, who, kind);
  }

  void lock(HandleHeader* h) { ++h->refs; }
  // Drops one reference; unlocking a freed handle is a fault of `who`.
  void unlock(HandleHeader* h, const char* who);
  // The same for any address the plugin passes: only live handles are
  // dropped, of kind String only with stringsOnly.
  void unlockRaw(const void* handle, const char* who, bool stringsOnly);

  // New handles, each with one reference.
  StringHandle* newString(std::string bytes, uint32_t encoding);
  FolderItemHandle* newFolderItem(std::string path);
  MemoryBlockHandle* newMemoryBlock(int32_t size);  // null for a size that fails
  // Null for a class that cannot be instantiated. Runs the built-in class's
  // initialisation or the plugin record's constructor, not "Constructor".
  ObjectHandle* newObject(ClassRec* cls);

  // A value taking one more reference to a live handle, or taking over one.
  Value retain(HandleHeader* h);
  Value adopt(HandleHeader* h) { return HostAccess::make(hostSerial_, h); }

  // For messages: "string#3(\"abc\")", "Date#5", "nil", "unknown handle 0x...".
  std::string describe(const void* handle) const;
  int liveCount(HandleKind kind) const { return live_[static_cast<int>(kind)]; }

 private:
  const uint64_t hostSerial_;
  Instrument& instrument_;
  const size_t quarantine_;
  HandleSet set_;                          // every handle made, live, freed or spare
  std::deque<HandleHeader*> quarantined_;  // freed handles, oldest first
  // The memory of strings and folder items that left the quarantine, made
  // into new ones of their kind instead of given back and taken again; it
  // stays in set_ meanwhile, so that a new handle there needs no entry.
  std::vector<StringHandle*> spareStrings_;
  std::vector<FolderItemHandle*> spareFolderItems_;
  uint32_t nextId_ = 1;
  int live_[4] = {0, 0, 0, 0};

  // The fault for a handle findLive does not accept; null.
  HandleHeader* reportMiss(const void* handle, const char* who, HandleKind kind);
  // Numbers and counts a new handle; enters it in the registry unless it is
  // made in spare memory, which is there already.
  void add(HandleHeader* h, bool registered = false);
  // A new handle of type T, in spare memory when there is some.
  template <typename T>
  T* makeHandle(std::vector<T*>& spare);
  void freeHandle(HandleHeader* h);
  // A handle that left the quarantine: kept as spare memory, or given back.
  void retire(HandleHeader* h);
};

}  // namespace host

#endif  // HOST_HANDLES_H
