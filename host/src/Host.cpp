// The host's state and its script-level side: handles and their reference
// counts, class registration, overload resolution, calls through libffi,
// properties, and the Value type.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "HostImpl.h"
#include "Loader.h"
#include "TextEncoding.h"

namespace host {

// ---------------------------------------------------------------------------
// Process-wide: the current host and the hosts alive, by serial number.

namespace {

std::vector<Host::Impl*>& hostStack() {
  static std::vector<Host::Impl*> stack;
  return stack;
}

uint64_t gNextSerial = 1;

const char* kindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::Object: return "object";
    case HandleKind::String: return "string";
    case HandleKind::FolderItem: return "folderitem";
    case HandleKind::MemoryBlock: return "memoryblock";
  }
  return "?";
}

std::string quoteBytes(const std::string& bytes, size_t limit = 80) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out + "\"";
}

std::string formatDouble(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Days from 1970-01-01 of a proleptic Gregorian date; any month number.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  int64_t m0 = m - 1;
  y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m = ((m0 % 12) + 12) % 12 + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int32_t* y, int32_t* m, int32_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int32_t>(yoe + era * 400 + (*m <= 2));
}

const int64_t kDays1904 = daysFromCivil(1904, 1, 1);

double totalSeconds(const DateFields& f) {
  int64_t days = daysFromCivil(f.year, f.month, f.day) - kDays1904;
  return static_cast<double>(days * 86400 + int64_t{f.hour} * 3600 + int64_t{f.minute} * 60 + f.second);
}

void setTotalSeconds(DateFields* f, double seconds) {
  auto s = static_cast<int64_t>(std::floor(seconds));
  int64_t days = s >= 0 ? s / 86400 : -((86399 - s) / 86400);
  int64_t rest = s - days * 86400;
  civilFromDays(days + kDays1904, &f->year, &f->month, &f->day);
  f->hour = static_cast<int32_t>(rest / 3600);
  f->minute = static_cast<int32_t>(rest / 60 % 60);
  f->second = static_cast<int32_t>(rest % 60);
}

bool sameName(std::string_view a, std::string_view b) { return CaseInsensitiveEqual{}(a, b); }

const char* const kExceptionClasses[] = {"RuntimeException", "OutOfBoundsException", "NilObjectException",
                                         "OutOfMemoryException"};

}  // namespace

std::string lowerCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = asciiLower(c);
  return out;
}

namespace {
Host::Impl* gCurrent = nullptr;  // the stack's top, asked by every entry point
}  // namespace

Host::Impl* currentHost() { return gCurrent; }
void pushHost(Host::Impl* h) {
  hostStack().push_back(h);
  gCurrent = h;
}
void popHost(Host::Impl* h) {
  auto& s = hostStack();
  for (auto it = s.begin(); it != s.end(); ++it) {
    if (*it == h) {
      s.erase(it);
      break;
    }
  }
  gCurrent = s.empty() ? nullptr : s.back();
}
Host::Impl* hostBySerial(uint64_t serial) {
  if (gCurrent != nullptr && gCurrent->serial == serial) return gCurrent;
  for (Host::Impl* h : hostStack()) {
    if (h->serial == serial) return h;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Handles.

Host::Impl::Impl() : serial(gNextSerial++) {
  auto add = [&](const std::string& name, const std::string& super, HostClass kind) {
    auto cls = std::make_unique<ClassRec>();
    cls->info.name = name;
    cls->info.superName = super;
    cls->hostClass = kind;
    classes[lowerCase(name)] = std::move(cls);
  };
  add("Date", "", HostClass::Date);
  add("RuntimeException", "", HostClass::Exception);
  for (const char* name : kExceptionClasses) {
    if (std::strcmp(name, "RuntimeException") != 0) add(name, "RuntimeException", HostClass::Exception);
  }
}

namespace {

// Gives a handle's memory back, without running plugin code.
void deleteHandleMemory(HandleHeader* h) {
  switch (h->kind) {
    case HandleKind::Object: {
      auto* o = static_cast<ObjectHandle*>(h);
      delete o->date;
      o->~ObjectHandle();
      ::operator delete(static_cast<void*>(o), std::align_val_t(16));
      break;
    }
    case HandleKind::String: delete static_cast<StringHandle*>(h); break;
    case HandleKind::FolderItem: delete static_cast<FolderItemHandle*>(h); break;
    case HandleKind::MemoryBlock: delete static_cast<MemoryBlockHandle*>(h); break;
  }
}

}  // namespace

Host::Impl::~Impl() {
  // Handles still alive are the caller's leak: free their memory without
  // running plugin code, which may be unloaded next.
  handles.forEach(deleteHandleMemory);
}

HandleHeader* Host::Impl::find(const void* handle) {
  return handles.find(handle);
}

std::string Host::Impl::describeHandle(const void* handle) {
  if (handle == nullptr) return "nil";
  HandleHeader* h = find(handle);
  if (h == nullptr) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "unknown handle %p", handle);
    return buf;
  }
  std::string base = std::string(kindName(h->kind)) + "#" + std::to_string(h->id);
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

HandleHeader* Host::Impl::findLive(const void* handle, const char* who, HandleKind kind, bool anyKind) {
  if (handle == nullptr) return nullptr;
  HandleHeader* h = find(handle);
  if (h == nullptr) {
    fault(std::string(who) + ": " + describeHandle(handle));
    return nullptr;
  }
  if (h->magic != kMagicLive) {
    fault(std::string(who) + ": " + describeHandle(handle) + " was already freed");
    return nullptr;
  }
  if (!anyKind && h->kind != kind) {
    fault(std::string(who) + ": " + describeHandle(handle) + " is not a " + kindName(kind));
    return nullptr;
  }
  return h;
}

void Host::Impl::registerHandle(HandleHeader* h, HandleKind kind) {
  h->id = nextId++;
  handles.insert(h);
  ++live[static_cast<int>(kind)];
}

void Host::Impl::unlock(HandleHeader* h, const char* who) {
  if (h->magic != kMagicLive) {
    fault(std::string(who) + ": " + describeHandle(h) + " was already freed");
    return;
  }
  if (h->refs <= 0) return;  // an object whose destructor is running
  if (--h->refs == 0) freeHandle(h);
}

void Host::Impl::unlockRaw(const void* handle, const char* who, bool stringsOnly) {
  HandleHeader* h = findLive(handle, who, HandleKind::String, !stringsOnly);
  if (h != nullptr) unlock(h, who);
}

void Host::Impl::freeHandle(HandleHeader* h) {
  switch (h->kind) {
    case HandleKind::Object: {
      auto* o = static_cast<ObjectHandle*>(h);
      if (o->destroying) return;
      o->destroying = true;
      if (o->cls != nullptr && o->cls->destructor != nullptr) o->cls->destructor(reinterpret_cast<REALobject>(o));
      if (o->refs != 0) fault(describeHandle(o) + ": destructor left " + std::to_string(o->refs) + " references");
      if (o->message != nullptr) unlock(o->message, "exception message");
      o->message = nullptr;
      delete o->date;
      o->date = nullptr;
      if (o->cls != nullptr) std::memset(o->data(), 0xDD, static_cast<size_t>(o->cls->info.dataSize));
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
  --live[static_cast<int>(h->kind)];
  quarantined.push_back(h);
  while (quarantined.size() > options.quarantine) {
    HandleHeader* oldest = quarantined.front();
    quarantined.pop_front();
    handles.erase(oldest);
    deleteHandleMemory(oldest);
  }
}

StringHandle* Host::Impl::newString(std::string bytes, uint32_t encoding) {
  auto* s = new StringHandle;
  s->bytes = std::move(bytes);
  s->encoding = encoding;
  registerHandle(s, HandleKind::String);
  return s;
}

FolderItemHandle* Host::Impl::newFolderItem(std::string path) {
  auto* f = new FolderItemHandle;
  f->path = std::move(path);
  registerHandle(f, HandleKind::FolderItem);
  return f;
}

MemoryBlockHandle* Host::Impl::newMemoryBlock(int32_t size) {
  // Sizes above 1 GiB stand for memory the machine does not have.
  if (size < 0 || size > (1 << 30) || failingBlockSizes.count(size) != 0) return nullptr;
  auto* m = new MemoryBlockHandle;
  m->data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1]());
  if (!m->data) {
    delete m;
    return nullptr;
  }
  m->size = size;
  registerHandle(m, HandleKind::MemoryBlock);
  return m;
}

ObjectHandle* Host::Impl::instantiate(ClassRec* cls) {
  if (uninstantiable.count(lowerCase(cls->info.name)) != 0) return nullptr;
  size_t dataSize = static_cast<size_t>(cls->info.dataSize);
  void* raw = ::operator new(static_cast<size_t>(kInstanceDataOffset) + dataSize, std::align_val_t(16));
  std::memset(raw, 0, static_cast<size_t>(kInstanceDataOffset) + dataSize);
  auto* o = new (raw) ObjectHandle;
  o->cls = cls;
  registerHandle(o, HandleKind::Object);
  if (cls->hostClass == HostClass::Date) {
    o->date = new DateFields;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    o->date->year = tm.tm_year + 1900;
    o->date->month = tm.tm_mon + 1;
    o->date->day = tm.tm_mday;
    o->date->hour = tm.tm_hour;
    o->date->minute = tm.tm_min;
    o->date->second = tm.tm_sec;
    o->date->gmtOffset = static_cast<double>(tm.tm_gmtoff) / 3600.0;
  }
  if (cls->constructor != nullptr) cls->constructor(reinterpret_cast<REALobject>(o));
  return o;
}

ClassRec* Host::Impl::findClass(const std::string& name) {
  auto it = classes.find(lowerCase(name));
  return it == classes.end() ? nullptr : it->second.get();
}

bool Host::Impl::isA(const ClassRec* cls, const std::string& className) {
  for (int depth = 0; cls != nullptr && depth < 64; ++depth) {
    if (sameName(cls->info.name, className)) return true;
    if (cls->info.superName.empty()) return false;
    cls = findClass(cls->info.superName);
  }
  return false;
}

Value Host::Impl::retainValue(HandleHeader* h) {
  lock(h);
  return adoptValue(h);
}

Value Host::Impl::adoptValue(HandleHeader* h) {
  static const Value::Type kTypes[] = {Value::Type::Object, Value::Type::String, Value::Type::FolderItem,
                                       Value::Type::MemoryBlock};
  return HostAccess::make(this, h, kTypes[static_cast<int>(h->kind)]);
}

Value HostAccess::make(Host::Impl* h, HandleHeader* header, Value::Type type) {
  Value v;
  v.type_ = type;
  v.handle_ = header;
  v.hostSerial_ = h->serial;
  return v;
}

// ---------------------------------------------------------------------------
// Class registration.

namespace {

ffi_type* ffiTypeOf(const TypeRef& t) {
  switch (t.kind) {
    case TypeKind::Integer: return &ffi_type_sint32;
    case TypeKind::Boolean: return &ffi_type_sint8;
    case TypeKind::Double: return &ffi_type_double;
    default: return &ffi_type_pointer;
  }
}

template <typename Def, typename Prop, typename Method>
void readRecord(Def* def, ClassRec* cls) {
  ClassInfo& info = cls->info;
  info.name = def->name != nullptr ? def->name : "";
  info.superName = def->superName != nullptr ? def->superName : "";
  info.dataSize = def->dataSize;
  info.flags = def->mFlags;
  info.hasConstructor = def->constructor != nullptr;
  info.hasDestructor = def->destructor != nullptr;
  info.eventCount = def->eventCount;
  info.constantCount = def->constantCount;
  info.sharedPropertyCount = def->sharedPropertyCount;
  info.sharedMethodCount = def->sharedMethodCount;
  cls->constructor = def->constructor;
  cls->destructor = def->destructor;
  for (int32_t i = 0; def->properties != nullptr && i < def->propertyCount; ++i) {
    const Prop& p = def->properties[i];
    auto rec = std::make_unique<PropertyRec>();
    rec->info.name = p.name != nullptr ? p.name : "";
    rec->info.type = p.type != nullptr ? p.type : "";
    rec->info.flags = p.flags;
    rec->info.getter = reinterpret_cast<intptr_t>(p.getter);
    rec->info.setter = reinterpret_cast<intptr_t>(p.setter);
    rec->info.param = p.param;
    rec->info.directAccess = rec->info.getter == -1 && rec->info.setter == -1;
    cls->properties.push_back(std::move(rec));
  }
  for (int32_t i = 0; def->methods != nullptr && i < def->methodCount; ++i) {
    const Method& m = def->methods[i];
    auto rec = std::make_unique<MethodRec>();
    rec->info.declaration = m.declaration != nullptr ? m.declaration : "";
    rec->info.flags = m.mFlags;
    rec->info.function = reinterpret_cast<void*>(m.function);
    cls->methods.push_back(std::move(rec));
  }
}

}  // namespace

void Host::Impl::prepareMethod(MethodRec* m) {
  ParseResult parsed = parseDeclaration(m->info.declaration);
  if (!parsed.signature) {
    m->info.parseError = parsed.error;
    return;
  }
  m->sig = *parsed.signature;
  if (m->info.function == nullptr) {
    m->info.parseError = "no function for \"" + m->info.declaration + "\"";
    return;
  }
  m->argTypes.push_back(&ffi_type_pointer);
  for (const Parameter& p : m->sig.params) m->argTypes.push_back(ffiTypeOf(p.type));
  ffi_type* rtype = m->sig.result ? ffiTypeOf(*m->sig.result) : &ffi_type_void;
  if (ffi_prep_cif(&m->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(m->argTypes.size()), rtype,
                   m->argTypes.data()) != FFI_OK) {
    m->info.parseError = "cannot prepare a call interface for \"" + m->info.declaration + "\"";
    return;
  }
  m->usable = true;
}

void Host::Impl::prepareProperty(PropertyRec* p) {
  p->type = parseTypeName(p->info.type);
  if (!p->type) return;
  ffi_type* t = ffiTypeOf(*p->type);
  if (p->info.getter != -1 && p->info.getter != 0) {
    p->getterArgs[0] = &ffi_type_pointer;
    p->getterArgs[1] = &ffi_type_slong;
    p->getterUsable = ffi_prep_cif(&p->getterCif, FFI_DEFAULT_ABI, 2, t, p->getterArgs) == FFI_OK;
  }
  if (p->info.setter != -1 && p->info.setter != 0) {
    p->setterArgs[0] = &ffi_type_pointer;
    p->setterArgs[1] = &ffi_type_slong;
    p->setterArgs[2] = t;
    p->setterUsable = ffi_prep_cif(&p->setterCif, FFI_DEFAULT_ABI, 3, &ffi_type_void, p->setterArgs) == FFI_OK;
  }
}

void Host::Impl::registerClass(REALclassDefinition* def) {
  if (def == nullptr) {
    fault("PluginRegisterClass: no class record");
    return;
  }
  auto cls = std::make_unique<ClassRec>();
  cls->info.layoutVersion = def->version;
  cls->info.record = def;
  if (def->version == 9) {
    readRecord<REALclassDefinitionOld, REALpropertyOld, REALmethodDefinitionOld>(
        reinterpret_cast<REALclassDefinitionOld*>(def), cls.get());
  } else {
    readRecord<REALclassDefinition, REALproperty, REALmethodDefinition>(def, cls.get());
  }
  const std::string& name = cls->info.name;
  if (name.empty()) {
    fault("PluginRegisterClass: class record without a name");
    return;
  }
  if (def->dataSize < 0 || def->dataSize > (1 << 24)) {
    fault("PluginRegisterClass: class " + name + " has instance data size " + std::to_string(def->dataSize));
    return;
  }
  ClassRec* existing = findClass(name);
  if (existing != nullptr && existing->hostClass != HostClass::Plugin) {
    fault("PluginRegisterClass: class " + name + " is a host class");
    return;
  }
  for (auto& m : cls->methods) {
    prepareMethod(m.get());
    if (!m->info.parseError.empty()) {
      fault("PluginRegisterClass: class " + name + ": " + m->info.parseError);
    }
  }
  for (auto& p : cls->properties) prepareProperty(p.get());
  def->forSystemUse = kInstanceDataOffset;
  cls->info.instanceOffset = kInstanceDataOffset;
  std::string key = lowerCase(name);
  auto it = classes.find(key);
  if (it != classes.end()) retiredClasses.push_back(std::move(it->second));
  classes[key] = std::move(cls);
  for (auto& [name, c] : classes) c->methodIndexBuilt = false;
}

// ---------------------------------------------------------------------------
// Script-level calls.

namespace {

std::string valueTypeText(Host::Impl* h, const Value& v) {
  if (v.type() == Value::Type::Object) {
    HandleHeader* hh = h->find(v.handle());
    if (hh != nullptr && hh->magic == kMagicLive) {
      auto* o = static_cast<ObjectHandle*>(hh);
      return o->cls->info.name;
    }
  }
  return typeName(v.type());
}

std::string argList(Host::Impl* h, std::span<const Value> args) {
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + valueTypeText(h, args[i]);
  return s + ")";
}

}  // namespace

static HandleKind handleKindOf(TypeKind k) {
  switch (k) {
    case TypeKind::String: return HandleKind::String;
    case TypeKind::FolderItem: return HandleKind::FolderItem;
    case TypeKind::MemoryBlock: return HandleKind::MemoryBlock;
    default: return HandleKind::Object;
  }
}

// -1: the value cannot be passed as t; 1: with a widening; 2: exactly.
static int matchScore(Host::Impl* h, const TypeRef& t, const Value& v) {
  using T = Value::Type;
  switch (t.kind) {
    case TypeKind::Integer: return v.type() == T::Integer ? 2 : -1;
    case TypeKind::Boolean: return v.type() == T::Boolean ? 2 : -1;
    case TypeKind::Double: return v.type() == T::Double ? 2 : v.type() == T::Integer ? 1 : -1;
    case TypeKind::String: return v.type() == T::String ? 2 : v.isNil() ? 1 : -1;
    case TypeKind::FolderItem: return v.type() == T::FolderItem ? 2 : v.isNil() ? 1 : -1;
    case TypeKind::MemoryBlock: return v.type() == T::MemoryBlock ? 2 : v.isNil() ? 1 : -1;
    case TypeKind::Object: {
      if (v.isNil()) return 1;
      if (v.type() != T::Object) return -1;
      HandleHeader* hh = h->find(v.handle());
      if (hh == nullptr || hh->magic != kMagicLive) return -1;
      return h->isA(static_cast<ObjectHandle*>(hh)->cls, t.className) ? 2 : -1;
    }
  }
  return -1;
}

void Host::Impl::takePending(CallResult* r) {
  if (pending == nullptr) return;
  ObjectHandle* e = pending;
  pending = nullptr;
  RaisedException ex;
  ex.className = e->cls->info.name;
  if (e->message != nullptr && e->message->magic == kMagicLive) {
    ex.message = e->message->bytes;
    ex.messageNil = false;
  }
  ex.errorNumber = e->errorNumber;
  ex.object = adoptValue(e);
  r->exception = std::move(ex);
  r->value = Value();
}

// The value a plugin function returned through libffi, as the declared type;
// a returned handle passes its one reference to the value. False when the
// function returned a handle the host does not know as live.
bool Host::Impl::returnedValue(const TypeRef& type, const FfiReturn& ret, const char* who, Value* out) {
  switch (type.kind) {
    case TypeKind::Integer: *out = Value::integer(static_cast<int32_t>(ret.s)); return true;
    case TypeKind::Boolean: *out = Value::boolean(static_cast<int8_t>(ret.s) != 0); return true;
    case TypeKind::Double: *out = Value::real(ret.d); return true;
    default: {
      if (ret.p == nullptr) return true;
      HandleHeader* hh = findLive(ret.p, who, handleKindOf(type.kind), false);
      if (hh == nullptr) return false;
      *out = adoptValue(hh);
      return true;
    }
  }
}

CallResult Host::Impl::callMethod(MethodRec* m, ObjectHandle* obj, std::span<const Value> args) {
  union Slot {
    int32_t i;
    int8_t b;
    double d;
    void* p;
  };
  constexpr size_t kInlineArgs = 8;
  Slot inlineSlots[kInlineArgs];
  void* inlineValues[kInlineArgs];
  std::vector<Slot> heapSlots;
  std::vector<void*> heapValues;
  Slot* slots = inlineSlots;
  void** avalues = inlineValues;
  if (args.size() + 1 > kInlineArgs) {
    heapSlots.resize(args.size() + 1);
    heapValues.resize(args.size() + 1);
    slots = heapSlots.data();
    avalues = heapValues.data();
  }
  slots[0].p = obj;
  avalues[0] = &slots[0].p;
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    switch (m->sig.params[i].type.kind) {
      case TypeKind::Integer: slots[i + 1].i = v.asInteger(); avalues[i + 1] = &slots[i + 1].i; break;
      case TypeKind::Boolean: slots[i + 1].b = v.asBoolean() ? 1 : 0; avalues[i + 1] = &slots[i + 1].b; break;
      case TypeKind::Double:
        slots[i + 1].d = v.type() == Value::Type::Integer ? v.asInteger() : v.asDouble();
        avalues[i + 1] = &slots[i + 1].d;
        break;
      default: slots[i + 1].p = v.handle(); avalues[i + 1] = &slots[i + 1].p; break;
    }
  }
  FfiReturn ret;
  std::memset(&ret, 0, sizeof ret);

  ObjectHandle* outerPending = pending;
  pending = nullptr;
  ++callDepth;
  ffi_call(&m->cif, FFI_FN(m->info.function), &ret, avalues);
  --callDepth;

  CallResult r;
  if (m->sig.result && !returnedValue(*m->sig.result, ret, "method result", &r.value)) {
    r.error = "\"" + m->info.declaration + "\" returned an invalid handle";
  }
  takePending(&r);
  pending = outerPending;
  return r;
}

static bool typeKnown(Host::Impl* h, const TypeRef& t) {
  return t.kind != TypeKind::Object || h->findClass(t.className) != nullptr;
}

static bool foreignValue(Host::Impl* h, const Value& v) {
  return v.handle() != nullptr && (hostBySerial(HostAccess::serialOf(v)) != h || h->find(v.handle()) == nullptr);
}

MethodRec* Host::Impl::choose(ObjectHandle* obj, const std::vector<MethodRec*>& overloads,
                              std::string_view method, std::span<const Value> args, CallResult* result) {
  CallResult& r = *result;
  auto whatText = [&] { return obj->cls->info.name + "." + std::string(method); };
  for (size_t i = 0; i < args.size(); ++i) {
    if (foreignValue(this, args[i])) {
      r.error = whatText() + ": argument " + std::to_string(i + 1) + " belongs to another host";
      return nullptr;
    }
  }
  MethodRec* best = nullptr;
  int bestScore = -1;
  bool ambiguous = false;
  MethodRec* onlySameArity = nullptr;  // the one overload of this arity, if one
  int sameArity = 0;
  for (MethodRec* m : overloads) {
    if (m->sig.params.size() != args.size()) continue;
    onlySameArity = m;
    ++sameArity;
    int total = 0;
    for (size_t i = 0; i < args.size() && total >= 0; ++i) {
      int s = matchScore(this, m->sig.params[i].type, args[i]);
      total = s < 0 ? -1 : total + s;
    }
    if (total < 0) continue;
    if (total > bestScore) {
      best = m, bestScore = total, ambiguous = false;
    } else if (total == bestScore) {
      ambiguous = true;
    }
  }
  auto declaredText = [&] {
    std::string declared;
    for (MethodRec* m : overloads) declared += (declared.empty() ? "" : "; ") + m->info.declaration;
    return declared;
  };
  if (best == nullptr) {
    if (sameArity == 1) {
      MethodRec* m = onlySameArity;
      for (size_t i = 0; i < args.size(); ++i) {
        if (matchScore(this, m->sig.params[i].type, args[i]) < 0) {
          r.error = whatText() + ": argument " + std::to_string(i + 1) + " (" + m->sig.params[i].name + ") must be " +
                    typeText(m->sig.params[i].type) + ", not " + valueTypeText(this, args[i]);
          return nullptr;
        }
      }
    }
    r.error = "no overload of " + whatText() + " takes " + argList(this, args) + "; declared: " + declaredText();
    return nullptr;
  }
  if (ambiguous) {
    r.error = "ambiguous call of " + whatText() + argList(this, args) + "; declared: " + declaredText();
    return nullptr;
  }
  return best;
}

CallResult Host::Impl::invoke(ObjectHandle* obj, const std::vector<MethodRec*>& overloads,
                              std::string_view method, std::span<const Value> args) {
  CallResult r;
  MethodRec* m = choose(obj, overloads, method, args, &r);
  return m == nullptr ? r : callMethod(m, obj, args);
}

// The usable methods of a class and its superclasses by name, any case,
// indexed on first use. Registering a class drops every index, since a
// superclass may arrive after its subclass.
static const std::vector<MethodRec*>& methodsNamed(Host::Impl* h, ClassRec* cls, std::string_view name) {
  static const std::vector<MethodRec*> kNone;
  if (!cls->methodIndexBuilt) {
    cls->methodIndex.clear();
    ClassRec* c = cls;
    for (int depth = 0; c != nullptr && depth < 64; ++depth) {
      for (auto& m : c->methods) {
        if (m->usable) cls->methodIndex[m->sig.name].push_back(m.get());
      }
      c = c->info.superName.empty() ? nullptr : h->findClass(c->info.superName);
    }
    cls->methodIndexBuilt = true;
  }
  auto it = cls->methodIndex.find(name);
  return it == cls->methodIndex.end() ? kNone : it->second;
}

static PropertyRec* propertyNamed(Host::Impl* h, ClassRec* cls, const std::string& name) {
  for (int depth = 0; cls != nullptr && depth < 64; ++depth) {
    for (auto& p : cls->properties) {
      if (sameName(p->info.name, name)) return p.get();
    }
    cls = cls->info.superName.empty() ? nullptr : h->findClass(cls->info.superName);
  }
  return nullptr;
}

CallResult Host::Impl::runConstructors(ObjectHandle* obj, const std::vector<Value>& args) {
  ClassRec* cls = obj->cls;
  const std::vector<MethodRec*>& ctors = methodsNamed(this, cls, "Constructor");
  bool zeroArg = false;
  for (MethodRec* m : ctors) zeroArg = zeroArg || m->sig.params.empty();
  if (args.empty() && !zeroArg) return {};
  if (ctors.empty()) {
    CallResult r;
    r.error = "class " + cls->info.name + " has no Constructor taking " + argList(this, args);
    return r;
  }
  return invoke(obj, ctors, "Constructor", args);
}

static size_t directSize(TypeKind k) {
  switch (k) {
    case TypeKind::Integer: return 4;
    case TypeKind::Boolean: return 1;
    case TypeKind::Double: return 8;
    default: return sizeof(void*);
  }
}

static std::string propertyText(const PropertyRec* p, const ClassRec* cls) {
  return "property \"" + p->info.name + "\" of class " + cls->info.name;
}

// Where a direct-access property's value lies in the object's instance
// data; null, with the reason in r, when it would lie outside.
static unsigned char* directSlot(ObjectHandle* obj, const PropertyRec* p, const std::string& what,
                                 CallResult* r) {
  const ClassRec* cls = obj->cls;
  size_t size = directSize(p->type->kind);
  if (p->info.param < 0 || static_cast<size_t>(p->info.param) + size > static_cast<size_t>(cls->info.dataSize)) {
    r->error = what + " lies outside the instance data (offset " + std::to_string(p->info.param) + ", " +
               std::to_string(size) + " bytes, instance data " + std::to_string(cls->info.dataSize) + " bytes)";
    return nullptr;
  }
  return obj->data() + p->info.param;
}

// A plugin class's property by name whose type the host knows; null, with
// the reason in r, otherwise.
PropertyRec* Host::Impl::knownProperty(ClassRec* cls, const std::string& name, CallResult* r) {
  PropertyRec* p = propertyNamed(this, cls, name);
  if (p == nullptr) {
    r->error = "class " + cls->info.name + " has no property \"" + name + "\"";
    return nullptr;
  }
  if (!p->type || !typeKnown(this, *p->type)) {
    r->error = propertyText(p, cls) + " has unknown type \"" + p->info.type + "\"";
    return nullptr;
  }
  return p;
}

CallResult Host::Impl::getProp(ObjectHandle* obj, const std::string& name) {
  CallResult r;
  ClassRec* cls = obj->cls;
  std::string l = lowerCase(name);
  if (cls->hostClass == HostClass::Date) {
    DateFields& f = *obj->date;
    if (l == "year") r.value = Value::integer(f.year);
    else if (l == "month") r.value = Value::integer(f.month);
    else if (l == "day") r.value = Value::integer(f.day);
    else if (l == "hour") r.value = Value::integer(f.hour);
    else if (l == "minute") r.value = Value::integer(f.minute);
    else if (l == "second") r.value = Value::integer(f.second);
    else if (l == "gmtoffset") r.value = Value::real(f.gmtOffset);
    else if (l == "totalseconds") r.value = Value::real(totalSeconds(f));
    else r.error = "class Date has no property \"" + name + "\"";
    return r;
  }
  if (cls->hostClass == HostClass::Exception) {
    if (l == "message") {
      if (obj->message != nullptr) r.value = retainValue(obj->message);
    } else if (l == "errornumber") {
      r.value = Value::integer(obj->errorNumber);
    } else {
      r.error = "class " + cls->info.name + " has no property \"" + name + "\"";
    }
    return r;
  }
  PropertyRec* p = knownProperty(cls, name, &r);
  if (p == nullptr) return r;
  const std::string what = propertyText(p, cls);
  const TypeRef& t = *p->type;
  if (p->info.getter == -1) {
    unsigned char* at = directSlot(obj, p, what, &r);
    if (at == nullptr) return r;
    switch (t.kind) {
      case TypeKind::Integer: {
        int32_t v;
        std::memcpy(&v, at, 4);
        r.value = Value::integer(v);
        break;
      }
      case TypeKind::Boolean: r.value = Value::boolean(*at != 0); break;
      case TypeKind::Double: {
        double v;
        std::memcpy(&v, at, 8);
        r.value = Value::real(v);
        break;
      }
      default: {
        void* v;
        std::memcpy(&v, at, sizeof v);
        if (v == nullptr) break;
        HandleHeader* hh = findLive(v, "property read", handleKindOf(t.kind), false);
        if (hh == nullptr) {
          r.error = what + " holds an invalid handle";
          break;
        }
        r.value = retainValue(hh);
        break;
      }
    }
    return r;
  }
  if (!p->getterUsable) {
    r.error = what + " cannot be read";
    return r;
  }
  FfiReturn ret;
  std::memset(&ret, 0, sizeof ret);
  void* self = obj;
  long param = static_cast<long>(p->info.param);
  void* avalues[2] = {&self, &param};
  ffi_call(&p->getterCif, FFI_FN(reinterpret_cast<void*>(p->info.getter)), &ret, avalues);
  if (!returnedValue(t, ret, "property getter", &r.value)) {
    r.error = what + ": getter returned an invalid handle";
  }
  return r;
}

CallResult Host::Impl::setProp(ObjectHandle* obj, const std::string& name, const Value& v) {
  CallResult r;
  ClassRec* cls = obj->cls;
  std::string l = lowerCase(name);
  if (foreignValue(this, v)) {
    r.error = "value for property \"" + name + "\" belongs to another host";
    return r;
  }
  auto mismatch = [&](const char* want) {
    r.error = "property \"" + name + "\" of class " + cls->info.name + " is " + want + "; cannot assign " +
              valueTypeText(this, v);
  };
  if (cls->hostClass == HostClass::Date) {
    DateFields& f = *obj->date;
    int32_t* field = l == "year" ? &f.year : l == "month" ? &f.month : l == "day" ? &f.day
                   : l == "hour" ? &f.hour : l == "minute" ? &f.minute : l == "second" ? &f.second : nullptr;
    if (field != nullptr) {
      if (v.type() != Value::Type::Integer) mismatch("integer");
      else *field = v.asInteger();
    } else if (l == "gmtoffset" || l == "totalseconds") {
      if (v.type() != Value::Type::Integer && v.type() != Value::Type::Double) {
        mismatch("double");
      } else {
        double d = v.type() == Value::Type::Integer ? v.asInteger() : v.asDouble();
        if (l == "gmtoffset") f.gmtOffset = d;
        else setTotalSeconds(&f, d);
      }
    } else {
      r.error = "class Date has no property \"" + name + "\"";
    }
    return r;
  }
  if (cls->hostClass == HostClass::Exception) {
    if (l == "message") {
      if (v.type() != Value::Type::String && !v.isNil()) {
        mismatch("string");
      } else {
        StringHandle* old = obj->message;
        obj->message = nullptr;
        if (!v.isNil()) {
          obj->message = static_cast<StringHandle*>(find(v.handle()));
          lock(obj->message);
        }
        if (old != nullptr) unlock(old, "exception message");
      }
    } else if (l == "errornumber") {
      if (v.type() != Value::Type::Integer) mismatch("integer");
      else obj->errorNumber = v.asInteger();
    } else {
      r.error = "class " + cls->info.name + " has no property \"" + name + "\"";
    }
    return r;
  }
  PropertyRec* p = knownProperty(cls, name, &r);
  if (p == nullptr) return r;
  const std::string what = propertyText(p, cls);
  const TypeRef& t = *p->type;
  if (matchScore(this, t, v) < 0) {
    r.error = what + " is " + typeText(t) + "; cannot assign " + valueTypeText(this, v);
    return r;
  }
  if (p->info.setter == -1) {
    unsigned char* at = directSlot(obj, p, what, &r);
    if (at == nullptr) return r;
    switch (t.kind) {
      case TypeKind::Integer: {
        int32_t x = v.asInteger();
        std::memcpy(at, &x, 4);
        break;
      }
      case TypeKind::Boolean: *at = v.asBoolean() ? 1 : 0; break;
      case TypeKind::Double: {
        double x = v.type() == Value::Type::Integer ? v.asInteger() : v.asDouble();
        std::memcpy(at, &x, 8);
        break;
      }
      default: {
        // Take the new reference before dropping the old one: they may be
        // the same handle.
        void* old;
        std::memcpy(&old, at, sizeof old);
        void* now = v.handle();
        if (now != nullptr) lock(find(now));
        std::memcpy(at, &now, sizeof now);
        if (old != nullptr) unlockRaw(old, "property assignment", false);
        break;
      }
    }
    return r;
  }
  if (!p->setterUsable) {
    r.error = what + " cannot be assigned";
    return r;
  }
  union {
    int32_t i;
    int8_t b;
    double d;
    void* p;
  } arg;
  void* argp = &arg;
  switch (t.kind) {
    case TypeKind::Integer: arg.i = v.asInteger(); break;
    case TypeKind::Boolean: arg.b = v.asBoolean() ? 1 : 0; break;
    case TypeKind::Double: arg.d = v.type() == Value::Type::Integer ? v.asInteger() : v.asDouble(); break;
    default: arg.p = v.handle(); break;
  }
  void* self = obj;
  long param = static_cast<long>(p->info.param);
  void* avalues[3] = {&self, &param, argp};
  ffi_call(&p->setterCif, FFI_FN(reinterpret_cast<void*>(p->info.setter)), nullptr, avalues);
  return r;
}

// ---------------------------------------------------------------------------
// Value.

const char* typeName(Value::Type type) {
  switch (type) {
    case Value::Type::Nil: return "nil";
    case Value::Type::Integer: return "integer";
    case Value::Type::Boolean: return "boolean";
    case Value::Type::Double: return "double";
    case Value::Type::String: return "string";
    case Value::Type::Object: return "object";
    case Value::Type::FolderItem: return "folderitem";
    case Value::Type::MemoryBlock: return "memoryblock";
  }
  return "?";
}

uint64_t HostAccess::serialOf(const Value& v) { return v.hostSerial_; }

// The live header a handle-holding value refers to, or null.
static HandleHeader* liveHeader(const Value& v) {
  if (v.handle() == nullptr) return nullptr;
  Host::Impl* h = hostBySerial(HostAccess::serialOf(v));
  if (h == nullptr) return nullptr;
  HandleHeader* hh = h->find(v.handle());
  return hh != nullptr && hh->magic == kMagicLive ? hh : nullptr;
}

Value Value::integer(int32_t v) {
  Value x;
  x.type_ = Type::Integer;
  x.i_ = v;
  return x;
}

Value Value::boolean(bool v) {
  Value x;
  x.type_ = Type::Boolean;
  x.b_ = v;
  return x;
}

Value Value::real(double v) {
  Value x;
  x.type_ = Type::Double;
  x.d_ = v;
  return x;
}

Value::Value(const Value& other)
    : type_(other.type_), i_(other.i_), b_(other.b_), d_(other.d_), handle_(other.handle_),
      hostSerial_(other.hostSerial_) {
  if (handle_ != nullptr) {
    HandleHeader* hh = liveHeader(*this);
    if (hh != nullptr) {
      ++hh->refs;
    } else {
      handle_ = nullptr;
      type_ = Type::Nil;
    }
  }
}

Value::Value(Value&& other) noexcept
    : type_(other.type_), i_(other.i_), b_(other.b_), d_(other.d_), handle_(other.handle_),
      hostSerial_(other.hostSerial_) {
  other.handle_ = nullptr;
  other.type_ = Type::Nil;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    type_ = other.type_, i_ = other.i_, b_ = other.b_, d_ = other.d_;
    handle_ = other.handle_, hostSerial_ = other.hostSerial_;
    other.handle_ = nullptr;
    other.type_ = Type::Nil;
  }
  return *this;
}

Value::~Value() { release(); }

void Value::release() {
  if (handle_ == nullptr) return;
  Host::Impl* h = hostBySerial(hostSerial_);
  if (h != nullptr) h->unlockRaw(handle_, "Value", false);
  handle_ = nullptr;
  type_ = Type::Nil;
}

std::string Value::bytes() const {
  HandleHeader* hh = liveHeader(*this);
  if (hh == nullptr) return {};
  if (hh->kind == HandleKind::String) return static_cast<StringHandle*>(hh)->bytes;
  if (hh->kind == HandleKind::MemoryBlock) {
    auto* m = static_cast<MemoryBlockHandle*>(hh);
    return std::string(reinterpret_cast<const char*>(m->data.get()), static_cast<size_t>(m->size));
  }
  return {};
}

uint32_t Value::encoding() const {
  HandleHeader* hh = liveHeader(*this);
  return hh != nullptr && hh->kind == HandleKind::String ? static_cast<StringHandle*>(hh)->encoding : kEncodingNone;
}

std::string Value::path() const {
  HandleHeader* hh = liveHeader(*this);
  return hh != nullptr && hh->kind == HandleKind::FolderItem ? static_cast<FolderItemHandle*>(hh)->path : "";
}

std::string Value::className() const {
  HandleHeader* hh = liveHeader(*this);
  return hh != nullptr && hh->kind == HandleKind::Object ? static_cast<ObjectHandle*>(hh)->cls->info.name : "";
}

std::string Value::describe() const {
  switch (type_) {
    case Type::Nil: return "nil";
    case Type::Integer: return std::to_string(i_);
    case Type::Boolean: return b_ ? "true" : "false";
    case Type::Double: return formatDouble(d_);
    case Type::String: return quoteBytes(bytes());
    case Type::Object: {
      HandleHeader* hh = liveHeader(*this);
      return className() + "#" + (hh ? std::to_string(hh->id) : std::string("?"));
    }
    case Type::FolderItem: return "folderitem(" + path() + ")";
    case Type::MemoryBlock: return "memoryblock(" + quoteBytes(bytes(), 16) + ")";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Host.

Host::Host(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  pushHost(impl_.get());
}

Host::~Host() {
  if (impl_->pending != nullptr) {
    ObjectHandle* e = impl_->pending;
    impl_->pending = nullptr;
    impl_->unlock(e, "pending exception");
  }
  popHost(impl_.get());
  void* bundle = impl_->bundle;
  bool unload = impl_->options.unloadAtEnd;
  std::string copy = impl_->bundleCopy;
  impl_.reset();
  if (unload) loader::closeBundle(bundle);
  if (!copy.empty()) unlink(copy.c_str());
}

bool Host::load(const std::string& path, std::string* error) {
  std::string scratch;
  std::string* err = error != nullptr ? error : &scratch;
  if (impl_->bundle != nullptr) {
    *err = "a bundle is already loaded";
    return false;
  }
  std::string copy;
  void* bundle = loader::openBundle(path, impl_->options.privateCopy, &copy, err);
  if (bundle == nullptr) return false;
  void* entry = loader::findSymbol(bundle, "REALPluginMain", err);
  if (entry == nullptr) {
    *err = path + ": " + *err;
    loader::closeBundle(bundle);
    if (!copy.empty()) unlink(copy.c_str());
    return false;
  }
  impl_->bundleCopy = copy;
  impl_->bundle = bundle;
  reinterpret_cast<REALPluginMainFn>(entry)(&hostResolver);
  return true;
}

void* Host::resolve(const char* name) { return resolveEntryPoint(impl_.get(), name); }
int32_t Host::announcedRevision() const { return impl_->announcedRevision; }
int Host::lookupCount(const std::string& name) const {
  auto it = impl_->lookups.find(name);
  return it == impl_->lookups.end() ? 0 : it->second;
}

void Host::setVersion(double version) { impl_->options.version = version; }
void Host::setMissing(const std::string& entryPoint, bool missing) {
  if (missing) impl_->options.missing.insert(entryPoint);
  else impl_->options.missing.erase(entryPoint);
}
void Host::failMemoryBlocksOfSize(int32_t size) { impl_->failingBlockSizes.insert(size); }
void Host::clearMemoryBlockFailures() { impl_->failingBlockSizes.clear(); }
void Host::setUninstantiable(const std::string& className, bool uninstantiable) {
  if (uninstantiable) impl_->uninstantiable.insert(lowerCase(className));
  else impl_->uninstantiable.erase(lowerCase(className));
}
void Host::before(const std::string& entryPoint, Hook hook) { impl_->hooks[entryPoint].before.push_back(std::move(hook)); }
void Host::after(const std::string& entryPoint, Hook hook) { impl_->hooks[entryPoint].after.push_back(std::move(hook)); }
void Host::clearHooks() { impl_->hooks.clear(); }
void Host::setTracing(bool on) { impl_->options.trace = on; }
const std::vector<EntryCall>& Host::trace() const { return impl_->trace; }
void Host::clearTrace() { impl_->trace.clear(); }
int Host::callCount(const std::string& entryPoint) const {
  int count = 0;
  for (const auto& [name, calls] : impl_->callCounts) {
    if (entryPoint == name) count += calls;
  }
  return count;
}

const ClassInfo* Host::registeredClass(const std::string& name) const {
  ClassRec* cls = impl_->findClass(name);
  if (cls == nullptr || cls->hostClass != HostClass::Plugin) return nullptr;
  // Method and property details are kept in the records; mirror them.
  cls->info.properties.clear();
  for (auto& p : cls->properties) cls->info.properties.push_back(p->info);
  cls->info.methods.clear();
  for (auto& m : cls->methods) cls->info.methods.push_back(m->info);
  return &cls->info;
}

std::vector<std::string> Host::registeredClassNames() const {
  std::vector<std::string> out;
  for (auto& [key, cls] : impl_->classes) {
    if (cls->hostClass == HostClass::Plugin) out.push_back(cls->info.name);
  }
  return out;
}

// The live object a value holds, or null with the reason in r->error.
static ObjectHandle* objectOf(Host::Impl* h, const Value& v, CallResult* r) {
  if (v.isNil()) {
    r->error = "the object is nil";
    return nullptr;
  }
  if (v.type() != Value::Type::Object) {
    r->error = std::string("not an object but ") + typeName(v.type());
    return nullptr;
  }
  HandleHeader* hh = liveHeader(v);
  if (hh == nullptr || hostBySerial(HostAccess::serialOf(v)) != h) {
    r->error = "the object belongs to no live host of this one";
    return nullptr;
  }
  return static_cast<ObjectHandle*>(hh);
}

CallResult Host::newObject(const std::string& className, const std::vector<Value>& args) {
  CallResult r;
  ClassRec* cls = impl_->findClass(className);
  if (cls == nullptr) {
    r.error = "no class \"" + className + "\"";
    return r;
  }
  if (cls->hostClass != HostClass::Plugin && !args.empty()) {
    r.error = "class " + cls->info.name + " takes no constructor arguments";
    return r;
  }
  ObjectHandle* obj = impl_->instantiate(cls);
  if (obj == nullptr) {
    r.error = "class " + cls->info.name + " cannot be instantiated";
    return r;
  }
  Value self = impl_->adoptValue(obj);
  if (cls->hostClass == HostClass::Plugin) {
    r = impl_->runConstructors(obj, args);
    if (!r.ok()) return r;
  }
  r.value = std::move(self);
  return r;
}

CallResult Host::call(const Value& object, const std::string& method, const std::vector<Value>& args) {
  CallResult r;
  ObjectHandle* obj = objectOf(impl_.get(), object, &r);
  if (obj == nullptr) return r;
  const std::vector<MethodRec*>& overloads = methodsNamed(impl_.get(), obj->cls, method);
  if (overloads.empty()) {
    r.error = "class " + obj->cls->info.name + " has no method \"" + method + "\"";
    return r;
  }
  return impl_->invoke(obj, overloads, method, args);
}

BoundMethod Host::bind(const Value& object, const std::string& method, const std::vector<Value>& args,
                       std::string* error) {
  BoundMethod bound;
  CallResult r;
  ObjectHandle* obj = objectOf(impl_.get(), object, &r);
  MethodRec* m = nullptr;
  if (obj != nullptr) {
    const std::vector<MethodRec*>& overloads = methodsNamed(impl_.get(), obj->cls, method);
    if (overloads.empty()) {
      r.error = "class " + obj->cls->info.name + " has no method \"" + method + "\"";
    } else {
      m = impl_->choose(obj, overloads, method, args, &r);
    }
  }
  if (m == nullptr) {
    *error = r.error;
    return bound;
  }
  bound.method_ = m;
  bound.class_ = obj->cls;
  bound.hostSerial_ = impl_->serial;
  for (const Value& v : args) bound.argTypes_.push_back(v.type());
  return bound;
}

CallResult Host::call(const BoundMethod& bound, const Value& object, std::span<const Value> args) {
  CallResult r;
  auto* m = static_cast<MethodRec*>(bound.method_);
  if (m == nullptr || bound.hostSerial_ != impl_->serial) {
    r.error = "the method was not bound on this host";
    return r;
  }
  ObjectHandle* obj = objectOf(impl_.get(), object, &r);
  if (obj == nullptr) return r;
  if (obj->cls != bound.class_) {
    r.error = "\"" + m->info.declaration + "\" was bound for class " +
              static_cast<ClassRec*>(bound.class_)->info.name + ", not " + obj->cls->info.name;
    return r;
  }
  bool same = args.size() == bound.argTypes_.size();
  for (size_t i = 0; same && i < args.size(); ++i) {
    same = args[i].type() == bound.argTypes_[i] && !foreignValue(impl_.get(), args[i]) &&
           matchScore(impl_.get(), m->sig.params[i].type, args[i]) >= 0;
  }
  if (!same) {
    r.error = "\"" + m->info.declaration + "\" was bound for other arguments than " +
              argList(impl_.get(), args);
    return r;
  }
  return impl_->callMethod(m, obj, args);
}

CallResult Host::getProperty(const Value& object, const std::string& property) {
  CallResult r;
  ObjectHandle* obj = objectOf(impl_.get(), object, &r);
  if (obj == nullptr) return r;
  return impl_->getProp(obj, property);
}

CallResult Host::setProperty(const Value& object, const std::string& property, const Value& value) {
  CallResult r;
  ObjectHandle* obj = objectOf(impl_.get(), object, &r);
  if (obj == nullptr) return r;
  return impl_->setProp(obj, property, value);
}

Value Host::makeString(const std::string& bytes, uint32_t encoding) {
  return impl_->adoptValue(impl_->newString(bytes, encoding));
}

Value Host::makeFolderItem(const std::string& path) { return impl_->adoptValue(impl_->newFolderItem(path)); }

Value Host::makeMemoryBlock(const std::string& bytes) {
  MemoryBlockHandle* m = impl_->newMemoryBlock(static_cast<int32_t>(bytes.size()));
  if (m == nullptr) return {};
  std::memcpy(m->data.get(), bytes.data(), bytes.size());
  return impl_->adoptValue(m);
}

Value Host::retain(void* handle) {
  HandleHeader* hh = impl_->find(handle);
  if (hh == nullptr || hh->magic != kMagicLive) return {};
  return impl_->retainValue(hh);
}

Value Host::adopt(void* handle) {
  HandleHeader* hh = impl_->find(handle);
  if (hh == nullptr || hh->magic != kMagicLive) return {};
  return impl_->adoptValue(hh);
}

int Host::liveHandles(HandleKind kind) const { return impl_->live[static_cast<int>(kind)]; }
int Host::liveHandles() const { return impl_->live[0] + impl_->live[1] + impl_->live[2] + impl_->live[3]; }
int Host::referenceCount(const void* handle) const {
  HandleHeader* hh = impl_->find(handle);
  return hh == nullptr || hh->magic != kMagicLive ? -1 : hh->refs;
}
const std::vector<std::string>& Host::faults() const { return impl_->faults; }
void Host::clearFaults() { impl_->faults.clear(); }

}  // namespace host
