// call: one object made and one method called as script code would, the
// arguments read from the command line by the declaration's types.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include <host/Host.h>

#include "Commands.h"
#include "Text.h"

namespace plugintool {

namespace {

using host::CallResult;
using host::Value;

// Case is ignored, so "constructor" names a Constructor and "TRUE" is read as a Boolean.
bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The value the text stands for as a parameter of type t; nullopt, with the
// reason in *error, when it does not.
std::optional<Value> argument(host::Host& h, const host::Parameter& p, const std::string& text, std::string* error) {
  const std::string what = "argument " + p.name + " (" + host::typeText(p.type) + ")";
  switch (p.type.kind) {
    case host::TypeKind::Integer: {
      // strtoll sets errno on overflow but never clears it, so a value left by an earlier call
      // would make a good number look out of range.
      errno = 0;
      char* end = nullptr;
      long long v = std::strtoll(text.c_str(), &end, 10);
      // Empty text leaves end on the terminator and would pass as 0, hence its own test. "12x"
      // stops at the x and is refused; 2147483648 fits a long long but not the 32-bit value made
      // below, so the range is tested before the cast.
      if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        *error = what + ": \"" + shown(text) + "\" is not an integer from -2147483648 to 2147483647";
        return std::nullopt;
      }
      return Value::integer(static_cast<int32_t>(v));
    }
    case host::TypeKind::Boolean:
      if (sameName(text, "true")) return Value::boolean(true);
      if (sameName(text, "false")) return Value::boolean(false);
      *error = what + ": \"" + shown(text) + "\" is neither true nor false";
      return std::nullopt;
    case host::TypeKind::Double: {
      char* end = nullptr;
      // strtod takes more than plain decimals: "1e3", "0x10", "inf" and "nan" are read to their
      // end and accepted.
      double v = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0') {
        *error = what + ": \"" + shown(text) + "\" is not a number";
        return std::nullopt;
      }
      return Value::real(v);
    }
    case host::TypeKind::String: return h.makeString(text);
    // The word nil is taken before any path, so an item of that name has to be given another way,
    // such as ./nil.
    case host::TypeKind::FolderItem: return text == "nil" ? Value() : h.makeFolderItem(text);
    case host::TypeKind::MemoryBlock: return h.makeMemoryBlock(text);
    case host::TypeKind::Object: {
      if (text == "nil") return Value();
      if (text == "new") {
        // The object is made with no constructor arguments; a constructor that raises or fails
        // makes the argument itself fail, with the reason in *error.
        CallResult made = h.newObject(p.type.className);
        if (!made.ok()) {
          *error = what + ": new " + p.type.className + ": " +
                   (made.exception ? "raised " + made.exception->className : made.error);
          return std::nullopt;
        }
        return made.value;
      }
      *error = what + ": an object is given as nil or new, not \"" + shown(text) + "\"";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Value>> arguments(host::Host& h, const host::Signature& sig,
                                            const std::vector<std::string>& texts, std::string* error) {
  // The counts must agree before the loop, which indexes the parameters and the texts together.
  if (texts.size() != sig.params.size()) {
    *error = sig.name + " takes " + std::to_string(sig.params.size()) +
             (sig.params.size() == 1 ? " argument, " : " arguments, ") +
             std::to_string(texts.size()) + " given";
    return std::nullopt;
  }
  std::vector<Value> out;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<Value> v = argument(h, sig.params[i], texts[i], error);
    // The first argument that cannot be read ends the work, so *error tells of that one alone.
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

// Whether the class or a superclass registered a method of that
// signature; its declarations otherwise, in *declared.
bool declares(const host::Host& h, const std::string& className, const host::Signature& want,
              std::string* declared) {
  std::string name = className;
  // The walk ends at an empty superclass name or at a class the host has not registered; the depth
  // limit ends it too when superclass names form a loop.
  for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
    const host::ClassInfo* c = h.registeredClass(name);
    if (c == nullptr) break;
    for (const host::MethodInfo& m : c->methods) {
      host::ParseResult parsed = host::parseDeclaration(m.declaration);
      // A registered declaration that does not parse can neither match nor appear in *declared.
      if (!parsed.signature) continue;
      const host::Signature& s = *parsed.signature;
      if (!sameName(s.name, want.name)) continue;
      // The result type counts as well as the parameters, so a declaration with the right
      // arguments but another result is no match. A differing parameter count makes same false,
      // which keeps the loop below from indexing past the shorter list.
      bool same = s.params.size() == want.params.size() && s.result == want.result;
      for (size_t i = 0; same && i < s.params.size(); ++i) same = s.params[i].type == want.params[i].type;
      if (same) return true;
      *declared += (declared->empty() ? "" : "; ") + m.declaration;
    }
    name = c->superName;
  }
  return false;
}

std::optional<host::Signature> signatureOf(const std::string& declaration, std::string* error) {
  host::ParseResult parsed = host::parseDeclaration(declaration);
  if (!parsed.signature) *error = "cannot read the declaration: " + parsed.error;
  return parsed.signature;
}

std::string exceptionText(const host::RaisedException& e) {
  // A nil message and an empty one are told apart: the first prints (no message), the second a
  // pair of quotes.
  return "raised " + shown(e.className) + ": " + (e.messageNil ? "(no message)" : "\"" + shown(e.message) + "\"") +
         ", ErrorNumber " + std::to_string(e.errorNumber);
}

// An object with the value of each property the host can read.
void printObject(host::Host& h, const Value& object) {
  std::cout << valueText(object) << "\n";
  const std::string cls = object.className();
  // A Date is printed from this fixed list of properties and returns before the walk over
  // registered classes.
  if (sameName(cls, "Date")) {
    for (const char* p : {"Year", "Month", "Day", "Hour", "Minute", "Second", "GMTOffset", "TotalSeconds"}) {
      std::cout << "  " << p << " = " << valueText(h.getProperty(object, p).value) << "\n";
    }
    return;
  }
  std::string name = cls;
  // Properties of the object's own class come first, then those of each superclass, under the same
  // limits as the walk in declares.
  for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
    const host::ClassInfo* c = h.registeredClass(name);
    if (c == nullptr) break;
    for (const host::PropertyInfo& p : c->properties) {
      CallResult r = h.getProperty(object, p.name);
      // A property that cannot be read shows the host's error in parentheses, and the rest are
      // still printed.
      std::cout << "  " << shown(p.name) << " = " << (r.error.empty() ? valueText(r.value) : "(" + shown(r.error) + ")")
                << "\n";
    }
    name = c->superName;
  }
}

void printValue(host::Host& h, const Value& v) {
  if (v.type() == Value::Type::Object) printObject(h, v);
  else std::cout << valueText(v) << "\n";
}

int failed(const std::string& error) {
  std::cerr << "plugintool: " << shown(error) << "\n";
  return kFailed;
}

// The call proper; values end before the host is checked for leaks.
int callIn(host::Host& h, const Settings& settings, const std::string& className, const std::string& declaration,
           const std::vector<std::string>& texts) {
  std::string error;
  if (h.registeredClass(className) == nullptr) {
    std::string known;
    for (const std::string& n : h.registeredClassNames()) known += (known.empty() ? "" : ", ") + n;
    return failed("the bundle registers no class " + className + " (it registers: " +
                  (known.empty() ? "none" : known) + ")");
  }
  std::optional<host::Signature> sig = signatureOf(declaration, &error);
  if (!sig) return failed(error);
  // A Constructor declaration makes the object and is itself the call, so it takes the place of
  // --new and the command's arguments go to it.
  const bool isConstructor = sameName(sig->name, "Constructor");
  std::string ctorDeclaration = isConstructor ? declaration : settings.constructor;
  std::vector<std::string> ctorTexts = isConstructor ? texts : settings.constructorArgs;
  if (isConstructor && !settings.constructor.empty()) return failed("a Constructor declaration and --new both given");

  std::vector<Value> ctorArgs;
  // With neither a Constructor declaration nor --new, ctorArgs stays empty and the object is made
  // without arguments.
  if (!ctorDeclaration.empty()) {
    std::optional<host::Signature> ctor = signatureOf(ctorDeclaration, &error);
    if (!ctor) return failed(error);
    if (!sameName(ctor->name, "Constructor")) return failed("\"" + ctorDeclaration + "\" is not a Constructor");
    std::string declared;
    if (!declares(h, className, *ctor, &declared)) {
      return failed(className + " declares no " + ctorDeclaration + (declared.empty() ? "" : "; declared: " + declared));
    }
    std::optional<std::vector<Value>> args = arguments(h, *ctor, ctorTexts, &error);
    if (!args) return failed(error);
    ctorArgs = std::move(*args);
  } else if (!settings.constructorArgs.empty()) {
    return failed("--new-arg given without --new");
  }
  CallResult made = h.newObject(className, ctorArgs);
  // An exception is an answer of the plugin: it goes to standard output with kFound. An error of
  // the host goes through failed, to standard error.
  if (made.exception) {
    std::cout << "Constructor " << exceptionText(*made.exception) << "\n";
    return kFound;
  }
  if (!made.error.empty()) return failed(made.error);
  if (isConstructor) {
    printObject(h, made.value);
    return kOk;
  }

  std::string declared;
  // The object exists by now, so the constructor has run even when the method turns out not to be
  // declared.
  if (!declares(h, className, *sig, &declared)) {
    return failed(className + " declares no " + declaration + (declared.empty() ? "" : "; declared: " + declared));
  }
  std::optional<std::vector<Value>> args = arguments(h, *sig, texts, &error);
  if (!args) return failed(error);
  CallResult r = h.call(made.value, sig->name, *args);
  if (r.exception) {
    std::cout << exceptionText(*r.exception) << "\n";
    return kFound;
  }
  if (!r.error.empty()) return failed(r.error);
  // A declaration without a result prints nothing, even after a call that succeeded.
  if (sig->result) printValue(h, r.value);
  return kOk;
}

}  // namespace

int call(const Settings& settings, const std::string& bundle, const std::string& className,
         const std::string& declaration, const std::vector<std::string>& args) {
  const host::Options options = hostOptions(
      settings.versions.empty() ? host::Options().version : settings.versions.front(),
      settings.strict);
  host::Host h(options);
  std::string error;
  if (!h.load(bundle, &error)) return failed(error);
  // Faults below this index came from loading: with 2 here and 3 at the end, the first two are
  // marked "at load" and the third is not.
  const size_t faultsAtLoad = h.faults().size();
  // Counted after the load, so that handles the bundle holds from then on are not reported as
  // leaked by the call.
  const int live = h.liveHandles();
  int status = callIn(h, settings, className, declaration, args);
  // The result is flushed first, so that it comes before the fault and leak lines when both
  // streams go to one place.
  std::cout.flush();
  int misuse = 0;
  for (size_t i = 0; i < h.faults().size(); ++i) {
    std::cerr << "plugintool: fault" << (i < faultsAtLoad ? " at load" : "") << ": " << shown(h.faults()[i]) << "\n";
    ++misuse;
  }
  if (h.liveHandles() > live) {
    std::cerr << "plugintool: leak: " << h.liveHandles() - live << " handles alive after the call's values ended\n";
    ++misuse;
  }
  // Misuse replaces only kOk; a raised exception or a failure keeps its own status, though the
  // faults and leaks were still printed.
  return status == kOk && misuse > 0 ? kMisused : status;
}

}  // namespace plugintool
