// Names too long for an FSSpec handed out in short form and taken back to their own object by FSpMakeFSRef; names taken by FSMakeFSRefUnicode.
#include "PlatformHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

using namespace platform_test;

std::string Cjk(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\xE4\xB8\xAD";  // U+4E2D
  return s;
}

std::string PascalNameOf(const FSSpec& record) {
  return std::string(reinterpret_cast<const char*>(record.name + 1), record.name[0]);
}

// The short form the File Manager's contract names for a name of one-byte
// characters without an extension: as many first bytes as leave room for
// '#' and the node ID in hexadecimal (the inode number, on a file system
// whose numbers are below 2^31).
std::string ShortFormOf(const std::string& name, ino_t ino, size_t room) {
  char id[24];
  std::snprintf(id, sizeof id, "#%llX", static_cast<unsigned long long>(ino));
  return name.substr(0, room - std::strlen(id)) + id;
}

FSSpec FSSpecRecordOf(const std::string& path) {
  FSRef ref = refOf(path);
  FSSpec record;
  std::memset(&record, 0, sizeof record);
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &record, nullptr), noErr) << path;
  return record;
}

// The FSSpec of each name: whole up to 63 bytes, a short form of 63 bytes
// at most beyond, which FSpMakeFSRef takes back to the same object even
// beside the name's own 63-byte prefix.
TEST(ShortNames, FSSpecNamesComeBackToTheirOwnObject) {
  struct Case {
    const char* label;
    std::string name;
    const char* endsWith;  // what the FSSpec's name ends with
  };
  const Case kCases[] = {
      {"63 bytes", std::string(63, 'a'), ""},
      {"64 bytes beside its 63-byte prefix", std::string(64, 'b'), ""},
      {"the 63-byte prefix", std::string(63, 'b'), ""},
      {"22 CJK characters, 66 bytes", Cjk(22), ""},
      {"255 bytes with an extension", std::string(251, 'c') + ".txt", ".txt"},
  };
  TempFolder dir;
  for (const Case& c : kCases) writeFile(dir / c.name, c.label);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const FSSpec record = FSSpecRecordOf(dir / c.name);
    const std::string given = PascalNameOf(record);
    ASSERT_LE(given.size(), 63u);
    if (c.name.size() <= 63) {
      EXPECT_EQ(given, c.name);
    }
    EXPECT_TRUE(given.ends_with(c.endsWith)) << given;
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&record, &back), noErr) << given;
    EXPECT_EQ(pathOf(back), dir / c.name);
  }
}

// A real entry named like an object's short form keeps its name: the form
// handed out for the object is another, and each comes back to its own.
TEST(ShortNames, ARealEntryNamedLikeAShortFormWins) {
  TempFolder dir;
  const std::string name(100, 'l');
  writeFile(dir / name);
  struct stat st;
  ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
  const std::string taken = ShortFormOf(name, st.st_ino, 63);
  writeFile(dir / taken);

  FSSpec record = FSSpecRecordOf(dir / name);
  EXPECT_NE(PascalNameOf(record), taken);
  FSRef back;
  ASSERT_EQ(FSpMakeFSRef(&record, &back), noErr);
  EXPECT_EQ(pathOf(back), dir / name);

  record.name[0] = static_cast<unsigned char>(taken.size());
  std::memcpy(record.name + 1, taken.data(), taken.size());
  ASSERT_EQ(FSpMakeFSRef(&record, &back), noErr);
  EXPECT_EQ(pathOf(back), dir / taken);
}

// A short form names its object only while the object at the long name
// has the ID it carries.
TEST(ShortNames, AShortFormOfAReplacedObjectNamesNothing) {
  TempFolder dir;
  const std::string name(80, 'r');
  writeFile(dir / name, "first");
  const FSSpec record = FSSpecRecordOf(dir / name);
  struct stat before, after;
  ASSERT_EQ(lstat((dir / name).c_str(), &before), 0);
  const std::string keep = dir / "first";
  ASSERT_EQ(rename((dir / name).c_str(), keep.c_str()), 0);  // its inode stays taken
  writeFile(dir / name, "second");
  ASSERT_EQ(lstat((dir / name).c_str(), &after), 0);
  ASSERT_NE(before.st_ino, after.st_ino);
  FSRef back;
  EXPECT_EQ(FSpMakeFSRef(&record, &back), fnfErr);
}

// FSMakeFSRefUnicode: a name in the folder, and names that cannot be one.
TEST(ShortNames, FSMakeFSRefUnicodeTakesOnlyNames) {
  TempFolder dir;
  writeFile(dir / "a.txt");
  writeFile(dir / "a");
  test_helpers::makeFolder(dir / "sub");
  writeFile(dir / "sub/f");
  struct Case {
    const char* label;
    std::u16string name;
    OSErr status;
    const char* leaf;  // the object reached, on noErr
  };
  const Case kCases[] = {
      {"a name", u"a.txt", noErr, "a.txt"},
      {"not there", u"none", fnfErr, nullptr},
      {"the folder above", u"..", bdNamErr, nullptr},
      {"a path", u"sub/f", bdNamErr, nullptr},
      {"a NUL inside", std::u16string(u"a\0b", 3), bdNamErr, nullptr},
      {"empty", u"", bdNamErr, nullptr},
  };
  FSRef folder = refOf(dir.path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FSRef ref;
    EXPECT_EQ(FSMakeFSRefUnicode(&folder, c.name.size(), reinterpret_cast<const UniChar*>(c.name.data()),
                                 kTextEncodingUnknown, &ref),
              c.status);
    if (c.status == noErr) {
      EXPECT_EQ(pathOf(ref), dir / c.leaf);
    }
  }
  FSRef file = refOf(dir / "a");
  FSRef ref;
  EXPECT_EQ(FSMakeFSRefUnicode(&file, 1, reinterpret_cast<const UniChar*>(u"x"), kTextEncodingUnknown, &ref),
            errFSNotAFolder);
}

}  // namespace
