// The host's own classes, "Date" and the exception classes, each described
// by a table of its properties: {name, type, accessor}. Their state lies in
// the instance data, as a plugin class's does.
#ifndef HOST_BUILTINCLASSES_H
#define HOST_BUILTINCLASSES_H

#include <cstdint>
#include <span>
#include <string_view>

#include <host/Host.h>

namespace host {

class Handles;
struct ObjectHandle;

struct BuiltinProperty {
  const char* name;
  TypeKind type;  // what an assigned value must match
  Value (*get)(Handles& handles, ObjectHandle* object);
  void (*set)(Handles& handles, ObjectHandle* object, const Value& value);  // value of a matching type
};

struct BuiltinClass {
  const char* name;
  const char* superName;  // "" for none
  int32_t dataSize;       // of the state in the instance data
  std::span<const BuiltinProperty> properties;
  void (*init)(ObjectHandle* object);                       // null: the state stays zero
  void (*release)(Handles& handles, ObjectHandle* object);  // drops what the state holds; null: nothing
};

std::span<const BuiltinClass> builtinClasses();
// The property of that name, any case; null when the class has none.
const BuiltinProperty* builtinProperty(const BuiltinClass& cls, std::string_view name);

// What a raised object reports: its class, and the "Message" and
// "ErrorNumber" of an exception class (nil and 0 for an object of another
// class). Takes over one reference to the object.
RaisedException raisedException(Handles& handles, ObjectHandle* object);

}  // namespace host

#endif  // HOST_BUILTINCLASSES_H
