// filelist's side of the simulated host: loads the bundle, makes the
// FileListKWT object for a folder and asks it, by its method declarations,
// for the answers a report needs. A call that the host or the class fails
// is a kExitClassFailed Status naming the call.
#ifndef FILELIST_TOOL_SESSION_H
#define FILELIST_TOOL_SESSION_H

#include <array>
#include <string>
#include <vector>

#include "Errors.h"
#include "Report.h"
#include <host/Host.h>

// X(NAME) for each method of the class that a session asks by index,
// besides the dates (see Session's bindings): NAME is the method's name,
// and kNAME its slot.
#define FILELIST_SESSION_METHODS(X)                                                            \
  X(Visible) X(Name) X(Directory) X(IsBundle) X(Type) X(LogicalDataLength) X(FinderFlags)      \
  X(IsHardLinked) X(Creator) X(LogicalResourceLength) X(NodeID) X(ParentDirectoryID)           \
  X(DisplayName) X(PhysicalDataLength) X(PhysicalResourceLength) X(WinFileAttributes) X(FSRef) \
  X(HFSUniStr255) X(Item) X(TrueItem)

namespace filelist {

// Which answers to ask for (Answer bits), besides "Visible", which the
// caller asks first so that an entry left out costs one call.
enum Fields : unsigned {
  kFieldsAll = kAnswerEvery,  // every answer of the class
};

class Session {
 public:
  explicit Session(double hostVersion);

  // Loads the bundle; kExitBundle with the reason when it cannot be loaded
  // or registers no FileListKWT class.
  Status load(const std::string& bundle);

  // Creates the list with "Constructor(folder as folderitem)" and reads
  // "OK" and "Count". A failure when the host or the class failed the
  // calls themselves; a folder that cannot be listed is ok()
  // false, not a failure.
  Status open(const std::string& folder);
  // The same for a folder item, such as an entry's "Item" answer; the list
  // before is released.
  Status open(const host::Value& folderItem);
  // The folder item of "Item(index)".
  Status item(int32_t index, host::Value* item);
  bool ok() const { return ok_; }
  int32_t count() const { return count_; }

  // The host, for a test's instrument (hooks on its entry points).
  host::Host& host() { return host_; }

  // "SortByModificationDate" or "SortByCreationDate".
  Status sort(const char* method);

  // The answer of "Visible(index)".
  Status visible(int32_t index, bool* visible);
  // The answer of "Name(index)".
  Status name(int32_t index, Text* name);
  // "LogicalDataLength(index)" and a date's seconds ("ModificationDate(index)").
  Status length(int32_t index, double* length);
  Status seconds(DateKind kind, int32_t index, double* seconds);
  // The answers that fields name (Answer bits), all but Visible, into e; dates as the
  // Date methods give them, in UTC or local time (the zone is the one of the
  // whole run: a Date is asked once per distinct second).
  Status fetch(int32_t index, unsigned fields, bool utc, EntryAnswers* e);

 private:
  // The methods asked by index; each is bound on its first call, then
  // called through its binding.
  enum Method {
#define FILELIST_SESSION_METHOD_ENUMERATOR(NAME) k##NAME,
    FILELIST_SESSION_METHODS(FILELIST_SESSION_METHOD_ENUMERATOR)
#undef FILELIST_SESSION_METHOD_ENUMERATOR
    kMethodCount
  };
  static constexpr const char* kMethodNames[] = {
#define FILELIST_SESSION_METHOD_NAME(NAME) #NAME,
      FILELIST_SESSION_METHODS(FILELIST_SESSION_METHOD_NAME)
#undef FILELIST_SESSION_METHOD_NAME
  };
  // Bindings: the methods above, then the five dates as seconds, then the
  // five Date forms (index and UTC flag).
  static constexpr size_t kSecondsSlot = kMethodCount;
  static constexpr size_t kDateSlot = kSecondsSlot + kDateKinds;
  static constexpr size_t kSlots = kDateSlot + kDateKinds;

  // The method in slot with the index (and the UTC flag when given); a
  // failure naming the call when it did not answer.
  Status call(size_t slot, const char* method, int32_t index, host::Value* result,
              const host::Value* utc = nullptr);
  // A boolean, integer or double answer.
  template <typename T>
  Status askScalar(Method m, int32_t index, T* out);
  Status askText(Method m, int32_t index, Text* out);
  Status askDate(DateKind kind, int32_t index, bool utc, EntryAnswers* e);

  host::Host host_;
  host::Value list_;
  bool ok_ = false;
  int32_t count_ = 0;
  std::array<host::BoundMethod, kSlots> bound_;
  // The Date fields last asked for a count of seconds, by a hash of the
  // seconds; a new count takes its slot's place.
  struct CachedDate {
    double seconds = 0;  // 0: the slot is empty (0 is never kept)
    DateParts parts;
  };
  static constexpr int kDateCacheBits = 12;
  CachedDate& dateSlot(double seconds);
  std::vector<CachedDate> dateCache_;
};

}  // namespace filelist

#endif  // FILELIST_TOOL_SESSION_H
