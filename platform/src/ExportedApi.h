// The public declarations with default visibility: the library builds with
// hidden visibility, and only these calls are its interface. Every file of
// src/ reaches the public headers through this one, so that whichever file
// a translation unit includes first, the public calls it defines are
// exported.
#pragma once

#pragma GCC visibility push(default)
#include <platform/CoreFoundation.h>
#include <platform/Files.h>
#include <platform/FolderWalks.h>
#include <platform/LaunchServices.h>
#include <platform/MacTypes.h>
#include <platform/UnicodeUtilities.h>
#include <platform/VouchScope.h>
#pragma GCC visibility pop
