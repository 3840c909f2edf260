// The five catalog dates of an entry, as seconds since 1904 and as host
// Date objects in local time or UTC.
#include <binding/Exceptions.h>
#include <binding/HostInterface.h>
#include <filelist/FileListMethods.h>
#include <platform/CoreFoundation.h>
#include <platform/UnicodeUtilities.h>

namespace {

// The date field of the record at index, or null after raising the range
// error that names the method.
const UTCDateTime* DateAt(REALobject instance, int32_t index, UTCDateTime FileData::*field,
                          const char* method) {
  // Same refusal as the other accessors make; the member pointer chooses which of the five dates
  // is answered, so one routine serves both the seconds and the Date object forms.
  const FileListData* list = ListDataOf(instance);
  const FileData* record = HeldRecord(list, index);
  if (record == nullptr) {
    RaiseOutOfBoundsException(index, 0, list->Count, "index", method);
    return nullptr;
  }
  PrefetchRecordAhead(list, index);
  // Points into the record, which the list owns: use it at once, before a destructor or
  // constructor call can free the listing.
  return &(record->*field);
}

// Whole seconds; at most 48 bits, so the double is exact.
double SecondsOf(const UTCDateTime* date) {
  if (date == nullptr) return 0.0;
  // highSeconds holds the bits above the low 32, so high 1 and low 5 give 4294967301.0. The
  // fraction is dropped.
  return static_cast<double>(date->highSeconds) * 4294967296.0 +
         static_cast<double>(date->lowSeconds);
}

REALobject DateObjectOf(const UTCDateTime* date, RBBoolean utc) {
  // Null here means that the range error is already raised, so nil is returned with no conversion.
  return date != nullptr ? ConvertDate(*date, utc) : nullptr;
}

}  // namespace

REALobject ConvertDate(UTCDateTime date, RBBoolean utc) {
  // An all-zero date counts as not set and gives nil, while the seconds accessors answer 0.0 for
  // it.
  if (date.highSeconds == 0 && date.lowSeconds == 0 && date.fraction == 0) return nullptr;

  CFAbsoluteTime when = 0.0;
  // Moves from the 1904 epoch to Core Foundation's, the start of 2001 GMT. A failure returns
  // before anything is created, so there is nothing to release.
  if (UCConvertUTCDateTimeToCFAbsoluteTime(&date, &when) != noErr) return nullptr;

  // Create and Copy both pass ownership to us, so the one release below serves either zone.
  CFTimeZoneRef zone = utc != 0 ? CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0.0)
                                : CFTimeZoneCopySystem();
  // Splits the moment into calendar fields as the zone shows them: a time of 0.0 is hour 0 on 1
  // January 2001 in GMT, but hour 1 in a zone one hour ahead.
  const CFGregorianDate fields = CFAbsoluteTimeGetGregorianDate(when, zone);
  // CFRelease must not be given null, hence the test.
  if (zone != nullptr) CFRelease(zone);

  PluginNewInstanceFn newInstance = gPluginNewInstance.Get();
  if (newInstance == nullptr) return nullptr;
  REALobject object = newInstance("Date");
  if (object == nullptr) return nullptr;

  // The offset is set before the calendar fields, so these go into a Date already at offset 0. A
  // local Date keeps the offset it was created with.
  if (utc != 0) {
    if (REALSetPropValueDoubleFn setDouble = gREALSetPropValueDouble.Get()) {
      setDouble(object, "GMTOffset", 0.0);
    }
  }
  if (REALSetPropValueIntFn setInt = gREALSetPropValueInt.Get()) {
    setInt(object, "Year", fields.year);
    setInt(object, "Month", fields.month);
    setInt(object, "Day", fields.day);
    setInt(object, "Hour", fields.hour);
    setInt(object, "Minute", fields.minute);
    // Truncated toward zero: a second is never rounded up.
    setInt(object, "Second", static_cast<int32_t>(fields.second));
  }
  return object;
}

// Reads the date stored by the fill pass; a later change on disk does not show until the folder is
// listed again.
double GetCD(REALobject instance, int32_t index) {
  return SecondsOf(DateAt(instance, index, &FileData::createDate, "CreationDate"));
}

double GetMD(REALobject instance, int32_t index) {
  return SecondsOf(DateAt(instance, index, &FileData::contentModDate, "ModificationDate"));
}

double GetLAT(REALobject instance, int32_t index) {
  return SecondsOf(DateAt(instance, index, &FileData::accessDate, "LastAccessDate"));
}

double GetBT(REALobject instance, int32_t index) {
  return SecondsOf(DateAt(instance, index, &FileData::backupDate, "BackupDate"));
}

double GetAMT(REALobject instance, int32_t index) {
  return SecondsOf(
      DateAt(instance, index, &FileData::attributeModDate, "AttributeModificationDate"));
}

// Shares its method name with GetCD, so a range error reads the same from either form; the other
// four pairs do likewise.
REALobject GetCDo(REALobject instance, int32_t index, RBBoolean utc) {
  return DateObjectOf(DateAt(instance, index, &FileData::createDate, "CreationDate"), utc);
}

REALobject GetMDo(REALobject instance, int32_t index, RBBoolean utc) {
  return DateObjectOf(DateAt(instance, index, &FileData::contentModDate, "ModificationDate"),
                      utc);
}

REALobject GetLATo(REALobject instance, int32_t index, RBBoolean utc) {
  return DateObjectOf(DateAt(instance, index, &FileData::accessDate, "LastAccessDate"), utc);
}

REALobject GetBTo(REALobject instance, int32_t index, RBBoolean utc) {
  return DateObjectOf(DateAt(instance, index, &FileData::backupDate, "BackupDate"), utc);
}

REALobject GetAMTo(REALobject instance, int32_t index, RBBoolean utc) {
  return DateObjectOf(
      DateAt(instance, index, &FileData::attributeModDate, "AttributeModificationDate"), utc);
}
