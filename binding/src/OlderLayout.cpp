// The class definition rewritten into the layout that hosts of plugin API
// revision 9 read, with its tables converted entry by entry.
#include <binding/OlderLayout.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <binding/HostInterface.h>

namespace {

// A zero-filled table of count entries, or null when count is not above 0,
// the size exceeds the largest signed 32-bit value, or memory is short.
template <typename T>
T* NewTable(int32_t count) {
  if (count <= 0) return nullptr;
  // Multiplied in 64 bits so that the product cannot wrap before the comparison. With 40-byte
  // entries, for example, 53687091 is the largest count that passes.
  if (static_cast<uint64_t>(count) * sizeof(T) > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// True when a source table has entries to convert.
template <typename T>
bool HasEntries(const T* table, int32_t count) {
  // RegisterOlderLayout asks this again after converting, to tell a null that means nothing to
  // convert from a null that means failure.
  return table != nullptr && count > 0;
}

}  // namespace

// Copies field by field, so the two entry layouts need not agree in their offsets. Only the
// entries are new: names, accessors and enumEntries still point at the source's data, which must
// live as long as the copy.
REALpropertyOld* FixProperties(const REALproperty* table, int32_t count) {
  if (!HasEntries(table, count)) return nullptr;
  REALpropertyOld* older = NewTable<REALpropertyOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].group = table[i].group;
    older[i].name = table[i].name;
    older[i].type = table[i].type;
    older[i].flags = table[i].flags;
    older[i].getter = table[i].getter;
    older[i].setter = table[i].setter;
    older[i].param = table[i].param;
    older[i].editor = table[i].editor;
    older[i].enumCount = table[i].enumCount;
    older[i].enumEntries = table[i].enumEntries;
  }
  return older;
}

// Declarations and function pointers are shared with the source table; only the entries themselves
// are allocated.
REALmethodDefinitionOld* FixMethods(const REALmethodDefinition* table, int32_t count) {
  if (!HasEntries(table, count)) return nullptr;
  REALmethodDefinitionOld* older = NewTable<REALmethodDefinitionOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].function = table[i].function;
    older[i].setterFunction = table[i].setterFunction;
    older[i].declaration = table[i].declaration;
    older[i].mFlags = table[i].mFlags;
  }
  return older;
}

REALeventOld* FixEvents(REALevent* table, int32_t count) {
  if (!HasEntries(table, count)) return nullptr;
  REALeventOld* older = NewTable<REALeventOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].declaration = table[i].declaration;
    // Must come before the next line, which overwrites the source's value with the address of the
    // copy. That link lets code holding a source entry find the entry the host was given. A second
    // run over the same table would copy the first run's address instead of the original value.
    older[i].forSystemUse = table[i].forSystemUse;
    table[i].forSystemUse = reinterpret_cast<intptr_t>(&older[i]);
  }
  return older;
}

REALconstantOld* FixConstants(const REALconstant* table, int32_t count) {
  if (!HasEntries(table, count)) return nullptr;
  REALconstantOld* older = NewTable<REALconstantOld>(count);
  if (older == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    older[i].name = table[i].name;
    older[i].type = table[i].type;
    older[i].definition = table[i].definition;
  }
  return older;
}

// The common fields lie at the same offsets in both layouts, so the older
// record can be copied over the start of the newer one.
static_assert(offsetof(REALclassDefinition, sharedMethodCount) ==
              offsetof(REALclassDefinitionOld, sharedMethodCount));
// A larger older record would make the copy in RegisterOlderLayout write past the end of
// definition.
static_assert(sizeof(REALclassDefinitionOld) <= sizeof(REALclassDefinition));

// Builds the older record aside, checks that each table was converted, and only then copies it
// over definition and registers that. Until the copy, definition can still be read in the newer
// layout, as the conversions and the check require. Afterwards its leading bytes must be read as a
// REALclassDefinitionOld.
void RegisterOlderLayout(REALclassDefinition& definition) {
  REALclassDefinitionOld* older =
      static_cast<REALclassDefinitionOld*>(std::calloc(1, sizeof(REALclassDefinitionOld)));
  if (older == nullptr) return;

  older->version = kOlderLayoutRevision;
  older->name = definition.name;
  older->superName = definition.superName;
  older->dataSize = definition.dataSize;
  older->forSystemUse = definition.forSystemUse;
  older->constructor = definition.constructor;
  older->destructor = definition.destructor;
  older->properties = FixProperties(definition.properties, definition.propertyCount);
  older->propertyCount = definition.propertyCount;
  older->methods = FixMethods(definition.methods, definition.methodCount);
  older->methodCount = definition.methodCount;
  older->events = FixEvents(definition.events, definition.eventCount);
  older->eventCount = definition.eventCount;
  older->eventInstances = definition.eventInstances;
  older->eventInstanceCount = definition.eventInstanceCount;
  older->interfaces = definition.interfaces;
  // Bind descriptions are not carried over, so the pointer and its count are cleared together.
  older->bindDescriptions = nullptr;
  older->bindDescriptionCount = 0;
  older->constants = FixConstants(definition.constants, definition.constantCount);
  older->constantCount = definition.constantCount;
  older->mFlags = definition.mFlags;
  older->sharedProperties =
      FixProperties(definition.sharedProperties, definition.sharedPropertyCount);
  older->sharedPropertyCount = definition.sharedPropertyCount;
  older->sharedMethods = FixMethods(definition.sharedMethods, definition.sharedMethodCount);
  older->sharedMethodCount = definition.sharedMethodCount;

  // A null table counts as failure only if its source had entries. With 3 methods and no
  // constants, a null methods table stops the registration, while a null constants table does not.
  const bool converted =
      (older->properties != nullptr || !HasEntries(definition.properties, definition.propertyCount)) &&
      (older->methods != nullptr || !HasEntries(definition.methods, definition.methodCount)) &&
      (older->events != nullptr || !HasEntries(definition.events, definition.eventCount)) &&
      (older->constants != nullptr || !HasEntries(definition.constants, definition.constantCount)) &&
      (older->sharedProperties != nullptr ||
       !HasEntries(definition.sharedProperties, definition.sharedPropertyCount)) &&
      (older->sharedMethods != nullptr ||
       !HasEntries(definition.sharedMethods, definition.sharedMethodCount));
  if (!converted) {
    std::free(older->properties);
    std::free(older->methods);
    std::free(older->events);
    std::free(older->constants);
    std::free(older->sharedProperties);
    std::free(older->sharedMethods);
    std::free(older);
    return;
  }

  // The host gets definition itself, not the temporary record, because gInstanceDataOffset points
  // at the forSystemUse field inside definition, and the offset written at registration must land
  // there.
  std::memcpy(&definition, older, sizeof(REALclassDefinitionOld));
  if (PluginRegisterClassFn registerClass = gPluginRegisterClass.Get()) {
    registerClass(&definition);
  }
  // Frees the record alone; definition now points at the converted tables, so they must stay
  // allocated.
  std::free(older);
}

