// The older layout of the class definition and its tables, which hosts of
// plugin API revision 9 read. The converters take a table in the newer
// layout and its count and return a newly allocated, zero-filled copy in the
// older layout, or null when the table is absent, the count is not above 0,
// the size exceeds the largest signed 32-bit value or memory is short. What
// they return lives until the process ends.
#ifndef BINDING_OLDERLAYOUT_H
#define BINDING_OLDERLAYOUT_H

#include <cstdint>

#include <sdk/REALplugin.h>

// The plugin API revision whose hosts read the older layout.
constexpr int32_t kOlderLayoutRevision = 9;

// Each property entry without its last two fields.
REALpropertyOld* FixProperties(const REALproperty* table, int32_t count);
REALmethodDefinitionOld* FixMethods(const REALmethodDefinition* table, int32_t count);
// Also points each source entry's second field at its converted copy.
REALeventOld* FixEvents(REALevent* table, int32_t count);
REALconstantOld* FixConstants(const REALconstant* table, int32_t count);

// Rewrites definition into the older layout, tables converted, and registers
// it with the host. When a record or a converted table cannot be had, nothing
// is registered and definition keeps the newer layout, since a record whose
// table is missing but whose count is not 0 would mislead the host.
void RegisterOlderLayout(REALclassDefinition& definition);

#endif  // BINDING_OLDERLAYOUT_H
