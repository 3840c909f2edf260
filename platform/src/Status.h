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
// memFullErr, any other exception ioErr.
template <typename Body>
OSErr guarded(Body&& body) noexcept {
  try {
    return OSErr(body());
  } catch (const std::bad_alloc&) {
    return memFullErr;
  } catch (...) {
    return ioErr;
  }
}

}  // namespace platform
