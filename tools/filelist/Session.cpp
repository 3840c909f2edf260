#include "Session.h"

#include <iterator>
#include <type_traits>

namespace filelist {

namespace {

host::Options HostOptions(double version) {
  host::Options o = host::Options::application();
  o.version = version;
  return o;
}

std::string Describe(const std::string& what, const host::CallResult& r) {
  if (r.exception) {
    std::string text = what + " raised " + r.exception->className;
    if (!r.exception->message.empty()) text += ": " + r.exception->message;
    return text;
  }
  return what + ": " + r.error;
}

const std::string kDateFields[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

}  // namespace

Session::Session(double hostVersion) : host_(HostOptions(hostVersion)) {}

bool Session::Load(const std::string& bundle, std::string* error) {
  if (!host_.load(bundle, error)) return false;
  if (host_.registeredClass("FileListKWT") == nullptr) {
    *error = "it registers no class FileListKWT";
    return false;
  }
  return true;
}

bool Session::Open(const std::string& folder, std::string* error) {
  return Open(host_.makeFolderItem(folder), error);
}

bool Session::Open(const host::Value& item, std::string* error) {
  list_ = host::Value();
  ok_ = false;
  count_ = 0;
  host::CallResult made = host_.newObject("FileListKWT", {item});
  if (!made.ok()) {
    *error = Describe("Constructor(folder as folderitem)", made);
    return false;
  }
  list_ = made.value;
  host::CallResult ok = host_.getProperty(list_, "OK");
  if (!ok.ok()) {
    *error = Describe("OK", ok);
    return false;
  }
  host::CallResult count = host_.getProperty(list_, "Count");
  if (!count.ok()) {
    *error = Describe("Count", count);
    return false;
  }
  ok_ = ok.value.asBoolean();
  count_ = count.value.asInteger();
  return true;
}

bool Session::Sort(const char* method, std::string* error) {
  host::CallResult r = host_.call(list_, method);
  if (!r.ok()) {
    *error = Describe(method, r);
    return false;
  }
  return true;
}

bool Session::Call(size_t slot, const char* method, int32_t index, host::Value* result,
                   std::string* error, const host::Value* utc) {
  host::Value args[2] = {host::Value::integer(index), utc != nullptr ? *utc : host::Value()};
  std::span<const host::Value> given(args, utc != nullptr ? 2 : 1);
  host::BoundMethod& bound = bound_[slot];
  if (!bound.valid()) {
    std::string why;
    bound = host_.bind(list_, method, {given.begin(), given.end()}, &why);
    if (!bound.valid()) {
      *error = std::string(method) + "(" + std::to_string(index) + "): " + why;
      return false;
    }
  }
  host::CallResult r = host_.call(bound, list_, given);
  if (!r.ok()) {
    *error = Describe(std::string(method) + "(" + std::to_string(index) + ")", r);
    return false;
  }
  *result = std::move(r.value);
  return true;
}

template <typename T>
bool Session::Scalar(Method m, int32_t index, T* out, std::string* error) {
  host::Value v;
  if (!Call(m, kMethodNames[m], index, &v, error)) return false;
  if constexpr (std::is_same_v<T, bool>) {
    *out = v.asBoolean();
  } else if constexpr (std::is_same_v<T, int32_t>) {
    *out = v.asInteger();
  } else {
    static_assert(std::is_same_v<T, double>);
    *out = v.asDouble();
  }
  return true;
}

bool Session::String(Method m, int32_t index, Text* out, std::string* error) {
  host::Value v;
  if (!Call(m, kMethodNames[m], index, &v, error)) return false;
  out->nil = v.isNil();
  if (out->nil) {
    out->bytes.clear();
    return true;
  }
  // Four-character codes with bytes from 0x80 come in Mac OS Roman; show
  // them as UTF-8, converted by the host as script code would.
  if (v.type() == host::Value::Type::String && v.encoding() == kREALTextEncodingMacRoman) {
    auto convert = reinterpret_cast<REALConvertStringFn>(host_.resolve("REALConvertString"));
    if (convert != nullptr) {
      host::Value utf8 = host_.adopt(convert(v.string(), kREALTextEncodingUTF8));
      if (!utf8.isNil()) v = std::move(utf8);
    }
  }
  out->bytes = v.type() == host::Value::Type::FolderItem ? v.path() : v.bytes();
  return true;
}

bool Session::Date(DateKind kind, int32_t index, bool utc, EntryAnswers* e,
                   std::string* error) {
  // The seconds form first: a Date holds whole seconds, so two dates with
  // the same count of seconds break down alike, and the Date method (an
  // object and six property reads) is asked once per distinct second. The
  // count 0 may still carry a fraction, so it is always asked.
  host::Value answer;
  if (!Call(kSecondsSlot + kind, kDateMethodNames[kind], index, &answer, error)) return false;
  double seconds = e->seconds[kind] = answer.asDouble();
  CachedDate& cached = DateSlot(seconds);
  if (seconds != 0 && cached.seconds == seconds) {
    e->hasDate[kind] = true;
    e->date[kind] = cached.parts;
    return true;
  }
  host::Value flag = host::Value::boolean(utc);
  host::Value date;
  if (!Call(kDateSlot + kind, kDateMethodNames[kind], index, &date, error, &flag)) return false;
  e->hasDate[kind] = !date.isNil();
  if (date.isNil()) return true;
  int32_t* parts[] = {&e->date[kind].year, &e->date[kind].month, &e->date[kind].day,
                      &e->date[kind].hour, &e->date[kind].minute, &e->date[kind].second};
  for (int p = 0; p < 6; ++p) {
    host::CallResult r = host_.getProperty(date, kDateFields[p]);
    if (!r.ok()) {
      *error = Describe(std::string("Date.") + kDateFields[p], r);
      return false;
    }
    *parts[p] = r.value.asInteger();
  }
  if (seconds != 0) cached = {seconds, e->date[kind]};
  return true;
}

Session::CachedDate& Session::DateSlot(double seconds) {
  if (dateCache_.empty()) dateCache_.resize(size_t(1) << kDateCacheBits);
  return dateCache_[SecondsSlot(seconds, kDateCacheBits)];
}

bool Session::Visible(int32_t index, bool* visible, std::string* error) {
  return Scalar(kVisible, index, visible, error);
}

bool Session::Name(int32_t index, Text* name, std::string* error) {
  return String(kName, index, name, error);
}

bool Session::Item(int32_t index, host::Value* item, std::string* error) {
  return Call(kItem, kMethodNames[kItem], index, item, error);
}

bool Session::Length(int32_t index, double* length, std::string* error) {
  return Scalar(kLogicalDataLength, index, length, error);
}

bool Session::Seconds(DateKind kind, int32_t index, double* seconds, std::string* error) {
  host::Value answer;
  if (!Call(kSecondsSlot + kind, kDateMethodNames[kind], index, &answer, error)) return false;
  *seconds = answer.asDouble();
  return true;
}

bool Session::Fetch(int32_t index, unsigned fields, bool utc, EntryAnswers* e,
                    std::string* error) {
  e->index = index;
  auto want = [fields](uint32_t answer) { return (fields & answer) != 0; };
  if (want(kAnswerName) && !String(kName, index, &e->name, error)) return false;
  if (want(kAnswerDirectory) && !Scalar(kDirectory, index, &e->directory, error)) return false;
  // Only folders are packages; unless IsBundle itself is shown, a file is
  // never asked.
  e->isBundle = false;
  if ((want(kAnswerIsBundle) || (want(kAnswerIsBundleOfFolders) && e->directory)) &&
      !Scalar(kIsBundle, index, &e->isBundle, error)) {
    return false;
  }
  if (want(kAnswerType) && !String(kType, index, &e->type, error)) return false;
  if (want(kAnswerLogicalData) && !Scalar(kLogicalDataLength, index, &e->logicalData, error)) {
    return false;
  }
  for (int k = 0; k < kDateKinds; ++k) {
    if (want(DateAnswer(DateKind(k))) && !Date(DateKind(k), index, utc, e, error)) return false;
  }
  if (want(kAnswerFinderFlags) && !Scalar(kFinderFlags, index, &e->finderFlags, error)) {
    return false;
  }
  if (want(kAnswerIsHardLinked) && !Scalar(kIsHardLinked, index, &e->hardLinked, error)) {
    return false;
  }
  if (want(kAnswerCreator) && !String(kCreator, index, &e->creator, error)) return false;
  if (want(kAnswerLogicalResource) &&
      !Scalar(kLogicalResourceLength, index, &e->logicalResource, error)) {
    return false;
  }
  if (want(kAnswerNodeID) && !Scalar(kNodeID, index, &e->nodeID, error)) return false;
  if (want(kAnswerParentDirectoryID) &&
      !Scalar(kParentDirectoryID, index, &e->parentDirectoryID, error)) {
    return false;
  }
  if (want(kAnswerDisplayName) && !String(kDisplayName, index, &e->displayName, error)) {
    return false;
  }
  if (want(kAnswerPhysicalData) && !Scalar(kPhysicalDataLength, index, &e->physicalData, error)) {
    return false;
  }
  if (want(kAnswerPhysicalResource) &&
      !Scalar(kPhysicalResourceLength, index, &e->physicalResource, error)) {
    return false;
  }
  if (want(kAnswerWinFileAttributes) &&
      !Scalar(kWinFileAttributes, index, &e->winFileAttributes, error)) {
    return false;
  }
  if (want(kAnswerFSRef) && !String(kFSRef, index, &e->fsref, error)) return false;
  if (want(kAnswerHFSUniStr255) && !String(kHFSUniStr255, index, &e->hfsName, error)) return false;
  if (want(kAnswerItem) && !String(kItem, index, &e->item, error)) return false;
  if (want(kAnswerTrueItem) && !String(kTrueItem, index, &e->trueItem, error)) return false;
  return true;
}

}  // namespace filelist
