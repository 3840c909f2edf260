// The libffi marshaller.
#include "PluginCall.h"

#include <cstring>

#include <sdk/REALplugin.h>

#include "Handles.h"

namespace host {

namespace {

// Calls plugin functions whose signatures are known only at run time, turning Values into C
// arguments and the C result back into a Value. prepare() describes the signature once, and later
// calls reuse it: invokeFfi() handles the general case, and invokeDirect() the few shapes that a
// plain function pointer cast covers. Arguments go in a fixed order: the object, the optional
// param, then the declared parameters. Handle types all travel as pointers, and adoptResult()
// checks those that come back.
ffi_type* ffiTypeOf(TypeKind kind) {
  switch (kind) {
    case TypeKind::Integer: return &ffi_type_sint32;
    case TypeKind::Boolean: return &ffi_type_sint8;
    case TypeKind::Double: return &ffi_type_double;
    default: return &ffi_type_pointer;
  }
}

// Room for any argument, aligned for any.
union Slot {
  void* p;
  long l;
  double d;
};

// Room for any result libffi returns; results narrower than a register
// come back widened to ffi_sarg.
union Return {
  ffi_sarg s;
  double d;
  void* p;
  unsigned char pad[16];
};

}  // namespace

// Must agree with what store() writes and ffiTypeOf() declares: 4 bytes for an integer, 1 for a
// boolean, 8 for a double, else a pointer.
size_t storedSize(TypeKind kind) {
  switch (kind) {
    case TypeKind::Integer: return sizeof(int32_t);
    case TypeKind::Boolean: return 1;
    case TypeKind::Double: return sizeof(double);
    default: return sizeof(void*);
  }
}

void store(TypeKind kind, const Value& v, void* at) {
  switch (kind) {
    case TypeKind::Integer: {
      int32_t x = v.asInteger();
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case TypeKind::Boolean: *static_cast<unsigned char*>(at) = v.asBoolean() ? 1 : 0; break;
    case TypeKind::Double: {
      // An integer is accepted for a double parameter, so it is widened here: 3 is stored as 3.0.
      double x = v.type() == Value::Type::Integer ? v.asInteger() : v.asDouble();
      std::memcpy(at, &x, sizeof x);
      break;
    }
    default: {
      void* x = v.handle();
      std::memcpy(at, &x, sizeof x);
      break;
    }
  }
}

bool PluginCall::prepare(bool takesParam, std::vector<TypeKind> params, std::optional<TypeKind> result) {
  takesParam_ = takesParam;
  params_ = std::move(params);
  result_ = result;
  types_.assign(1, &ffi_type_pointer);
  if (takesParam_) types_.push_back(&ffi_type_slong);
  for (TypeKind k : params_) types_.push_back(ffiTypeOf(k));
  ffi_type* rtype = result_ ? ffiTypeOf(*result_) : &ffi_type_void;
  // cif_ keeps the pointer to the elements of types_, so types_ must stay unchanged for as long as
  // cif_ is used.
  usable_ = ffi_prep_cif(&cif_, FFI_DEFAULT_ABI, static_cast<unsigned>(types_.size()), rtype, types_.data()) == FFI_OK;
  // An integer parameter and a scalar or string result: an indexed answer.
  direct_ = usable_ && !takesParam_ && params_.size() == 1 && params_[0] == TypeKind::Integer &&
            result_ &&
            (*result_ == TypeKind::Integer || *result_ == TypeKind::Boolean ||
             *result_ == TypeKind::Double || *result_ == TypeKind::String);
  return usable_;
}

// Takes over the reference the plugin returned. Null counts as success and leaves *out untouched;
// a freed, unknown or wrong-kind handle is reported as a fault of who and gives false.
bool PluginCall::adoptResult(Handles& handles, void* handle, const char* who, Value* out) const {
  if (handle == nullptr) return true;
  HandleHeader* h = handles.findLive(handle, who, handleKindOf(*result_), false);
  if (h == nullptr) return false;
  *out = handles.adopt(h);
  return true;
}

// Valid only for the shape direct_ marks, which has no param and exactly one integer argument. The
// default case is therefore a string.
bool PluginCall::invokeDirect(Handles& handles, void* fn, void* object, const Value& arg, const char* who,
                              Value* out) const {
  auto self = static_cast<REALobject>(object);
  int32_t index = arg.asInteger();
  switch (*result_) {
    case TypeKind::Integer:
      *out = Value::integer(reinterpret_cast<int32_t (*)(REALobject, int32_t)>(fn)(self, index));
      return true;
    case TypeKind::Boolean:
      *out = Value::boolean(reinterpret_cast<RBBoolean (*)(REALobject, int32_t)>(fn)(self, index) != 0);
      return true;
    case TypeKind::Double:
      *out = Value::real(reinterpret_cast<double (*)(REALobject, int32_t)>(fn)(self, index));
      return true;
    default:
      return adoptResult(handles, reinterpret_cast<REALstring (*)(REALobject, int32_t)>(fn)(self, index),
                         who, out);
  }
}

bool PluginCall::invokeFfi(Handles& handles, void* fn, void* object, long param, std::span<const Value> args,
                           const char* who, Value* out) {
  // Calls of up to eight arguments make no allocation.
  constexpr size_t kInline = 8;
  Slot inlineSlots[kInline];
  void* inlineValues[kInline];
  std::vector<Slot> heapSlots;
  std::vector<void*> heapValues;
  Slot* slots = inlineSlots;
  void** values = inlineValues;
  // The count includes the object and param: with param, six declared parameters make 8 and still
  // fit inline, while seven make 9 and use the heap.
  if (types_.size() > kInline) {
    heapSlots.resize(types_.size());
    heapValues.resize(types_.size());
    slots = heapSlots.data();
    values = heapValues.data();
  }
  size_t n = 0;
  slots[n].p = object;
  values[n] = &slots[n].p;
  ++n;
  if (takesParam_) {
    slots[n].l = param;
    values[n] = &slots[n].l;
    ++n;
  }
  // Reads one argument for each declared parameter, so args must hold at least that many.
  for (size_t i = 0; i < params_.size(); ++i, ++n) {
    store(params_[i], args[i], &slots[n]);
    values[n] = &slots[n];
  }

  Return ret;
  std::memset(&ret, 0, sizeof ret);
  ffi_call(&cif_, FFI_FN(fn), &ret, values);

  if (!result_) return true;
  switch (*result_) {
    case TypeKind::Integer: *out = Value::integer(static_cast<int32_t>(ret.s)); return true;
    // Narrowed to the declared 8 bits first, so that only the low byte of the widened result
    // decides.
    case TypeKind::Boolean: *out = Value::boolean(static_cast<int8_t>(ret.s) != 0); return true;
    case TypeKind::Double: *out = Value::real(ret.d); return true;
    default: return adoptResult(handles, ret.p, who, out);
  }
}

}  // namespace host
