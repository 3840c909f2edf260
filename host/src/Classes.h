// The classes a host knows: its built-in ones and those a plugin
// registered, read from the record in either layout. Lookups by name
// ignore case; methods and properties are found along the superclasses.
#ifndef HOST_CLASSES_H
#define HOST_CLASSES_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Names.h"
#include "PluginCall.h"
#include <host/Host.h>

namespace host {

struct BuiltinClass;
struct Instrument;

struct MethodRec {
  MethodInfo info;
  bool usable = false;  // parsed and call interface prepared
  Signature sig;
  PluginCall call;
};

struct PropertyRec {
  PropertyInfo info;
  std::optional<TypeRef> type;  // nullopt: not a type name at all
  PluginCall getter, setter;    // for accessors that are plugin functions
};

struct ClassRec {
  ClassInfo info;
  const BuiltinClass* builtin = nullptr;  // null for a plugin's class
  void (*constructor)(REALobject) = nullptr;
  void (*destructor)(REALobject) = nullptr;
  std::vector<std::unique_ptr<MethodRec>> methods;
  std::vector<std::unique_ptr<PropertyRec>> properties;
  // Usable methods of the class and its superclasses by name, any case;
  // built on first use.
  std::unordered_map<std::string, std::vector<MethodRec*>, CaseInsensitiveHash, CaseInsensitiveEqual>
      methodIndex;
  bool methodIndexBuilt = false;
};

class Classes {
 public:
  // Starts with the built-in classes.
  explicit Classes(Instrument& instrument);

  // Registers a plugin's class record, read in the layout its version field
  // says (9: the older one), and writes the instance-data offset into it. A
  // record that cannot be a class is a fault and is not kept; a method
  // whose declaration does not parse is a fault and is not callable. A
  // class of a name already registered replaces it.
  void add(REALclassDefinition* def);

  ClassRec* find(std::string_view name) const;
  // Whether cls is the class of that name or one of its subclasses.
  bool isA(const ClassRec* cls, std::string_view className) const;
  // The overloads of a method callable on cls; empty when there is none.
  const std::vector<MethodRec*>& methodsNamed(ClassRec* cls, std::string_view name);
  // A plugin property of cls or a superclass; null when none.
  PropertyRec* propertyNamed(const ClassRec* cls, std::string_view name) const;
  std::vector<std::string> pluginClassNames() const;

 private:
  Instrument& instrument_;
  std::map<std::string, std::unique_ptr<ClassRec>> byName_;  // key: lower-case name
  std::vector<std::unique_ptr<ClassRec>> retired_;           // replaced, still the class of objects

  ClassRec* superOf(const ClassRec* cls) const;
};

}  // namespace host

#endif  // HOST_CLASSES_H
