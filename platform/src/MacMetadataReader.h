// Reading one entry's Mac metadata from where file servers keep it on
// Linux: netatalk's and Samba's extended attributes, the com.apple ones, and
// the AppleDouble sidecar "._NAME" beside the entry, each parsed by
// MacMetadataFormats.h.
//
// The reader keeps no state but one process-wide flag, set when the kernel
// answers ENOSYS to listxattrat or getxattrat (before Linux 6.13), after
// which it uses the path forms; any number of threads may call it at once.
// Its system calls go through the platform's table (SystemCallTable.h:
// listxattrat, getxattrat, llistxattr, lgetxattr, fstatat, openat, fstat,
// pread, close), so tests count them or inject failures there.
#pragma once

#include "MacMetadataFormats.h"

namespace platform {

// Forgets that the *at forms gave ENOSYS (for tests that inject it).
void resetMetadataSyscallProbe();

// The attribute names, in the order their sources are tried.
inline constexpr const char kAttrNetatalkMetadata[] = "user.org.netatalk.Metadata";
inline constexpr const char kAttrAfpInfo[] = "user.DosStream.AFP_AfpInfo:$DATA";
inline constexpr const char kAttrNetatalkResource[] = "user.org.netatalk.ResourceFork";
inline constexpr const char kAttrAfpResource[] = "user.DosStream.AFP_Resource:$DATA";
inline constexpr const char kAttrAppleFinderInfo[] = "user.com.apple.FinderInfo";
inline constexpr const char kAttrAppleResource[] = "user.com.apple.ResourceFork";

// What a "._NAME" entry beside NAME is, by its contents: a sidecar only
// when it is a regular file that begins with an AppleDouble header
// (isAppleDoubleHeader); anything else (a folder, a link, a fifo, a file of
// other bytes, an empty or a truncated one, one this process may not read)
// is an entry of its own.
enum class SidecarCheck { kSidecar, kEntry, kFailed };

// Checks the entry `sidecarName` of the folder open as dirFd, whose d_type
// is dType. Where that is DT_UNKNOWN the name is stat'ed first, not
// following a link. Only a name whose type is a regular file is opened, and what the open gives is read (its first
// kAppleDoubleHeaderSize bytes) only when it is a regular file: one open,
// fstat, pread and close. kFailed, with the errno in *error, when a call
// failed for a reason that says nothing of the name (no descriptor or
// memory left, an I/O error); a name gone meanwhile is kEntry, which its
// stat then finds gone.
SidecarCheck checkSidecarFile(int dirFd, const char* sidecarName, unsigned char dType, int* error);

// Reads the metadata of entry `name` of the folder open as `dirFd`.
// `folderPath` (may be null) is the folder's path, used only where the
// kernel lacks listxattrat/getxattrat. With dirFd AT_FDCWD, folderPath
// null and no sidecar, `name` may be the entry's absolute path. `hasSidecar` says whether "._name"
// is in the folder (SidecarNames::hasSidecar in a listing); the reader
// never looks for it itself. Facts come from the first source holding
// them, in this order:
//   Finder information: netatalk metadata, AfpInfo, sidecar, FinderInfo
//   create date:        netatalk metadata, sidecar
//   backup date:        netatalk metadata, AfpInfo, sidecar
//   resource fork:      sidecar, netatalk fork, AFP_Resource, ResourceFork
//                       (not for folders)
// A source that does not parse is skipped, and so is one that cannot be
// read; *failure (may be null) then receives the status of the first read
// that failed for a reason other than the source being absent (an I/O
// error, no permission, no descriptor or memory left), else noErr. A
// sidecar is opened only when it is a regular file, and only the file
// stat'ed is read. An entry with no attributes and no sidecar costs one
// system call. Returns whether any fact was found; the catalog then
// applies them with applyMacMetadata.
bool readMacMetadata(int dirFd, const char* folderPath, const char* name,
                     bool isDirectory, bool hasSidecar, MacMetadata* out,
                     OSErr* failure = nullptr);

}  // namespace platform
