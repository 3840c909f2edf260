// A test-only plugin for the host's tests: class "Probe", a method per parameter and result type, both layouts.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <sdk/REALplugin.h>

namespace {

// Set first in REALPluginMain; every host function used here is found through it.
REALResolver gResolver = nullptr;
// One text for all Probe objects, replaced by each call to record.
std::string gReceived;
int32_t gDestroyed = 0;

// The name is resolved anew at each use and the result may be null. Fn must be the host's type for
// that name, since the cast checks nothing.
template <typename Fn>
Fn entry(const char* name) {
  return reinterpret_cast<Fn>(gResolver(name));
}

// The host allocates this inside each object, and gProperties gives it the field offsets. The
// constructors set only intProp, so the null checks in Destructor rely on the host handing over
// zeroed data.
struct ProbeData {
  int32_t intProp;
  RBBoolean boolProp;
  double doubleProp;
  REALstring stringProp;
  REALfolderItem itemProp;
  REALobject objProp;
  REALobject dateProp;
  int32_t badProp;
  int32_t computed;
};

// The registered record's forSystemUse: where the host put the data.
intptr_t* gOffset = nullptr;

// The offset is read at each call because the host fills it in when the class is registered.
ProbeData* data(REALobject self) { return reinterpret_cast<ProbeData*>(reinterpret_cast<char*>(self) + *gOffset); }

// The attribute lets the compiler check the arguments against the format, which a variadic
// function would otherwise not get.
void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 255 characters is cut off, not written past the buffer.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  gReceived = buf;
}

// The new string's reference passes to the caller. The methods hand it on to the host as their
// result; Raise releases it itself.
REALstring build(const std::string& text) {
  REALstring s = entry<REALBuildStringFn>("REALBuildString")(text.data(), static_cast<int32_t>(text.size()));
  entry<REALSetStringEncodingFn>("REALSetStringEncoding")(s, kREALTextEncodingUTF8);
  return s;
}

// Null is let through, so methods that return their argument also work when it is nil.
void lock(void* handle) {
  if (handle != nullptr) entry<REALLockObjectFn>("REALLockObject")(static_cast<REALobject>(handle));
}

void unlock(void* handle) {
  if (handle != nullptr) entry<REALUnlockObjectFn>("REALUnlockObject")(static_cast<REALobject>(handle));
}

int32_t TakeInteger(REALobject, int32_t v) {
  record("integer %d", v);
  return v + 1;
}

RBBoolean TakeBoolean(REALobject, RBBoolean v) {
  record("boolean %d", v);
  return v ? 0 : 1;
}

double TakeDouble(REALobject, double v) {
  // Seventeen significant digits are enough to tell any two doubles apart, while 3.5 still prints
  // as "3.5".
  record("double %.17g", v);
  return v / 2;
}

double Halve(REALobject, int32_t v) {
  record("halve %d", v);
  // Dividing by 2.0 keeps the fraction: -7 gives -3.5, where integer division would give -3.
  return v / 2.0;
}

void Note(REALobject, int32_t v) { record("note %d", v); }

REALstring TakeString(REALobject, REALstring v) {
  record("string %p", static_cast<void*>(v));
  // The host drops both the argument and the result, so returning the argument needs a reference
  // of its own.
  lock(v);
  return v;
}

REALfolderItem TakeFolderItem(REALobject, REALfolderItem v) {
  record("folderitem %p", static_cast<void*>(v));
  lock(v);
  return v;
}

// Reads the first four bytes of the block and answers them reversed.
REALmemoryBlock TakeMemoryBlock(REALobject, REALmemoryBlock v) {
  // A nil block is answered with nil before its pointer is asked for.
  if (v == nullptr) {
    record("memoryblock nil");
    return nullptr;
  }
  auto* in = static_cast<unsigned char*>(entry<memoryBlockGetPtrFn>("memoryBlockGetPtr")(v));
  record("memoryblock %p %02X%02X%02X%02X", static_cast<void*>(v), in[0], in[1], in[2], in[3]);
  REALmemoryBlock out = entry<newMemoryBlockFn>("newMemoryBlock")(4);
  if (out == nullptr) return nullptr;
  auto* o = static_cast<unsigned char*>(entry<memoryBlockGetPtrFn>("memoryBlockGetPtr")(out));
  // The first byte out is the last one in: 41 42 43 44 becomes 44 43 42 41.
  for (int i = 0; i < 4; ++i) o[i] = in[3 - i];
  // No lock here, unlike in TakeString: a new block already comes with the reference that the
  // result needs.
  return out;
}

REALobject TakeObject(REALobject, REALobject v) {
  record("Probe %p", static_cast<void*>(v));
  lock(v);
  return v;
}

REALobject TakeDate(REALobject, REALobject v) {
  record("Date %p", static_cast<void*>(v));
  lock(v);
  return v;
}

// Integers and doubles alternate, so an argument passed in the wrong place shows up in the text or
// in the sum.
double Mix(REALobject, int32_t a, RBBoolean b, double c, REALstring s, int32_t d) {
  record("mix %d %d %.17g %p %d", a, b, c, static_cast<void*>(s), d);
  return a + c + d;
}

// The Pick functions answer with their own name and leave gReceived as it was.
REALstring PickInteger(REALobject, int32_t) { return build("integer"); }
REALstring PickDouble(REALobject, double) { return build("double"); }
REALstring PickString(REALobject, REALstring) { return build("string"); }
REALstring PickTwo(REALobject, int32_t, int32_t) { return build("two"); }

// String results that are no string the host made, from an integer and
// from a double argument.
char gNotAHandle[64];
REALstring Forged(REALobject, int32_t) { return reinterpret_cast<REALstring>(gNotAHandle); }
REALstring ForgedFromDouble(REALobject, double) { return reinterpret_cast<REALstring>(gNotAHandle); }

void Nothing(REALobject) { record("nothing"); }

// Nothing is recorded here, so asking for the text does not change it.
REALstring Received(REALobject) { return build(gReceived); }

int32_t Destroyed(REALobject) { return gDestroyed; }

// Raises as the plugin does: message string, exception object by class
// name (RuntimeException in its place), "Message", "ErrorNumber", hand-over,
// release. Returns a value the host must drop.
int32_t Raise(REALobject, int32_t kind) {
  static const char* const kClasses[] = {"OutOfBoundsException", "NilObjectException", "NoSuchException"};
  // A kind outside 0 to 2 uses the first class, but the error number below still follows the kind:
  // 7 would give 47.
  const char* cls = kClasses[kind >= 0 && kind < 3 ? kind : 0];
  REALstring message = kind == 1 ? nullptr : build("probe says no");
  REALobject e = entry<PluginNewInstanceFn>("PluginNewInstance")(cls);
  // NoSuchException, kind 2, is a class the host lacks, so the first request returns null and this
  // one supplies the object.
  if (e == nullptr) e = entry<PluginNewInstanceFn>("PluginNewInstance")("RuntimeException");
  entry<REALSetPropValueStringFn>("REALSetPropValueString")(e, "Message", message);
  entry<REALSetPropValueIntFn>("REALSetPropValueInt")(e, "ErrorNumber", 40 + kind);
  entry<RuntimeRaiseExceptionFn>("RuntimeRaiseException")(e);
  // The probe gives up its own reference only after the hand-over; releasing it earlier could free
  // the object before the host has taken it.
  unlock(e);
  if (message != nullptr) entry<REALUnlockStringFn>("REALUnlockString")(message);
  // RuntimeRaiseException returns to its caller, so the releases above do run and this number
  // reaches the host along with the exception.
  return 99;
}

REALstring RaiseWithString(REALobject self) {
  Raise(self, 0);
  // The exception is already pending, so the host gets a live string that nobody will use and has
  // to release it.
  return build("dropped");
}

// Drops a reference it never took, twice.
void Overrelease(REALobject, REALfolderItem item) {
  // If the caller holds the only reference, this first call frees the item and the second one
  // meets a freed handle.
  unlock(item);
  unlock(item);
}

// Asks the resolver for a name the host has, a misspelling of it, or one it
// does not simulate; true when the resolver gave an address.
RBBoolean LookUp(REALobject, int32_t which) {
  static const char* const kNames[] = {"REALBuildString", "REALBuildStrnig", "REALGetStringContents"};
  return gResolver(kNames[which >= 0 && which < 3 ? which : 0]) != nullptr ? 1 : 0;
}

void Constructor0(REALobject self) {
  record("constructor");
  // A value other than zero, so that a test can tell this constructor from one that never ran.
  data(self)->intProp = -1;
}

void Constructor1(REALobject self, int32_t v) {
  record("constructor %d", v);
  data(self)->intProp = v;
}

// Runs when the last reference to the object goes. Each property still holding a handle owns one
// reference to it, which is given back here; strings go through their own unlock function.
void Destructor(REALobject self) {
  ++gDestroyed;
  ProbeData* d = data(self);
  if (d->stringProp != nullptr) entry<REALUnlockStringFn>("REALUnlockString")(d->stringProp);
  unlock(d->itemProp);
  unlock(d->objProp);
  unlock(d->dateProp);
  // The fields are cleared so that no released handle stays behind in the data.
  d->stringProp = nullptr;
  d->itemProp = nullptr;
  d->objProp = d->dateProp = nullptr;
}

// The parameter comes from the property's entry: with 5 stored and 3 as parameter the result is
// 53.
int32_t GetComputed(REALobject self, intptr_t param) { return data(self)->computed * 10 + static_cast<int32_t>(param); }
void SetComputed(REALobject self, intptr_t, int32_t v) { data(self)->computed = v; }

#define DIRECT REALpropertyDirectAccess
// Offsets count from the start of ProbeData, not of the object; the host adds the instance offset.
#define FIELD(f) static_cast<intptr_t>(offsetof(ProbeData, f))

// The tests address entries by index, so new ones change their expectations. BadProp has a type
// the host does not know and OutsideProp an offset beyond sizeof(ProbeData), both to provoke
// access errors.
REALproperty gProperties[] = {
    {nullptr, "IntProp", "Integer", 6, DIRECT, DIRECT, FIELD(intProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "BoolProp", "Boolean", 6, DIRECT, DIRECT, FIELD(boolProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "DoubleProp", "Double", 6, DIRECT, DIRECT, FIELD(doubleProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "StringProp", "String", 6, DIRECT, DIRECT, FIELD(stringProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "ItemProp", "Folderitem", 6, DIRECT, DIRECT, FIELD(itemProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "ObjProp", "Probe", 6, DIRECT, DIRECT, FIELD(objProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "DateProp", "Date", 6, DIRECT, DIRECT, FIELD(dateProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "BadProp", "Widget", 6, DIRECT, DIRECT, FIELD(badProp), nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "OutsideProp", "Integer", 6, DIRECT, DIRECT, 4096, nullptr, 0, nullptr, nullptr, 0},
    {nullptr, "Computed", "Integer", 0, reinterpret_cast<REALproc>(&GetComputed),
     reinterpret_cast<REALproc>(&SetComputed), 3, nullptr, 0, nullptr, nullptr, 0},
};

// The cast removes the function's signature, so the compiler cannot compare it with the
// declaration. The two must be kept in step by hand, because the host calls by the declared types.
#define METHOD(fn, decl) {reinterpret_cast<REALproc>(&fn), nullptr, decl, 4, nullptr, 0}

REALmethodDefinition gMethods[] = {
    METHOD(TakeInteger, "TakeInteger(value as integer) as integer"),
    METHOD(TakeBoolean, "TakeBoolean(value as Boolean) as BOOLEAN"),
    METHOD(TakeDouble, "TakeDouble(value as double) as double"),
    METHOD(TakeString, "TakeString(value as string) as String"),
    METHOD(TakeFolderItem, "TakeFolderItem(item as folderitem) as FolderItem"),
    METHOD(TakeMemoryBlock, "TakeMemoryBlock(block as memoryblock) as MemoryBlock"),
    METHOD(TakeObject, "TakeObject(other as Probe) as Probe"),
    METHOD(TakeDate, "TakeDate(d as date) as Date"),
    METHOD(Mix, "Mix(a as integer, b as boolean, c as double, s as string, d as integer) as double"),
    METHOD(PickInteger, "Pick(v as integer) as string"),
    METHOD(PickDouble, "Pick(v as double) as string"),
    METHOD(PickString, "Pick(v as string) as string"),
    METHOD(PickTwo, "Pick(v as integer, w as integer) as string"),
    METHOD(Forged, "Forged(v as integer) as string"),
    METHOD(ForgedFromDouble, "Forged(v as double) as string"),
    METHOD(Nothing, "Nothing"),
    METHOD(Received, "Received() as string"),
    METHOD(Destroyed, "Destroyed as integer"),
    METHOD(Raise, "Raise(kind as integer) as integer"),
    METHOD(RaiseWithString, "RaiseWithString as string"),
    METHOD(Overrelease, "Overrelease(item as folderitem)"),
    METHOD(LookUp, "LookUp(which as integer) as boolean"),
    METHOD(Halve, "Halve(value as integer) as double"),
    METHOD(Note, "Note(value as integer)"),
    METHOD(Constructor0, "Constructor"),
    METHOD(Constructor1, "Constructor(value as integer)"),
    METHOD(TakeInteger, "Broken(x as ) as integer"),
};

// Declared for describing the class; the host raises no events.
REALevent gEvents[] = {{"Changed(value as integer)", 0, nullptr, 0}};
REALconstant gConstants[] = {{"kLimit", "Integer", "4096", nullptr, 0}, {"kName", "String", "\"probe\"", nullptr, 0}};
// A shared method has no object, so there is no self parameter.
int32_t SharedTwice(int32_t v) { return 2 * v; }
REALmethodDefinition gSharedMethods[] = {METHOD(SharedTwice, "Twice(v as integer) as integer")};

constexpr int32_t kPropertyCount = sizeof gProperties / sizeof gProperties[0];
constexpr int32_t kMethodCount = sizeof gMethods / sizeof gMethods[0];
constexpr int32_t kEventCount = sizeof gEvents / sizeof gEvents[0];
constexpr int32_t kConstantCount = sizeof gConstants / sizeof gConstants[0];

// The fields are filled by position. The version is 0 until REALPluginMain sets it, and
// forSystemUse is 0 until the host writes the offset.
REALclassDefinition gClass = {
    0, "Probe", nullptr, static_cast<int32_t>(sizeof(ProbeData)), 0, nullptr, &Destructor,
    gProperties, kPropertyCount, gMethods, kMethodCount, gEvents, kEventCount, nullptr, 0, nullptr, nullptr, 0,
    gConstants, kConstantCount, 4, nullptr, 0, gSharedMethods, 1, nullptr, 0, nullptr, 0};

// The older tables have static storage because the record, and gOffset with it, is still used
// after REALPluginMain returns.
REALeventOld gEventsOld[kEventCount];
REALconstantOld gConstantsOld[kConstantCount];
REALmethodDefinitionOld gSharedMethodsOld[1];
REALclassDefinitionOld gClassOld;
REALpropertyOld gPropertiesOld[kPropertyCount];
REALmethodDefinitionOld gMethodsOld[kMethodCount];

}  // namespace

// Each method records what it received; the properties are direct-access,
// one of each type. The class registers in the newer layout on hosts from
// 2012 on and in the older one (version 9) before.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  auto getVersion = entry<REALGetRBVersionFn>("REALGetRBVersion");
  double version = getVersion != nullptr ? getVersion() : 0.0;
  // A missing version function gives 0.0 and so revision 9; NaN fails the comparison and gives 9
  // too.
  int32_t revision = version >= 2012.0 ? 10 : 9;
  if (auto announce = entry<RegisterPluginVersionFn>("RegisterPluginVersion")) announce(revision);
  auto registerClass = entry<PluginRegisterClassFn>("PluginRegisterClass");
  if (registerClass == nullptr) return;
  if (revision > 9) {
    gClass.version = revision;
    // The pointer is set before registering, so data() finds the offset as soon as the host has
    // written it.
    gOffset = &gClass.forSystemUse;
    registerClass(&gClass);
    return;
  }
  // Each copy takes only as many bytes as the older entry has, which works while that entry
  // matches the start of the newer one. The entries are copied singly because the two sizes may
  // differ.
  for (int32_t i = 0; i < kPropertyCount; ++i) std::memcpy(&gPropertiesOld[i], &gProperties[i], sizeof gPropertiesOld[i]);
  for (int32_t i = 0; i < kMethodCount; ++i) std::memcpy(&gMethodsOld[i], &gMethods[i], sizeof gMethodsOld[i]);
  for (int32_t i = 0; i < kEventCount; ++i) std::memcpy(&gEventsOld[i], &gEvents[i], sizeof gEventsOld[i]);
  for (int32_t i = 0; i < kConstantCount; ++i) std::memcpy(&gConstantsOld[i], &gConstants[i], sizeof gConstantsOld[i]);
  std::memcpy(&gSharedMethodsOld[0], &gSharedMethods[0], sizeof gSharedMethodsOld[0]);
  // Fields not assigned below stay null or zero, the constructor among them.
  std::memset(&gClassOld, 0, sizeof gClassOld);
  gClassOld.version = 9;
  gClassOld.name = gClass.name;
  gClassOld.dataSize = gClass.dataSize;
  gClassOld.destructor = gClass.destructor;
  gClassOld.properties = gPropertiesOld;
  gClassOld.propertyCount = kPropertyCount;
  gClassOld.methods = gMethodsOld;
  gClassOld.methodCount = kMethodCount;
  gClassOld.events = gEventsOld;
  gClassOld.eventCount = kEventCount;
  gClassOld.constants = gConstantsOld;
  gClassOld.constantCount = kConstantCount;
  gClassOld.sharedMethods = gSharedMethodsOld;
  gClassOld.sharedMethodCount = 1;
  gClassOld.mFlags = gClass.mFlags;
  // In this branch the host writes the offset into the older record, so data() has to read it from
  // there.
  gOffset = &gClassOld.forSystemUse;
  // The signature wants the newer type; the version 9 in the record tells the host which layout it
  // really has.
  registerClass(reinterpret_cast<REALclassDefinition*>(&gClassOld));
}
