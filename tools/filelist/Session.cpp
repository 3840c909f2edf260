/*
 * Puts questions to the plugin's class through the simulated host and turns each outcome into a
 * Status or a plain C++ value. Control runs from load to open to the questions by index, and those
 * ask whichever list object open made last. They go through call, which binds a method on first
 * use and keeps the binding in its slot; askScalar, askText and askDate convert the result, and
 * fetch chains them for one entry. Bindings and the cache of broken-down dates belong to the
 * session, so both carry over from one folder to the next.
 */
#include "Session.h"

#include <iterator>
#include <type_traits>

namespace filelist {

namespace {

host::Options hostOptions(double version) {
  host::Options o = host::Options::application();
  o.version = version;
  return o;
}

// The failure of the call named what.
Status callFailure(const std::string& what, const host::CallResult& r) {
  // An exception takes precedence over r.error, and an empty message leaves the text ending at the
  // class name, without a dangling colon.
  if (r.exception) {
    std::string text = what + " raised " + r.exception->className;
    if (!r.exception->message.empty()) text += ": " + r.exception->message;
    return {kExitClassFailed, text};
  }
  return {kExitClassFailed, what + ": " + r.error};
}

// Paired by position with the pointers in askDate's parts array, so the two must keep the same
// order and length.
const std::string kDateFields[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

}  // namespace

Session::Session(double hostVersion) : host_(hostOptions(hostVersion)) {}

Status Session::load(const std::string& bundle) {
  std::string why;
  if (host_.load(bundle, &why)) {
    // A bundle can load and still lack the class; that ends in the same kExitBundle failure, with
    // why filled in here instead of by the host.
    if (host_.registeredClass("FileListKWT") != nullptr) return Status();
    why = "it registers no class FileListKWT";
  }
  return {kExitBundle, "cannot load the plugin bundle " + bundle + ": " + why};
}

Status Session::open(const std::string& folder) { return open(host_.makeFolderItem(folder)); }

Status Session::open(const host::Value& item) {
  // Cleared first, so that a failed open cannot leave the previous folder's list, ok or count in
  // place.
  list_ = host::Value();
  ok_ = false;
  count_ = 0;
  host::CallResult made = host_.newObject("FileListKWT", {item});
  if (!made.ok()) return callFailure("Constructor(folder as folderitem)", made);
  list_ = made.value;
  host::CallResult ok = host_.getProperty(list_, "OK");
  if (!ok.ok()) return callFailure("OK", ok);
  host::CallResult count = host_.getProperty(list_, "Count");
  if (!count.ok()) return callFailure("Count", count);
  // Stored once both reads have succeeded; if either fails, ok_ stays false and count_ stays 0.
  ok_ = ok.value.asBoolean();
  count_ = count.value.asInteger();
  return Status();
}

Status Session::sort(const char* method) {
  host::CallResult r = host_.call(list_, method);
  if (!r.ok()) return callFailure(method, r);
  return Status();
}

// The slot decides what is called: method matters when the binding is made, and afterwards serves
// the failure text alone. Each slot must therefore go with one method name and one argument count.
// A date has two slots under the same name, one bound with the index and one with the index and
// the flag.
Status Session::call(size_t slot, const char* method, int32_t index, host::Value* result,
                     const host::Value* utc) {
  host::Value args[2] = {host::Value::integer(index), utc != nullptr ? *utc : host::Value()};
  std::span<const host::Value> given(args, utc != nullptr ? 2 : 1);
  host::BoundMethod& bound = bound_[slot];
  if (!bound.valid()) {
    std::string why;
    // Bound with the arguments of this first call. A failed bind leaves the slot invalid, so the
    // next call tries again. The list is passed anew at each call below, which lets a binding
    // outlive the list it was made with.
    bound = host_.bind(list_, method, {given.begin(), given.end()}, &why);
    if (!bound.valid()) {
      return {kExitClassFailed, std::string(method) + "(" + std::to_string(index) + "): " + why};
    }
  }
  host::CallResult r = host_.call(bound, list_, given);
  if (!r.ok()) {
    return callFailure(std::string(method) + "(" + std::to_string(index) + ")", r);
  }
  *result = std::move(r.value);
  return Status();
}

// The type of out picks the conversion, so it has to suit what the method answers; a type other
// than the three fails to compile. On failure *out keeps its old value.
template <typename T>
Status Session::askScalar(Method m, int32_t index, T* out) {
  host::Value v;
  if (Status s = call(m, kMethodNames[m], index, &v); !s.ok()) return s;
  if constexpr (std::is_same_v<T, bool>) {
    *out = v.asBoolean();
  } else if constexpr (std::is_same_v<T, int32_t>) {
    *out = v.asInteger();
  } else {
    static_assert(std::is_same_v<T, double>);
    *out = v.asDouble();
  }
  return Status();
}

Status Session::askText(Method m, int32_t index, Text* out) {
  host::Value v;
  if (Status s = call(m, kMethodNames[m], index, &v); !s.ok()) return s;
  out->nil = v.isNil();
  // The bytes are cleared too, since out may still hold an earlier entry's text.
  if (out->nil) {
    out->bytes.clear();
    return Status();
  }
  // Four-character codes with bytes from 0x80 come in Mac OS Roman; show
  // them as UTF-8, converted by the host as script code would.
  if (v.type() == host::Value::Type::String && v.encoding() == kREALTextEncodingMacRoman) {
    // Without the entry point, or when the conversion gives nil, v keeps its original bytes and
    // the answer still succeeds.
    auto convert = reinterpret_cast<REALConvertStringFn>(host_.resolve("REALConvertString"));
    if (convert != nullptr) {
      host::Value utf8 = host_.adopt(convert(v.string(), kREALTextEncodingUTF8));
      if (!utf8.isNil()) v = std::move(utf8);
    }
  }
  // Item and TrueItem answer folder items, which are shown by their path.
  out->bytes = v.type() == host::Value::Type::FolderItem ? v.path() : v.bytes();
  return Status();
}

Status Session::askDate(DateKind kind, int32_t index, bool utc, EntryAnswers* e) {
  // The seconds form first: a Date holds whole seconds, so two dates with
  // the same count of seconds break down alike, and the Date method (an
  // object and six property reads) is asked once per distinct second. The
  // count 0 may still carry a fraction, so it is always asked.
  host::Value answer;
  if (Status s = call(kSecondsSlot + kind, kDateMethodNames[kind], index, &answer); !s.ok()) {
    return s;
  }
  double seconds = e->seconds[kind] = answer.asDouble();
  CachedDate& cached = dateSlot(seconds);
  // An empty slot holds 0, so without the first test a count of 0 would match it and pass off
  // blank parts as a date. The key is the seconds alone, hence utc must not change during a
  // session.
  if (seconds != 0 && cached.seconds == seconds) {
    e->hasDate[kind] = true;
    e->date[kind] = cached.parts;
    return Status();
  }
  host::Value flag = host::Value::boolean(utc);
  host::Value date;
  if (Status s = call(kDateSlot + kind, kDateMethodNames[kind], index, &date, &flag); !s.ok()) {
    return s;
  }
  // With no date, e->date[kind] is left as it was; readers must check hasDate first.
  e->hasDate[kind] = !date.isNil();
  if (date.isNil()) return Status();
  int32_t* parts[] = {&e->date[kind].year, &e->date[kind].month, &e->date[kind].day,
                      &e->date[kind].hour, &e->date[kind].minute, &e->date[kind].second};
  for (int p = 0; p < 6; ++p) {
    host::CallResult r = host_.getProperty(date, kDateFields[p]);
    if (!r.ok()) {
      return callFailure(std::string("Date.") + kDateFields[p], r);
    }
    *parts[p] = r.value.asInteger();
  }
  // Reached after all six fields were read, so a failure midway never caches a partial date.
  if (seconds != 0) cached = {seconds, e->date[kind]};
  return Status();
}

Session::CachedDate& Session::dateSlot(double seconds) {
  // 1 << 12 gives 4096 slots, made at the first date. The vector is not resized again, so the
  // reference askDate holds stays valid across its host calls.
  if (dateCache_.empty()) dateCache_.resize(size_t(1) << kDateCacheBits);
  return dateCache_[secondsSlot(seconds, kDateCacheBits)];
}

Status Session::visible(int32_t index, bool* visible) {
  return askScalar(kVisible, index, visible);
}

Status Session::name(int32_t index, Text* name) {
  return askText(kName, index, name);
}

Status Session::item(int32_t index, host::Value* item) {
  return call(kItem, kMethodNames[kItem], index, item);
}

Status Session::length(int32_t index, double* length) {
  return askScalar(kLogicalDataLength, index, length);
}

// Shares its binding with askDate's first question, but leaves the date cache alone.
Status Session::seconds(DateKind kind, int32_t index, double* seconds) {
  host::Value answer;
  if (Status s = call(kSecondsSlot + kind, kDateMethodNames[kind], index, &answer); !s.ok()) {
    return s;
  }
  *seconds = answer.asDouble();
  return Status();
}

// The first failure skips the remaining questions and is returned, with e partly filled. Answers
// not asked for keep what e held before, apart from index and isBundle.
Status Session::fetch(int32_t index, unsigned fields, bool utc, EntryAnswers* e) {
  e->index = index;
  auto want = [fields](uint32_t answer) { return (fields & answer) != 0; };
  Status s;
  if (want(kAnswerName)) s = askText(kName, index, &e->name);
  if (s.ok() && want(kAnswerDirectory)) s = askScalar(kDirectory, index, &e->directory);
  // Only folders are packages; unless IsBundle itself is shown, a file is
  // never asked.
  e->isBundle = false;
  // Reads the directory answer fetched just above, so Directory has to be asked first, and
  // kAnswerIsBundleOfFolders needs kAnswerDirectory beside it or an e->directory already set.
  if (s.ok() && (want(kAnswerIsBundle) || (want(kAnswerIsBundleOfFolders) && e->directory))) {
    s = askScalar(kIsBundle, index, &e->isBundle);
  }
  if (s.ok() && want(kAnswerType)) s = askText(kType, index, &e->type);
  if (s.ok() && want(kAnswerLogicalData)) s = askScalar(kLogicalDataLength, index, &e->logicalData);
  // Each kind tests its own bit: kModification is 1, so its bit is 1u << 20.
  for (int k = 0; s.ok() && k < kDateKinds; ++k) {
    if (want(dateAnswer(DateKind(k)))) s = askDate(DateKind(k), index, utc, e);
  }
  if (s.ok() && want(kAnswerFinderFlags)) s = askScalar(kFinderFlags, index, &e->finderFlags);
  if (s.ok() && want(kAnswerIsHardLinked)) s = askScalar(kIsHardLinked, index, &e->hardLinked);
  if (s.ok() && want(kAnswerCreator)) s = askText(kCreator, index, &e->creator);
  if (s.ok() && want(kAnswerLogicalResource)) {
    s = askScalar(kLogicalResourceLength, index, &e->logicalResource);
  }
  if (s.ok() && want(kAnswerNodeID)) s = askScalar(kNodeID, index, &e->nodeID);
  if (s.ok() && want(kAnswerParentDirectoryID)) {
    s = askScalar(kParentDirectoryID, index, &e->parentDirectoryID);
  }
  if (s.ok() && want(kAnswerDisplayName)) s = askText(kDisplayName, index, &e->displayName);
  if (s.ok() && want(kAnswerPhysicalData)) {
    s = askScalar(kPhysicalDataLength, index, &e->physicalData);
  }
  if (s.ok() && want(kAnswerPhysicalResource)) {
    s = askScalar(kPhysicalResourceLength, index, &e->physicalResource);
  }
  if (s.ok() && want(kAnswerWinFileAttributes)) {
    s = askScalar(kWinFileAttributes, index, &e->winFileAttributes);
  }
  if (s.ok() && want(kAnswerFSRef)) s = askText(kFSRef, index, &e->fsref);
  if (s.ok() && want(kAnswerHFSUniStr255)) s = askText(kHFSUniStr255, index, &e->hfsName);
  if (s.ok() && want(kAnswerItem)) s = askText(kItem, index, &e->item);
  if (s.ok() && want(kAnswerTrueItem)) s = askText(kTrueItem, index, &e->trueItem);
  return s;
}

}  // namespace filelist
