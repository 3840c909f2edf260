// Calls into the plugin, through libffi or, for the shape most calls take,
// straight through the interface's own function type: one marshaller for
// methods, property getters and property setters. Each is a plugin function taking
// the object first, then (accessors only) the property's registered
// parameter as a C long, then its declared parameters; its result, if any,
// is one declared type.
#ifndef HOST_PLUGINCALL_H
#define HOST_PLUGINCALL_H

#include <ffi.h>

#include <optional>
#include <span>
#include <vector>

#include <host/Host.h>
#include <platform/VouchScope.h>

namespace host {

class Handles;

// A value as the plugin reads a declared type, in the instance data as in
// an argument: an int32_t, a one-byte boolean, a double (an integer
// widens), or the handle. store writes storedSize(kind) bytes at `at`.
size_t storedSize(TypeKind kind);
void store(TypeKind kind, const Value& v, void* at);

class PluginCall {
 public:
  PluginCall() = default;
  // libffi keeps pointers into the object: it stays where it was prepared.
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  // Prepares fn(object, [param,] params...) -> result. False when libffi
  // cannot make that call interface.
  bool prepare(bool takesParam, std::vector<TypeKind> params, std::optional<TypeKind> result);
  bool usable() const { return usable_; }

  // Calls fn with each argument passed as its declared type (an integer
  // widens to a double, a handle-holding value passes its handle). The
  // result, if the function has one, comes back in *out; a returned handle
  // passes its one reference to the value. False, with a fault of `who`,
  // when the function returned a handle that is not a live one of its type.
  // The platform calls that the plugin makes meanwhile share the watched
  // folder's polls (a call vouch scope): its answer is true at an instant
  // during the call.
  bool invoke(Handles& handles, void* fn, void* object, long param, std::span<const Value> args, const char* who,
              Value* out) {
    CallScope scope;
    return direct_ ? invokeDirect(handles, fn, object, args[0], who, out)
                   : invokeFfi(handles, fn, object, param, args, who, out);
  }

 private:
  bool invokeFfi(Handles& handles, void* fn, void* object, long param, std::span<const Value> args,
                 const char* who, Value* out);
  // The one shape that most calls take, an indexed answer: fn(object,
  // int32_t) returning a scalar or a string, called straight through the
  // plugin interface's own function types instead of through libffi.
  bool invokeDirect(Handles& handles, void* fn, void* object, const Value& arg, const char* who,
                    Value* out) const;
  // A returned handle: nil, or a live one of the result's kind whose one
  // reference passes to *out; false, with a fault of `who`, otherwise.
  bool adoptResult(Handles& handles, void* handle, const char* who, Value* out) const;

  struct CallScope {
    CallScope() { PlatformVouchScopeBegin(kPlatformVouchCall); }
    ~CallScope() { PlatformVouchScopeEnd(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
  };

  bool usable_ = false;
  bool direct_ = false;
  bool takesParam_ = false;
  std::vector<TypeKind> params_;
  std::optional<TypeKind> result_;
  std::vector<ffi_type*> types_;
  ffi_cif cif_;
};

}  // namespace host

#endif  // HOST_PLUGINCALL_H
