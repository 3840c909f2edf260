// The layer's one idiom for failure: a Mac status number. statusFromErrno
// maps a failed system call's errno to one; guarded runs the body of a
// public call so that no exception reaches a C caller.
#pragma once

#include "ExportedApi.h"

#include <cerrno>
#include <new>

namespace platform {

inline OSErr statusFromErrno(int err) {
  switch (err) {
    case 0: return noErr;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESTALE: return fnfErr;
    case EACCES:
    case EPERM: return afpAccessDenied;
    case ENAMETOOLONG: return bdNamErr;
    case ENOMEM: return memFullErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    default: return ioErr;
  }
}

// Runs the body of a public call: an allocation that fails inside it is
// memFullErr, any other exception ioErr. The status has the body's type
// (OSErr, or OSStatus for the calls that answer one).
template <typename Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  using Status = decltype(body());
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Status(memFullErr);
  } catch (...) {
    return Status(ioErr);
  }
}

// A path's status as an OSErr, for the calls that answer one: a loop of
// symbolic links is then an object not found.
inline OSErr pathStatusAsOSErr(OSStatus status) {
  return status == kPOSIXErrorELOOP ? OSErr(fnfErr) : OSErr(status);
}

}  // namespace platform
