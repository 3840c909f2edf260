// The hostile host's session: fault choice, script calls, and the model each
// answer is checked against.
#include "HostileSession.h"

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>
#include <sstream>

#include "Environment.h"
#include "FileWriter.h"
#include "MacMetadataFixtures.h"
#include "OpenDescriptors.h"
#include "PluginBundle.h"

namespace hostile {

using host::CallResult;
using host::Host;
using host::Value;

// Reads one byte for a bound up to 256 and four, high byte first, above that, then reduces by
// remainder. With bound 8 the byte 13 gives 5. Bytes past the end of the data read as zero, so an
// input that has run out answers 0. The bound must be at least 1, which is why callers pass a size
// plus one or clamp to 1.
uint32_t ByteChoices::below(uint32_t bound) {
  uint32_t raw = 0;
  const size_t width = bound <= 256 ? 1 : 4;
  for (size_t i = 0; i < width; ++i) {
    raw = (raw << 8) | (at_ < size_ ? data_[at_] : 0);
    ++at_;
  }
  // The remainder leans slightly to small numbers: one byte with bound 7 gives 0 to 3 from 37 byte
  // values each and 4 to 6 from 36. That is enough for picking cases.
  return raw % bound;
}

// Returns the first match or null. The pointer leads into entries, so it holds only while that
// vector is left alone. The lookup needs node IDs that differ within one folder, which is why the
// tree puts the second name of a hard link elsewhere.
const EntryAnswers* FolderAnswers::byNodeID(int32_t nodeID) const {
  for (const EntryAnswers& e : entries) {
    if (e.nodeID == nodeID) return &e;
  }
  return nullptr;
}

namespace {

enum class Result { Boolean, Integer, Double, String, MemoryBlock, FolderItem, Date };

// One row drives both sides of a check: result selects the neutral value and the comparison in
// checkAnswer, utcArgument adds a boolean after the index, and blockSize is looked up among the
// sizes set to fail.
struct Method {
  const char* name;
  Result result;
  bool utcArgument;
  int32_t blockSize;  // MemoryBlock: the size it asks of the host
};

// Every method that takes an index.
const Method kMethods[] = {
    {"IsHardLinked", Result::Boolean, false, 0},
    {"IsBundle", Result::Boolean, false, 0},
    {"FinderFlags", Result::Integer, false, 0},
    {"FSRef", Result::MemoryBlock, false, 80},
    {"HFSUniStr255", Result::MemoryBlock, false, 512},
    {"Creator", Result::String, false, 0},
    {"Type", Result::String, false, 0},
    {"Name", Result::String, false, 0},
    {"DisplayName", Result::String, false, 0},
    {"Visible", Result::Boolean, false, 0},
    {"Directory", Result::Boolean, false, 0},
    {"Item", Result::FolderItem, false, 0},
    {"TrueItem", Result::FolderItem, false, 0},
    {"PhysicalDataLength", Result::Double, false, 0},
    {"LogicalDataLength", Result::Double, false, 0},
    {"PhysicalResourceLength", Result::Double, false, 0},
    {"LogicalResourceLength", Result::Double, false, 0},
    {"CreationDate", Result::Double, false, 0},
    {"ModificationDate", Result::Double, false, 0},
    {"LastAccessDate", Result::Double, false, 0},
    {"BackupDate", Result::Double, false, 0},
    {"AttributeModificationDate", Result::Double, false, 0},
    {"CreationDate", Result::Date, true, 0},
    {"ModificationDate", Result::Date, true, 0},
    {"LastAccessDate", Result::Date, true, 0},
    {"BackupDate", Result::Date, true, 0},
    {"AttributeModificationDate", Result::Date, true, 0},
    {"WinFileAttributes", Result::Integer, false, 0},
    {"NodeID", Result::Integer, false, 0},
    {"ParentDirectoryID", Result::Integer, false, 0},
};

// Every entry point the host offers.
const char* const kEntryPoints[] = {
    "FolderItemFromFSSpec",   "PluginNewInstance",      "PluginRegisterClass",
    "REALBuildString",        "REALConvertString",      "REALFSRefFromFolderItem",
    "REALFolderItemFromParentFSRef", "REALGetRBVersion", "REALLockObject",
    "REALSetPropValueDouble", "REALSetPropValueInt",    "REALSetPropValueString",
    "REALSetStringEncoding",  "REALUnlockObject",       "REALUnlockString",
    "RegisterPluginVersion",  "RuntimeRaiseException",  "memoryBlockGetPtr",
    "newMemoryBlock",
};

// The classes whose making can be made to fail. RuntimeException matters twice, since raising()
// falls back on it when the wanted class cannot be made, and Date decides whether a date method
// can answer with an object.
const char* const kClasses[] = {"OutOfBoundsException", "NilObjectException",
                                "OutOfMemoryException", "RuntimeException", "Date"};

const char* const kDateFields[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

// Five names stand in the table twice, once giving a Double and once a Date, so the name alone
// would let one answer overwrite the other. CreationDate yields the keys CreationDate,
// CreationDate/local and CreationDate/utc; sort() reads the plain one.
std::string keyOf(const Method& m, bool utc) {
  return m.result == Result::Date ? std::string(m.name) + (utc ? "/utc" : "/local") : m.name;
}

// Copies a host value into plain data, because the answers kept in the tree outlive the host that
// gave them. Fields that do not belong to the type stay at their defaults, which lets same()
// compare all of them without looking at the type first.
Answer answerOf(Host& h, const Value& v) {
  Answer a;
  a.type = v.type();
  switch (v.type()) {
    case Value::Type::Integer: a.integer = v.asInteger(); break;
    case Value::Type::Boolean: a.boolean = v.asBoolean(); break;
    case Value::Type::Double: a.real = v.asDouble(); break;
    case Value::Type::String:
      a.bytes = v.bytes();
      a.encoding = v.encoding();
      break;
    case Value::Type::MemoryBlock: a.bytes = v.bytes(); break;
    case Value::Type::FolderItem: a.path = v.path(); break;
    case Value::Type::Object:
      // The fields are read in the fixed order of kDateFields, so two dates can be compared
      // element by element. An object of another class leaves the list empty.
      if (v.className() == "Date") {
        for (const char* field : kDateFields) {
          a.date.push_back(h.getProperty(v, field).value.asInteger());
        }
      }
      break;
    case Value::Type::Nil: break;
  }
  return a;
}

// Two NaN answers count as equal here; with plain == a NaN would differ from itself and be
// reported as a change.
bool same(const Answer& a, const Answer& b) {
  return a.type == b.type && a.integer == b.integer && a.boolean == b.boolean &&
         (a.real == b.real || (std::isnan(a.real) && std::isnan(b.real))) && a.bytes == b.bytes &&
         a.encoding == b.encoding && a.path == b.path && a.date == b.date;
}

std::string describe(const Answer& a) {
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so a mismatch cannot print
  // the same number on both sides.
  out.precision(17);
  out << host::typeName(a.type);
  switch (a.type) {
    case Value::Type::Integer: out << " " << a.integer; break;
    case Value::Type::Boolean: out << " " << a.boolean; break;
    case Value::Type::Double: out << " " << a.real; break;
    case Value::Type::String: out << " \"" << a.bytes << "\" enc " << a.encoding; break;
    case Value::Type::MemoryBlock: out << " of " << a.bytes.size() << " bytes"; break;
    case Value::Type::FolderItem: out << " " << a.path; break;
    case Value::Type::Object:
      for (int32_t f : a.date) out << " " << f;
      break;
    case Value::Type::Nil: break;
  }
  return out.str();
}

}  // namespace

namespace {

// Every access time a day ahead of now, and so of every change time.
int pushAccessTime(const char* path, const struct stat*, int, struct FTW*) {
  // The first element is the access time, 86400 seconds ahead; UTIME_OMIT leaves the modification
  // time as it was set. AT_SYMLINK_NOFOLLOW changes a link itself and not its target. A nonzero
  // return stops the walk, and make() turns that into an error.
  const timespec times[2] = {{time(nullptr) + 86400, 0}, {0, UTIME_OMIT}};
  return utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// The tree: files of every kind the listing tells apart, a folder two levels
// deep, an empty folder, and the Mac metadata fixture where the file system
// keeps user attributes. Access times lie a day ahead of the modification
// times, so that listing and reading (relatime) leave every date as the
// clean host read it.
bool Tree::make() {
  using namespace test_helpers;
  // The failures thrown while building are caught below and become a message and false, so the
  // caller has a single result to test.
  try {
    const std::string& root = dir_.path();
    writeFile(root + "/a.txt", "alpha");
    writeFile(root + "/.hidden", "h");
    writeFile(root + "/large", std::string(70000, 'x'));
    makeSymlink(root + "/link", "a.txt");
    makeFolder(root + "/sub");
    writeFile(root + "/sub/one", "1");
    // The other name of a hard link lies in another folder: within one
    // folder node IDs tell the entries apart.
    makeHardLink(root + "/sub/twin", root + "/a.txt");

    // The two bytes after "caf" are one non-ASCII character in UTF-8, so the name answers cover
    // more than ASCII.
    writeFile(root + "/sub/caf\xC3\xA9", "2");
    makeFolder(root + "/sub/deeper");
    writeFile(root + "/sub/deeper/leaf", "3");
    makeFolder(root + "/empty");
    makeFolder(root + "/Tool.app");
    if (missingUserAttributes(root).empty()) {
      makeFolder(root + "/meta");
      // The list is filled by the fixture writer and then dropped: the model here is what the
      // clean host answers.
      std::vector<mac_fixtures::Expected> expected;
      mac_fixtures::writeFixtureFolder(root + "/meta", &expected);
    }
    // Distinct modification times, so that the sorts' order is checked.
    const time_t now = time(nullptr);
    int n = 0;
    for (const char* p : {"a.txt", ".hidden", "large", "link", "sub", "sub/one", "sub/caf\xC3\xA9",
                          "sub/deeper", "sub/deeper/leaf", "empty", "Tool.app"}) {
      // The offsets from now - 1000 run 0, 36, 72, 108, 144, 180, 216, then -7, 29, 65, 101. All
      // differ and all lie in the past, and because they fall back at the eighth file, order of
      // creation is not order of modification.
      const timespec modified = {now - 1000 + 37 * (n % 7) - n, 0};
      setTimes(root + "/" + p, std::nullopt, modified);
      ++n;
    }
    // Last, so that nothing written after it moves a folder's times.
    if (nftw(root.c_str(), pushAccessTime, 16, FTW_PHYS) != 0) throwFailed("nftw", root);
  } catch (const std::exception& e) {
    std::cerr << "hostile tree: " << e.what() << "\n";
    return false;
  }

  // This host is given no missing entry points and no failing classes or blocks; its answers
  // become the model for all sessions.
  host::Options options;
  options.trace = false;
  Host clean(options);
  std::string error;
  if (!clean.load(test_helpers::pluginBundle(), &error)) {
    std::cerr << "hostile tree: " << error << "\n";
    return false;
  }
  if (!listAll(clean, dir_.path(), 0)) return false;
  // The answers must not depend on the reading: a second read gives the same.
  std::map<std::string, FolderAnswers> first = std::move(folders_);
  // The map was moved from, which leaves its content unspecified, and listAll appends to the
  // entries it finds, so it must be emptied before the second listing.
  folders_.clear();
  if (!listAll(clean, dir_.path(), 0)) return false;
  for (const auto& [path, folder] : first) {
    // A path the second listing lacks is created here with no entries, so a folder that had some
    // shows up as a difference in size.
    const FolderAnswers& again = folders_[path];
    if (again.entries.size() != folder.entries.size()) {
      std::cerr << "hostile tree: " << path << " lists differently when read again\n";
      return false;
    }
    // Entries are compared by position, so a changed order between the two listings is reported as
    // well as a changed answer.
    for (size_t i = 0; i < folder.entries.size(); ++i) {
      for (const auto& [key, answer] : folder.entries[i].answers) {
        if (!same(again.entries[i].answers.at(key), answer)) {
          std::cerr << "hostile tree: " << key << " of " << folder.entries[i].path
                    << " changes when read again: " << describe(answer) << " then "
                    << describe(again.entries[i].answers.at(key)) << "\n";
          return false;
        }
      }
    }
  }
  // Every listed folder can be a target, followed by a plain file and a path that does not exist,
  // the two for which folder() gives null. The map keeps paths sorted, so the same index names the
  // same place in a rerun over the same tree.
  targets_.clear();
  for (const auto& [path, folder] : folders_) targets_.push_back(path);
  targets_.push_back(dir_.path() + "/a.txt");
  targets_.push_back(dir_.path() + "/does-not-exist");
  return true;
}

// Lists one folder through the plugin, records the answer of every method for every entry, then
// calls itself for the subfolders. The first failure ends the whole listing with false, since a
// gap in the model would make later checks meaningless.
bool Tree::listAll(Host& clean, const std::string& path, int depth) {
  CallResult made = clean.newObject("FileListKWT", {clean.makeFolderItem(path)});
  if (!made.ok() || !clean.getProperty(made.value, "OK").value.asBoolean()) {
    std::cerr << "hostile tree: a host without faults cannot list " << path << "\n";
    return false;
  }
  const int32_t count = clean.getProperty(made.value, "Count").value.asInteger();
  // The record is made even when Count is 0, which lets folder() tell an empty folder from a path
  // that was not listed. Later insertions leave the reference valid, as std::map does not move its
  // elements.
  FolderAnswers& folder = folders_[path];
  std::vector<std::string> subfolders;
  for (int32_t i = 0; i < count; ++i) {
    EntryAnswers entry;
    for (const Method& m : kMethods) {
      for (bool utc : {false, true}) {
        // A method without the UTC argument is asked once; the others are asked for local time and
        // then for UTC.
        if (utc && !m.utcArgument) continue;
        std::vector<Value> args = {Value::integer(i)};
        if (m.utcArgument) args.push_back(Value::boolean(utc));
        CallResult r = clean.call(made.value, m.name, args);
        if (!r.ok()) {
          std::cerr << "hostile tree: " << m.name << "(" << i << ") of " << path << ": " << r.error
                    << (r.exception ? r.exception->message : "") << "\n";
          return false;
        }
        entry.answers[keyOf(m, utc)] = answerOf(clean, r.value);
      }
    }
    // These three names are rows of the method table, so their answers are already present. They
    // are copied out because the session looks entries up by node ID and builds new lists from the
    // path.
    entry.nodeID = entry.answers["NodeID"].integer;
    entry.directory = entry.answers["Directory"].boolean;
    entry.path = entry.answers["Item"].path;
    // The root is at depth 0, so folders down to depth 3 are listed and the descent ends there.
    if (entry.directory && depth < 3) subfolders.push_back(entry.path);
    folder.entries.push_back(std::move(entry));
  }
  for (const std::string& sub : subfolders) {
    if (!listAll(clean, sub, depth + 1)) return false;
  }
  return true;
}

// Null means the path was not listed, as for a file or a missing path; listInto() relies on that
// to leave a model empty.
const FolderAnswers* Tree::folder(const std::string& path) const {
  auto found = folders_.find(path);
  return found == folders_.end() ? nullptr : &found->second;
}

namespace {

// What the model knows of one FileListKWT object.
struct Slot {
  // Nil until construct() stores an object. Replacing the slot drops the session's reference to
  // it.
  Value object;
  bool items = false;   // an entry array is held
  int32_t count = 0;    // Count as script code last set it or the listing left it
  int32_t held = 0;     // records held from slot 0 on
  bool ok = false;
  // The path, or the text "nil", so that one string comparison in checkProperties covers both
  // cases.
  std::string folder = "nil";
  // Points into the tree, which must outlive the session. It is set and cleared together with
  // items, so a valid index implies it is not null.
  const FolderAnswers* listed = nullptr;
  bool alive() const { return !object.isNil(); }
};

// As default built it means that nothing is raised; className and the message count only when
// raised is true.
struct Expected {
  bool raised = false;
  std::string className;
  bool messageNil = true;
  std::string message;
};

// Runs the plugin object and a model of it side by side. Each operation draws its arguments, works
// out the expected outcome from the fault sets and the slot, calls the host, and compares. The
// first mismatch fills failure_, which ends the run.
class Session {
 public:
  Session(const Tree& tree, Choices& choices, Totals* totals)
      : tree_(tree), choices_(choices), totals_(totals) {}

  std::string run(int maxSteps);

 private:
  // The missing entry points are handed to the host when it is made and stay fixed for the
  // session, while class and block faults can change between steps. Expectations therefore have to
  // be worked out from the sets as they stand at the call.
  bool has(const char* entryPoint) const { return missing_.count(entryPoint) == 0; }
  bool instantiable(const std::string& name) const { return uninstantiable_.count(name) == 0; }
  // Names the failure and ends the session.
  void fail(const std::string& what) {
    // The first failure is kept, since later ones may just follow from it.
    if (failure_.empty()) failure_ = what;
  }
  std::string context() const;

  void chooseFaults();
  void step();
  // Operations.
  void construct(size_t slot, bool onExisting);
  void callMethod(size_t slot);
  void close(size_t slot);
  void assign(size_t slot);
  void sort(size_t slot);
  void destroy(size_t slot) { slots_[slot] = Slot(); }
  void toggleFault();

  CallResult counted(CallResult r) {
    ++totals_->calls;
    return r;
  }
  CallResult call(const Value& object, const std::string& method, const std::vector<Value>& args) {
    log_.push_back(method + describeArgs(args));
    return counted(host_->call(object, method, args));
  }
  static std::string describeArgs(const std::vector<Value>& args) {
    std::string text = "(";
    for (size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i].describe();
    return text + ")";
  }

  Expected raising(const std::string& className, const std::string& message) const;
  void checkRaised(const CallResult& r, const Expected& e, Result neutral, const std::string& what);
  // Script code can set Count freely, so the index must lie below both Count and the records held.
  // With 11 held and Count set to 100, index 50 is out of range although the message says 0 to 99;
  // with Count 2, index 5 is out as well.
  bool validIndex(const Slot& s, int32_t index) const {
    return s.items && index >= 0 && index < s.count && index < s.held;
  }
  int32_t chooseIndex(const Slot& s);
  const EntryAnswers* entryAt(const Slot& s, int32_t index, const std::string& what);
  void checkAnswer(const Method& m, bool utc, const Value& got, const Answer& want,
                   const std::string& what);
  void checkProperties(const Slot& s, const std::string& what);
  void listInto(Slot& s, const std::string& path);

  const Tree& tree_;
  Choices& choices_;
  Totals* totals_;
  std::unique_ptr<Host> host_;
  std::set<std::string> missing_;
  std::set<std::string> uninstantiable_;
  std::set<int32_t> failingSizes_;
  double version_ = 2019.0;
  bool registered_ = false;
  // Several slots let one object be constructed from an entry of another, or of itself.
  Slot slots_[3];
  std::vector<std::string> log_;
  std::string failure_;
};

std::string Session::context() const {
  std::ostringstream out;
  out << "version " << version_ << "; missing {";
  for (const std::string& m : missing_) out << " " << m;
  out << " }; operations:";
  // Keeps the report short: with 100 logged operations it starts at 60, after a line of dots. The
  // numbers printed are positions in the whole log.
  const size_t from = log_.size() > 40 ? log_.size() - 40 : 0;
  if (from > 0) out << " ...";
  for (size_t i = from; i < log_.size(); ++i) out << "\n  " << i << ": " << log_[i];
  return out.str();
}

// Must run before the host is made, because the version and the missing names are passed in its
// options. The order of the draws is part of what a seed means: changing it makes an old seed
// replay another session. An input that ends here reads as zeros, and each remaining draw then
// selects its fault.
void Session::chooseFaults() {
  const double versions[] = {2019.0, 2013.03, 2013.0, 2012.5, 2011.0, 0.0, std::nan("")};
  version_ = versions[choices_.below(7)];
  for (const char* name : kEntryPoints) {
    // Without a registered class nothing else can be tried: rarely.
    const uint32_t odds = std::strcmp(name, "PluginRegisterClass") == 0 ? 32 : 4;
    if (choices_.below(odds) == 0) missing_.insert(name);
  }
  for (const char* name : kClasses) {
    if (choices_.below(5) == 0) uninstantiable_.insert(name);
  }
  // The two block sizes that the method table asks for; toggleFault() draws from the same pair.
  for (int32_t size : {80, 512}) {
    if (choices_.below(5) == 0) failingSizes_.insert(size);
  }
}

// Predicts the exception the host will see. If OutOfBoundsException cannot be made,
// RuntimeException stands in; if neither can, or an entry point needed to make or raise it is
// missing, nothing is raised and the caller gets the neutral result instead. The message survives
// only when a string can be both built and set as a property.
Expected Session::raising(const std::string& className, const std::string& message) const {
  Expected e;
  const std::string made = instantiable(className)           ? className
                           : instantiable("RuntimeException") ? "RuntimeException"
                                                              : "";
  e.raised = has("PluginNewInstance") && has("RuntimeRaiseException") && !made.empty();
  e.className = made;
  e.messageNil = message.empty() || !has("REALBuildString") || !has("REALSetPropValueString");
  if (!e.messageNil) e.message = message;
  return e;
}

// The result of a call that could not raise: false, 0 or 0.0 for the plain types, and nil for
// strings, blocks, folder items and dates.
bool isNeutral(const Value& v, Result r) {
  switch (r) {
    case Result::Boolean: return v.type() == Value::Type::Boolean && !v.asBoolean();
    case Result::Integer: return v.type() == Value::Type::Integer && v.asInteger() == 0;
    case Result::Double: return v.type() == Value::Type::Double && v.asDouble() == 0.0;
    default: return v.isNil();
  }
}

// A host error is a failure whatever was expected. When an exception is due, its class, message
// and error number must all match; otherwise none may come and the value must be neutral for the
// given result type.
void Session::checkRaised(const CallResult& r, const Expected& e, Result neutral,
                          const std::string& what) {
  if (!r.error.empty()) return fail(what + ": host error " + r.error);
  if (e.raised) {
    if (!r.exception) return fail(what + ": expected " + e.className + ", nothing raised");
    const host::RaisedException& x = *r.exception;
    if (x.className != e.className) {
      return fail(what + ": raised " + x.className + ", expected " + e.className);
    }
    if (x.messageNil != e.messageNil || x.message != e.message) {
      return fail(what + ": message \"" + x.message + "\"" + (x.messageNil ? " (nil)" : "") +
                  ", expected \"" + e.message + "\"" + (e.messageNil ? " (nil)" : ""));
    }
    if (x.errorNumber != 0) return fail(what + ": ErrorNumber " + std::to_string(x.errorNumber));
  } else {
    if (r.exception) return fail(what + ": raised " + r.exception->className + " unexpectedly");
    if (!isNeutral(r.value, neutral)) {
      return fail(what + ": not the neutral result: " + r.value.describe());
    }
  }
}

// The wide type keeps Count - 1 correct when Count is INT32_MIN. Index -1 on an empty list gives
// "too small. Range is 0 to -1, but value is -1".
std::string rangeMessage(const char* method, int32_t index, int32_t count) {
  char text[300];
  std::snprintf(text, sizeof text,
                "Parameter index to method %s is too %s. Range is 0 to %lld, but value is %lld.",
                method, index < 0 ? "small" : "big", static_cast<long long>(count) - 1,
                static_cast<long long>(index));
  return text;
}

// Five draws in eight take an edge: below zero, the extremes, and the first index past Count or
// past the records held. The other three mostly name a real entry.
int32_t Session::chooseIndex(const Slot& s) {
  switch (choices_.below(8)) {
    case 0: return -1;
    case 1: return INT32_MIN;
    case 2: return INT32_MAX;
    case 3: return s.count;
    case 4: return s.held;
    default: {
      // With 11 held and Count 3 the bound is 4, so indexes 0 to 3 are drawn and 3 is just out of
      // range. The sum is taken in 64 bits because Count may be INT32_MAX. With nothing held the
      // bound becomes 1 and the index 0.
      const int64_t bound = std::max<int64_t>(1, std::min<int64_t>(s.held, int64_t{s.count} + 1));
      return static_cast<int32_t>(choices_.below(static_cast<uint32_t>(bound)));
    }
  }
}

// The entry a valid index names, by its node ID.
const EntryAnswers* Session::entryAt(const Slot& s, int32_t index, const std::string& what) {
  // A sort moves records, so a position no longer tells which entry it holds, but the node ID
  // still does. The index must already be valid, since listed is used below. On null the failure
  // has been noted and callers just return.
  CallResult id = call(s.object, "NodeID", {Value::integer(index)});
  if (!id.ok() || id.value.type() != Value::Type::Integer) {
    fail(what + ": NodeID of a held record failed: " + id.error +
         (id.exception ? id.exception->message : ""));
    return nullptr;
  }
  const EntryAnswers* entry = s.listed->byNodeID(id.value.asInteger());
  if (entry == nullptr) fail(what + ": node ID " + std::to_string(id.value.asInteger()) +
                             " was never in the folder");
  return entry;
}

// Takes the clean host's answer and adjusts it for the entry points this session lacks. The index
// is valid and block allocation is expected to succeed by the time it is called.
void Session::checkAnswer(const Method& m, bool utc, const Value& got, const Answer& want,
                          const std::string& what) {
  const Answer a = answerOf(*host_, got);
  const auto mismatch = [&] {
    fail(what + ": " + describe(a) + ", a host without faults answered " + describe(want));
  };
  switch (m.result) {
    case Result::Boolean:
    case Result::Integer:
    case Result::Double:
      // Booleans and numbers must equal the clean answer whichever entry points are missing.
      if (!same(a, want)) mismatch();
      return;
    case Result::String: {
      if (want.type == Value::Type::Nil) {
        if (a.type != Value::Type::Nil) mismatch();
        return;
      }
      const bool isName = std::strcmp(m.name, "Name") == 0;
      // A name needs a conversion on top of the building of a string. The flag works both ways:
      // when set, a string that arrives is a mismatch, and when clear, nil is one.
      bool mayBeNil = !has("REALBuildString") || (isName && !has("REALConvertString"));
      // A name never tagged UTF-16 converts as the host sees fit.
      if (isName && !has("REALSetStringEncoding")) {
        if (a.type != Value::Type::Nil && a.type != Value::Type::String) mismatch();
        return;
      }
      if (a.type == Value::Type::Nil) {
        if (!mayBeNil) mismatch();
        return;
      }
      if (mayBeNil) return mismatch();  // a string that needed a missing entry point
      // Without the tagging entry point, strings other than names keep their bytes but carry no
      // encoding.
      const uint32_t encoding =
          !isName && !has("REALSetStringEncoding") ? host::kEncodingNone : want.encoding;
      if (a.type != Value::Type::String || a.bytes != want.bytes || a.encoding != encoding) {
        mismatch();
      }
      return;
    }
    case Result::MemoryBlock:
      // The block may have been made and still be unusable: without access to its memory the
      // answer must be nil. Failing allocation is handled earlier, in callMethod().
      if (!has("memoryBlockGetPtr")) {
        if (a.type != Value::Type::Nil) mismatch();
      } else if (!same(a, want)) {
        mismatch();
      }
      return;
    case Result::FolderItem:
      if (!has("REALFolderItemFromParentFSRef")) {
        if (a.type != Value::Type::Nil) mismatch();
      } else if (a.type != want.type || a.path != want.path) {
        mismatch();
      }
      return;
    case Result::Date:
      if (want.type == Value::Type::Nil || !has("PluginNewInstance") || !instantiable("Date")) {
        if (a.type != Value::Type::Nil) mismatch();
        return;
      }
      if (a.type != Value::Type::Object || got.className() != "Date") return mismatch();
      // When integer properties cannot be set, the fields of the date are not filled from the
      // answer, so the class is all that is checked.
      if (has("REALSetPropValueInt") && a.date != want.date) mismatch();
      (void)utc;
      return;
  }
}

// Reads back the three properties and compares them with the slot. Does nothing for an empty slot
// or once a failure is noted.
void Session::checkProperties(const Slot& s, const std::string& what) {
  if (!s.alive() || !failure_.empty()) return;
  CallResult count = counted(host_->getProperty(s.object, "Count"));
  CallResult ok = counted(host_->getProperty(s.object, "OK"));
  CallResult folder = counted(host_->getProperty(s.object, "Folder"));
  if (!count.ok() || !ok.ok() || !folder.ok()) return fail(what + ": a property cannot be read");
  const std::string path = folder.value.isNil() ? "nil" : folder.value.path();
  if (count.value.asInteger() != s.count || ok.value.asBoolean() != s.ok || path != s.folder) {
    fail(what + ": Count " + std::to_string(count.value.asInteger()) + " OK " +
         std::to_string(ok.value.asBoolean()) + " Folder " + path + "; expected Count " +
         std::to_string(s.count) + " OK " + std::to_string(s.ok) + " Folder " + s.folder);
  }
}

// The state a listing of path leaves, once the entry array exists.
void Session::listInto(Slot& s, const std::string& path) {
  // When the path was not listed the slot is left untouched, so the caller must have emptied it
  // and set ok to false beforehand.
  const FolderAnswers* folder = tree_.folder(path);
  if (folder == nullptr) return;  // a file: the count cannot open an iteration
  s.listed = folder;
  s.items = true;
  s.count = s.held = static_cast<int32_t>(folder->entries.size());
  s.ok = true;
}

// Three forms are drawn: no argument, a folder item, or a list with an index. The outcome is
// prepared in a copy of the slot and stored only after the call has been checked.
void Session::construct(size_t index, bool onExisting) {
  Slot& s = slots_[index];
  if (onExisting && !s.alive()) onExisting = false;
  // A Constructor call on a living object starts from its present state, because some forms change
  // little: without arguments only OK is reset, while items, Count and Folder stay.
  Slot next = onExisting ? s : Slot();
  std::vector<Value> args;
  std::string what;
  Expected e;  // nothing raised
  const uint32_t form = choices_.below(3);
  if (form == 0) {
    next.ok = false;
  } else if (form == 1) {
    const auto& targets = tree_.targets();
    // The extra value past the last target stands for a nil folder.
    const uint32_t pick = choices_.below(static_cast<uint32_t>(targets.size() + 1));
    const bool nilFolder = pick == targets.size();
    args.push_back(nilFolder ? Value() : host_->makeFolderItem(targets[pick]));
    // The old listing goes before the argument is looked at, so a nil folder that raises still
    // leaves an existing object empty.
    next.ok = false;
    next.folder = "nil";
    next.items = false;
    next.count = next.held = 0;
    next.listed = nullptr;
    if (nilFolder) {
      e = raising("NilObjectException", "folderitem is nil");
    } else {
      // The two needs are separate: without the lock the folder is listed but Folder reads nil,
      // and without the FSRef the Folder is kept but nothing is listed.
      if (has("REALLockObject")) next.folder = targets[pick];
      if (has("REALFSRefFromFolderItem")) listInto(next, targets[pick]);
    }
  } else {
    const uint32_t other = choices_.below(4);
    const bool nilList = other == 3 || !slots_[other].alive();
    // A copy, since the other slot may be the one being constructed.
    const Slot otherSlot = nilList ? Slot() : slots_[other];
    const int32_t i = chooseIndex(otherSlot);
    args = {nilList ? Value() : otherSlot.object, Value::integer(i)};
    next.ok = false;
    if (!nilList) {
      // A nil list raises nothing and just leaves OK false, whereas a living list with a bad index
      // raises. The message names Constructor and uses the Count of the other list.
      if (!validIndex(otherSlot, i)) {
        e = raising("OutOfBoundsException", rangeMessage("Constructor", i, otherSlot.count));
      } else {
        // The entry is looked up before the constructor runs, because the call may replace the
        // very list it is read from.
        const EntryAnswers* entry = entryAt(otherSlot, i, "the entry for Constructor");
        if (entry == nullptr) return;
        // Folder is not changed by this form: an existing object keeps its own, and a new one has
        // nil.
        next.items = false;
        next.count = next.held = 0;
        next.listed = nullptr;
        listInto(next, entry->path);
      }
    }
  }
  what = std::string(onExisting ? "Constructor" : "new FileListKWT") + describeArgs(args);
  log_.push_back(what);
  CallResult r = counted(onExisting ? host_->call(s.object, "Constructor", args)
                                    : host_->newObject("FileListKWT", args));
  // Without registration the attempt must end in a host error; there is nothing more to compare.
  if (!registered_) {
    if (r.error.empty()) fail(what + ": an unregistered class was made");
    return;
  }
  // A "new" that raises nothing returns the object and not a neutral value, so it needs the other
  // branch. That includes a nil folder when the exception cannot be raised: an object with OK
  // false is then expected.
  if (e.raised || onExisting) {
    // The constructor itself returns nothing; only "new" gives the object.
    checkRaised(r, e, Result::FolderItem, what);
  } else if (!r.error.empty() || r.exception) {
    fail(what + ": " + r.error + (r.exception ? "raised " + r.exception->className : ""));
  }
  if (!failure_.empty()) return;
  // An existing object takes the new state even when its constructor raised, as the state was
  // changed before that. A "new" that raised leaves the slot's former object in place, and the
  // check at the end is then made on that one.
  if (onExisting) {
    s = std::move(next);
  } else if (!e.raised) {
    // A constructor that raised leaves no object behind.
    if (r.value.isNil() || r.value.className() != "FileListKWT") {
      return fail(what + ": no object, " + r.value.describe());
    }
    next.object = r.value;
    s = std::move(next);
  }
  checkProperties(s, what);
}

// An empty slot is filled instead, so the step is not wasted.
void Session::callMethod(size_t index) {
  Slot& s = slots_[index];
  if (!s.alive()) return construct(index, false);
  const Method& m = kMethods[choices_.below(std::size(kMethods))];
  const bool utc = m.utcArgument && choices_.below(2) == 1;
  const int32_t i = chooseIndex(s);
  std::vector<Value> args = {Value::integer(i)};
  if (m.utcArgument) args.push_back(Value::boolean(utc));
  const std::string what = std::string(m.name) + describeArgs(args);

  if (!validIndex(s, i)) {
    CallResult r = call(s.object, m.name, args);
    return checkRaised(r, raising("OutOfBoundsException", rangeMessage(m.name, i, s.count)),
                       m.result, what);
  }
  // The entry is identified first, because the wanted answer depends on which record the index now
  // holds.
  const EntryAnswers* entry = entryAt(s, i, what);
  if (entry == nullptr) return;
  CallResult r = call(s.object, m.name, args);
  const Answer& want = entry->answers.at(keyOf(m, utc));
  // Reached with a valid index only: a bad index raises OutOfBoundsException even when blocks
  // fail. For FSRef the size in the message is 80, for HFSUniStr255 it is 512.
  if (m.result == Result::MemoryBlock &&
      (!has("newMemoryBlock") || failingSizes_.count(m.blockSize) != 0)) {
    return checkRaised(r, raising("OutOfMemoryException",
                                  "Failed to allocate a memoryblock with " +
                                      std::to_string(m.blockSize) + " bytes in size."),
                       m.result, what);
  }
  if (!r.ok()) {
    return fail(what + ": " + r.error + (r.exception ? "raised " + r.exception->className : ""));
  }
  checkAnswer(m, utc, r.value, want, what + " of " + entry->path);
}

// Empties the list and Folder but leaves OK as it was; after it no index is valid.
void Session::close(size_t index) {
  Slot& s = slots_[index];
  if (!s.alive()) return;
  CallResult r = call(s.object, "Close", {});
  if (!r.ok()) return fail("Close: " + r.error);
  s.folder = "nil";
  s.items = false;
  s.count = s.held = 0;
  s.listed = nullptr;
  checkProperties(s, "Close");
}

// Assignment changes just the property named. Count does not alter the records held, and setting
// Folder lists nothing.
void Session::assign(size_t index) {
  Slot& s = slots_[index];
  if (!s.alive()) return;
  std::string what;
  CallResult r;
  switch (choices_.below(3)) {
    case 0: {
      // Count - 1 and Count + 5 wrap as the host's 32-bit integers do.
      const auto plus = [&](int32_t d) {
        // The sum is made unsigned because signed overflow is undefined in C++. INT32_MAX + 5
        // becomes -2147483644.
        return static_cast<int32_t>(static_cast<uint32_t>(s.count) + static_cast<uint32_t>(d));
      };
      const int32_t values[] = {-1, 0, 1, plus(-1), plus(5), s.held, INT32_MAX, INT32_MIN};
      const int32_t v = values[choices_.below(std::size(values))];
      what = "Count = " + std::to_string(v);
      r = counted(host_->setProperty(s.object, "Count", Value::integer(v)));
      s.count = v;
      break;
    }
    case 1: {
      const bool v = choices_.below(2) == 1;
      what = std::string("OK = ") + (v ? "true" : "false");
      r = counted(host_->setProperty(s.object, "OK", Value::boolean(v)));
      s.ok = v;
      break;
    }
    default: {
      const auto& targets = tree_.targets();
      const uint32_t pick = choices_.below(static_cast<uint32_t>(targets.size() + 1));
      const bool nil = pick == targets.size();
      what = "Folder = " + (nil ? std::string("nil") : targets[pick]);
      r = counted(host_->setProperty(s.object, "Folder",
                                     nil ? Value() : host_->makeFolderItem(targets[pick])));
      // Unlike in construct(), the item is expected back whichever entry points are missing.
      s.folder = nil ? "nil" : targets[pick];
      break;
    }
  }
  log_.push_back(what);
  if (!r.ok()) return fail(what + ": " + r.error);
  checkProperties(s, what);
}

// The slot needs no update afterwards, because entries are found by node ID and not by position.
void Session::sort(size_t index) {
  Slot& s = slots_[index];
  if (!s.alive()) return;
  const bool byModification = choices_.below(2) == 0;
  const char* method = byModification ? "SortByModificationDate" : "SortByCreationDate";
  CallResult r = call(s.object, method, {});
  if (!r.ok()) return fail(std::string(method) + ": " + r.error);
  // The records held are sorted, oldest first, each still there once.
  const int32_t sorted = s.items ? std::max(0, std::min(s.count, s.held)) : 0;
  std::set<int32_t> seen;
  double previous = -1.0;
  for (int32_t i = 0; i < sorted && failure_.empty(); ++i) {
    const EntryAnswers* entry = entryAt(s, i, method);
    if (entry == nullptr) return;
    if (!seen.insert(entry->nodeID).second) {
      return fail(std::string(method) + ": " + entry->path + " stands at two indexes");
    }
    const double date = entry->answers.at(byModification ? "ModificationDate" : "CreationDate").real;
    // Equal dates may follow each other in either order; only a step back in time fails. The dates
    // come from the model, so the check does not lean on what the plugin now answers.
    if (date < previous) {
      return fail(std::string(method) + ": " + entry->path + " at " + std::to_string(i) +
                  " is older than the entry before it");
    }
    previous = date;
  }
  checkProperties(s, method);
}

// Each change is made in the host and in the session's set together; if one were left out, every
// later expectation would be wrong. Half of the draws flip a class, a quarter clear the block
// failures, and a quarter add a failing size.
void Session::toggleFault() {
  if (choices_.below(2) == 0) {
    const char* name = kClasses[choices_.below(std::size(kClasses))];
    const bool now = instantiable(name);
    host_->setUninstantiable(name, now);
    if (now) uninstantiable_.insert(name); else uninstantiable_.erase(name);
    log_.push_back(std::string(now ? "cannot make " : "can make ") + name);
  } else if (choices_.below(2) == 0) {
    host_->clearMemoryBlockFailures();
    failingSizes_.clear();
    log_.push_back("memory blocks do not fail");
  } else {
    const int32_t size = choices_.below(2) == 0 ? 80 : 512;
    host_->failMemoryBlocksOfSize(size);
    failingSizes_.insert(size);
    log_.push_back("memory blocks of " + std::to_string(size) + " bytes fail");
  }
}

void Session::step() {
  const size_t slot = choices_.below(3);
  // Of sixteen equal draws, seven call a method, three construct, two assign, and closing,
  // sorting, destroying and changing a fault take one each.
  switch (choices_.below(16)) {
    case 0: case 1: return construct(slot, false);
    case 2: return construct(slot, true);
    case 3: return close(slot);
    case 4: case 5: return assign(slot);
    case 6: return sort(slot);
    case 7: { log_.push_back("destroy " + std::to_string(slot)); return destroy(slot); }
    case 8: return toggleFault();
    default: return callMethod(slot);
  }
}

std::string Session::run(int maxSteps) {
  chooseFaults();
  // Counted before the host exists and again after it is gone, so a descriptor left open by the
  // session shows as a difference.
  const int descriptors = test_helpers::openDescriptors();
  {
    host::Options options;
    options.version = version_;
    options.missing = missing_;
    options.trace = false;
    // Each session loads a copy of its own, for fresh plugin globals. A
    // revision-9 plugin keeps its converted tables for the life of the
    // process, so that copy stays loaded; any other is unloaded.
    const bool revision9 = !has("REALGetRBVersion") || !(version_ >= 2012.0);
    options.unloadAtEnd = !revision9;
    host_ = std::make_unique<Host>(options);
    std::string error;
    if (!host_->load(test_helpers::pluginBundle(), &error)) return "load: " + error;
    // These faults are set by calls after loading, the same calls toggleFault() uses later, while
    // missing entry points had to be known when the host was made.
    for (const std::string& name : uninstantiable_) host_->setUninstantiable(name, true);
    for (int32_t size : failingSizes_) host_->failMemoryBlocksOfSize(size);
    registered_ = host_->registeredClass("FileListKWT") != nullptr;
    if (registered_ != has("PluginRegisterClass")) {
      fail(std::string("the class is ") + (registered_ ? "" : "not ") + "registered");
    }
    for (int n = 0; n < maxSteps && failure_.empty() && !choices_.exhausted(); ++n) {
      step();
      if (failure_.empty() && !host_->faults().empty()) fail("host fault: " + host_->faults()[0]);
      // One step is enough when no class exists: no slot can hold an object, so further steps
      // would find nothing to work on.
      if (!registered_) break;
    }
    // The session's own references must go first, or its living objects would be counted as left
    // behind.
    for (Slot& s : slots_) s = Slot();
    if (failure_.empty()) {
      if (!host_->faults().empty()) fail("host fault: " + host_->faults()[0]);
      // A reference can be dropped only through the unlock entry points;
      // an object left alive keeps its strings (an exception's message).
      const int strings = host_->liveHandles(host::HandleKind::String);
      const int others = host_->liveHandles() - strings;
      // A missing object unlock explains anything left. A missing string unlock explains strings
      // alone: two strings and nothing else pass, but one object beside them is a failure.
      const bool explained = !has("REALUnlockObject") || (others == 0 && !has("REALUnlockString"));
      if (host_->liveHandles() > 0 && !explained) {
        fail("left behind at the end: " + std::to_string(strings) + " strings, " +
             std::to_string(host_->liveHandles(host::HandleKind::Object)) + " objects, " +
             std::to_string(host_->liveHandles(host::HandleKind::FolderItem)) +
             " folder items, " +
             std::to_string(host_->liveHandles(host::HandleKind::MemoryBlock)) +
             " memory blocks");
      }
    }
    // The host must be gone before descriptors are counted again.
    host_.reset();
  }
  if (failure_.empty() && test_helpers::openDescriptors() != descriptors) {
    fail("descriptors left open: " + std::to_string(descriptors) + " before, " +
         std::to_string(test_helpers::openDescriptors()) + " after");
  }
  // Failed sessions count too; one whose plugin could not be loaded returned earlier and does not.
  ++totals_->sequences;
  return failure_.empty() ? std::string() : failure_ + "\n" + context();
}

}  // namespace

// Each run gets a fresh Session, so faults, slots and log do not carry over; totals add up across
// calls. An empty string means success, and otherwise the text holds the failure and, unless
// loading failed, the recent operations.
std::string runSession(const Tree& tree, Choices& choices, int maxSteps, Totals* totals) {
  Session session(tree, choices, totals);
  return session.run(maxSteps);
}

}  // namespace hostile
