// Script-level property access: a built-in class's table, or a plugin
// property kept in the instance data (getter and setter -1) or reached
// through its accessor functions.
#include <cstring>
#include <string>

#include "BuiltinClasses.h"
#include "HostImpl.h"

namespace host {

namespace {

std::string propertyText(std::string_view name, const ClassRec* cls) {
  return "property \"" + std::string(name) + "\" of class " + cls->info.name;
}

std::string noProperty(const ClassRec* cls, std::string_view name) {
  return "class " + cls->info.name + " has no property \"" + std::string(name) + "\"";
}

// Where a direct-access property's value lies in the object's instance
// data; null, with the reason in r, when it would lie outside.
unsigned char* directSlot(ObjectHandle* obj, const PropertyRec* p, const std::string& what, CallResult* r) {
  const ClassRec* cls = obj->cls;
  size_t size = storedSize(p->type->kind);
  if (p->info.param < 0 || static_cast<size_t>(p->info.param) + size > static_cast<size_t>(cls->info.dataSize)) {
    r->error = what + " lies outside the instance data (offset " + std::to_string(p->info.param) + ", " +
               std::to_string(size) + " bytes, instance data " + std::to_string(cls->info.dataSize) + " bytes)";
    return nullptr;
  }
  return obj->data() + p->info.param;
}

void* accessor(intptr_t function) { return reinterpret_cast<void*>(function); }

// A plugin class's property by name whose type the host knows; null, with
// the reason in r, otherwise.
PropertyRec* knownProperty(const Classes& classes, const ClassRec* cls, std::string_view name, CallResult* r) {
  PropertyRec* p = classes.propertyNamed(cls, name);
  if (p == nullptr) {
    r->error = noProperty(cls, name);
    return nullptr;
  }
  if (!p->type || (p->type->kind == TypeKind::Object && classes.find(p->type->className) == nullptr)) {
    r->error = propertyText(p->info.name, cls) + " has unknown type \"" + p->info.type + "\"";
    return nullptr;
  }
  return p;
}

}  // namespace

CallResult Host::Impl::getProperty(ObjectHandle* obj, std::string_view name) {
  CallResult r;
  ClassRec* cls = obj->cls;
  if (cls->builtin != nullptr) {
    const BuiltinProperty* b = builtinProperty(*cls->builtin, name);
    if (b == nullptr) r.error = noProperty(cls, name);
    else r.value = b->get(handles, obj);
    return r;
  }
  PropertyRec* p = knownProperty(classes, cls, name, &r);
  if (p == nullptr) return r;
  const std::string what = propertyText(p->info.name, cls);
  const TypeKind kind = p->type->kind;
  if (p->info.getter == -1) {
    const unsigned char* at = directSlot(obj, p, what, &r);
    if (at == nullptr) return r;
    switch (kind) {
      case TypeKind::Integer: {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        r.value = Value::integer(v);
        break;
      }
      case TypeKind::Boolean: r.value = Value::boolean(*at != 0); break;
      case TypeKind::Double: {
        double v;
        std::memcpy(&v, at, sizeof v);
        r.value = Value::real(v);
        break;
      }
      default: {
        void* v;
        std::memcpy(&v, at, sizeof v);
        if (v == nullptr) break;
        HandleHeader* h = handles.findLive(v, "property read", handleKindOf(kind), false);
        if (h == nullptr) {
          r.error = what + " holds an invalid handle";
          break;
        }
        r.value = handles.retain(h);
        break;
      }
    }
    return r;
  }
  if (!p->getter.usable()) {
    r.error = what + " cannot be read";
    return r;
  }
  if (!p->getter.invoke(handles, accessor(p->info.getter), obj, static_cast<long>(p->info.param), {},
                        "property getter", &r.value)) {
    r.error = what + ": getter returned an invalid handle";
  }
  return r;
}

CallResult Host::Impl::setProperty(ObjectHandle* obj, std::string_view name, const Value& v) {
  CallResult r;
  ClassRec* cls = obj->cls;
  if (foreign(v)) {
    r.error = "value for property \"" + std::string(name) + "\" belongs to another host";
    return r;
  }
  // A built-in property's message names it as asked, a plugin's as registered.
  auto mismatch = [&](std::string_view shown, const TypeRef& t) {
    r.error = propertyText(shown, cls) + " is " + typeText(t) + "; cannot assign " + typeOf(v);
  };
  if (cls->builtin != nullptr) {
    const BuiltinProperty* b = builtinProperty(*cls->builtin, name);
    if (b == nullptr) {
      r.error = noProperty(cls, name);
      return r;
    }
    const TypeRef t{b->type, {}};
    if (matchScore(t, v) < 0) mismatch(name, t);
    else b->set(handles, obj, v);
    return r;
  }
  PropertyRec* p = knownProperty(classes, cls, name, &r);
  if (p == nullptr) return r;
  const std::string what = propertyText(p->info.name, cls);
  const TypeRef& t = *p->type;
  if (matchScore(t, v) < 0) {
    mismatch(p->info.name, t);
    return r;
  }
  if (p->info.setter == -1) {
    unsigned char* at = directSlot(obj, p, what, &r);
    if (at == nullptr) return r;
    // A handle in the instance data holds a reference: the new one is taken
    // before the old one is dropped, since they may be the same handle.
    void* old = nullptr;
    if (holdsHandle(t.kind)) {
      std::memcpy(&old, at, sizeof old);
      if (v.handle() != nullptr) handles.lock(handles.find(v.handle()));
    }
    store(t.kind, v, at);
    if (old != nullptr) handles.unlockRaw(old, "property assignment", false);
    return r;
  }
  if (!p->setter.usable()) {
    r.error = what + " cannot be assigned";
    return r;
  }
  p->setter.invoke(handles, accessor(p->info.setter), obj, static_cast<long>(p->info.param), {&v, 1}, nullptr,
                   nullptr);
  return r;
}

}  // namespace host
