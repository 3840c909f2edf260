// Counter: an example plugin class for the host. A count that starts at 0 or
// at a given value, a name, Add in two forms, Take that raises
// OutOfBoundsException rather than go below 0, and Text, the count as a
// string. It registers the newer class record on hosts from 2012 on and the
// older one (version 9) before, and keeps working, doing less, when the host
// lacks an entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sdk/REALplugin.h>

namespace {

// The host's entry points, looked up once at load; any may be null.
struct HostCalls {
  PluginRegisterClassFn registerClass;
  PluginNewInstanceFn newInstance;
  REALSetPropValueIntFn setInt;
  REALSetPropValueStringFn setString;
  RuntimeRaiseExceptionFn raise;
  REALBuildStringFn buildString;
  REALSetStringEncodingFn setEncoding;
  REALUnlockStringFn unlockString;
  REALUnlockObjectFn unlockObject;
} gHost;

template <typename Fn>
Fn lookUp(REALResolver resolver, const char* name) {
  return reinterpret_cast<Fn>(resolver(name));
}

struct CounterData {
  int32_t count;
  REALstring name;  // the "Name" property: the host locks and unlocks it
};

// The forSystemUse field of the record that was registered: the host writes
// there where each object's data lies.
const intptr_t* gDataOffset = nullptr;

CounterData* dataOf(REALobject self) {
  return reinterpret_cast<CounterData*>(reinterpret_cast<char*>(self) + *gDataOffset);
}

// A new string holding text, in UTF-8; null when the host cannot make one.
REALstring makeString(const char* text) {
  if (gHost.buildString == nullptr) return nullptr;
  REALstring s = gHost.buildString(text, static_cast<int32_t>(std::strlen(text)));
  if (s != nullptr && gHost.setEncoding != nullptr) gHost.setEncoding(s, kREALTextEncodingUTF8);
  return s;
}

// Raises an exception of the host's class className with a message and an
// error number. The host takes its own reference to a raised exception, so
// ours and the message's are dropped here; what cannot be dropped is not
// made.
void raise(const char* className, const char* message, int32_t errorNumber) {
  if (gHost.newInstance == nullptr || gHost.unlockObject == nullptr) return;
  REALobject e = gHost.newInstance(className);
  if (e == nullptr) return;
  REALstring text = gHost.unlockString != nullptr ? makeString(message) : nullptr;
  if (gHost.setString != nullptr) gHost.setString(e, "Message", text);
  if (gHost.setInt != nullptr) gHost.setInt(e, "ErrorNumber", errorNumber);
  if (gHost.raise != nullptr) gHost.raise(e);
  if (text != nullptr) gHost.unlockString(text);
  gHost.unlockObject(e);
}

// The count after adding amount, or the unchanged count with
// OutOfBoundsException raised when the sum would leave 0..INT32_MAX.
int32_t addChecked(REALobject self, int64_t amount) {
  CounterData* d = dataOf(self);
  const int64_t sum = d->count + amount;
  if (sum < 0 || sum > INT32_MAX) {
    char message[96];
    std::snprintf(message, sizeof message, "%d %+lld leaves 0 to 2147483647", d->count,
                  static_cast<long long>(amount));
    raise("OutOfBoundsException", message, 1);
    return d->count;
  }
  d->count = static_cast<int32_t>(sum);
  return d->count;
}

// --- Methods. Each takes the object first, then the declared parameters.

void ConstructorAt(REALobject self, int32_t start) {
  if (start < 0) {
    raise("OutOfBoundsException", "a Counter starts at 0 or more", 2);
    return;
  }
  dataOf(self)->count = start;
}

int32_t Add(REALobject self, int32_t amount) { return addChecked(self, amount); }

int32_t AddTimes(REALobject self, int32_t amount, int32_t times) {
  return addChecked(self, int64_t{amount} * times);
}

int32_t Take(REALobject self, int32_t amount) { return addChecked(self, -int64_t{amount}); }

// A new string; the host drops its reference when the caller is done.
REALstring Text(REALobject self) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", dataOf(self)->count);
  return makeString(digits);
}

// Drops the reference the Name property holds (REALUnlockObject drops a
// string's too). The host zeroes new instance data, so a Counter made
// without arguments starts at 0 with no name.
void Destructor(REALobject self) {
  CounterData* d = dataOf(self);
  if (d->name != nullptr) {
    if (gHost.unlockString != nullptr) gHost.unlockString(d->name);
    else if (gHost.unlockObject != nullptr) gHost.unlockObject(reinterpret_cast<REALobject>(d->name));
  }
  d->name = nullptr;
}

// --- The class tables, newer layout; the older one is made from them.

#define DIRECT REALpropertyDirectAccess

// Every field named, as g++'s -Wextra asks of designated initialisers.
#define PROPERTY(propertyName, typeName, member)                                                                 \
  {.group = nullptr, .name = propertyName, .type = typeName, .flags = 0, .getter = DIRECT, .setter = DIRECT,      \
   .param = offsetof(CounterData, member), .editor = nullptr, .enumCount = 0, .enumEntries = nullptr,             \
   .attributeTable = nullptr, .attributeCount = 0}

REALproperty gProperties[] = {
    PROPERTY("Count", "Integer", count),
    PROPERTY("Name", "String", name),
};

#define METHOD(fn, text)                                                                                        \
  {.function = reinterpret_cast<REALproc>(&fn), .setterFunction = nullptr, .declaration = text, .mFlags = 0,    \
   .attributeTable = nullptr, .attributeCount = 0}

REALmethodDefinition gMethods[] = {
    METHOD(ConstructorAt, "Constructor(start as integer)"),
    METHOD(Add, "Add(amount as integer) as integer"),
    METHOD(AddTimes, "Add(amount as integer, times as integer) as integer"),
    METHOD(Take, "Take(amount as integer) as integer"),
    METHOD(Text, "Text() as string"),
};

REALconstant gConstants[] = {
    {.name = "Largest", .type = "Integer", .definition = "2147483647", .attributeTable = nullptr, .attributeCount = 0},
};

constexpr int32_t kPropertyCount = sizeof gProperties / sizeof gProperties[0];
constexpr int32_t kMethodCount = sizeof gMethods / sizeof gMethods[0];
constexpr int32_t kConstantCount = sizeof gConstants / sizeof gConstants[0];

REALclassDefinition gClass = {};

REALpropertyOld gPropertiesOld[kPropertyCount];
REALmethodDefinitionOld gMethodsOld[kMethodCount];
REALconstantOld gConstantsOld[kConstantCount];
REALclassDefinitionOld gClassOld = {};

void registerNewer(int32_t revision) {
  gClass.version = revision;
  gClass.name = "Counter";
  gClass.dataSize = sizeof(CounterData);
  gClass.destructor = &Destructor;
  gClass.properties = gProperties;
  gClass.propertyCount = kPropertyCount;
  gClass.methods = gMethods;
  gClass.methodCount = kMethodCount;
  gClass.constants = gConstants;
  gClass.constantCount = kConstantCount;
  gDataOffset = &gClass.forSystemUse;
  gHost.registerClass(&gClass);
}

// The older entries are the newer ones without their trailing fields.
void registerOlder() {
  for (int32_t i = 0; i < kPropertyCount; ++i) std::memcpy(&gPropertiesOld[i], &gProperties[i], sizeof gPropertiesOld[i]);
  for (int32_t i = 0; i < kMethodCount; ++i) std::memcpy(&gMethodsOld[i], &gMethods[i], sizeof gMethodsOld[i]);
  for (int32_t i = 0; i < kConstantCount; ++i) std::memcpy(&gConstantsOld[i], &gConstants[i], sizeof gConstantsOld[i]);
  gClassOld.version = 9;
  gClassOld.name = "Counter";
  gClassOld.dataSize = sizeof(CounterData);
  gClassOld.destructor = &Destructor;
  gClassOld.properties = gPropertiesOld;
  gClassOld.propertyCount = kPropertyCount;
  gClassOld.methods = gMethodsOld;
  gClassOld.methodCount = kMethodCount;
  gClassOld.constants = gConstantsOld;
  gClassOld.constantCount = kConstantCount;
  gDataOffset = &gClassOld.forSystemUse;
  gHost.registerClass(reinterpret_cast<REALclassDefinition*>(&gClassOld));
}

}  // namespace

// The bundle's only export: the host calls it once, at load.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  if (resolver == nullptr) return;
  gHost.registerClass = lookUp<PluginRegisterClassFn>(resolver, "PluginRegisterClass");
  gHost.newInstance = lookUp<PluginNewInstanceFn>(resolver, "PluginNewInstance");
  gHost.setInt = lookUp<REALSetPropValueIntFn>(resolver, "REALSetPropValueInt");
  gHost.setString = lookUp<REALSetPropValueStringFn>(resolver, "REALSetPropValueString");
  gHost.raise = lookUp<RuntimeRaiseExceptionFn>(resolver, "RuntimeRaiseException");
  gHost.buildString = lookUp<REALBuildStringFn>(resolver, "REALBuildString");
  gHost.setEncoding = lookUp<REALSetStringEncodingFn>(resolver, "REALSetStringEncoding");
  gHost.unlockString = lookUp<REALUnlockStringFn>(resolver, "REALUnlockString");
  gHost.unlockObject = lookUp<REALUnlockObjectFn>(resolver, "REALUnlockObject");

  auto hostVersion = lookUp<REALGetRBVersionFn>(resolver, "REALGetRBVersion");
  const double version = hostVersion != nullptr ? hostVersion() : 0.0;
  // A version that is not a number fails the comparison: the older layout.
  const int32_t revision = version >= 2012.0 ? 10 : 9;
  if (auto announce = lookUp<RegisterPluginVersionFn>(resolver, "RegisterPluginVersion")) announce(revision);
  if (gHost.registerClass == nullptr) return;
  if (revision >= 10) registerNewer(revision);
  else registerOlder();
}
