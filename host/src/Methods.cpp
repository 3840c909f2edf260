// Script-level method calls: the overload that the arguments' types choose,
// the call, and the exception it raised.
#include <string>
#include <utility>

#include "BuiltinClasses.h"
#include "HostImpl.h"

namespace host {

// Scores arguments against declared parameter types, picks the overload with the highest total and
// calls it. invoke() chooses afresh through choose(), while callBound() reuses an earlier choice
// and checks only that the object's class and the arguments still agree with it; both end in
// callMethod(), which keeps the exceptions of nested calls apart. The same scores serve the
// choice, its error messages and the check of bound calls. nil fits each handle type with a score
// of 1 but no scalar, and an object handle must be live before its class is read.
int Host::Impl::matchScore(const TypeRef& t, const Value& v) {
  using T = Value::Type;
  switch (t.kind) {
    case TypeKind::Integer: return v.type() == T::Integer ? 2 : -1;
    case TypeKind::Boolean: return v.type() == T::Boolean ? 2 : -1;
    case TypeKind::Double: return v.type() == T::Double ? 2 : v.type() == T::Integer ? 1 : -1;
    case TypeKind::String: return v.type() == T::String ? 2 : v.isNil() ? 1 : -1;
    case TypeKind::FolderItem: return v.type() == T::FolderItem ? 2 : v.isNil() ? 1 : -1;
    case TypeKind::MemoryBlock: return v.type() == T::MemoryBlock ? 2 : v.isNil() ? 1 : -1;
    case TypeKind::Object: {
      if (v.isNil()) return 1;
      if (v.type() != T::Object) return -1;
      HandleHeader* h = handles.live(v.handle());
      if (h == nullptr) return -1;
      // An exact class and any other that isA accepts score the same 2, so overloads that differ
      // only in such classes tie.
      return classes.isA(static_cast<ObjectHandle*>(h)->cls, t.className) ? 2 : -1;
    }
  }
  return -1;
}

// Adds up the scores of each overload with the right number of parameters; the highest total wins
// and a tie for it is an error. For two integers, (integer, double) totals 3 and beats (double,
// double) with 2, but against (double, integer), also 3, the call is ambiguous.
MethodRec* Host::Impl::choose(ObjectHandle* obj, const std::vector<MethodRec*>& overloads, std::string_view method,
                              std::span<const Value> args, std::string* error) {
  auto whatText = [&] { return obj->cls->info.name + "." + std::string(method); };
  for (size_t i = 0; i < args.size(); ++i) {
    if (foreign(args[i])) {
      *error = whatText() + ": argument " + std::to_string(i + 1) + " belongs to another host";
      return nullptr;
    }
  }
  MethodRec* best = nullptr;
  // Lower than any valid total, so that an overload without parameters, whose total is 0, can win.
  int bestScore = -1;
  bool ambiguous = false;
  MethodRec* onlySameArity = nullptr;  // the one overload of this arity, if one
  int sameArity = 0;
  for (MethodRec* m : overloads) {
    if (m->sig.params.size() != args.size()) continue;
    onlySameArity = m;
    ++sameArity;
    int total = 0;
    for (size_t i = 0; i < args.size() && total >= 0; ++i) {
      int s = matchScore(m->sig.params[i].type, args[i]);
      total = s < 0 ? -1 : total + s;
    }
    if (total < 0) continue;
    if (total > bestScore) {
      best = m, bestScore = total, ambiguous = false;
    } else if (total == bestScore) {
      ambiguous = true;
    }
  }
  auto declaredText = [&] {
    std::string declared;
    for (MethodRec* m : overloads) declared += (declared.empty() ? "" : "; ") + m->info.declaration;
    return declared;
  };
  if (best == nullptr) {
    // With a single overload of this arity the message can name the argument at fault, found by
    // scoring again; otherwise it lists all declarations.
    if (sameArity == 1) {
      const MethodRec* m = onlySameArity;
      for (size_t i = 0; i < args.size(); ++i) {
        if (matchScore(m->sig.params[i].type, args[i]) < 0) {
          *error = whatText() + ": argument " + std::to_string(i + 1) + " (" + m->sig.params[i].name + ") must be " +
                   typeText(m->sig.params[i].type) + ", not " + typeOf(args[i]);
          return nullptr;
        }
      }
    }
    *error = "no overload of " + whatText() + " takes " + argTypes(args) + "; declared: " + declaredText();
    return nullptr;
  }
  if (ambiguous) {
    *error = "ambiguous call of " + whatText() + argTypes(args) + "; declared: " + declaredText();
    return nullptr;
  }
  return best;
}

CallResult Host::Impl::invoke(ObjectHandle* obj, const std::vector<MethodRec*>& overloads, std::string_view method,
                              std::span<const Value> args) {
  CallResult r;
  MethodRec* m = choose(obj, overloads, method, args, &r.error);
  return m == nullptr ? r : callMethod(m, obj, args);
}

// An exception raised during the call replaces its result; one raised
// around it (a method calling back into the host) waits until it returns.
CallResult Host::Impl::callMethod(MethodRec* m, ObjectHandle* obj, std::span<const Value> args) {
  // Set aside so that only what this call raises lands in its result. If method A calls back into
  // the host for B and B raises, B's result carries the exception and A's pending one is put back
  // below.
  ObjectHandle* outerPending = pending;
  pending = nullptr;
  ++callDepth;
  CallResult r;
  if (!m->call.invoke(handles, m->info.function, obj, 0, args, "method result", &r.value)) {
    r.error = "\"" + m->info.declaration + "\" returned an invalid handle";
  }
  --callDepth;
  if (ObjectHandle* raised = std::exchange(pending, nullptr)) {
    r.exception = raisedException(handles, raised);
    r.value = Value();
  }
  pending = outerPending;
  return r;
}

namespace {

CallResult failed(std::string error) {
  CallResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace

bool Host::Impl::fitsBound(MethodRec* m, std::span<const Value::Type> boundTypes, std::span<const Value> args) {
  if (args.size() != boundTypes.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type() != boundTypes[i]) return false;
    // A scalar or nil fits as one of its type did when the method was bound.
    if (args[i].handle() == nullptr) continue;
    // Equal value types do not settle it for handles: two objects are both of type Object yet may
    // differ in class, and a handle may have been freed meanwhile.
    if (foreign(args[i]) || matchScore(m->sig.params[i].type, args[i]) < 0) return false;
  }
  return true;
}

CallResult Host::Impl::callBound(MethodRec* m, ClassRec* cls, std::span<const Value::Type> boundTypes,
                                 const Value& object, std::span<const Value> args) {
  ObjectHandle* obj = liveObjectOf(object);
  // The class must be exactly cls, not one derived from it, because the overload was chosen among
  // the methods of cls.
  if (obj == nullptr || obj->cls != cls || !fitsBound(m, boundTypes, args)) {
    return boundCallRefused(m, cls, object, args);
  }
  return callMethod(m, obj, args);
}

// Repeats the checks in order, object, then class, then arguments, to find the first reason; the
// successful path thus builds no text.
CallResult Host::Impl::boundCallRefused(MethodRec* m, ClassRec* cls, const Value& object,
                                        std::span<const Value> args) {
  std::string error;
  ObjectHandle* obj = objectOf(object, &error);
  if (obj == nullptr) return failed(std::move(error));
  if (obj->cls != cls) {
    return failed("\"" + m->info.declaration + "\" was bound for class " + cls->info.name + ", not " +
                  obj->cls->info.name);
  }
  return failed("\"" + m->info.declaration + "\" was bound for other arguments than " + argTypes(args));
}

CallResult Host::Impl::runConstructors(ObjectHandle* obj, std::span<const Value> args) {
  ClassRec* cls = obj->cls;
  const std::vector<MethodRec*>& ctors = classes.methodsNamed(cls, "Constructor");
  bool zeroArg = false;
  for (MethodRec* m : ctors) zeroArg = zeroArg || m->sig.params.empty();
  // Must come before the test for no constructors at all: making an object without arguments
  // succeeds with no constructor run, even if the class declares only Constructor(integer).
  if (args.empty() && !zeroArg) return {};
  if (ctors.empty()) {
    CallResult r;
    r.error = "class " + cls->info.name + " has no Constructor taking " + argTypes(args);
    return r;
  }
  return invoke(obj, ctors, "Constructor", args);
}

}  // namespace host
