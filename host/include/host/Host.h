// The simulated plugin host: loads a plugin bundle, hands it a resolver,
// keeps the classes it registers and every handle it makes, and calls its
// methods and properties by name as script code would. It is also the test
// instrument: fault injection, hooks on entry points, a trace of entry-point
// calls, live-handle counts and a list of faults (misuse by the plugin).
//
// One host is current per process at a time (the newest one alive): the
// entry points the resolver hands out are plain C functions and act on it.
// Use it from one thread. Values must not outlive their Host; if one does,
// dropping it is a no-op.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <sdk/REALplugin.h>

namespace host {

class Host;

// Encoding number of a string whose encoding was never set.
constexpr uint32_t kEncodingNone = 0xFFFF;

enum class HandleKind { Object, String, FolderItem, MemoryBlock };

// A script-level value. The forms that hold a handle (String, Object,
// FolderItem, MemoryBlock) own one reference to it: copying takes another,
// destroying drops it. A handle-holding form may also be nil (Type::Nil).
class Value {
 public:
  enum class Type { Nil, Integer, Boolean, Double, String, Object, FolderItem, MemoryBlock };

  Value() = default;  // nil
  static Value integer(int32_t v) {
    Value x;
    x.type_ = Type::Integer;
    x.integer_ = v;
    return x;
  }
  static Value boolean(bool v) {
    Value x;
    x.type_ = Type::Boolean;
    x.boolean_ = v;
    return x;
  }
  static Value real(double v) {
    Value x;
    x.type_ = Type::Double;
    x.real_ = v;
    return x;
  }

  Value(const Value& other)
      : type_(other.type_), integer_(other.integer_), boolean_(other.boolean_), real_(other.real_),
        handle_(other.handle_), hostSerial_(other.hostSerial_) {
    if (handle_ != nullptr) retainCopy();
  }
  Value(Value&& other) noexcept
      : type_(other.type_), integer_(other.integer_), boolean_(other.boolean_), real_(other.real_),
        handle_(other.handle_), hostSerial_(other.hostSerial_) {
    other.handle_ = nullptr;
    other.type_ = Type::Nil;
  }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (handle_ != nullptr) release();
      type_ = other.type_, integer_ = other.integer_, boolean_ = other.boolean_, real_ = other.real_;
      handle_ = other.handle_, hostSerial_ = other.hostSerial_;
      other.handle_ = nullptr;
      other.type_ = Type::Nil;
    }
    return *this;
  }
  ~Value() {
    if (handle_ != nullptr) release();
  }

  Type type() const { return type_; }
  bool isNil() const { return type_ == Type::Nil; }
  int32_t asInteger() const { return integer_; }
  bool asBoolean() const { return boolean_; }
  double asDouble() const { return real_; }
  // String: its bytes; MemoryBlock: its contents; else empty.
  std::string bytes() const;
  // String: its encoding number (kEncodingNone when never set).
  uint32_t encoding() const;
  // FolderItem: its path.
  std::string path() const;
  // Object: its class name ("Date", "OutOfBoundsException", a plugin class).
  std::string className() const;
  // The raw handle (null for nil and scalar forms); still owned by the Value.
  void* handle() const { return handle_; }
  REALobject object() const { return static_cast<REALobject>(handle_); }
  REALstring string() const { return static_cast<REALstring>(handle_); }
  REALfolderItem folderItem() const { return static_cast<REALfolderItem>(handle_); }
  REALmemoryBlock memoryBlock() const { return static_cast<REALmemoryBlock>(handle_); }
  // Short text for messages and test output, e.g. 42, "abc", Date#3, nil.
  std::string describe() const;

 private:
  friend class Host;
  friend struct HostAccess;
  Type type_ = Type::Nil;
  int32_t integer_ = 0;
  bool boolean_ = false;
  double real_ = 0.0;
  void* handle_ = nullptr;
  uint64_t hostSerial_ = 0;
  // A copy's own reference to the handle; nil when it is no longer live.
  void retainCopy();
  // Drops the reference to the handle; the value becomes nil.
  void release();
};

const char* typeName(Value::Type type);

// An exception raised by the plugin and reported by the script-level call.
struct RaisedException {
  std::string className;
  std::string message;  // the "Message" bytes; empty when nil
  bool messageNil = true;
  int32_t errorNumber = 0;
  Value object;  // the exception object itself
};

// The outcome of a script-level call, creation or property access.
struct CallResult {
  Value value;                              // nil when an exception or error
  std::optional<RaisedException> exception;  // raised by the plugin
  std::string error;                        // host-level error, e.g. no such method
  bool ok() const { return error.empty() && !exception.has_value(); }
};

// One call of an entry point, as hooks and the trace see it.
struct EntryCall {
  std::string name;               // entry point name
  int count = 0;                  // 1 for the first call of this name, ...
  std::vector<std::string> args;  // arguments as text (see Value::describe)
  std::string result;             // result as text; empty before the call and for none
  // A resolver lookup of a name the host has no entry point for, not a
  // call: count is the lookup's number for that name, args are empty and
  // result is "nil". Hooks never see these.
  bool unknown = false;
};

using Hook = std::function<void(const EntryCall&)>;

// A method of one class with its overload chosen once (Host::bind) for the
// types of the arguments it will get, so that a loop calling it skips the
// lookup by name and the choice among overloads.
class BoundMethod {
 public:
  BoundMethod() = default;
  bool valid() const { return method_ != nullptr; }

 private:
  friend class Host;
  void* method_ = nullptr;  // the chosen overload
  void* class_ = nullptr;   // the class of the object it was bound on
  uint64_t hostSerial_ = 0;
  std::vector<Value::Type> argTypes_;
};

// What the host read from a registered class record.
struct PropertyInfo {
  std::string name;
  std::string type;  // the type text as registered
  int32_t flags = 0;
  bool directAccess = false;  // getter and setter both -1
  intptr_t getter = 0;
  intptr_t setter = 0;
  intptr_t param = 0;
};

struct MethodInfo {
  std::string declaration;
  std::string parseError;  // empty when the declaration parsed
  int32_t flags = 0;
  void* function = nullptr;
};

struct ConstantInfo {
  std::string name;
  std::string type;
  std::string definition;
};

struct ClassInfo {
  int32_t layoutVersion = 0;  // the record's version field (9: older layout)
  std::string name;
  std::string superName;
  int32_t dataSize = 0;
  intptr_t instanceOffset = 0;  // what the host wrote into forSystemUse
  int32_t flags = 0;
  bool hasConstructor = false;
  bool hasDestructor = false;
  std::vector<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
  std::vector<std::string> events;         // their declarations
  std::vector<ConstantInfo> constants;
  // Read for describing the class only: the host calls neither.
  std::vector<PropertyInfo> sharedProperties;
  std::vector<MethodInfo> sharedMethods;   // parseError set, function kept
  int32_t eventCount = 0;
  int32_t constantCount = 0;
  int32_t sharedPropertyCount = 0;
  int32_t sharedMethodCount = 0;
  const void* record = nullptr;  // the record the plugin registered
};

struct Options {
  double version = 2019.0;          // answered by "REALGetRBVersion"; NaN allowed
  std::set<std::string> missing;    // entry points the resolver does not know
  bool trace = true;                // record every entry-point call
  // Load a private copy of the bundle (made beside it, removed when the
  // host ends), so that each Host gets fresh plugin globals even within one
  // process.
  bool privateCopy = true;
  // dlclose the bundle when the host ends. Off by default: a host never
  // unloads a plugin, whose globals may still own memory.
  bool unloadAtEnd = false;
  // How many freed handles stay in quarantine, where a late unlock of one
  // is reported as a fault; older ones are forgotten, their memory given
  // back to the allocator or made into new handles.
  // Unbounded by default, as tests want; a long-running application bounds
  // it so that its memory does not grow with every value it ever made.
  size_t quarantine = SIZE_MAX;
  // Each lookup of a name the host has no entry point for is a fault, not
  // only a line in unknownEntryPoints() and the trace.
  bool strict = false;

  // An application's settings rather than a test's: no trace, a bounded
  // quarantine, the bundle loaded where it lies.
  static Options application() {
    Options o;
    o.trace = false;
    o.quarantine = 4096;
    o.privateCopy = false;
    return o;
  }
};

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loading. dlopen the bundle and call its REALPluginMain with the
  // resolver. False, with the reason in *error, when the bundle cannot be
  // opened or has no REALPluginMain. One bundle per host.
  bool load(const std::string& path, std::string* error);
  // The resolver handed to the plugin: the address of a known entry point
  // not marked missing, else null. Usable directly by tests.
  void* resolve(const char* name);
  // The revision announced through "RegisterPluginVersion" (0 if none).
  int32_t announcedRevision() const;
  // The version "REALGetRBVersion" answers from now on.
  void setVersion(double version);

  // Registered classes (plugin classes only); null when none of that name.
  const ClassInfo* registeredClass(const std::string& name) const;
  std::vector<std::string> registeredClassNames() const;

  // Script-level operations. Errors come back in CallResult::error, an
  // exception raised by the plugin in CallResult::exception.
  // A new instance of a plugin or host class; runs the "Constructor"
  // overload that matches args (none when args is empty and the class has
  // no zero-argument "Constructor").
  CallResult newObject(const std::string& className, const std::vector<Value>& args = {});
  // A method by name (case-insensitive), overload chosen by argument types.
  CallResult call(const Value& object, const std::string& method, const std::vector<Value>& args = {});
  // The overload that call(object, method, args) would run, kept for calls
  // on objects of the same class with arguments of the same types. Invalid,
  // with the reason in *error, where that call would fail before running.
  BoundMethod bind(const Value& object, const std::string& method, const std::vector<Value>& args,
                   std::string* error);
  // A bound method on an object of the class it was bound on, with
  // arguments of the types it was bound with; anything else is an error.
  CallResult call(const BoundMethod& method, const Value& object, std::span<const Value> args = {});
  CallResult getProperty(const Value& object, const std::string& property);
  // value is nil on success.
  CallResult setProperty(const Value& object, const std::string& property, const Value& value);

  // Makers; each returns a value holding one new reference.
  Value makeString(const std::string& bytes, uint32_t encoding = kREALTextEncodingUTF8);
  Value makeFolderItem(const std::string& path);
  Value makeMemoryBlock(const std::string& bytes);
  // A value taking one more reference to a live handle of this host (nil if
  // the handle is null or unknown).
  Value retain(void* handle);
  // A value taking over the one reference the caller owns on the handle.
  Value adopt(void* handle);

  // The test instrument (host/testing/).
  // Injected failures: entry points the resolver does not know, memory
  // blocks of a size that cannot be made, classes that cannot be
  // instantiated (by name, any case).
  void setMissing(const std::string& entryPoint, bool missing);
  void failMemoryBlocksOfSize(int32_t size);
  void clearMemoryBlockFailures();
  void setUninstantiable(const std::string& className, bool uninstantiable = true);
  // Hooks run before or after each call of the named entry point.
  void before(const std::string& entryPoint, Hook hook);
  void after(const std::string& entryPoint, Hook hook);
  void clearHooks();
  // The trace of entry-point calls, with their arguments and results.
  void setTracing(bool on);
  const std::vector<EntryCall>& trace() const;
  void clearTrace();
  // Calls of this entry point so far (counted whether tracing or not).
  int callCount(const std::string& entryPoint) const;
  // How many times the resolver was asked for this name.
  int lookupCount(const std::string& name) const;
  // The names the plugin asked the resolver for that are no entry point of
  // this host (misspelt or not simulated), sorted; entry points marked
  // missing are not among them. With Options::strict each lookup of one is
  // also a fault.
  std::vector<std::string> unknownEntryPoints() const;
  void setStrict(bool strict);
  // Every entry point this host has, in the order of its table.
  static std::vector<std::string> entryPointNames();
  // Live handles, of one kind or all.
  int liveHandles(HandleKind kind) const;
  int liveHandles() const;
  // Reference count of a live handle; -1 for a freed or unknown one.
  int referenceCount(const void* handle) const;
  // Misuse seen so far: unlocks of freed or unknown handles, wrong handle
  // kinds, bad declarations, bad property names in REALSetPropValue*, ...
  const std::vector<std::string>& faults() const;
  void clearFaults();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The declaration parser, pure: "Name(index as integer, UTC as boolean) as
// Date". Type names integer, boolean, double, string, folderitem and
// memoryblock are case-insensitive; any other name is a class name.
enum class TypeKind { Integer, Boolean, Double, String, FolderItem, MemoryBlock, Object };

struct TypeRef {
  TypeKind kind = TypeKind::Integer;
  std::string className;  // Object only, as written ("Date" for any spelling of date)
  bool operator==(const TypeRef&) const = default;
};

struct Parameter {
  std::string name;
  TypeRef type;
};

struct Signature {
  std::string name;
  std::vector<Parameter> params;
  std::optional<TypeRef> result;
};

struct ParseResult {
  std::optional<Signature> signature;
  std::string error;  // what and where, e.g. "expected ')' at column 14"
};

ParseResult parseDeclaration(const std::string& text);
// A type name as in declarations and property type texts; nullopt when the
// text is not an identifier.
std::optional<TypeRef> parseTypeName(const std::string& text);
std::string typeText(const TypeRef& type);

}  // namespace host

#endif  // HOST_HOST_H
