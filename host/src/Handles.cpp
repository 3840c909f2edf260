// Handles: making them, counting their references, freeing them.
#include "Handles.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "BuiltinClasses.h"
#include "Classes.h"
#include "Instrument.h"
#include "Texts.h"

namespace host {

namespace {

// Gives a handle's memory back, without running plugin code.
void deleteHandleMemory(HandleHeader* h) {
  // HandleHeader has no virtual destructor, so each handle must be deleted as its real type;
  // otherwise the string or block it owns would not be released.
  switch (h->kind) {
    case HandleKind::Object: {
      auto* o = static_cast<ObjectHandle*>(h);
      // newObject builds the object in raw storage that also holds the instance data, so it is
      // destroyed by hand and given back with the same 16-byte alignment.
      o->~ObjectHandle();
      ::operator delete(static_cast<void*>(o), std::align_val_t(16));
      break;
    }
    case HandleKind::String: delete static_cast<StringHandle*>(h); break;
    case HandleKind::FolderItem: delete static_cast<FolderItemHandle*>(h); break;
    case HandleKind::MemoryBlock: delete static_cast<MemoryBlockHandle*>(h); break;
  }
}

// Spare memory kept per kind: enough for a long run's churn, little at rest.
constexpr size_t kSpareLimit = 256;

}  // namespace

bool holdsHandle(TypeKind kind) {
  return kind != TypeKind::Integer && kind != TypeKind::Boolean && kind != TypeKind::Double;
}

// Ask holdsHandle first: Integer, Boolean and Double also reach the default and would come back as
// Object.
HandleKind handleKindOf(TypeKind kind) {
  switch (kind) {
    case TypeKind::String: return HandleKind::String;
    case TypeKind::FolderItem: return HandleKind::FolderItem;
    case TypeKind::MemoryBlock: return HandleKind::MemoryBlock;
    default: return HandleKind::Object;
  }
}

Handles::Handles(uint64_t hostSerial, Instrument& instrument, size_t quarantine)
    : hostSerial_(hostSerial), instrument_(instrument), quarantine_(quarantine) {}

Handles::~Handles() { set_.forEach(deleteHandleMemory); }  // spares included

HandleHeader* Handles::reportMiss(const void* handle, const char* who, HandleKind kind) {
  HandleHeader* h = find(handle);
  if (h == nullptr) {
    instrument_.fault(std::string(who) + ": " + describe(handle));
  } else if (h->magic != kMagicLive) {
    instrument_.fault(std::string(who) + ": " + describe(handle) + " was already freed");
  } else {
    instrument_.fault(std::string(who) + ": " + describe(handle) + " is not a " + kindName(kind));
  }
  return nullptr;
}

void Handles::unlock(HandleHeader* h, const char* who) {
  if (h->magic != kMagicLive) {
    instrument_.fault(std::string(who) + ": " + describe(h) + " was already freed");
    return;
  }
  if (h->refs <= 0) return;  // an object whose destructor is running
  if (--h->refs == 0) freeHandle(h);
}

void Handles::unlockRaw(const void* handle, const char* who, bool stringsOnly) {
  // The last argument is anyKind, so the kind String counts only when stringsOnly is set.
  HandleHeader* h = findLive(handle, who, HandleKind::String, !stringsOnly);
  if (h != nullptr) unlock(h, who);
}

void Handles::add(HandleHeader* h, bool registered) {
  h->id = nextId_++;
  if (registered) set_.remember(h);
  else set_.insert(h);
  ++live_[static_cast<int>(h->kind)];
}

template <typename T>
T* Handles::makeHandle(std::vector<T*>& spare) {
  if (spare.empty()) {
    T* h = new T;
    add(h);
    return h;
  }
  T* h = spare.back();
  spare.pop_back();
  h->~T();
  new (h) T;
  add(h, true);
  return h;
}

void Handles::freeHandle(HandleHeader* h) {
  switch (h->kind) {
    case HandleKind::Object: {
      auto* o = static_cast<ObjectHandle*>(h);
      if (o->destroying) return;
      o->destroying = true;
      const ClassRec* cls = o->cls;
      if (cls->destructor != nullptr) cls->destructor(reinterpret_cast<REALobject>(o));
      if (o->refs != 0) {
        instrument_.fault(describe(o) + ": destructor left " + std::to_string(o->refs) + " references");
      }
      if (cls->builtin != nullptr && cls->builtin->release != nullptr) cls->builtin->release(*this, o);
      std::memset(o->data(), 0xDD, static_cast<size_t>(cls->info.dataSize));
      break;
    }
    case HandleKind::String: std::string().swap(static_cast<StringHandle*>(h)->bytes); break;
    case HandleKind::FolderItem: std::string().swap(static_cast<FolderItemHandle*>(h)->path); break;
    case HandleKind::MemoryBlock: {
      auto* m = static_cast<MemoryBlockHandle*>(h);
      m->data.reset();
      m->size = 0;
      break;
    }
  }
  h->magic = kMagicFreed;
  h->refs = 0;
  --live_[static_cast<int>(h->kind)];
  quarantined_.push_back(h);
  while (quarantined_.size() > quarantine_) {
    HandleHeader* oldest = quarantined_.front();
    quarantined_.pop_front();
    retire(oldest);
  }
}

void Handles::retire(HandleHeader* h) {
  if (h->kind == HandleKind::String && spareStrings_.size() < kSpareLimit) {
    h->magic = kMagicSpare;
    spareStrings_.push_back(static_cast<StringHandle*>(h));
  } else if (h->kind == HandleKind::FolderItem && spareFolderItems_.size() < kSpareLimit) {
    h->magic = kMagicSpare;
    spareFolderItems_.push_back(static_cast<FolderItemHandle*>(h));
  } else {
    set_.erase(h);
    deleteHandleMemory(h);
  }
}

StringHandle* Handles::newString(std::string bytes, uint32_t encoding) {
  StringHandle* s = makeHandle(spareStrings_);
  s->bytes = std::move(bytes);
  s->encoding = encoding;
  return s;
}

FolderItemHandle* Handles::newFolderItem(std::string path) {
  FolderItemHandle* f = makeHandle(spareFolderItems_);
  f->path = std::move(path);
  return f;
}

MemoryBlockHandle* Handles::newMemoryBlock(int32_t size) {
  // Sizes above 1 GiB stand for memory the machine does not have.
  if (size < 0 || size > (1 << 30) || instrument_.failingBlockSizes.count(size) != 0) return nullptr;
  auto* m = new MemoryBlockHandle;
  // The extra byte gives a block of size 0 a non-null pointer too. The parentheses zero the bytes,
  // and size below leaves the extra one out.
  m->data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1]());
  if (!m->data) {
    // The block is not in the set yet, so a plain delete is enough.
    delete m;
    return nullptr;
  }
  m->size = size;
  add(m);
  return m;
}

ObjectHandle* Handles::newObject(ClassRec* cls) {
  if (instrument_.cannotInstantiate(cls->info.name)) return nullptr;
  const size_t size = static_cast<size_t>(kInstanceDataOffset) + static_cast<size_t>(cls->info.dataSize);
  void* raw = ::operator new(size, std::align_val_t(16));
  // Must precede the placement new, which sets magic and refs; afterwards it would wipe them. The
  // instance data stays zeroed for the constructor.
  std::memset(raw, 0, size);
  auto* o = new (raw) ObjectHandle;
  o->cls = cls;
  // Registered before init and constructor run, so that the object can already be found by its
  // address while they work on it.
  add(o);
  if (cls->builtin != nullptr && cls->builtin->init != nullptr) cls->builtin->init(o);
  if (cls->constructor != nullptr) cls->constructor(reinterpret_cast<REALobject>(o));
  return o;
}

Value Handles::retain(HandleHeader* h) {
  lock(h);
  return adopt(h);
}

std::string Handles::describe(const void* handle) const {
  if (handle == nullptr) return "nil";
  HandleHeader* h = find(handle);
  if (h == nullptr) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "unknown handle %p", handle);
    return buf;
  }
  std::string base = std::string(kindName(h->kind)) + "#" + std::to_string(h->id);
  // Returns before the contents are read, since freeHandle has already emptied them.
  if (h->magic != kMagicLive) return base + "(freed)";
  switch (h->kind) {
    case HandleKind::Object: {
      auto* o = static_cast<ObjectHandle*>(h);
      return (o->cls ? o->cls->info.name : std::string("object")) + "#" + std::to_string(h->id);
    }
    case HandleKind::String: return base + "(" + quoteBytes(static_cast<StringHandle*>(h)->bytes) + ")";
    case HandleKind::FolderItem: return base + "(" + static_cast<FolderItemHandle*>(h)->path + ")";
    case HandleKind::MemoryBlock:
      return base + "(" + std::to_string(static_cast<MemoryBlockHandle*>(h)->size) + " bytes)";
  }
  return base;
}

}  // namespace host
