// Forced into platform/src/CoreFoundation.cpp in the clang build only: clang
// refuses a definition whose explicit visibility (hidden) differs from that of
// the public header's declaration (default, by pragma), so the two opaque
// types are declared hidden first, as their definitions say.
#pragma once
struct __attribute__((visibility("hidden"))) __CFString;
struct __attribute__((visibility("hidden"))) __CFTimeZone;
