// Launch Services: item flags (file, folder, package, application, link, invisible) and display names.
#include "PlatformHelpers.h"

using namespace platform_test;

namespace {

// The string as UTF-16, read back through its UTF-8 form.
std::u16string text(CFStringRef s) {
  CFIndex n = CFStringGetLength(s);
  // Four bytes for each UTF-16 unit is more than UTF-8 can need, and one more holds the
  // terminator.
  std::string utf8(size_t(n) * 4 + 1, '\0');
  EXPECT_TRUE(CFStringGetCString(s, utf8.data(), CFIndex(utf8.size()), kCFStringEncodingUTF8));
  utf8.resize(std::strlen(utf8.c_str()));
  std::u16string r;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte, and each following byte adds six. EF BF BD
    // gives 0xF, then 0x3FF, then 0xFFFD.
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += size_t(len);
    if (cp >= 0x10000) {
      // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
      // and DE00.
      r += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      r += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      r += char16_t(cp);
    }
  }
  return r;
}

enum Kind { kFile, kFolder, kLink };

// The two masks need not cover all flags; a flag in neither is not checked.
struct ItemCase {
  const char* name;
  Kind kind;
  LSItemInfoFlags set;    // must be set
  LSItemInfoFlags clear;  // must be clear
  std::u16string display;
};
// A package needs both a folder and a known extension, in upper or lower case: "file.app" as a
// file is none. The leading dot of ".app" starts no extension. Only the application loses its
// extension in the display name, and an undecodable byte is shown as U+FFFD.
const ItemCase kItems[] = {
    {"plain.txt", kFile, kLSItemInfoIsPlainFile,
     kLSItemInfoIsContainer | kLSItemInfoIsPackage | kLSItemInfoIsInvisible, u"plain.txt"},
    {"Folder", kFolder, kLSItemInfoIsContainer, kLSItemInfoIsPackage | kLSItemInfoIsPlainFile, u"Folder"},
    {"Tool.app", kFolder, kLSItemInfoIsContainer | kLSItemInfoIsPackage | kLSItemInfoIsApplication, 0,
     u"Tool"},
    {"Kit.framework", kFolder, kLSItemInfoIsPackage, kLSItemInfoIsApplication, u"Kit.framework"},
    {"Doc.rtfd", kFolder, kLSItemInfoIsPackage, 0, u"Doc.rtfd"},
    {"Project.XCODEPROJ", kFolder, kLSItemInfoIsPackage, 0, u"Project.XCODEPROJ"},
    {"Driver.kext", kFolder, kLSItemInfoIsPackage, 0, u"Driver.kext"},
    {"Setup.pkg", kFolder, kLSItemInfoIsPackage, 0, u"Setup.pkg"},
    {"file.app", kFile, kLSItemInfoIsPlainFile, kLSItemInfoIsPackage | kLSItemInfoIsApplication, u"file.app"},
    {".app", kFolder, kLSItemInfoIsInvisible, kLSItemInfoIsPackage, u".app"},
    {".secret", kFile, kLSItemInfoIsInvisible | kLSItemInfoIsPlainFile, 0, u".secret"},
    {"link", kLink, kLSItemInfoIsSymlink, kLSItemInfoIsContainer, u"link"},
    {"bad\xFF.txt", kFile, kLSItemInfoIsPlainFile, 0, u"bad\uFFFD.txt"},
};

TEST(LaunchServicesTest, FlagsAndDisplayNames) {
  TempFolder dir;
  for (const ItemCase& c : kItems) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    if (c.kind == kFile) writeFile(path);
    if (c.kind == kFolder) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.kind == kLink) {
      ASSERT_EQ(symlink("Folder", path.c_str()), 0);
    }
    FSRef ref;
    // The link must not be followed, or its flags would be those of "Folder", which comes earlier
    // in the table.
    ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
              noErr);
    LSItemInfoRecord info;
    ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAppTypeFlags, &info), noErr);
    // Equal to the mask only if every required bit is set; a plain nonzero test would accept one
    // of them.
    EXPECT_EQ(+info.flags & c.set, c.set);
    EXPECT_EQ(+info.flags & c.clear, 0u);
    CFStringRef display = nullptr;
    ASSERT_EQ(LSCopyDisplayNameForRef(&ref, &display), noErr);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(text(display), c.display);
    // The caller owns a string returned by a Copy function.
    CFRelease(display);
  }
}

TEST(LaunchServicesTest, ExtensionAndTypeWhenAsked) {
  TempFolder dir;
  writeFile(dir / "notes.txt");
  ASSERT_EQ(symlink("notes.txt", (dir / "l").c_str()), 0);
  FSRef ref = refOf(dir / "notes.txt");
  LSItemInfoRecord info;
  ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestExtension | kLSRequestTypeCreator, &info), noErr);
  ASSERT_NE(info.extension, nullptr);
  EXPECT_EQ(text(info.extension), u"txt");
  CFRelease(info.extension);
  FSRef link;
  ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((dir / "l").c_str()),
                                     kFSPathMakeRefDoNotFollowLeafSymlink, &link, nullptr),
            noErr);
  // Reuses the record, whose extension was released above. The extension is not requested this
  // time, so the call has to set the field to null instead of leaving the old pointer.
  ASSERT_EQ(LSCopyItemInfoForRef(&link, kLSRequestTypeCreator, &info), noErr);
  EXPECT_EQ(+info.filetype, 0x736C6E6Bu);  // 'slnk'
  EXPECT_EQ(+info.creator, 0x72686170u);   // 'rhap'
  EXPECT_EQ(+info.extension, nullptr);
}

TEST(LaunchServicesTest, ErrorsForBadAndStaleRefs) {
  TempFolder dir;
  writeFile(dir / "gone");
  // Made before the file is removed, so the ref is well formed but stale. That is told apart from
  // the zeroed ref: fnfErr for the one, paramErr for the other.
  FSRef gone = refOf(dir / "gone");
  unlink((dir / "gone").c_str());
  FSRef zero{};
  LSItemInfoRecord info;
  CFStringRef name = nullptr;
  EXPECT_EQ(LSCopyItemInfoForRef(&zero, kLSRequestAllInfo, &info), paramErr);
  EXPECT_EQ(LSCopyDisplayNameForRef(&zero, &name), paramErr);
  EXPECT_EQ(LSCopyItemInfoForRef(&gone, kLSRequestAllInfo, &info), fnfErr);
  EXPECT_EQ(LSCopyDisplayNameForRef(&gone, &name), fnfErr);
  // No failed call may have stored a string, as the caller would then have to release it.
  EXPECT_EQ(name, nullptr);
}

}  // namespace
