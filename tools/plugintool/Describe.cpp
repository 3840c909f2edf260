// describe: what the bundle registers, as text or JSON.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include <host/Host.h>

#include "Child.h"
#include "Commands.h"
#include "Text.h"

namespace plugintool {

namespace {

// Prints what one loaded bundle registered, either as lines of text or as a single JSON document.
// describe builds the options, loads the bundle into a host of its own and hands that host,
// read-only, to describeText or describeJson. Both walk the registered classes in the host's
// order, then report the unknown entry points and the faults. Strings from the bundle go through
// shown for text and through json for JSON. Text is written piece by piece, while JSON is gathered
// in one string and written at the end.
std::string versionText(double v) { return number(v); }

// Direct access is tested first, because param is then an offset and the accessors are not looked
// at. Otherwise 0 means no accessor, -1 means the instance data and any other value a function.
// Getter -1, setter 0 and param 3 give "getter reads the instance data, no setter, parameter 3".
std::string accessText(const host::PropertyInfo& p) {
  if (p.directAccess) return "in the instance data at offset " + std::to_string(p.param);
  std::string text;
  text += p.getter == 0 ? "no getter" : p.getter == -1 ? "getter reads the instance data" : "getter function";
  text += p.setter == 0 ? ", no setter" : p.setter == -1 ? ", setter writes the instance data" : ", setter function";
  return text + ", parameter " + std::to_string(p.param);
}

// Uses the same three cases as accessText. The result is finished JSON, a bare null or a string
// with its quotes, so propertyJson inserts it without calling json.
std::string accessorJson(intptr_t a) { return a == 0 ? "null" : a == -1 ? "\"instance data\"" : "\"function\""; }

void textProperty(const char* what, const host::PropertyInfo& p) {
  std::cout << "  " << what << " " << shown(p.name) << " as " << shown(p.type) << ": " << accessText(p) << "\n";
}

void textMethod(const char* what, const host::MethodInfo& m) {
  std::cout << "  " << what << " " << shown(m.declaration);
  // A method whose declaration could not be parsed is still listed, with the reason after it; an
  // empty parseError means there was no such error.
  if (!m.parseError.empty()) std::cout << "   [not usable: " << shown(m.parseError) << "]";
  std::cout << "\n";
}

void describeText(const host::Host& h, const std::string& bundle, double version) {
  std::cout << "bundle " << shown(bundle) << "\n";
  std::cout << "host version " << versionText(version) << ", revision announced "
            << h.announcedRevision() << "\n";
  // The pointer from registeredClass is used below without a null check, so the names passed to it
  // must come from this same host.
  const std::vector<std::string> names = h.registeredClassNames();
  if (names.empty()) std::cout << "no class registered\n";
  for (const std::string& name : names) {
    const host::ClassInfo* c = h.registeredClass(name);
    std::cout << "\nclass " << shown(c->name) << "\n";
    std::cout << "  superclass " << (c->superName.empty() ? "none" : shown(c->superName)) << "\n";
    std::cout << "  record layout " << c->layoutVersion << (c->layoutVersion == 9 ? " (older)" : " (newer)")
              << ", flags " << c->flags << "\n";
    std::cout << "  instance data " << c->dataSize << " bytes at offset " << c->instanceOffset
              << "; constructor " << (c->hasConstructor ? "yes" : "no") << ", destructor "
              << (c->hasDestructor ? "yes" : "no") << "\n";
    for (const host::PropertyInfo& p : c->properties) textProperty("property", p);
    for (const host::MethodInfo& m : c->methods) textMethod("method", m);
    for (const std::string& e : c->events) std::cout << "  event " << shown(e) << "\n";
    for (const host::ConstantInfo& k : c->constants) {
      std::cout << "  constant " << shown(k.name) << " as " << shown(k.type) << " = " << shown(k.definition) << "\n";
    }
    for (const host::PropertyInfo& p : c->sharedProperties) textProperty("shared property", p);
    for (const host::MethodInfo& m : c->sharedMethods) textMethod("shared method", m);
  }
  // The heading is printed only when there is something to list; the JSON form keeps the key and
  // writes [] instead.
  const std::vector<std::string> unknown = h.unknownEntryPoints();
  if (!unknown.empty()) {
    std::cout << "\nentry points asked for that the host does not have:";
    for (const std::string& u : unknown) std::cout << " " << shown(u);
    std::cout << "\n";
  }
  // Faults can be present although the bundle loaded. They are printed here and leave the exit
  // status alone.
  for (const std::string& f : h.faults()) std::cout << "fault: " << shown(f) << "\n";
}

std::string propertyJson(const host::PropertyInfo& p) {
  std::string out = "{\"name\": " + json(p.name) + ", \"type\": " + json(p.type) +
                    ", \"flags\": " + std::to_string(p.flags) + ", \"getter\": " + accessorJson(p.getter) +
                    ", \"setter\": " + accessorJson(p.setter) + ", \"param\": " + std::to_string(p.param) + "}";
  return out;
}

std::string methodJson(const host::MethodInfo& m) {
  return "{\"declaration\": " + json(m.declaration) + ", \"flags\": " + std::to_string(m.flags) +
         ", \"error\": " + (m.parseError.empty() ? std::string("null") : json(m.parseError)) + "}";
}

// each must return finished JSON, since nothing is escaped here. indent is that of the line
// holding the key: items go two spaces deeper and the closing bracket returns to it. With an
// indent of two spaces, two items stand on their own lines at four spaces, separated by a comma,
// and the bracket closes at two.
template <typename T, typename F>
std::string list(const std::vector<T>& items, F each, const char* indent) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "\n") + std::string(indent) + "  " + each(items[i]);
  return out + "\n" + indent + "]";
}

void describeJson(const host::Host& h, const std::string& bundle, double version) {
  auto quoted = [](const std::string& s) { return json(s); };
  // JSON has no nan or infinity, which --version accepts, so a version that is not finite becomes
  // null.
  std::string out = "{\n  \"bundle\": " + json(bundle) + ",\n  \"hostVersion\": " +
                    (std::isfinite(version) ? number(version) : std::string("null")) +
                    ",\n  \"announcedRevision\": " + std::to_string(h.announcedRevision()) + ",\n  \"classes\": ";
  // Holds pointers into the host, not copies, so h must outlive this vector.
  std::vector<const host::ClassInfo*> classes;
  for (const std::string& name : h.registeredClassNames()) classes.push_back(h.registeredClass(name));
  // list puts each class at four spaces, so the keys written by hand sit at six and the closing
  // brace at four; change these together with the indents passed to list.
  out += list(classes, [&](const host::ClassInfo* c) {
    std::string k = "{\n      \"name\": " + json(c->name) + ",\n      \"superclass\": " +
                    (c->superName.empty() ? std::string("null") : json(c->superName)) +
                    ",\n      \"layout\": " + std::to_string(c->layoutVersion) +
                    ",\n      \"flags\": " + std::to_string(c->flags) +
                    ",\n      \"dataSize\": " + std::to_string(c->dataSize) +
                    ",\n      \"instanceOffset\": " + std::to_string(c->instanceOffset) +
                    ",\n      \"constructor\": " + (c->hasConstructor ? "true" : "false") +
                    ",\n      \"destructor\": " + (c->hasDestructor ? "true" : "false");
    k += ",\n      \"properties\": " + list(c->properties, propertyJson, "      ");
    k += ",\n      \"methods\": " + list(c->methods, methodJson, "      ");
    k += ",\n      \"events\": " + list(c->events, quoted, "      ");
    k += ",\n      \"constants\": " + list(c->constants, [](const host::ConstantInfo& x) {
      return "{\"name\": " + json(x.name) + ", \"type\": " + json(x.type) + ", \"definition\": " +
             json(x.definition) + "}";
    }, "      ");
    k += ",\n      \"sharedProperties\": " + list(c->sharedProperties, propertyJson, "      ");
    k += ",\n      \"sharedMethods\": " + list(c->sharedMethods, methodJson, "      ");
    return k + "\n    }";
  }, "  ");
  out += ",\n  \"unknownEntryPoints\": " + list(h.unknownEntryPoints(), quoted, "  ");
  out += ",\n  \"faults\": " + list(h.faults(), quoted, "  ") + "\n}\n";
  std::cout << out;
}

int describeHere(const Settings& settings, const std::string& bundle, int reportFd) {
  say(reportFd, kStageLine, "loading the bundle");
  const host::Options options = hostOptions(
      settings.versions.empty() ? host::Options().version : settings.versions.front(),
      settings.strict);
  host::Host h(options);
  std::string error;
  if (!h.load(bundle, &error)) {
    std::cerr << "plugintool: " << shown(error) << "\n";
    return kFailed;
  }
  say(reportFd, kStageLine, "describing what it registered");
  if (settings.json) describeJson(h, bundle, options.version);
  else describeText(h, bundle, options.version);
  std::cout.flush();
  const int status = std::cout ? kOk : kFailed;
  say(reportFd, kStageLine, "ending the host");
  return status;
}

}  // namespace

int describe(const Settings& settings, const std::string& bundle) {
  return runCommandInChild(settings, "describe " + bundle,
                           [&](int reportFd) { return describeHere(settings, bundle, reportFd); });
}

}  // namespace plugintool
