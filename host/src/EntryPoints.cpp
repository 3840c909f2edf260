// The host entry points a plugin reaches through the resolver. Each acts on
// the current host, counts and traces its call, runs the hooks set on its
// name, and reports misuse as a fault rather than failing.
#include <cstring>
#include <iterator>
#include <optional>

#include <support/Utf8.h>

#include "EntryPointList.h"
#include "EntryPoints.h"
#include "FolderItemPaths.h"
#include "HostImpl.h"
#include "TextEncoding.h"
#include "Texts.h"

namespace host {

namespace {

// A C string as the trace shows it: in double quotes, or nil. Appended
// piece by piece: GCC 12 warns (-Wrestrict, wrongly) on
// "\"" + std::string(s) once inlined.
std::string cstr(const char* s) {
  // Must come first: appending a null char pointer to a std::string is undefined.
  if (s == nullptr) return "nil";
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

// The bytes of a name under the byte escape; nullopt for a length above
// 255 or any other lone surrogate.
std::optional<std::string> nameBytes(const HFSUniStr255& name) {
  std::string bytes;
  // The length is tested before the conversion, so a wrong length cannot make it read past the 255
  // units of the array.
  if (name.length > 255 || !support::utf16ToBytes(name.unicode, name.length, bytes, true)) return std::nullopt;
  return bytes;
}

std::string refText(const FSRef* ref) {
  if (ref == nullptr) return "nil";
  std::optional<std::string> path = paths::pathFromRef(ref);
  return "FSRef(" + (path ? *path : std::string("invalid")) + ")";
}

std::string nameText(const HFSUniStr255* name) {
  if (name == nullptr) return "nil";
  // A length that is too large is shown as a number and the units are not read; "invalid" is left
  // for names whose units do not convert.
  if (name->length > 255) return "HFSUniStr255(length " + std::to_string(name->length) + ")";
  std::optional<std::string> bytes = nameBytes(*name);
  return "HFSUniStr255(" + (bytes ? "\"" + *bytes + "\"" : std::string("invalid")) + ")";
}

// What a traced or hooked call keeps between its start and its end.
struct WatchedCall {
  static constexpr size_t kUntraced = static_cast<size_t>(-1);
  EntryCall call;
  HookSet hooks;
  size_t index = kUntraced;  // its place in the trace
};

// One entry-point call: counted, traced, hooked. When nothing traces and
// no hook is set, it only counts.
class Scope {
 public:
  template <typename ArgsFn>
  Scope(Host::Impl* h, EntryId id, ArgsFn args) : in_(h->instrument) {
    const int count = ++in_.callCounts[static_cast<size_t>(id)];
    if (!in_.tracing && in_.hooks.empty()) return;
    const char* name = entryPointName(id);
    const HookSet* hooks = nullptr;
    if (!in_.hooks.empty()) {
      auto it = in_.hooks.find(std::string_view(name));
      if (it != in_.hooks.end() && (!it->second.before.empty() || !it->second.after.empty())) hooks = &it->second;
    }
    if (!in_.tracing && hooks == nullptr) return;  // nobody looks: no texts made
    WatchedCall& w = watched_.emplace();
    if (hooks != nullptr) w.hooks = *hooks;  // a hook may change the hooks
    w.call.name = name;
    w.call.count = count;
    w.call.args = args();
    if (in_.tracing) {
      w.index = in_.trace.size();
      in_.trace.push_back(w.call);
    }
    for (const Hook& hook : w.hooks.before) hook(w.call);
  }

  void done() { finish(std::string()); }
  // The result's text is made only when a trace or a hook will see it.
  template <typename ResultFn>
  void done(ResultFn result) {
    if (watched_) finish(result());
  }

 private:
  Instrument& in_;
  std::optional<WatchedCall> watched_;

  void finish(const std::string& result) {
    if (!watched_) return;
    WatchedCall& w = *watched_;
    w.call.result = result;
    if (w.index != WatchedCall::kUntraced && w.index < in_.trace.size()) in_.trace[w.index].result = result;
    for (const Hook& hook : w.hooks.after) hook(w.call);
  }
};

// --- Registration and version.

void RegisterPluginVersion(int32_t revision) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::RegisterPluginVersion, [&] { return std::vector<std::string>{std::to_string(revision)}; });
  h->announcedRevision = revision;
  s.done();
}

double REALGetRBVersion() {
  Host::Impl* h = currentHost();
  if (h == nullptr) return 0.0;
  Scope s(h, EntryId::REALGetRBVersion, [] { return std::vector<std::string>{}; });
  double v = h->options.version;
  s.done([&] { return formatDouble(v); });
  return v;
}

void PluginRegisterClass(REALclassDefinition* definition) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::PluginRegisterClass, [&] {
    return std::vector<std::string>{definition != nullptr && definition->name != nullptr ? cstr(definition->name)
                                                                                          : "nil"};
  });
  h->classes.add(definition);
  s.done();
}

REALobject PluginNewInstance(const char* className) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::PluginNewInstance, [&] { return std::vector<std::string>{cstr(className)}; });
  ObjectHandle* obj = nullptr;
  ClassRec* cls = className != nullptr ? h->classes.find(className) : nullptr;
  if (cls != nullptr) obj = h->handles.newObject(cls);
  if (obj != nullptr && cls->builtin == nullptr) {
    CallResult r = h->runConstructors(obj, {});
    if (!r.error.empty()) h->instrument.fault(std::string("PluginNewInstance: ") + r.error);
  }
  s.done([&] { return h->handles.describe(obj); });
  return reinterpret_cast<REALobject>(obj);
}

// --- Properties by name.

void setPropValue(const char* entry, REALobject object, const char* property, const Value& value) {
  // Not tested for null: the three setters below have already done so. They pass their own name as
  // entry, so a fault names the function the plugin called.
  Host::Impl* h = currentHost();
  ObjectHandle* obj = static_cast<ObjectHandle*>(h->handles.findLive(object, entry, HandleKind::Object, false));
  if (obj == nullptr) {
    // Only a nil object is reported here. For another handle that findLive turns down, this
    // function just returns.
    if (object == nullptr) h->instrument.fault(std::string(entry) + ": nil object");
    return;
  }
  if (property == nullptr) {
    h->instrument.fault(std::string(entry) + ": nil property name");
    return;
  }
  // The property is looked up by name at run time, so an error such as a failed set comes back as
  // text and is turned into a fault; the plugin itself gets no sign of it.
  CallResult r = h->setProperty(obj, property, value);
  if (!r.error.empty()) h->instrument.fault(std::string(entry) + ": " + r.error);
}

void REALSetPropValueInt(REALobject object, const char* property, int32_t value) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALSetPropValueInt, [&] {
    return std::vector<std::string>{h->handles.describe(object), cstr(property), std::to_string(value)};
  });
  setPropValue("REALSetPropValueInt", object, property, Value::integer(value));
  s.done();
}

void REALSetPropValueDouble(REALobject object, const char* property, double value) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALSetPropValueDouble, [&] {
    return std::vector<std::string>{h->handles.describe(object), cstr(property), formatDouble(value)};
  });
  setPropValue("REALSetPropValueDouble", object, property, Value::real(value));
  s.done();
}

void REALSetPropValueString(REALobject object, const char* property, REALstring value) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALSetPropValueString, [&] {
    return std::vector<std::string>{h->handles.describe(object), cstr(property), h->handles.describe(value)};
  });
  Value v;
  HandleHeader* str = h->handles.findLive(value, "REALSetPropValueString", HandleKind::String, false);
  if (value == nullptr || str != nullptr) {
    if (str != nullptr) v = h->handles.retain(str);
    setPropValue("REALSetPropValueString", object, property, v);
  }
  s.done();
}

// --- Exceptions.

void RuntimeRaiseException(REALobject exception) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::RuntimeRaiseException, [&] { return std::vector<std::string>{h->handles.describe(exception)}; });
  auto* obj = static_cast<ObjectHandle*>(h->handles.findLive(exception, "RuntimeRaiseException", HandleKind::Object, false));
  if (obj == nullptr) {
    if (exception == nullptr) h->instrument.fault("RuntimeRaiseException: nil exception");
  } else if (h->callDepth == 0) {
    h->instrument.fault("RuntimeRaiseException: " + h->handles.describe(obj) + " raised outside a method call");
  } else {
    h->handles.lock(obj);
    ObjectHandle* old = h->pending;
    h->pending = obj;
    if (old != nullptr) h->handles.unlock(old, "RuntimeRaiseException");
  }
  s.done();
}

// --- Strings.

REALstring REALBuildString(const char* bytes, int32_t byteCount) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::REALBuildString, [&] {
    std::string text = bytes == nullptr || byteCount < 0 ? "nil" : std::string(bytes, static_cast<size_t>(byteCount));
    return std::vector<std::string>{bytes == nullptr ? "nil" : "\"" + text + "\"", std::to_string(byteCount)};
  });
  StringHandle* str = nullptr;
  if (byteCount < 0 || (bytes == nullptr && byteCount > 0)) {
    h->instrument.fault("REALBuildString: " + std::to_string(byteCount) + " bytes at " + (bytes ? "an address" : "nil"));
  } else {
    str = h->handles.newString(byteCount > 0 ? std::string(bytes, static_cast<size_t>(byteCount)) : std::string(),
                       kEncodingNone);
  }
  s.done([&] { return h->handles.describe(str); });
  return reinterpret_cast<REALstring>(str);
}

void REALSetStringEncoding(REALstring string, uint32_t encoding) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALSetStringEncoding,
          [&] { return std::vector<std::string>{h->handles.describe(string), std::to_string(encoding)}; });
  auto* str = static_cast<StringHandle*>(h->handles.findLive(string, "REALSetStringEncoding", HandleKind::String, false));
  if (str != nullptr) str->encoding = encoding;
  else if (string == nullptr) h->instrument.fault("REALSetStringEncoding: nil string");
  s.done();
}

REALstring REALConvertString(REALstring string, uint32_t encoding) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::REALConvertString,
          [&] { return std::vector<std::string>{h->handles.describe(string), std::to_string(encoding)}; });
  StringHandle* out = nullptr;
  auto* str = static_cast<StringHandle*>(h->handles.findLive(string, "REALConvertString", HandleKind::String, false));
  if (str != nullptr) {
    std::optional<std::string> bytes = convertText(str->bytes, str->encoding, encoding);
    if (bytes) out = h->handles.newString(std::move(*bytes), encoding);
  }
  s.done([&] { return h->handles.describe(out); });
  return reinterpret_cast<REALstring>(out);
}

void REALUnlockString(REALstring string) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALUnlockString, [&] { return std::vector<std::string>{h->handles.describe(string)}; });
  h->handles.unlockRaw(string, "REALUnlockString", true);
  s.done();
}

// --- References to any handle.

void REALLockObject(REALobject object) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALLockObject, [&] { return std::vector<std::string>{h->handles.describe(object)}; });
  HandleHeader* hh = h->handles.findLive(object, "REALLockObject", HandleKind::Object, true);
  if (hh != nullptr) h->handles.lock(hh);
  s.done();
}

void REALUnlockObject(REALobject object) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return;
  Scope s(h, EntryId::REALUnlockObject, [&] { return std::vector<std::string>{h->handles.describe(object)}; });
  h->handles.unlockRaw(object, "REALUnlockObject", false);
  s.done();
}

// --- Folder items.

RBBoolean REALFSRefFromFolderItem(REALfolderItem item, FSRef* ref, HFSUniStr255* name) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return 0;
  Scope s(h, EntryId::REALFSRefFromFolderItem, [&] {
    return std::vector<std::string>{h->handles.describe(item), ref == nullptr ? "nil" : "FSRef*",
                                    name == nullptr ? "nil" : "HFSUniStr255*"};
  });
  bool ok = false;
  auto* f = static_cast<FolderItemHandle*>(h->handles.findLive(item, "REALFSRefFromFolderItem", HandleKind::FolderItem, false));
  if (f != nullptr && ref != nullptr && paths::refFromPath(f->path, ref)) {
    ok = true;
    if (name != nullptr) {
      std::string p = f->path;
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      size_t slash = p.rfind('/');
      std::u16string units =
          support::bytesToUtf16(slash == std::string::npos ? p : p.substr(slash + 1), support::InvalidBytes::kEscape);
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

REALfolderItem newFolderItemAt(Host::Impl* h, std::optional<std::string> path) {
  if (!path) return nullptr;
  return reinterpret_cast<REALfolderItem>(h->handles.newFolderItem(std::move(*path)));
}

REALfolderItem REALFolderItemFromParentFSRef(const FSRef* parent, const HFSUniStr255* name) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::REALFolderItemFromParentFSRef,
          [&] { return std::vector<std::string>{refText(parent), nameText(name)}; });
  REALfolderItem item = nullptr;
  if (parent != nullptr && name != nullptr && name->length > 0) {
    item = newFolderItemAt(h, paths::pathFromParent(parent, *name));
  }
  s.done([&] { return h->handles.describe(item); });
  return item;
}

REALfolderItem FolderItemFromFSSpec(const FSSpec* fsSpec) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::FolderItemFromFSSpec, [&] {
    if (fsSpec == nullptr) return std::vector<std::string>{"nil"};
    std::string name(reinterpret_cast<const char*>(fsSpec->name + 1), fsSpec->name[0] < 64 ? fsSpec->name[0] : 63);
    return std::vector<std::string>{"FSSpec(" + std::to_string(fsSpec->vRefNum) + ", " + std::to_string(fsSpec->parID) +
                                    ", \"" + name + "\")"};
  });
  REALfolderItem item = nullptr;
  FSRef ref;
  if (fsSpec != nullptr && paths::refFromSpec(fsSpec, &ref)) item = newFolderItemAt(h, paths::pathFromRef(&ref));
  s.done([&] { return h->handles.describe(item); });
  return item;
}

// --- Memory blocks.

REALmemoryBlock newMemoryBlock(int32_t size) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::newMemoryBlock, [&] { return std::vector<std::string>{std::to_string(size)}; });
  MemoryBlockHandle* m = h->handles.newMemoryBlock(size);
  s.done([&] { return h->handles.describe(m); });
  return reinterpret_cast<REALmemoryBlock>(m);
}

void* memoryBlockGetPtr(REALmemoryBlock block) {
  Host::Impl* h = currentHost();
  if (h == nullptr) return nullptr;
  Scope s(h, EntryId::memoryBlockGetPtr, [&] { return std::vector<std::string>{h->handles.describe(block)}; });
  auto* m = static_cast<MemoryBlockHandle*>(h->handles.findLive(block, "memoryBlockGetPtr", HandleKind::MemoryBlock, false));
  void* p = m != nullptr ? m->data.get() : nullptr;
  s.done([&] { return p != nullptr ? "address" : "nil"; });
  return p;
}

// The address of each entry point, by its number. Each row checks the
// function against the interface's own type.
#define ENTRY(NAME) reinterpret_cast<void*>(static_cast<NAME##Fn>(&NAME)),

void* const kEntryAddresses[] = {HOST_ENTRY_POINTS(ENTRY)};

#undef ENTRY

static_assert(std::size(kEntryAddresses) == kEntryPointCount);

}  // namespace

void* resolveEntryPoint(Host::Impl* h, const char* name) {
  if (h == nullptr || name == nullptr) return nullptr;
  Instrument& in = h->instrument;
  const int count = ++in.lookups[name];
  if (in.missing.count(name) != 0) return nullptr;
  const int number = entryPointNumber(name);
  if (number >= 0) return kEntryAddresses[number];
  // A name the host does not have: the plugin learns only null, so the
  // author learns it here.
  in.unknown.insert(name);
  if (in.tracing) {
    EntryCall call;
    call.name = name;
    call.count = count;
    call.result = "nil";
    call.unknown = true;
    in.trace.push_back(std::move(call));
  }
  if (in.strict) in.fault(std::string("resolver: no entry point \"") + name + "\" in this host");
  return nullptr;
}

std::vector<std::string> Host::entryPointNames() {
  return {std::begin(kEntryPointNames), std::end(kEntryPointNames)};
}

// The host is chosen at each lookup, and again at each call to an entry point. An address resolved
// under one host therefore acts on whichever host is current when the plugin calls it.
extern "C" void* hostResolver(const char* name) { return resolveEntryPoint(currentHost(), name); }

}  // namespace host
