// The method bodies of FileListKWT, as the method table binds them. Each
// takes the instance first, then the declared parameters: integer as int32_t,
// boolean as RBBoolean.
#ifndef FILELIST_FILELISTMETHODS_H
#define FILELIST_FILELISTMETHODS_H

#include <cstdint>

#include <filelist/FileListRecords.h>
#include <sdk/REALplugin.h>

// Constructors and the destructor, which "Close" shares.
void FileListConstructor1(REALobject instance);
void FileListConstructor2(REALobject instance, REALfolderItem folder);
void FileListConstructor3(REALobject instance, REALobject filelist, int32_t index);
void FileListDestructor(REALobject instance);
// Fill pass: appends records from slot Count on; a File Manager status.
OSErr CalcFSRefSizeWork(FileListData* list, const FSRef* folder);

// Entry accessors.
RBBoolean IsHardLinked(REALobject instance, int32_t index);
RBBoolean IsBundle(REALobject instance, int32_t index);
int32_t GetFinderFlags(REALobject instance, int32_t index);
REALmemoryBlock GetFSRef(REALobject instance, int32_t index);
REALmemoryBlock GetHFSUniStr255(REALobject instance, int32_t index);
REALstring GetCreator(REALobject instance, int32_t index);
REALstring GetType(REALobject instance, int32_t index);
REALstring GetName(REALobject instance, int32_t index);
REALstring GetDisplayName(REALobject instance, int32_t index);
RBBoolean GetVisible(REALobject instance, int32_t index);
RBBoolean GetDirectory(REALobject instance, int32_t index);
REALfolderItem GetItem(REALobject instance, int32_t index);
REALfolderItem GetTrueItem(REALobject instance, int32_t index);
double GetPD(REALobject instance, int32_t index);
double GetLD(REALobject instance, int32_t index);
double GetPR(REALobject instance, int32_t index);
double GetLR(REALobject instance, int32_t index);
int32_t GetWinFileAttributes(REALobject instance, int32_t index);
int32_t GetNodeID(REALobject instance, int32_t index);
int32_t GetParentDirectoryID(REALobject instance, int32_t index);

// Dates as seconds since 1904, and as host Date objects.
double GetCD(REALobject instance, int32_t index);
double GetMD(REALobject instance, int32_t index);
double GetLAT(REALobject instance, int32_t index);
double GetBT(REALobject instance, int32_t index);
double GetAMT(REALobject instance, int32_t index);
REALobject GetCDo(REALobject instance, int32_t index, RBBoolean utc);
REALobject GetMDo(REALobject instance, int32_t index, RBBoolean utc);
REALobject GetLATo(REALobject instance, int32_t index, RBBoolean utc);
REALobject GetBTo(REALobject instance, int32_t index, RBBoolean utc);
REALobject GetAMTo(REALobject instance, int32_t index, RBBoolean utc);
REALobject ConvertDate(UTCDateTime date, RBBoolean utc);

// Sorts, oldest first.
void sort_modtime(REALobject instance);
void sort_createtime(REALobject instance);
void quicksort_modtime(FileData** items, int32_t first, int32_t last);
void quicksort_createtime(FileData** items, int32_t first, int32_t last);

#endif  // FILELIST_FILELISTMETHODS_H
