/* The host's plugin interface as a plugin and a host both see it: handle
 * types, the resolver, and the records through which a plugin describes a
 * class. Every field is pointer-sized or 32-bit, so the i386 build has the
 * host's own layout (48-byte property entries, 24-byte method entries, a
 * 100-byte class record in the older layout). */
#ifndef REALPLUGIN_H
#define REALPLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles, owned by the host. */
typedef struct REALobjectStruct* REALobject;
typedef struct REALstringStruct* REALstring;
typedef struct REALfolderItemStruct* REALfolderItem;
typedef struct REALmemoryBlockStruct* REALmemoryBlock;

/* Given an entry point's name, the host's address for it, or null. */
typedef void* (*REALResolver)(const char* entryName);

typedef void (*REALproc)(void);

/* Getter and setter value that asks the host to access the instance data
 * itself, at the property's parameter offset. */
#define REALpropertyDirectAccess ((REALproc)(intptr_t)-1)

/* Text encodings as the host numbers them. */
enum {
  kREALTextEncodingMacRoman = 0,
  kREALTextEncodingUTF16 = 0x0100,
  kREALTextEncodingASCII = 0x0600,
  kREALTextEncodingUTF8 = 0x08000100
};

typedef struct REALproperty {
  const char* group;
  const char* name;
  const char* type;
  int32_t flags;
  REALproc getter;
  REALproc setter;
  intptr_t param;
  REALproc editor;
  int32_t enumCount;
  const char** enumEntries;
  const void* attributeTable; /* newer layout only */
  int32_t attributeCount;     /* newer layout only */
} REALproperty;

typedef struct REALpropertyOld {
  const char* group;
  const char* name;
  const char* type;
  int32_t flags;
  REALproc getter;
  REALproc setter;
  intptr_t param;
  REALproc editor;
  int32_t enumCount;
  const char** enumEntries;
} REALpropertyOld;

typedef struct REALmethodDefinition {
  REALproc function;
  REALproc setterFunction;
  const char* declaration;
  int32_t mFlags;
  const void* attributeTable; /* newer layout only */
  int32_t attributeCount;     /* newer layout only */
} REALmethodDefinition;

typedef struct REALmethodDefinitionOld {
  REALproc function;
  REALproc setterFunction;
  const char* declaration;
  int32_t mFlags;
} REALmethodDefinitionOld;

typedef struct REALevent {
  const char* declaration;
  intptr_t forSystemUse;
  const void* attributeTable; /* newer layout only */
  int32_t attributeCount;     /* newer layout only */
} REALevent;

typedef struct REALeventOld {
  const char* declaration;
  intptr_t forSystemUse;
} REALeventOld;

typedef struct REALconstant {
  const char* name;
  const char* type;
  const char* definition;
  const void* attributeTable; /* newer layout only */
  int32_t attributeCount;     /* newer layout only */
} REALconstant;

typedef struct REALconstantOld {
  const char* name;
  const char* type;
  const char* definition;
} REALconstantOld;

typedef struct REALeventInstance {
  const char* name;
  REALproc function;
} REALeventInstance;

/* The fields common to both layouts, in the host's order. The host writes
 * the offset of each instance's data into forSystemUse at registration. */
#define REAL_CLASS_DEFINITION_COMMON_FIELDS(PROPERTY, METHOD, EVENT, CONSTANT) \
  int32_t version;                                                             \
  const char* name;                                                            \
  const char* superName;                                                       \
  int32_t dataSize;                                                            \
  intptr_t forSystemUse;                                                       \
  void (*constructor)(REALobject);                                             \
  void (*destructor)(REALobject);                                              \
  PROPERTY* properties;                                                        \
  int32_t propertyCount;                                                       \
  METHOD* methods;                                                             \
  int32_t methodCount;                                                         \
  EVENT* events;                                                               \
  int32_t eventCount;                                                          \
  REALeventInstance* eventInstances;                                           \
  int32_t eventInstanceCount;                                                  \
  const char* interfaces;                                                      \
  void* bindDescriptions;                                                      \
  int32_t bindDescriptionCount;                                                \
  CONSTANT* constants;                                                         \
  int32_t constantCount;                                                       \
  int32_t mFlags;                                                              \
  PROPERTY* sharedProperties;                                                  \
  int32_t sharedPropertyCount;                                                 \
  METHOD* sharedMethods;                                                       \
  int32_t sharedMethodCount;

/* Newer layout (revision 10 and later): the common fields, then four more. */
typedef struct REALclassDefinition {
  REAL_CLASS_DEFINITION_COMMON_FIELDS(REALproperty, REALmethodDefinition,
                                      REALevent, REALconstant)
  void* delegates;
  int32_t delegateCount;
  void* enums;
  int32_t enumCount;
} REALclassDefinition;

/* Older layout (revision 9): the common fields only, with older entries. */
typedef struct REALclassDefinitionOld {
  REAL_CLASS_DEFINITION_COMMON_FIELDS(REALpropertyOld, REALmethodDefinitionOld,
                                      REALeventOld, REALconstantOld)
} REALclassDefinitionOld;

/* The host's boolean as a plugin sees it in parameters and results. */
typedef int8_t RBBoolean;

/* Platform records that some entry points take; declared by platform/. */
struct FSRef;
struct HFSUniStr255;
struct FSSpec;

/* Host entry points, by the name the resolver knows them under. A handle
 * that one returns new carries one reference owned by the caller. */
typedef void (*RegisterPluginVersionFn)(int32_t revision);
typedef double (*REALGetRBVersionFn)(void);
typedef void (*PluginRegisterClassFn)(REALclassDefinition* definition);
typedef REALobject (*PluginNewInstanceFn)(const char* className);
typedef void (*REALSetPropValueIntFn)(REALobject object, const char* property,
                                      int32_t value);
typedef void (*REALSetPropValueDoubleFn)(REALobject object, const char* property,
                                         double value);
typedef void (*REALSetPropValueStringFn)(REALobject object, const char* property,
                                         REALstring value);
typedef void (*RuntimeRaiseExceptionFn)(REALobject exception);
typedef REALstring (*REALBuildStringFn)(const char* bytes, int32_t byteCount);
typedef void (*REALSetStringEncodingFn)(REALstring string, uint32_t encoding);
typedef REALstring (*REALConvertStringFn)(REALstring string, uint32_t encoding);
typedef void (*REALUnlockStringFn)(REALstring string);
/* Take and drop a reference to any object handle, folder items and memory
 * blocks included. */
typedef void (*REALLockObjectFn)(REALobject object);
typedef void (*REALUnlockObjectFn)(REALobject object);
/* Fills ref (and name, when given) for the item; true on success. */
typedef RBBoolean (*REALFSRefFromFolderItemFn)(REALfolderItem item,
                                               struct FSRef* ref,
                                               struct HFSUniStr255* name);
typedef REALfolderItem (*REALFolderItemFromParentFSRefFn)(
    const struct FSRef* parent, const struct HFSUniStr255* name);
typedef REALfolderItem (*FolderItemFromFSSpecFn)(const struct FSSpec* fsSpec);
typedef REALmemoryBlock (*newMemoryBlockFn)(int32_t size);
typedef void* (*memoryBlockGetPtrFn)(REALmemoryBlock block);

/* The plugin's only export. */
typedef void (*REALPluginMainFn)(REALResolver resolver);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__i386__)
#ifdef __cplusplus
#define REAL_STATIC_ASSERT static_assert
#else
#define REAL_STATIC_ASSERT _Static_assert
#endif
REAL_STATIC_ASSERT(sizeof(REALproperty) == 48, "property entry is 48 bytes");
REAL_STATIC_ASSERT(sizeof(REALpropertyOld) == 40, "older property entry is 40 bytes");
REAL_STATIC_ASSERT(sizeof(REALmethodDefinition) == 24, "method entry is 24 bytes");
REAL_STATIC_ASSERT(sizeof(REALmethodDefinitionOld) == 16, "older method entry is 16 bytes");
REAL_STATIC_ASSERT(sizeof(REALevent) == 16, "event entry is 16 bytes");
REAL_STATIC_ASSERT(sizeof(REALeventOld) == 8, "older event entry is 8 bytes");
REAL_STATIC_ASSERT(sizeof(REALconstant) == 20, "constant entry is 20 bytes");
REAL_STATIC_ASSERT(sizeof(REALconstantOld) == 12, "older constant entry is 12 bytes");
REAL_STATIC_ASSERT(sizeof(REALclassDefinitionOld) == 100, "older class record is 100 bytes");
REAL_STATIC_ASSERT(sizeof(REALclassDefinition) == 116, "class record is 116 bytes");
#undef REAL_STATIC_ASSERT
#endif

#endif /* REALPLUGIN_H */
