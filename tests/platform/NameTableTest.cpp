// The name table's end: a name that would pass it is refused with memFullErr, and what the table holds keeps naming the same objects.
#include "PlatformHelpers.h"

#include <platform/testing/NameTable.h>

#include <set>

using namespace platform_test;

namespace {

class NameTableEnd : public ::testing::Test {
 protected:
  void TearDown() override { PlatformNameTableLimit(0); }
  TempFolder dir;
};

TEST_F(NameTableEnd, ANameBeyondTheEndIsRefusedAndTheOthersStay) {
  for (int i = 0; i < 100; ++i) writeFile(dir / ("name-" + std::to_string(i)));
  writeFile(dir / "known");
  writeFile(dir / "a-name-longer-than-the-room-left-in-the-table");
  FSRef known = refOf(dir / "known");
  // Room for a few names, not for the folder's hundred.
  const size_t held = PlatformNameTableLimit(SIZE_MAX);
  PlatformNameTableLimit(held + 40);

  OSStatus s;
  refOf(dir / "name-7", &s);
  EXPECT_EQ(s, noErr) << "a name that fits";
  refOf(dir / "a-name-longer-than-the-room-left-in-the-table", &s);
  EXPECT_EQ(s, memFullErr);
  // A listing hands out only entries whose names the table holds, each
  // naming itself, and ends with the status.
  OSErr end = noErr;
  std::vector<Listed> got = listFolder(dir.path(), &end);
  EXPECT_EQ(end, memFullErr);
  EXPECT_LT(got.size(), 102u);
  std::set<std::string> paths;
  for (const Listed& e : got) {
    std::string name(e.path.substr(e.path.rfind('/') + 1));
    EXPECT_EQ(e.path, dir / name);
    std::u16string expected(name.begin(), name.end());
    EXPECT_EQ(uni(e.name), expected);
    paths.insert(e.path);
  }
  EXPECT_EQ(paths.size(), got.size());
  EXPECT_EQ(pathOf(known), dir / "known");

  PlatformNameTableLimit(0);
  got = listFolder(dir.path(), &end);
  EXPECT_EQ(end, errFSNoMoreItems);
  EXPECT_EQ(got.size(), 102u);
}

// getdents64 whose record number gSidecarAt (from 0, "." and ".." left
// out) has a name that begins with "._": its first two bytes replaced, so
// that it names no file (a count stats none).
size_t gRecords = 0;
size_t gSidecarAt = 0;
long sidecarNameGetdents(int fd, void* buffer, size_t size) {
  auto call = reinterpret_cast<PlatformGetdents64Fn>(PlatformSystemCallFind("getdents64")->defaultCall);
  long n = call(fd, buffer, size);
  for (long pos = 0; pos < n;) {
    char* record = static_cast<char*>(buffer) + pos;
    unsigned short length;
    std::memcpy(&length, record + 16, sizeof length);  // d_reclen, after d_ino and d_off
    char* name = record + 19;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && gRecords++ == gSidecarAt) {
      name[0] = '.';
      name[1] = '_';
    }
    pos += length;
  }
  return n;
}

// The table ends in mid-folder. The marks of the "._" names are then
// missing, so that no entry is handed out from the first "._" name on: a
// fill, which reads every name first, hands out none; a count, which hands
// out entries while the later names are read, none after those it handed
// out already. Without a "._" name before the end both hand out the
// entries read before it.
TEST_F(NameTableEnd, AFolderThatPassesTheEndHandsOutNoEntryThatASidecarMarkCouldChange) {
  struct Case {
    const char* label;
    size_t sidecarAt;  // the record whose name begins with "._"
    size_t room;       // names the table takes
  };
  const Case cases[] = {
      {"a \"._\" name before the end", 1000, 2000},
      {"a \"._\" name after the end", 2500, 1000},
  };
  const std::pair<const char*, FSCatalogInfoBitmap> passes[] = {{"fill", kFillBitmap},
                                                                {"count", kFSCatInfoNodeFlags}};
  constexpr size_t kNameBytes = 100;  // about 270 names a read
  int folders = 0;
  for (const Case& c : cases) {
    size_t filled = 0;
    for (const auto& [pass, which] : passes) {
      SCOPED_TRACE(std::string(c.label) + ", " + pass);
      // A folder of its own: names the table holds already take no room.
      std::string folder = dir / ("folder-" + std::to_string(folders++));
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      for (int i = 0; i < 3000; ++i) {
        std::string name = "name-" + std::to_string(i) + "-";
        writeFile(folder + "/" + name + std::string(kNameBytes - name.size(), 'n'));
      }
      std::vector<std::string> order = readOrder(folder);
      ASSERT_EQ(order.size(), 3000u);
      order[c.sidecarAt].replace(0, 2, "._");

      FSRef ref = refOf(folder);
      FSIterator it;
      ASSERT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &it), noErr);
      PlatformNameTableLimit(PlatformNameTableLimit(SIZE_MAX) + c.room * kNameBytes);
      gRecords = 0;
      gSidecarAt = c.sidecarAt;
      PlatformSystemCallSet("getdents64", reinterpret_cast<void*>(sidecarNameGetdents));
      std::vector<std::string> got;
      std::vector<OSErr> ends;
      while (ends.size() < 2) {
        FSCatalogInfo info;
        HFSUniStr255 name;
        ItemCount n = 0;
        OSErr s = FSGetCatalogInfoBulk(it, 1, &n, nullptr, which, &info, nullptr, nullptr, &name);
        if (s != noErr) {
          ends.push_back(s);
          continue;
        }
        got.push_back(narrow(name));
      }
      PlatformSystemCallResetAll();
      PlatformNameTableLimit(0);
      EXPECT_EQ(FSCloseIterator(it), noErr);

      EXPECT_EQ(ends, (std::vector<OSErr>{memFullErr, errFSNoMoreItems}));
      ASSERT_LE(got.size(), c.room);
      EXPECT_EQ(got, std::vector<std::string>(order.begin(), order.begin() + got.size()));
      if (c.sidecarAt < c.room) {
        if (which == kFillBitmap) {
          EXPECT_TRUE(got.empty());
        } else {
          EXPECT_GT(got.size(), 0u) << "handed out before the \"._\" name was read";
          EXPECT_LE(got.size(), c.sidecarAt);
        }
      } else {
        EXPECT_GT(got.size(), 0u);
        if (which == kFillBitmap) {
          filled = got.size();
        } else {
          EXPECT_EQ(got.size(), filled);
        }
      }
    }
  }
}

}  // namespace
