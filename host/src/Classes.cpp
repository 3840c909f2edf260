// Class registration in both record layouts, and lookups by name.
#include "Classes.h"

#include "BuiltinClasses.h"
#include "Handles.h"
#include "Instrument.h"

namespace host {

namespace {

// Superclass chains longer than this are taken as cycles.
constexpr int kMaxDepth = 64;

// Lets records leave a text null: std::string must not be built from a null pointer.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// A template because the two record layouts use different struct types with the same field names.
template <typename Prop>
PropertyInfo propertyInfo(const Prop& p) {
  PropertyInfo info;
  info.name = text(p.name);
  info.type = text(p.type);
  info.flags = p.flags;
  info.getter = reinterpret_cast<intptr_t>(p.getter);
  info.setter = reinterpret_cast<intptr_t>(p.setter);
  info.param = p.param;
  // Both accessors must be -1. A property with getter -1 and a null setter does not count as
  // direct access.
  info.directAccess = info.getter == -1 && info.setter == -1;
  return info;
}

template <typename Method>
MethodInfo methodInfo(const Method& m) {
  MethodInfo info;
  info.declaration = text(m.declaration);
  info.flags = m.mFlags;
  info.function = reinterpret_cast<void*>(m.function);
  return info;
}

// Copies a record of either layout into cls without judging it; add does the checks afterwards. An
// array pointer that is null yields no entries whatever its count says, while the counts in info
// stay as registered.
template <typename Def, typename Prop, typename Method, typename Event, typename Constant>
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
    // Each record has its own allocation and so never moves when the vector grows. The PluginCall
    // inside must stay where it was prepared, and lookups hand out raw pointers to the records.
    auto rec = std::make_unique<PropertyRec>();
    rec->info = propertyInfo<Prop>(def->properties[i]);
    cls->properties.push_back(std::move(rec));
  }
  for (int32_t i = 0; def->methods != nullptr && i < def->methodCount; ++i) {
    auto rec = std::make_unique<MethodRec>();
    rec->info = methodInfo<Method>(def->methods[i]);
    cls->methods.push_back(std::move(rec));
  }
  for (int32_t i = 0; def->events != nullptr && i < def->eventCount; ++i) {
    const Event& e = def->events[i];
    info.events.push_back(text(e.declaration));
  }
  for (int32_t i = 0; def->constants != nullptr && i < def->constantCount; ++i) {
    const Constant& c = def->constants[i];
    info.constants.push_back({text(c.name), text(c.type), text(c.definition)});
  }
  for (int32_t i = 0; def->sharedProperties != nullptr && i < def->sharedPropertyCount; ++i) {
    info.sharedProperties.push_back(propertyInfo<Prop>(def->sharedProperties[i]));
  }
  for (int32_t i = 0; def->sharedMethods != nullptr && i < def->sharedMethodCount; ++i) {
    MethodInfo m = methodInfo<Method>(def->sharedMethods[i]);
    // Only the error is kept, for describing the class; no call interface is prepared for a shared
    // method.
    m.parseError = parseDeclaration(m.declaration).error;
    info.sharedMethods.push_back(std::move(m));
  }
}

// Sets usable as the very last step. Each earlier return leaves a reason in parseError, and
// methodsNamed passes over a method that is not usable.
void prepareMethod(MethodRec* m) {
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
  std::vector<TypeKind> params;
  for (const Parameter& p : m->sig.params) params.push_back(p.type.kind);
  std::optional<TypeKind> result;
  if (m->sig.result) result = m->sig.result->kind;
  if (!m->call.prepare(false, std::move(params), result)) {
    m->info.parseError = "cannot prepare a call interface for \"" + m->info.declaration + "\"";
    return;
  }
  m->usable = true;
}

// An accessor is a plugin function unless it is -1 (the instance data) or
// null (none).
bool isFunction(intptr_t accessor) { return accessor != -1 && accessor != 0; }

void prepareProperty(PropertyRec* p) {
  // A type text that does not parse leaves type empty and both accessors unprepared, so users of
  // the record have to test type first.
  p->type = parseTypeName(p->info.type);
  if (!p->type) return;
  // The leading true adds the registered parameter after the object. A getter takes nothing more
  // and returns the property's type; a setter takes one value of that type and returns nothing.
  if (isFunction(p->info.getter)) p->getter.prepare(true, {}, p->type->kind);
  if (isFunction(p->info.setter)) p->setter.prepare(true, {p->type->kind}, std::nullopt);
}

}  // namespace

// Host classes enter the same map as plugin classes, under their lower-case names, so find and the
// superclass walk treat both alike. The builtin pointer, which tells them apart, refers to the
// static table.
Classes::Classes(Instrument& instrument) : instrument_(instrument) {
  for (const BuiltinClass& b : builtinClasses()) {
    auto cls = std::make_unique<ClassRec>();
    cls->info.name = b.name;
    cls->info.superName = b.superName;
    cls->info.dataSize = b.dataSize;
    cls->builtin = &b;
    byName_[lowerCase(b.name)] = std::move(cls);
  }
}

void Classes::add(REALclassDefinition* def) {
  if (def == nullptr) {
    instrument_.fault("PluginRegisterClass: no class record");
    return;
  }
  auto cls = std::make_unique<ClassRec>();
  cls->info.layoutVersion = def->version;
  cls->info.record = def;
  // The version field selects the layout: 9 has the record read through the older structs, any
  // other number through the current ones.
  if (def->version == 9) {
    readRecord<REALclassDefinitionOld, REALpropertyOld, REALmethodDefinitionOld, REALeventOld, REALconstantOld>(
        reinterpret_cast<REALclassDefinitionOld*>(def), cls.get());
  } else {
    readRecord<REALclassDefinition, REALproperty, REALmethodDefinition, REALevent, REALconstant>(def, cls.get());
  }
  const std::string& name = cls->info.name;
  if (name.empty()) {
    instrument_.fault("PluginRegisterClass: class record without a name");
    return;
  }
  // The upper limit is inclusive: 16777216 bytes are accepted, 16777217 are refused.
  if (def->dataSize < 0 || def->dataSize > (1 << 24)) {
    instrument_.fault("PluginRegisterClass: class " + name + " has instance data size " +
                      std::to_string(def->dataSize));
    return;
  }
  // A plugin class may be registered again and replaces the earlier one, but a host class may not
  // be replaced.
  ClassRec* existing = find(name);
  if (existing != nullptr && existing->builtin != nullptr) {
    instrument_.fault("PluginRegisterClass: class " + name + " is a host class");
    return;
  }
  // A bad method is reported as a fault without refusing the class, whose other methods stay
  // callable.
  for (auto& m : cls->methods) {
    prepareMethod(m.get());
    if (!m->info.parseError.empty()) {
      instrument_.fault("PluginRegisterClass: class " + name + ": " + m->info.parseError);
    }
  }
  for (auto& p : cls->properties) prepareProperty(p.get());
  // Tells the plugin where its data starts within an instance. It is written after the last check
  // that can refuse the class.
  def->forSystemUse = kInstanceDataOffset;
  cls->info.instanceOffset = kInstanceDataOffset;
  std::string key = lowerCase(name);
  auto it = byName_.find(key);
  // The replaced record is kept alive, not destroyed, because objects point to their ClassRec
  // through cls and may still refer to it.
  if (it != byName_.end()) retired_.push_back(std::move(it->second));
  byName_[key] = std::move(cls);
  // A superclass may arrive after its subclass: every index is rebuilt.
  for (auto& [key, c] : byName_) c->methodIndexBuilt = false;
}

ClassRec* Classes::find(std::string_view name) const {
  auto it = byName_.find(lowerCase(name));
  return it == byName_.end() ? nullptr : it->second.get();
}

// Null both for a class without a superclass and for one whose superclass is not registered yet,
// so walks up the chain end there.
ClassRec* Classes::superOf(const ClassRec* cls) const {
  return cls->info.superName.empty() ? nullptr : find(cls->info.superName);
}

// A class counts as its own kind, and a null cls gives false. Names are compared on registered
// records only: if A names an unregistered superclass B, asking whether A is a B gives false.
bool Classes::isA(const ClassRec* cls, std::string_view className) const {
  for (int depth = 0; cls != nullptr && depth < kMaxDepth; ++depth, cls = superOf(cls)) {
    if (sameName(cls->info.name, className)) return true;
  }
  return false;
}

// Builds the class's index on first use and again after a registration has cleared the flag. The
// class's own overloads come before inherited ones, which stay in the list even when signatures
// are equal. The reference points into the index, so it should not be held across a call to add.
const std::vector<MethodRec*>& Classes::methodsNamed(ClassRec* cls, std::string_view name) {
  static const std::vector<MethodRec*> kNone;
  if (!cls->methodIndexBuilt) {
    cls->methodIndex.clear();
    const ClassRec* c = cls;
    for (int depth = 0; c != nullptr && depth < kMaxDepth; ++depth, c = superOf(c)) {
      for (auto& m : c->methods) {
        if (m->usable) cls->methodIndex[m->sig.name].push_back(m.get());
      }
    }
    cls->methodIndexBuilt = true;
  }
  auto it = cls->methodIndex.find(name);
  return it == cls->methodIndex.end() ? kNone : it->second;
}

// The nearest class wins, so a subclass property hides one of the same name above it. Host classes
// have no PropertyRec entries; their properties are found through builtinProperty.
PropertyRec* Classes::propertyNamed(const ClassRec* cls, std::string_view name) const {
  for (int depth = 0; cls != nullptr && depth < kMaxDepth; ++depth, cls = superOf(cls)) {
    for (auto& p : cls->properties) {
      if (sameName(p->info.name, name)) return p.get();
    }
  }
  return nullptr;
}

std::vector<std::string> Classes::pluginClassNames() const {
  std::vector<std::string> out;
  for (auto& [key, cls] : byName_) {
    // Gives the name as the plugin spelled it, not the lower-case key.
    if (cls->builtin == nullptr) out.push_back(cls->info.name);
  }
  return out;
}

}  // namespace host
