// The host's inner state: handles, classes, controls and bookkeeping,
// shared by the script-level side (Host.cpp) and the entry points
// (EntryPoints.cpp).
#ifndef HOST_HOSTIMPL_H
#define HOST_HOSTIMPL_H

#include <ffi.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "HandleSet.h"
#include <host/Host.h>

namespace host {

// Where an instance's data lies from the start of its object handle; the
// host writes it into the class record's forSystemUse.
constexpr intptr_t kInstanceDataOffset = 48;

constexpr uint32_t kMagicLive = 0x4C495645;   // 'LIVE'
constexpr uint32_t kMagicFreed = 0x44454144;  // 'DEAD'

// Common header of every handle. A freed handle keeps its header (magic
// kMagicFreed) in quarantine until the host ends, so a late unlock is
// detected rather than touching reused memory; every handle is also in the
// host's registry, which is consulted before any header is read.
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

enum class HostClass { Plugin, Date, Exception };

struct MethodRec {
  MethodInfo info;
  bool usable = false;  // parsed and call interface prepared
  Signature sig;
  std::vector<ffi_type*> argTypes;
  ffi_cif cif;
};

struct PropertyRec {
  PropertyInfo info;
  std::optional<TypeRef> type;  // nullopt: not a type name at all
  // Call interfaces for a getter or setter that is a plugin function.
  bool getterUsable = false, setterUsable = false;
  ffi_type* getterArgs[2];
  ffi_type* setterArgs[3];
  ffi_cif getterCif, setterCif;
};

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Hashing and equality of names that ignore ASCII case, looked up without
// making a lower-case copy.
struct CaseInsensitiveHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(asciiLower(c))) * 16777619u;
    return h;
  }
};

struct CaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
  }
};

// Room for any result libffi returns.
union FfiReturn {
  ffi_arg a;
  ffi_sarg s;
  double d;
  void* p;
  unsigned char pad[16];
};

struct ClassRec {
  ClassInfo info;
  HostClass hostClass = HostClass::Plugin;
  void (*constructor)(REALobject) = nullptr;
  void (*destructor)(REALobject) = nullptr;
  std::vector<std::unique_ptr<MethodRec>> methods;
  std::vector<std::unique_ptr<PropertyRec>> properties;
  // Methods of the class and its superclasses by name, any case.
  std::unordered_map<std::string, std::vector<MethodRec*>, CaseInsensitiveHash, CaseInsensitiveEqual>
      methodIndex;
  bool methodIndexBuilt = false;
};

struct DateFields {
  int32_t year = 1904, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  double gmtOffset = 0.0;
};

struct ObjectHandle : HandleHeader {
  ObjectHandle() : HandleHeader(HandleKind::Object) {}
  ClassRec* cls = nullptr;
  DateFields* date = nullptr;          // Date objects
  StringHandle* message = nullptr;     // exceptions: "Message", one reference
  int32_t errorNumber = 0;             // exceptions: "ErrorNumber"
  bool destroying = false;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + kInstanceDataOffset; }
};
static_assert(sizeof(ObjectHandle) <= kInstanceDataOffset, "object header fits before the instance data");

struct HookSet {
  std::vector<Hook> before, after;
};

struct Host::Impl {
  Options options;
  uint64_t serial = 0;
  void* bundle = nullptr;
  std::string bundleCopy;  // private copy of the bundle, removed at the end
  int32_t announcedRevision = 0;

  // Registry of every handle ever made, live or freed.
  HandleSet handles;
  std::deque<HandleHeader*> quarantined;  // freed handles, oldest first
  std::vector<ObjectHandle*> objectStorage;  // freed by operator delete at the end
  uint32_t nextId = 1;
  int live[4] = {0, 0, 0, 0};

  std::map<std::string, std::unique_ptr<ClassRec>> classes;  // key: lower-case name
  std::vector<std::unique_ptr<ClassRec>> retiredClasses;    // replaced, still referenced

  std::set<int32_t> failingBlockSizes;
  std::set<std::string> uninstantiable;  // lower-case
  std::map<std::string, HookSet, std::less<>> hooks;
  // Calls by entry point, keyed by the name text each entry point passes.
  std::unordered_map<const char*, int> callCounts;
  std::map<std::string, int> lookups;
  std::vector<EntryCall> trace;
  std::vector<std::string> faults;

  // Exception raised during the innermost script-level call; one reference.
  ObjectHandle* pending = nullptr;
  int callDepth = 0;

  Impl();
  ~Impl();

  void fault(const std::string& text) { faults.push_back(text); }

  // Handle registry.
  HandleHeader* find(const void* handle);  // live or freed, else null
  HandleHeader* findLive(const void* handle, const char* who, HandleKind kind, bool anyKind);
  void lock(HandleHeader* h) { ++h->refs; }
  void unlock(HandleHeader* h, const char* who);
  void unlockRaw(const void* handle, const char* who, bool stringsOnly);
  void registerHandle(HandleHeader* h, HandleKind kind);
  void freeHandle(HandleHeader* h);
  std::string describeHandle(const void* handle);

  StringHandle* newString(std::string bytes, uint32_t encoding);
  FolderItemHandle* newFolderItem(std::string path);
  MemoryBlockHandle* newMemoryBlock(int32_t size);  // null for a failing size
  ObjectHandle* instantiate(ClassRec* cls);          // null if uninstantiable

  ClassRec* findClass(const std::string& name);
  bool isA(const ClassRec* cls, const std::string& className);

  // Registration of a plugin's class record, either layout.
  void registerClass(REALclassDefinition* def);
  void prepareMethod(MethodRec* m);
  void prepareProperty(PropertyRec* p);

  // Script level.
  // The overload that args select, or null with the reason in result->error.
  MethodRec* choose(ObjectHandle* obj, const std::vector<MethodRec*>& overloads, std::string_view method,
                    std::span<const Value> args, CallResult* result);
  CallResult invoke(ObjectHandle* obj, const std::vector<MethodRec*>& overloads, std::string_view method,
                    std::span<const Value> args);
  CallResult callMethod(MethodRec* m, ObjectHandle* obj, std::span<const Value> args);
  CallResult runConstructors(ObjectHandle* obj, const std::vector<Value>& args);
  bool returnedValue(const TypeRef& type, const FfiReturn& ret, const char* who, Value* out);
  PropertyRec* knownProperty(ClassRec* cls, const std::string& name, CallResult* r);
  CallResult getProp(ObjectHandle* obj, const std::string& name);
  CallResult setProp(ObjectHandle* obj, const std::string& name, const Value& v);
  void takePending(CallResult* r);

  // Values.
  Value retainValue(HandleHeader* h);  // takes one more reference
  Value adoptValue(HandleHeader* h);   // takes over one reference

  // Entry-point bookkeeping.
  bool wants(const std::string& name) const;
};

// The current host, or null when none exists.
Host::Impl* currentHost();
void pushHost(Host::Impl* h);
void popHost(Host::Impl* h);
Host::Impl* hostBySerial(uint64_t serial);

// The resolver, and each entry point by name.
void* resolveEntryPoint(Host::Impl* h, const char* name);
extern "C" void* hostResolver(const char* name);

struct HostAccess {
  static Value make(Host::Impl* h, HandleHeader* header, Value::Type type);
  static uint64_t serialOf(const Value& v);
};


std::string lowerCase(const std::string& s);

}  // namespace host

#endif  // HOST_HOSTIMPL_H
