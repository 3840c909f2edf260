// Every answer the layer gives about one FSRef, as the class asks them, one
// at a time: those that need only the object's identity and those that read
// it now. For the tests that change an object between two answers.
#pragma once

#include "PlatformHelpers.h"

#include <functional>

namespace platform_test {

// The answers that make a folder item of an entry (the plugin's "Item"),
// in the order the class asks them; the first status that is not noErr.
inline OSStatus askFolderItem(const FSRef& ref) {
  FSCatalogInfo info;
  FSRef parent;
  HFSUniStr255 name;
  OSStatus s = FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, &parent);
  if (s == noErr) s = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr);
  if (s == noErr) s = FSGetCatalogInfo(&parent, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr);
  if (s == noErr) pathOf(parent, &s);
  return s;
}

struct Answer {
  const char* label;
  std::function<OSStatus(const FSRef&)> ask;
};
inline const Answer kAnswers[] = {
    {"FSRefMakePath", [](const FSRef& ref) {
       OSStatus s;
       pathOf(ref, &s);
       return s;
     }},
    {"FSGetCatalogInfo node ID and parent", [](const FSRef& ref) -> OSStatus {
       FSCatalogInfo info;
       FSRef parent;
       return FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, &parent);
     }},
    {"FSGetCatalogInfo name", [](const FSRef& ref) -> OSStatus {
       HFSUniStr255 name;
       return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr);
     }},
    {"FSGetCatalogInfo FSSpec", [](const FSRef& ref) -> OSStatus {
       FSSpec fsSpec;
       return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &fsSpec, nullptr);
     }},
    {"FSGetCatalogInfo data sizes", [](const FSRef& ref) -> OSStatus {
       FSCatalogInfo info;
       return FSGetCatalogInfo(&ref, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr);
     }},
    {"FSGetCatalogInfo dates and Finder information", [](const FSRef& ref) -> OSStatus {
       FSCatalogInfo info;
       return FSGetCatalogInfo(&ref, kFillBitmap, &info, nullptr, nullptr, nullptr);
     }},
    {"LSCopyItemInfoForRef", [](const FSRef& ref) -> OSStatus {
       LSItemInfoRecord info;
       OSStatus s = LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info);
       if (s == noErr && info.extension != nullptr) CFRelease(info.extension);
       return s;
     }},
    {"LSCopyDisplayNameForRef", [](const FSRef& ref) -> OSStatus {
       CFStringRef name = nullptr;
       OSStatus s = LSCopyDisplayNameForRef(&ref, &name);
       if (name != nullptr) CFRelease(name);
       return s;
     }},
};

}  // namespace platform_test
