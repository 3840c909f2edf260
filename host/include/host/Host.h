// Every call here reports failure to its caller with the reason and none
// aborts: a CallResult whose error (or exception) is set, false or an
// invalid BoundMethod with the reason in *error, or a null or nil result
// where a call makes nothing; what the plugin does wrong fails no call but
// is a fault, kept in faults(), the entry point going on as if it had done
// nothing. (The plugin's own code runs in this process: a crash in it is
// not caught; plugintool check runs a bundle in a child to see one.)
//
// The simulated plugin host: loads a plugin bundle, hands it a resolver,
// keeps the classes it registers and every handle it makes, and calls its
// methods and properties by name as script code would. It is also the test
// instrument: fault injection, hooks on entry points, a trace of entry-point
// calls, live-handle counts and a list of faults (misuse by the plugin).
//
// One host is current per process at a time (the newest one alive): the
// entry points the resolver hands out are plain C functions and act on it.
// Use it from one thread. Values must not outlive their Host; if one does,
// dropping it is a no-op and reading it answers the empty forms.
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
// destroying or assigning over it drops it, moving passes it on and leaves
// the source nil. A copy of a value whose handle is no longer live (freed
// by a plugin that dropped too many references, or of a host that ended)
// is nil. A handle-holding form may also be nil (Type::Nil).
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
  // The scalar of that form; 0, false or 0.0 for any other form (an
  // Integer is not widened by asDouble).
  int32_t asInteger() const { return integer_; }
  bool asBoolean() const { return boolean_; }
  double asDouble() const { return real_; }
  // The readers below answer the empty form (empty text, kEncodingNone) for
  // a value of another form and for a handle no longer live.
  // String: its bytes; MemoryBlock: its contents.
  std::string bytes() const;
  // String: its encoding number (kEncodingNone when never set).
  uint32_t encoding() const;
  // FolderItem: its path.
  std::string path() const;
  // Object: its class name ("Date", "OutOfBoundsException", a plugin class).
  std::string className() const;
  // The raw handle (null for nil and scalar forms); still owned by the
  // Value: keep it past the value only through a reference of one's own
  // (Host::retain).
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

// "nil", "integer", "boolean", "double", "string", "object", "folderitem"
// or "memoryblock"; never null.
const char* typeName(Value::Type type);

// An exception raised by the plugin and reported by the script-level call.
// An object of a class that is not one of the host's exception classes
// may be raised too: its message is then empty and nil, its number 0.
struct RaisedException {
  std::string className;
  std::string message;  // the "Message" bytes; empty when nil
  bool messageNil = true;
  int32_t errorNumber = 0;
  Value object;  // the exception object itself, with a reference of its own
};

// The outcome of a script-level call, creation or property access. value
// holds a reference of its own when it holds a handle. Only a method call
// (a Constructor included) sets exception; error and exception are both
// set when a method raised and also returned a handle that is not valid.
struct CallResult {
  Value value;                              // nil when an exception or error, and for no result
  std::optional<RaisedException> exception;  // raised by the plugin; the result is dropped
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
// lookup by name and the choice among overloads. It holds no reference and
// names its host: after that host ends, or on another host, a call of it is
// refused with an error.
class BoundMethod {
 public:
  BoundMethod() = default;  // invalid, as is one bind refused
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
  const void* record = nullptr;  // the record the plugin registered, in its memory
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
  // Becomes the current host of the process, until it ends or a newer one
  // is made.
  explicit Host(Options options = {});
  // Drops the pending exception and frees every handle still alive without
  // running plugin code (no destructor runs: the plugin may be unloaded
  // next), removes the private copy, unloads the bundle only with
  // Options::unloadAtEnd. The newest host still alive becomes current.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loading. dlopen the bundle and call its REALPluginMain with the
  // resolver; true once it has returned, whatever faults it committed (read
  // faults()). False, with the reason in *error (which may be null), when a
  // bundle is already loaded, the path is not a regular file, dlopen
  // refuses it or it has no REALPluginMain; nothing stays loaded then and
  // the private copy is removed. *error is left alone on success. The
  // plugin's calls act on the current host: load only the newest host.
  bool load(const std::string& path, std::string* error);
  // What the resolver answers the plugin: the address of a known entry
  // point not marked missing, else null. Counted as a lookup, and an
  // unknown name recorded (a fault when strict), as the plugin's are; a
  // null name is null and not counted.
  void* resolve(const char* name);
  // The revision last announced through "RegisterPluginVersion" (0 if none).
  int32_t announcedRevision() const;
  // The version "REALGetRBVersion" answers from now on.
  void setVersion(double version);

  // What the host read from the class of that name (any case) registered
  // last; null for a name never registered and for the host's own classes.
  // The pointer lasts as long as the host, and describes the earlier class
  // once the name is registered again. Each call rebuilds its properties
  // and methods, so references into those from an earlier call end.
  const ClassInfo* registeredClass(const std::string& name) const;
  // The plugin's classes as registered, in the order of their lower-case
  // names.
  std::vector<std::string> registeredClassNames() const;

  // Script-level operations. Errors come back in CallResult::error, an
  // exception raised by the plugin in CallResult::exception; value is then
  // nil. Arguments are lent: the plugin gets each handle without a
  // reference of its own, and takes one to keep it.
  //
  // A new instance of a plugin or host class (any case), its one reference
  // in value. The record's constructor runs first, then the "Constructor"
  // overload that matches args (none when args is empty and the class has
  // no zero-argument "Constructor"). Errors: no such class, arguments for a
  // host class, a class made uninstantiable, no Constructor for args (as
  // call reports); the object made is dropped on an error or exception.
  CallResult newObject(const std::string& className, const std::vector<Value>& args = {});
  // A method by name (case-insensitive), overload chosen by argument types.
  // Errors: the object is nil, not an object, or not a live one of this
  // host; no such method in the class or its superclasses; no overload
  // fits, or two fit equally; an argument of another host; the method
  // returned a handle that is not a live one of its declared type (also a
  // fault).
  CallResult call(const Value& object, const std::string& method, const std::vector<Value>& args = {});
  // The overload that call(object, method, args) would run, kept for calls
  // on objects of the same class with arguments of the same types. Invalid,
  // with the reason in *error, where that call would fail before running;
  // *error must not be null, and is left alone on success.
  BoundMethod bind(const Value& object, const std::string& method, const std::vector<Value>& args,
                   std::string* error);
  // A bound method on an object of the class it was bound on, with
  // arguments of the types it was bound with; anything else is an error
  // (a subclass's object too), as is an invalid method or one of another
  // host. Otherwise as call.
  CallResult call(const BoundMethod& method, const Value& object, std::span<const Value> args = {});
  // A property by name (any case), along the superclasses. Errors: the
  // object as for call; no such property; a type the host does not know; a
  // slot in the instance data that lies outside it or holds a handle that
  // is not a live one of its type (also a fault); no getter; a getter that
  // returned such a handle (also a fault). A getter or setter function is
  // not a method call: an exception it raises outside one is a fault,
  // never reported in CallResult::exception.
  CallResult getProperty(const Value& object, const std::string& property);
  // value is nil. Errors as for getProperty, and a value of another host or
  // of a type the property does not take; no setter. A handle-typed slot in
  // the instance data takes a reference to the new value and drops the one
  // it held.
  CallResult setProperty(const Value& object, const std::string& property, const Value& value);

  // Makers; each returns a value holding one new reference. makeString and
  // makeFolderItem never fail; makeMemoryBlock is nil for more than 1 GiB
  // and for a size failMemoryBlocksOfSize made fail.
  Value makeString(const std::string& bytes, uint32_t encoding = kREALTextEncodingUTF8);
  Value makeFolderItem(const std::string& path);
  Value makeMemoryBlock(const std::string& bytes);
  // A value taking one more reference to a live handle of this host; nil,
  // taking none, when the handle is null, unknown or freed.
  Value retain(void* handle);
  // A value taking over the one reference the caller owns on a live handle;
  // nil, taking over and dropping nothing, when it is null, unknown or freed.
  Value adopt(void* handle);

  // The test instrument (host/testing/). Its setters act from the next
  // lookup or call on; its readers' references last as long as the host.
  // Injected failures: entry points the resolver does not know (addresses
  // handed out before still work), memory blocks of a size that cannot be
  // made (by newMemoryBlock and makeMemoryBlock alike), classes that cannot
  // be instantiated (by name, any case: PluginNewInstance answers null,
  // newObject an error).
  void setMissing(const std::string& entryPoint, bool missing);
  void failMemoryBlocksOfSize(int32_t size);
  void clearMemoryBlockFailures();
  void setUninstantiable(const std::string& className, bool uninstantiable = true);
  // Hooks run before or after each call of the named entry point (exact
  // case), in the order added; a call runs the hooks set when it began.
  void before(const std::string& entryPoint, Hook hook);
  void after(const std::string& entryPoint, Hook hook);
  void clearHooks();
  // The trace of entry-point calls, with their arguments and results, and
  // of lookups of unknown names; only while tracing.
  void setTracing(bool on);
  const std::vector<EntryCall>& trace() const;
  void clearTrace();
  // Calls of this entry point so far (counted whether tracing or not); 0
  // for a name that is no entry point.
  int callCount(const std::string& entryPoint) const;
  // How many times the resolver was asked for this name, known, unknown or
  // missing.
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
  // Misuse seen so far, in order: unlocks of freed or unknown handles,
  // wrong handle kinds, bad declarations, bad property names in
  // REALSetPropValue*, ...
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

// Exactly one of signature and error is set.
ParseResult parseDeclaration(const std::string& text);
// A type name as in declarations and property type texts: any identifier
// that is no built-in type name is a class; nullopt when the text is not an
// identifier.
std::optional<TypeRef> parseTypeName(const std::string& text);
// The built-in type's lower-case name, or the class name as written.
std::string typeText(const TypeRef& type);

}  // namespace host

#endif  // HOST_HOST_H
