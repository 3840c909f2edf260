// The Host facade: each script-level operation checks what the caller
// passed and hands the work to the part it belongs to. The test
// instrument's methods are in host/testing/Instrument.cpp.
#include <unistd.h>

#include <cstring>
#include <utility>

#include "EntryPoints.h"
#include "HostImpl.h"
#include "Loader.h"

namespace host {

namespace {
// Takes a plugin host from loading its bundle to closing it, and turns script-level requests into
// work on its handles and classes. The constructor lists the Impl among the live hosts, load()
// opens the bundle and calls its entry point, and objects are then made, called and read through
// Values. Each host takes the next serial from this counter (1, then 2), which tells its values
// and bound methods from another host's. A new handle passes to a Value together with its one
// reference.
uint64_t gNextSerial = 1;
}  // namespace

// Members are built in the order HostImpl.h declares them, whatever the order here: instrument is
// given options, and handles needs serial and instrument.
Host::Impl::Impl(Options o)
    : options(std::move(o)),
      serial(gNextSerial++),
      instrument(options),
      handles(serial, instrument, options.quarantine),
      classes(instrument) {}

Host::Host(Options options) : impl_(std::make_unique<Impl>(std::move(options))) { pushHost(impl_.get()); }

Host::~Host() {
  // The pending exception is released while the host is still listed, since freeing the object
  // runs its destructor, and entry points act on the current host.
  if (ObjectHandle* e = std::exchange(impl_->pending, nullptr)) impl_->handles.unlock(e, "pending exception");
  popHost(impl_.get());
  // The last steps work from locals because impl_ is gone after the reset. The bundle is closed
  // after that, so the host's records do not outlive the plugin code they refer to.
  void* bundle = impl_->bundle;
  bool unload = impl_->options.unloadAtEnd;
  std::string copy = impl_->bundleCopy;
  impl_.reset();
  if (unload) loader::closeBundle(bundle);
  if (!copy.empty()) unlink(copy.c_str());
}

bool Host::load(const std::string& path, std::string* error) {
  std::string scratch;
  std::string* err = error != nullptr ? error : &scratch;
  if (impl_->bundle != nullptr) {
    *err = "a bundle is already loaded";
    return false;
  }
  std::string copy;
  // copy stays empty when no private copy was asked for or none could be made; the bundle is then
  // opened in place and there is nothing to unlink.
  void* bundle = loader::openBundle(path, impl_->options.privateCopy, &copy, err);
  if (bundle == nullptr) return false;
  void* entry = loader::findSymbol(bundle, "REALPluginMain", err);
  if (entry == nullptr) {
    *err = path + ": " + *err;
    loader::closeBundle(bundle);
    if (!copy.empty()) unlink(copy.c_str());
    return false;
  }
  // Stored before the plugin's entry point runs, so that a second load during it is refused.
  impl_->bundleCopy = copy;
  impl_->bundle = bundle;
  reinterpret_cast<REALPluginMainFn>(entry)(&hostResolver);
  return true;
}

void* Host::resolve(const char* name) { return resolveEntryPoint(impl_.get(), name); }
int32_t Host::announcedRevision() const { return impl_->announcedRevision; }
void Host::setVersion(double version) { impl_->options.version = version; }

// Null for built-in classes as well as unknown names. The pointer leads into the class record and
// each call refills its two lists, so references to their elements from an earlier call are no
// longer valid.
const ClassInfo* Host::registeredClass(const std::string& name) const {
  ClassRec* cls = impl_->classes.find(name);
  if (cls == nullptr || cls->builtin != nullptr) return nullptr;
  // Method and property details are kept in the records; mirror them.
  cls->info.properties.clear();
  for (auto& p : cls->properties) cls->info.properties.push_back(p->info);
  cls->info.methods.clear();
  for (auto& m : cls->methods) cls->info.methods.push_back(m->info);
  return &cls->info;
}

std::vector<std::string> Host::registeredClassNames() const { return impl_->classes.pluginClassNames(); }

CallResult Host::newObject(const std::string& className, const std::vector<Value>& args) {
  CallResult r;
  ClassRec* cls = impl_->classes.find(className);
  if (cls == nullptr) {
    r.error = "no class \"" + className + "\"";
    return r;
  }
  if (cls->builtin != nullptr && !args.empty()) {
    r.error = "class " + cls->info.name + " takes no constructor arguments";
    return r;
  }
  ObjectHandle* obj = impl_->handles.newObject(cls);
  if (obj == nullptr) {
    r.error = "class " + cls->info.name + " cannot be instantiated";
    return r;
  }
  // self takes over the reference newObject gave before any constructor runs, so each way out from
  // here leaves it with an owner.
  Value self = impl_->handles.adopt(obj);
  if (cls->builtin == nullptr) {
    r = impl_->runConstructors(obj, args);
    if (!r.ok()) return r;
  }
  r.value = std::move(self);
  return r;
}

namespace {

// The overloads of a method on obj; empty with the reason in *error.
const std::vector<MethodRec*>& overloadsOf(Host::Impl* h, ObjectHandle* obj, const std::string& method,
                                           std::string* error) {
  const std::vector<MethodRec*>& overloads = h->classes.methodsNamed(obj->cls, method);
  if (overloads.empty()) *error = "class " + obj->cls->info.name + " has no method \"" + method + "\"";
  return overloads;
}

}  // namespace

CallResult Host::call(const Value& object, const std::string& method, const std::vector<Value>& args) {
  CallResult r;
  ObjectHandle* obj = impl_->objectOf(object, &r.error);
  if (obj == nullptr) return r;
  const std::vector<MethodRec*>& overloads = overloadsOf(impl_.get(), obj, method, &r.error);
  if (overloads.empty()) return r;
  return impl_->invoke(obj, overloads, method, args);
}

// Chooses the overload once and keeps the method, the object's class and the argument types, but
// not the values. With 3 passed for a double parameter the type kept is Integer, so a later call
// with 3.5 is refused. error must not be null.
BoundMethod Host::bind(const Value& object, const std::string& method, const std::vector<Value>& args,
                       std::string* error) {
  BoundMethod bound;
  ObjectHandle* obj = impl_->objectOf(object, error);
  if (obj == nullptr) return bound;
  const std::vector<MethodRec*>& overloads = overloadsOf(impl_.get(), obj, method, error);
  if (overloads.empty()) return bound;
  MethodRec* m = impl_->choose(obj, overloads, method, args, error);
  if (m == nullptr) return bound;
  bound.method_ = m;
  bound.class_ = obj->cls;
  bound.hostSerial_ = impl_->serial;
  for (const Value& v : args) bound.argTypes_.push_back(v.type());
  return bound;
}

namespace {

CallResult notBoundHere() {
  CallResult r;
  r.error = "the method was not bound on this host";
  return r;
}

}  // namespace

CallResult Host::call(const BoundMethod& bound, const Value& object, std::span<const Value> args) {
  auto* m = static_cast<MethodRec*>(bound.method_);
  // The serial is compared before m is used, as m points into the records of the host that bound
  // it.
  if (m == nullptr || bound.hostSerial_ != impl_->serial) return notBoundHere();
  return impl_->callBound(m, static_cast<ClassRec*>(bound.class_), bound.argTypes_, object, args);
}

CallResult Host::getProperty(const Value& object, const std::string& property) {
  CallResult r;
  ObjectHandle* obj = impl_->objectOf(object, &r.error);
  return obj == nullptr ? r : impl_->getProperty(obj, property);
}

CallResult Host::setProperty(const Value& object, const std::string& property, const Value& value) {
  CallResult r;
  ObjectHandle* obj = impl_->objectOf(object, &r.error);
  return obj == nullptr ? r : impl_->setProperty(obj, property, value);
}

Value Host::makeString(const std::string& bytes, uint32_t encoding) {
  return impl_->handles.adopt(impl_->handles.newString(bytes, encoding));
}

Value Host::makeFolderItem(const std::string& path) {
  return impl_->handles.adopt(impl_->handles.newFolderItem(path));
}

Value Host::makeMemoryBlock(const std::string& bytes) {
  MemoryBlockHandle* m = impl_->handles.newMemoryBlock(static_cast<int32_t>(bytes.size()));
  if (m == nullptr) return {};
  std::memcpy(m->data.get(), bytes.data(), bytes.size());
  return impl_->handles.adopt(m);
}

// Adds a reference for the Value, so the caller keeps its own; adopt() below takes over the
// caller's instead. A null, freed or unknown handle gives an empty Value and no fault report.
Value Host::retain(void* handle) {
  HandleHeader* h = impl_->handles.live(handle);
  return h == nullptr ? Value() : impl_->handles.retain(h);
}

Value Host::adopt(void* handle) {
  HandleHeader* h = impl_->handles.live(handle);
  return h == nullptr ? Value() : impl_->handles.adopt(h);
}

}  // namespace host
