// The host entry points a plugin reaches through the resolver. Each acts on
// the current host, counts and traces its call, runs the hooks set on its
// name, and reports misuse as a fault rather than failing.
#include <cstdio>
#include <cstring>

#include "FolderItemPaths.h"
#include "HostImpl.h"
#include "TextEncoding.h"

namespace host {

namespace {

std::string formatDouble(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

std::string cstr(const char* s) { return s == nullptr ? "nil" : "\"" + std::string(s) + "\""; }

std::string refText(const FSRef* ref) {
  if (ref == nullptr) return "nil";
  std::optional<std::string> path = paths::pathFromRef(ref);
  return "FSRef(" + (path ? *path : std::string("invalid")) + ")";
}

std::string nameText(const HFSUniStr255* name) {
  if (name == nullptr) return "nil";
  if (name->length > 255) return "HFSUniStr255(length " + std::to_string(name->length) + ")";
  std::u16string units(name->unicode, name->unicode + name->length);
  std::optional<std::string> bytes = utf16ToEscapedUtf8(units.data(), units.size());
  return "HFSUniStr255(" + (bytes ? "\"" + *bytes + "\"" : std::string("invalid")) + ")";
}

// One entry-point call: counted, traced, hooked. The name is the entry
// point's own string literal, which keys its count.
class Scope {
 public:
  template <typename ArgsFn>
  Scope(Host::Impl* h, const char* name, ArgsFn args) : h_(h) {
    const int count = ++h->callCounts[name];
    if (!h->hooks.empty()) {
      auto it = h->hooks.find(std::string_view(name));
      if (it != h->hooks.end()) hooks_ = it->second;
    }
    const bool hooked = !hooks_.before.empty() || !hooks_.after.empty();
    wanted_ = h->options.trace || hooked;
    if (!wanted_) return;  // nobody looks: no texts made
    call_.name = name;
    call_.count = count;
    call_.args = args();
    if (h->options.trace) {
      index_ = h->trace.size();
      h->trace.push_back(call_);
    }
    for (const Hook& hook : hooks_.before) hook(call_);
  }

  void done() { finish(std::string()); }
  // The result's text is made only when a trace or a hook will see it.
  template <typename ResultFn>
  void done(ResultFn result) {
    if (wanted_) finish(result());
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  Host::Impl* h_;
  EntryCall call_;
  HookSet hooks_;
  size_t index_ = kNone;
  bool wanted_ = false;

  void finish(const std::string& result) {
    if (!wanted_) return;
    call_.result = result;
    if (index_ != kNone && index_ < h_->trace.size()) h_->trace[index_].result = result;
    for (const Hook& hook : hooks_.after) hook(call_);
  }
};

// --- Registration and version.

void RegisterPluginVersion(int32_t revision) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "RegisterPluginVersion", [&] { return std::vector<std::string>{std::to_string(revision)}; });
  h->announcedRevision = revision;
  s.done();
}

double REALGetRBVersion() {
  Host::Impl* h = currentHost();
  if (h == nullptr) return 0.0;
  Scope s(h, "REALGetRBVersion", [] { return std::vector<std::string>{}; });
  double v = h->options.version;
  s.done([&] { return formatDouble(v); });
  return v;
}

void PluginRegisterClass(REALclassDefinition* definition) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "PluginRegisterClass", [&] {
    return std::vector<std::string>{definition != nullptr && definition->name != nullptr ? cstr(definition->name)
                                                                                          : "nil"};
  });
  h->registerClass(definition);
  s.done();
}

REALobject PluginNewInstance(const char* className) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "PluginNewInstance", [&] { return std::vector<std::string>{cstr(className)}; });
  ObjectHandle* obj = nullptr;
  ClassRec* cls = className != nullptr ? h->findClass(className) : nullptr;
  if (cls != nullptr) obj = h->instantiate(cls);
  if (obj != nullptr && cls->hostClass == HostClass::Plugin) {
    CallResult r = h->runConstructors(obj, {});
    if (!r.error.empty()) h->fault(std::string("PluginNewInstance: ") + r.error);
  }
  s.done([&] { return h->describeHandle(obj); });
  return reinterpret_cast<REALobject>(obj);
}

// --- Properties by name.

void setPropValue(const char* entry, REALobject object, const char* property, const Value& value) {
  Host::Impl* h = currentHost();
  ObjectHandle* obj = static_cast<ObjectHandle*>(h->findLive(object, entry, HandleKind::Object, false));
  if (obj == nullptr) {
    if (object == nullptr) h->fault(std::string(entry) + ": nil object");
    return;
  }
  if (property == nullptr) {
    h->fault(std::string(entry) + ": nil property name");
    return;
  }
  CallResult r = h->setProp(obj, property, value);
  if (!r.error.empty()) h->fault(std::string(entry) + ": " + r.error);
}

void REALSetPropValueInt(REALobject object, const char* property, int32_t value) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALSetPropValueInt", [&] {
    return std::vector<std::string>{h->describeHandle(object), cstr(property), std::to_string(value)};
  });
  setPropValue("REALSetPropValueInt", object, property, Value::integer(value));
  s.done();
}

void REALSetPropValueDouble(REALobject object, const char* property, double value) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALSetPropValueDouble", [&] {
    return std::vector<std::string>{h->describeHandle(object), cstr(property), formatDouble(value)};
  });
  setPropValue("REALSetPropValueDouble", object, property, Value::real(value));
  s.done();
}

void REALSetPropValueString(REALobject object, const char* property, REALstring value) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALSetPropValueString", [&] {
    return std::vector<std::string>{h->describeHandle(object), cstr(property), h->describeHandle(value)};
  });
  Value v;
  HandleHeader* str = h->findLive(value, "REALSetPropValueString", HandleKind::String, false);
  if (value == nullptr || str != nullptr) {
    if (str != nullptr) v = h->retainValue(str);
    setPropValue("REALSetPropValueString", object, property, v);
  }
  s.done();
}

// --- Exceptions.

void RuntimeRaiseException(REALobject exception) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "RuntimeRaiseException", [&] { return std::vector<std::string>{h->describeHandle(exception)}; });
  auto* obj = static_cast<ObjectHandle*>(h->findLive(exception, "RuntimeRaiseException", HandleKind::Object, false));
  if (obj == nullptr) {
    if (exception == nullptr) h->fault("RuntimeRaiseException: nil exception");
  } else if (h->callDepth == 0) {
    h->fault("RuntimeRaiseException: " + h->describeHandle(obj) + " raised outside a method call");
  } else {
    h->lock(obj);
    ObjectHandle* old = h->pending;
    h->pending = obj;
    if (old != nullptr) h->unlock(old, "RuntimeRaiseException");
  }
  s.done();
}

// --- Strings.

REALstring REALBuildString(const char* bytes, int32_t byteCount) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "REALBuildString", [&] {
    std::string text = bytes == nullptr || byteCount < 0 ? "nil" : std::string(bytes, static_cast<size_t>(byteCount));
    return std::vector<std::string>{bytes == nullptr ? "nil" : "\"" + text + "\"", std::to_string(byteCount)};
  });
  StringHandle* str = nullptr;
  if (byteCount < 0 || (bytes == nullptr && byteCount > 0)) {
    h->fault("REALBuildString: " + std::to_string(byteCount) + " bytes at " + (bytes ? "an address" : "nil"));
  } else {
    str = h->newString(byteCount > 0 ? std::string(bytes, static_cast<size_t>(byteCount)) : std::string(),
                       kEncodingNone);
  }
  s.done([&] { return h->describeHandle(str); });
  return reinterpret_cast<REALstring>(str);
}

void REALSetStringEncoding(REALstring string, uint32_t encoding) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALSetStringEncoding",
          [&] { return std::vector<std::string>{h->describeHandle(string), std::to_string(encoding)}; });
  auto* str = static_cast<StringHandle*>(h->findLive(string, "REALSetStringEncoding", HandleKind::String, false));
  if (str != nullptr) str->encoding = encoding;
  else if (string == nullptr) h->fault("REALSetStringEncoding: nil string");
  s.done();
}

REALstring REALConvertString(REALstring string, uint32_t encoding) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "REALConvertString",
          [&] { return std::vector<std::string>{h->describeHandle(string), std::to_string(encoding)}; });
  StringHandle* out = nullptr;
  auto* str = static_cast<StringHandle*>(h->findLive(string, "REALConvertString", HandleKind::String, false));
  if (str != nullptr) {
    std::optional<std::string> bytes = convertText(str->bytes, str->encoding, encoding);
    if (bytes) out = h->newString(std::move(*bytes), encoding);
  }
  s.done([&] { return h->describeHandle(out); });
  return reinterpret_cast<REALstring>(out);
}

void REALUnlockString(REALstring string) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALUnlockString", [&] { return std::vector<std::string>{h->describeHandle(string)}; });
  h->unlockRaw(string, "REALUnlockString", true);
  s.done();
}

// --- References to any handle.

void REALLockObject(REALobject object) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALLockObject", [&] { return std::vector<std::string>{h->describeHandle(object)}; });
  HandleHeader* hh = h->findLive(object, "REALLockObject", HandleKind::Object, true);
  if (hh != nullptr) h->lock(hh);
  s.done();
}

void REALUnlockObject(REALobject object) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, "REALUnlockObject", [&] { return std::vector<std::string>{h->describeHandle(object)}; });
  h->unlockRaw(object, "REALUnlockObject", false);
  s.done();
}

// --- Folder items.

RBBoolean REALFSRefFromFolderItem(REALfolderItem item, FSRef* ref, HFSUniStr255* name) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return 0;
  Scope s(h, "REALFSRefFromFolderItem", [&] {
    return std::vector<std::string>{h->describeHandle(item), ref == nullptr ? "nil" : "FSRef*",
                                    name == nullptr ? "nil" : "HFSUniStr255*"};
  });
  bool ok = false;
  auto* f = static_cast<FolderItemHandle*>(h->findLive(item, "REALFSRefFromFolderItem", HandleKind::FolderItem, false));
  if (f != nullptr && ref != nullptr && paths::refFromPath(f->path, ref)) {
    ok = true;
    if (name != nullptr) {
      std::string p = f->path;
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      size_t slash = p.rfind('/');
      std::u16string units = escapedUtf8ToUtf16(slash == std::string::npos ? p : p.substr(slash + 1));
      if (units.size() > 255) {
        ok = false;
      } else {
        std::memset(name, 0, sizeof *name);
        name->length = static_cast<UInt16>(units.size());
        std::memcpy(name->unicode, units.data(), units.size() * 2);
      }
    }
  }
  s.done([&] { return ok ? "true" : "false"; });
  return ok ? 1 : 0;
}

REALfolderItem newFolderItemFromRef(Host::Impl* h, const FSRef* ref, const std::string* leaf) {
  std::optional<std::string> path = paths::pathFromRef(ref);
  if (!path) return nullptr;
  std::string full = *path;
  if (leaf != nullptr) {
    if (full.empty() || full.back() != '/') full += '/';
    full += *leaf;
  }
  return reinterpret_cast<REALfolderItem>(h->newFolderItem(std::move(full)));
}

REALfolderItem REALFolderItemFromParentFSRef(const FSRef* parent, const HFSUniStr255* name) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "REALFolderItemFromParentFSRef",
          [&] { return std::vector<std::string>{refText(parent), nameText(name)}; });
  REALfolderItem item = nullptr;
  if (parent != nullptr && name != nullptr && name->length > 0 && name->length <= 255) {
    std::u16string units(name->unicode, name->unicode + name->length);
    std::optional<std::string> leaf = utf16ToEscapedUtf8(units.data(), units.size());
    if (leaf) item = newFolderItemFromRef(h, parent, &*leaf);
  }
  s.done([&] { return h->describeHandle(item); });
  return item;
}

REALfolderItem FolderItemFromFSSpec(const FSSpec* fsSpec) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "FolderItemFromFSSpec", [&] {
    if (fsSpec == nullptr) return std::vector<std::string>{"nil"};
    std::string name(reinterpret_cast<const char*>(fsSpec->name + 1), fsSpec->name[0] < 64 ? fsSpec->name[0] : 63);
    return std::vector<std::string>{"FSSpec(" + std::to_string(fsSpec->vRefNum) + ", " + std::to_string(fsSpec->parID) +
                                    ", \"" + name + "\")"};
  });
  REALfolderItem item = nullptr;
  FSRef ref;
  if (fsSpec != nullptr && paths::refFromSpec(fsSpec, &ref)) item = newFolderItemFromRef(h, &ref, nullptr);
  s.done([&] { return h->describeHandle(item); });
  return item;
}

// --- Memory blocks.

REALmemoryBlock newMemoryBlock(int32_t size) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "newMemoryBlock", [&] { return std::vector<std::string>{std::to_string(size)}; });
  MemoryBlockHandle* m = h->newMemoryBlock(size);
  s.done([&] { return h->describeHandle(m); });
  return reinterpret_cast<REALmemoryBlock>(m);
}

void* memoryBlockGetPtr(REALmemoryBlock block) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, "memoryBlockGetPtr", [&] { return std::vector<std::string>{h->describeHandle(block)}; });
  auto* m = static_cast<MemoryBlockHandle*>(h->findLive(block, "memoryBlockGetPtr", HandleKind::MemoryBlock, false));
  void* p = m != nullptr ? m->data.get() : nullptr;
  s.done([&] { return p != nullptr ? "address" : "nil"; });
  return p;
}

struct Entry {
  const char* name;
  void* address;
};

// Each row checks the function against the interface's own type.
#define ENTRY(NAME, TYPE) {#NAME, reinterpret_cast<void*>(static_cast<TYPE>(&NAME))}

const Entry kEntries[] = {
    ENTRY(RegisterPluginVersion, RegisterPluginVersionFn),
    ENTRY(REALGetRBVersion, REALGetRBVersionFn),
    ENTRY(PluginRegisterClass, PluginRegisterClassFn),
    ENTRY(PluginNewInstance, PluginNewInstanceFn),
    ENTRY(REALSetPropValueInt, REALSetPropValueIntFn),
    ENTRY(REALSetPropValueDouble, REALSetPropValueDoubleFn),
    ENTRY(REALSetPropValueString, REALSetPropValueStringFn),
    ENTRY(RuntimeRaiseException, RuntimeRaiseExceptionFn),
    ENTRY(REALBuildString, REALBuildStringFn),
    ENTRY(REALSetStringEncoding, REALSetStringEncodingFn),
    ENTRY(REALConvertString, REALConvertStringFn),
    ENTRY(REALUnlockString, REALUnlockStringFn),
    ENTRY(REALLockObject, REALLockObjectFn),
    ENTRY(REALUnlockObject, REALUnlockObjectFn),
    ENTRY(REALFSRefFromFolderItem, REALFSRefFromFolderItemFn),
    ENTRY(REALFolderItemFromParentFSRef, REALFolderItemFromParentFSRefFn),
    ENTRY(FolderItemFromFSSpec, FolderItemFromFSSpecFn),
    ENTRY(newMemoryBlock, newMemoryBlockFn),
    ENTRY(memoryBlockGetPtr, memoryBlockGetPtrFn),
};

#undef ENTRY

}  // namespace

void* resolveEntryPoint(Host::Impl* h, const char* name) {
  if (h == nullptr || name == nullptr) return nullptr;
  ++h->lookups[name];
  if (h->options.missing.count(name) != 0) return nullptr;
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.name, name) == 0) return e.address;
  }
  return nullptr;
}

extern "C" void* hostResolver(const char* name) { return resolveEntryPoint(currentHost(), name); }

}  // namespace host
