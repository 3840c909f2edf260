// "Date" and the exception classes.
#include "BuiltinClasses.h"

#include <time.h>

#include <cmath>
#include <new>

#include <support/CivilDate.h>

#include "Classes.h"
#include "Handles.h"
#include "Names.h"

namespace host {

namespace {

// Keeps the state of the host's own classes as plain structs laid over an object's instance data,
// and reaches it through tables of accessor functions. builtinClasses hands out the class table,
// builtinProperty picks a property's row by name, and that row's get or set casts the data to
// DateFields or ExceptionFields. A Date owns nothing, while an exception holds a counted reference
// to its message, which its release function has to drop. raisedException goes the other way and
// copies an exception's fields out into a report that also takes over the object.
double widened(const Value& v) { return v.type() == Value::Type::Integer ? v.asInteger() : v.asDouble(); }

// --- Date: its fields as set, in local time with its offset in hours.

struct DateFields {
  int32_t year, month, day, hour, minute, second;
  double gmtOffset;
};

DateFields* dateOf(ObjectHandle* o) { return reinterpret_cast<DateFields*>(o->data()); }

// A new Date holds the current local time.
void initDate(ObjectHandle* o) {
  // localtime_r counts years from 1900 and months from 0, hence the two corrections below.
  // tm_gmtoff is in seconds, so an offset of 19800 is stored as 5.5 hours.
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  new (o->data()) DateFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                             static_cast<double>(tm.tm_gmtoff) / 3600.0};
}

// Seconds from 1904-01-01 00:00:00 of the fields; fields out of their
// ranges carry into the larger ones.
double totalSeconds(const DateFields& f) {
  // The sum is taken in 64 bits because the setters accept any int32_t. Hour 25 adds 90000
  // seconds, one day and one hour, while the stored field still reads 25. gmtOffset takes no part:
  // the total counts local time.
  int64_t days = support::daysFromCivil(f.year, f.month, f.day) - support::kDays1904;
  return static_cast<double>(days * 86400 + int64_t{f.hour} * 3600 + int64_t{f.minute} * 60 + f.second);
}

// The fields of the whole second at or before `seconds`.
void setTotalSeconds(DateFields* f, double seconds) {
  auto s = static_cast<int64_t>(std::floor(seconds));
  // Rounding down rather than toward zero keeps rest within 0 to 86399 for times before 1904 too.
  // For -1 second, days is -1 and rest is 86399, which gives 23:59:59 on 1903-12-31.
  int64_t days = support::floorDiv(s, 86400);
  int64_t rest = s - days * 86400;
  support::CivilDay c = support::civilFromDays(days + support::kDays1904);
  f->year = static_cast<int32_t>(c.year);
  f->month = c.month;
  f->day = c.day;
  f->hour = static_cast<int32_t>(rest / 3600);
  f->minute = static_cast<int32_t>(rest / 60 % 60);
  f->second = static_cast<int32_t>(rest % 60);
}

// The member pointer is a template argument, so each field gets a plain function of the type that
// BuiltinProperty stores, with nothing to capture.
template <int32_t DateFields::*Field>
Value getField(Handles&, ObjectHandle* o) {
  return Value::integer(dateOf(o)->*Field);
}

// Stores the number as given, without a range check or carry into other fields. Only setting
// TotalSeconds rewrites the fields in their normal ranges.
template <int32_t DateFields::*Field>
void setField(Handles&, ObjectHandle* o, const Value& v) {
  dateOf(o)->*Field = v.asInteger();
}

Value getOffset(Handles&, ObjectHandle* o) { return Value::real(dateOf(o)->gmtOffset); }
void setOffset(Handles&, ObjectHandle* o, const Value& v) { dateOf(o)->gmtOffset = widened(v); }
Value getTotal(Handles&, ObjectHandle* o) { return Value::real(totalSeconds(*dateOf(o))); }
void setTotal(Handles&, ObjectHandle* o, const Value& v) { setTotalSeconds(dateOf(o), widened(v)); }

const BuiltinProperty kDateProperties[] = {
    {"Year", TypeKind::Integer, getField<&DateFields::year>, setField<&DateFields::year>},
    {"Month", TypeKind::Integer, getField<&DateFields::month>, setField<&DateFields::month>},
    {"Day", TypeKind::Integer, getField<&DateFields::day>, setField<&DateFields::day>},
    {"Hour", TypeKind::Integer, getField<&DateFields::hour>, setField<&DateFields::hour>},
    {"Minute", TypeKind::Integer, getField<&DateFields::minute>, setField<&DateFields::minute>},
    {"Second", TypeKind::Integer, getField<&DateFields::second>, setField<&DateFields::second>},
    {"GMTOffset", TypeKind::Double, getOffset, setOffset},
    {"TotalSeconds", TypeKind::Double, getTotal, setTotal},
};

// --- Exceptions: a message (one reference, or nil) and an error number.

struct ExceptionFields {
  // Null stands for a nil message, which is also what zeroed instance data gives, so the exception
  // classes need no init function.
  StringHandle* message;
  int32_t errorNumber;
};

ExceptionFields* exceptionOf(ObjectHandle* o) { return reinterpret_cast<ExceptionFields*>(o->data()); }

Value getMessage(Handles& handles, ObjectHandle* o) {
  StringHandle* m = exceptionOf(o)->message;
  // The value gets a reference of its own, so it can outlive the exception or a later change of
  // the message.
  return m != nullptr ? handles.retain(m) : Value();
}

// The new message's reference is taken before the old one's is dropped.
void setMessage(Handles& handles, ObjectHandle* o, const Value& v) {
  ExceptionFields* e = exceptionOf(o);
  StringHandle* old = e->message;
  e->message = nullptr;
  // A nil value leaves the field null, and getMessage then reads back nil.
  if (!v.isNil()) {
    e->message = static_cast<StringHandle*>(handles.find(v.handle()));
    handles.lock(e->message);
  }
  if (old != nullptr) handles.unlock(old, "exception message");
}

Value getErrorNumber(Handles&, ObjectHandle* o) { return Value::integer(exceptionOf(o)->errorNumber); }
void setErrorNumber(Handles&, ObjectHandle* o, const Value& v) { exceptionOf(o)->errorNumber = v.asInteger(); }

void releaseException(Handles& handles, ObjectHandle* o) {
  ExceptionFields* e = exceptionOf(o);
  if (e->message != nullptr) handles.unlock(e->message, "exception message");
  // With the field cleared, a second release would find nothing to drop, and no pointer to the
  // unlocked string stays behind.
  e->message = nullptr;
}

// The exception classes share this one table, and isException recognizes them by its address. A
// class given a table of its own would no longer count as an exception there.
const BuiltinProperty kExceptionProperties[] = {
    {"Message", TypeKind::String, getMessage, setMessage},
    {"ErrorNumber", TypeKind::Integer, getErrorNumber, setErrorNumber},
};

bool isException(const ObjectHandle* o) {
  // builtin is null for plugin classes, so these answer false even when their superclass is an
  // exception class.
  return o->cls->builtin != nullptr && o->cls->builtin->properties.data() == kExceptionProperties;
}

// The accessors cast the instance data to these structs without checking its length, so the
// registered sizes must cover them.
constexpr int32_t kDateSize = sizeof(DateFields);
constexpr int32_t kExceptionSize = sizeof(ExceptionFields);

// Every exception row names the full property table because builtinProperty searches just the
// class it is given and does not climb to superName.
const BuiltinClass kClasses[] = {
    {"Date", "", kDateSize, kDateProperties, initDate, nullptr},
    {"RuntimeException", "", kExceptionSize, kExceptionProperties, nullptr, releaseException},
    {"OutOfBoundsException", "RuntimeException", kExceptionSize, kExceptionProperties, nullptr, releaseException},
    {"NilObjectException", "RuntimeException", kExceptionSize, kExceptionProperties, nullptr, releaseException},
    {"OutOfMemoryException", "RuntimeException", kExceptionSize, kExceptionProperties, nullptr, releaseException},
};

}  // namespace

std::span<const BuiltinClass> builtinClasses() { return kClasses; }

const BuiltinProperty* builtinProperty(const BuiltinClass& cls, std::string_view name) {
  for (const BuiltinProperty& p : cls.properties) {
    if (sameName(p.name, name)) return &p;
  }
  return nullptr;
}

RaisedException raisedException(Handles& handles, ObjectHandle* object) {
  RaisedException ex;
  ex.className = object->cls->info.name;
  if (isException(object)) {
    const ExceptionFields* e = exceptionOf(object);
    // A message whose header no longer carries the live mark is reported as nil rather than read.
    if (e->message != nullptr && e->message->magic == kMagicLive) {
      ex.message = e->message->bytes;
      ex.messageNil = false;
    }
    ex.errorNumber = e->errorNumber;
  }
  // The caller's reference moves into ex.object here, so the caller must not drop it as well.
  ex.object = handles.adopt(object);
  return ex;
}

}  // namespace host
