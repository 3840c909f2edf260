// The host's inner state, one per Host, made of its parts: the instrument
// (host/testing/), the handles, the classes, the loaded bundle and the
// exception pending in the innermost call. The script-level operations
// that need several parts are its members, each defined in the file of its
// concern (Methods.cpp, Properties.cpp, Value.cpp).
#ifndef HOST_HOSTIMPL_H
#define HOST_HOSTIMPL_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Handles.h"
#include "Instrument.h"
#include <host/Host.h>

namespace host {

struct Host::Impl {
  explicit Impl(Options o);

  Options options;  // the version the host answers, how the bundle is loaded
  const uint64_t serial;  // tells this host's values from another's
  Instrument instrument;
  Handles handles;
  Classes classes;

  void* bundle = nullptr;
  std::string bundleCopy;  // private copy of the bundle, removed at the end
  int32_t announcedRevision = 0;

  // Exception raised during the innermost script-level call; one reference.
  ObjectHandle* pending = nullptr;
  int callDepth = 0;

  // Methods. -1: v cannot be passed as t; 1: with a widening; 2: exactly.
  int matchScore(const TypeRef& t, const Value& v);
  // The overload that args select, or null with the reason in *error.
  MethodRec* choose(ObjectHandle* obj, const std::vector<MethodRec*>& overloads, std::string_view method,
                    std::span<const Value> args, std::string* error);
  CallResult invoke(ObjectHandle* obj, const std::vector<MethodRec*>& overloads, std::string_view method,
                    std::span<const Value> args);
  CallResult callMethod(MethodRec* m, ObjectHandle* obj, std::span<const Value> args);
  // A method bound on class cls for arguments of these types, called on
  // object once it is checked to be a live one of cls and args of the
  // types bound.
  CallResult callBound(MethodRec* m, ClassRec* cls, std::span<const Value::Type> argTypes, const Value& object,
                       std::span<const Value> args);
  // Whether args are of the types m was bound for, and fit its parameters.
  bool fitsBound(MethodRec* m, std::span<const Value::Type> boundTypes, std::span<const Value> args);
  // Why callBound refuses such a call.
  CallResult boundCallRefused(MethodRec* m, ClassRec* cls, const Value& object, std::span<const Value> args);
  // The "Constructor" overload that args select; none for no arguments
  // when the class has no zero-argument one.
  CallResult runConstructors(ObjectHandle* obj, std::span<const Value> args);

  // Properties.
  CallResult getProperty(ObjectHandle* obj, std::string_view name);
  CallResult setProperty(ObjectHandle* obj, std::string_view name, const Value& v);

  // Values as this host sees them.
  std::string typeOf(const Value& v);  // the class name of an object, else typeName
  std::string argTypes(std::span<const Value> args);  // "(integer, Date)"
  // Holds a handle this host did not make.
  bool foreign(const Value& v) {
    return v.handle() != nullptr && (HostAccess::serialOf(v) != serial || handles.find(v.handle()) == nullptr);
  }
  // The live object of this host a value holds, or null.
  ObjectHandle* liveObjectOf(const Value& v) {
    if (v.type() != Value::Type::Object || HostAccess::serialOf(v) != serial) return nullptr;
    return static_cast<ObjectHandle*>(handles.live(v.handle()));
  }
  // The same, or null with the reason in *error.
  ObjectHandle* objectOf(const Value& v, std::string* error) {
    if (ObjectHandle* obj = liveObjectOf(v)) return obj;
    if (v.isNil()) {
      *error = "the object is nil";
      return nullptr;
    }
    if (v.type() != Value::Type::Object) {
      *error = std::string("not an object but ") + typeName(v.type());
      return nullptr;
    }
    *error = "the object belongs to no live host of this one";
    return nullptr;
  }
};

// The hosts alive in this process; the newest is current, and the entry
// points act on it.
Host::Impl* currentHost();
void pushHost(Host::Impl* h);
void popHost(Host::Impl* h);
Host::Impl* hostBySerial(uint64_t serial);

}  // namespace host

#endif  // HOST_HOSTIMPL_H
